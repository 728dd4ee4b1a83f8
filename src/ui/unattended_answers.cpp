#include "ui/unattended_answers.h"

#include <algorithm>

namespace quor {

TUnattendedAnswers::TUnattendedAnswers(int retries, int first_delay_seconds, bool cancel_on_error)
    : retries_(std::max(0, retries)),
      first_delay_(std::max(0, first_delay_seconds)),
      cancel_on_error_(cancel_on_error) {}

TUnattendedAnswers::TAnswer TUnattendedAnswers::Next() {
  if (cancel_on_error_ || given_ >= retries_) return {};
  ++given_;
  const int ceiling = std::max(kMaxDelaySeconds, first_delay_);
  int delay = first_delay_;
  for (int i = 1; i < given_ && delay < ceiling; ++i) delay = std::min(ceiling, delay * 2);
  return {true, given_, retries_, delay};
}

}  // namespace quor
