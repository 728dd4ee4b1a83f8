/*
 * Checks the automatic answers to a run's errors: retry after a pause, or cancel. Each case builds
 * a TUnattendedAnswers, asks it for several answers in a row and compares them, joined into one
 * string, with the expected text. The order of the calls matters, as attempt number and pause
 * carry on from one answer to the next.
 */
#include "ui/unattended_answers.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

// Every answer of a run as "delay:attempt/retries", "cancel" for a Cancel.
std::string Answers(TUnattendedAnswers answers, int questions) {
  std::string text;
  for (int i = 0; i < questions; ++i) {
    const TUnattendedAnswers::TAnswer answer = answers.Next();
    if (!text.empty()) text += " ";
    text += answer.Retry ? std::to_string(answer.DelaySeconds) + ":" +
                               std::to_string(answer.Attempt) + "/" + std::to_string(answer.Retries)
                         : "cancel";
  }
  return text;
}

// From a first pause of 2 seconds the eighth is 256; doubling would make the ninth 512, but it is
// held at 300.
TEST(UnattendedAnswers, RetriesWithAPauseThatDoublesThenCancels) {
  const struct {
    int retries;
    int first_delay;
    bool cancel_on_error;
    int questions;
    const char* answers;
  } cases[] = {
      {0, 2, false, 2, "cancel cancel"},
      {3, 2, false, 5, "2:1/3 4:2/3 8:3/3 cancel cancel"},
      {5, 1, false, 5, "1:1/5 2:2/5 4:3/5 8:4/5 16:5/5"},
      {3, 0, false, 4, "0:1/3 0:2/3 0:3/3 cancel"},  // --retry-delay 0: at once
      {12, 2, false, 12,
       "2:1/12 4:2/12 8:3/12 16:4/12 32:5/12 64:6/12 128:7/12 256:8/12 "
       "300:9/12 300:10/12 300:11/12 300:12/12"},
      {3, 1000, false, 3, "1000:1/3 1000:2/3 1000:3/3"},  // a first pause past the ceiling
      {3, 2, true, 2, "cancel cancel"},
      {-1, 2, false, 1, "cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    EXPECT_EQ(Answers(TUnattendedAnswers(c.retries, c.first_delay, c.cancel_on_error), c.questions),
              c.answers);
  }
}

}  // namespace
}  // namespace quor
