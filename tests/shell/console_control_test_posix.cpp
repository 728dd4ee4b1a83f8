#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "shell/console_control.h"

namespace quor {
namespace {

// Standard input replaced by a pipe for as long as it lives.
class TPipedInput {
 public:
  TPipedInput() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    kept_ = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    write_ = ends[1];
  }
  ~TPipedInput() {
    ::close(write_);
    ::dup2(kept_, STDIN_FILENO);
    ::close(kept_);
    std::cin.clear();
  }
  void Write(const std::string& text) const {
    EXPECT_EQ(::write(write_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  int kept_ = -1;
  int write_ = -1;
};

// One test, in order: the stop request a signal makes stays for the rest of the process.
TEST(ConsoleControl, ASignalEndsAWaitAndAQuestionAndStaysRequested) {
  WatchStopRequests();
  ASSERT_FALSE(StopRequested());
  EXPECT_FALSE(WaitForStopRequest(1));
  {
    const TPipedInput input;
    std::string line;
    input.Write("retry\n");
    EXPECT_EQ(ReadConsoleLine(line, 0), TConsoleRead::Line);
    EXPECT_EQ(line, "retry");
    EXPECT_EQ(ReadConsoleLine(line, 1), TConsoleRead::TimedOut);

    // Delivered to another thread than the one waiting at the question, as a signal to
    // the process may be.
    std::thread signaller([] { ::kill(::getpid(), SIGTERM); });
    EXPECT_EQ(ReadConsoleLine(line, 0), TConsoleRead::Stopped);
    signaller.join();
  }
  EXPECT_TRUE(StopRequested());
  EXPECT_TRUE(WaitForStopRequest(60000));
  ::raise(SIGINT);  // caught, not the end of the test program
  ::raise(SIGHUP);
  EXPECT_TRUE(StopRequested());
}

}  // namespace
}  // namespace quor
