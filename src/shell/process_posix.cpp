#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "shell/file_utils.h"
#include "shell/handles_posix.h"
#include "shell/process.h"
#include "shell/text_utils.h"

extern char** environ;

namespace quor {
namespace {

std::string ReadLink(const std::string& link) {
  char buffer[PATH_MAX + 1];
  const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// Async-signal-safe report of errno to the waiting parent, then exit.
[[noreturn]] void ReportAndExit(int fd) {
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(fd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

uint32_t FindProcessByPath(const std::string& path) {
  const std::string wanted = NativePath(path);
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  uint32_t found = 0;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    if (pid == 0 || *end != '\0') continue;
    if (EqualsNoCase(ReadLink(std::string("/proc/") + entry->d_name + "/exe"), wanted))
      found = static_cast<uint32_t>(pid);
  }
  ::closedir(proc);
  return found;
}

bool StartProcess(const std::string& program, const std::string& params,
                  const std::string& working_dir) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe
  // calls are allowed.
  const std::string path = NativePath(program);
  const std::string folder = NativePath(working_dir);
  std::vector<std::string> args = SplitCommandLine(params);
  args.insert(args.begin(), path);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  TScopedFd read_end(fds[0]);
  TScopedFd write_end(fds[1]);

  // Two forks, so the game is not our child: it is never left as a zombie and lives on
  // after the updater ends. The pipe reports a failed chdir or exec; a successful exec
  // closes it without a word.
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild < 0) ReportAndExit(write_end.Get());
    if (grandchild == 0) {
      ::setsid();
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ReportAndExit(write_end.Get());
      ::execve(path.c_str(), argv.data(), environ);
      ReportAndExit(write_end.Get());
    }
    ::_exit(0);
  }
  write_end.Reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(read_end.Get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

std::string ExecutablePath() { return ReadLink("/proc/self/exe"); }

}  // namespace quor
