// wan_link: a loopback relay that adds a round-trip time and a rate limit (see
// tests/support/wan_link.h for the model), so a program can be measured as if its server
// were far away.
//
//   wan_link --target-port P [--listen-port-file F] [--rtt-ms 40] [--rate-mbit 100]
//            [--count-file F]
//
// Listens on 127.0.0.1 on a free port, written to the listen-port file (whole, when the
// file appears) or else printed, and relays every connection to 127.0.0.1:P. The rate is in
// megabits (10^6 bits) a second per direction, shared by all connections; 0: no limit. It
// runs until SIGTERM, SIGINT or SIGHUP, or until its standard input ends when that is a
// pipe or a terminal. At exit it prints "connections N", the connections it accepted, and
// writes N to the count file when one is given.
// Exit codes: 0 done, 1 failed, 64 usage error.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/handles_posix.h"
#include "support/wan_link.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "usage: wan_link --target-port P [--listen-port-file F] [--rtt-ms 40] [--rate-mbit 100]\n"
    "                [--count-file F]\n";

struct TFlags {
  uint16_t TargetPort = 0;
  std::string ListenPortFile;
  std::string CountFile;
  int RoundTripMs = 40;
  double RateMbit = 100;
};

// A whole number in [low, high], or nothing.
std::optional<long> ParseWhole(const std::string& text, long low, long high) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<TFlags> ParseFlags(int argc, char** argv) {
  TFlags flags;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--target-port") {
      const auto port = ParseWhole(value, 1, 65535);
      if (!port) return std::nullopt;
      flags.TargetPort = static_cast<uint16_t>(*port);
    } else if (arg == "--rtt-ms") {
      const auto ms = ParseWhole(value, 0, 60'000);
      if (!ms) return std::nullopt;
      flags.RoundTripMs = static_cast<int>(*ms);
    } else if (arg == "--rate-mbit") {
      char* end = nullptr;
      flags.RateMbit = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !std::isfinite(flags.RateMbit) || flags.RateMbit < 0 ||
          flags.RateMbit > 1e6)
        return std::nullopt;
    } else if (arg == "--listen-port-file") {
      flags.ListenPortFile = value;
    } else if (arg == "--count-file") {
      flags.CountFile = value;
    } else {
      return std::nullopt;
    }
  }
  if (flags.TargetPort == 0) return std::nullopt;
  return flags;
}

// Writes beside the file and renames, so a script waiting for it never reads half of it.
void WriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
  }
  std::filesystem::rename(temporary, path);
}

bool StdinCanEnd() {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || ::isatty(STDIN_FILENO);
}

// Waits for a stop signal (blocked in `signals`), or for the end of stdin when it can end.
void WaitForTheEnd(const sigset_t& signals) {
  const quor::TScopedFd signal_fd(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signal_fd) throw std::runtime_error("signalfd failed");
  const bool watch_stdin = StdinCanEnd();
  for (;;) {
    pollfd fds[2] = {{signal_fd.Get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, watch_stdin ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (fds[0].revents) return;
    if (fds[1].revents) {
      char discarded[4096];
      const ssize_t got = ::read(STDIN_FILENO, discarded, sizeof discarded);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }
}

int Main(int argc, char** argv) {
  const std::optional<TFlags> flags = ParseFlags(argc, argv);
  if (!flags) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  // Blocked before the relay starts its threads, so they all inherit the mask and the
  // signals reach only the signalfd.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
    throw std::runtime_error("cannot block signals");

  quor::test::TWanLink link({.TargetPort = flags->TargetPort,
                             .RoundTripMs = flags->RoundTripMs,
                             .BytesPerSecond = std::llround(flags->RateMbit * 1e6 / 8)});
  if (flags->ListenPortFile.empty()) {
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(link.Port()));
    std::fflush(stdout);
  } else {
    WriteWhole(flags->ListenPortFile, std::to_string(link.Port()) + "\n");
  }
  WaitForTheEnd(signals);
  link.Stop();
  const size_t connections = link.ConnectionsAccepted();
  std::printf("connections %zu\n", connections);
  if (!flags->CountFile.empty()) WriteWhole(flags->CountFile, std::to_string(connections) + "\n");
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "wan_link: %s\n", error.what());
    return kExitFailed;
  }
}
