#pragma once
// How a console run without a person at the terminal answers its Retry/Cancel questions:
// Retry to the first N questions of the run, each after a pause that doubles from the
// first one up to a ceiling, then Cancel; or Cancel to every question.

namespace quor {

class TUnattendedAnswers {
 public:
  // The longest pause between two tries, unless the first one asked for is longer.
  static constexpr int kMaxDelaySeconds = 300;

  TUnattendedAnswers(int retries, int first_delay_seconds, bool cancel_on_error);

  struct TAnswer {
    bool Retry = false;
    int Attempt = 0;       // this retry's number, from 1 (0 for Cancel)
    int Retries = 0;       // the retries in all
    int DelaySeconds = 0;  // the pause before it
  };
  // The answer to the next question of the run.
  TAnswer Next();

 private:
  int retries_;
  int first_delay_;
  bool cancel_on_error_;
  int given_ = 0;  // retries answered so far
};

}  // namespace quor
