#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <mutex>

#include "shell/console_control.h"

namespace quor {
namespace {

std::atomic<bool> g_stop_requested{false};
// A pipe the handler writes a byte to, so a wait in poll() wakes whichever thread the
// signal was delivered to.
int g_wake_read = -1;
int g_wake_write = -1;

void OnStopSignal(int) {
  g_stop_requested.store(true);
  if (g_wake_write >= 0) {
    const char byte = 1;
    const int kept_errno = errno;
    [[maybe_unused]] const ssize_t written = ::write(g_wake_write, &byte, 1);
    errno = kept_errno;
  }
}

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// poll() on the wake pipe and, when `input` >= 0, on it; -1 on an error other than EINTR.
int Wait(int input, int timeout_ms, bool& input_ready) {
  pollfd fds[2] = {{g_wake_read, POLLIN, 0}, {input, POLLIN, 0}};
  const nfds_t count = input >= 0 ? 2 : 1;
  for (;;) {
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0 && errno == EINTR) {
      if (g_stop_requested.load()) return 0;
      continue;
    }
    input_ready = count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return ready;
  }
}

}  // namespace

void WatchStopRequests() {
  static std::once_flag once;
  std::call_once(once, [] {
    int wake[2];
    if (::pipe(wake) == 0) {
      for (const int fd : wake) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      }
      g_wake_read = wake[0];
      g_wake_write = wake[1];
    }
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of the terminal that the signal interrupts returns.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  });
}

bool StopRequested() {
  return g_stop_requested.load();
}

bool WaitForStopRequest(int timeout_ms) {
  if (StopRequested() || g_wake_read < 0) return StopRequested();
  bool input_ready = false;
  Wait(-1, timeout_ms, input_ready);
  return StopRequested();
}

void StopHandled() {}

TConsoleRead ReadConsoleLine(std::string& line, int timeout_ms) {
  if (StopRequested()) return TConsoleRead::Stopped;
  // A line already read ahead into the stream's buffer needs no wait.
  if (std::cin.rdbuf()->in_avail() <= 0) {
    bool input_ready = false;
    const int ready =
        g_wake_read >= 0 ? Wait(STDIN_FILENO, timeout_ms > 0 ? timeout_ms : -1, input_ready) : 1;
    if (StopRequested()) return TConsoleRead::Stopped;
    if (ready == 0) return TConsoleRead::TimedOut;
  }
  if (std::getline(std::cin, line)) return TConsoleRead::Line;
  if (StopRequested()) return TConsoleRead::Stopped;
  return TConsoleRead::Ended;
}

}  // namespace quor
