#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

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

// Where a started child gave up; it tells the waiting parent through a pipe.
enum class TChildStep : int { None, Fork, Identity, Folder, Exec };
struct TChildFailure {
  TChildStep Step;
  int Error;
};

// Async-signal-safe report of the step and errno to the waiting parent, then exit.
[[noreturn]] void ReportAndExit(int fd, TChildStep step) {
  const TChildFailure failure{step, errno};
  [[maybe_unused]] const ssize_t ignored = ::write(fd, &failure, sizeof failure);
  ::_exit(127);
}

// The user a child becomes before it runs the program, with the variables that name them.
struct TIdentity {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<gid_t> Groups;
  std::vector<std::string> Variables;  // "HOME=...", "USER=...", "LOGNAME=..."
};

// A user or group id as sudo writes it: decimal digits only, within the id type's range
// ((uid_t)-1 means "none" to the system calls and is refused too).
std::optional<uint32_t> ParseId(const char* text) {
  if (!text || !*text) return std::nullopt;
  uint64_t value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(*c - '0');
    if (value >= UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// The user database entry of `uid`, with the supplementary groups and the variables a
// login of theirs would have; only the ids when the database does not know them.
TIdentity LookUpIdentity(uid_t uid, gid_t gid) {
  TIdentity identity;
  identity.Uid = uid;
  identity.Gid = gid;
  identity.Groups = {gid};
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  int error;
  // The entry's strings live in the buffer; a larger one is tried up to a bound.
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (error != 0 || !found) return identity;

  // The group list is asked for with room for more groups each time it does not fit, as
  // long as the system would still accept that many.
  const long limit = ::sysconf(_SC_NGROUPS_MAX);
  std::vector<gid_t> groups(64);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(entry.pw_name, gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      identity.Groups = std::move(groups);
      break;
    }
    if (count <= static_cast<int>(groups.size()) || count > limit) break;
    groups.resize(static_cast<size_t>(count));
  }
  identity.Variables = {std::string("HOME=") + entry.pw_dir, std::string("USER=") + entry.pw_name,
                        std::string("LOGNAME=") + entry.pw_name};
  return identity;
}

// The user who ran sudo, when this root process was started through it; nothing, with
// `why` set, otherwise.
std::optional<TIdentity> SudoUser(std::string& why) {
  const char* uid_text = std::getenv("SUDO_UID");
  const char* gid_text = std::getenv("SUDO_GID");
  if (!uid_text || !gid_text) {
    why = "it runs as root, not through sudo";
    return std::nullopt;
  }
  const std::optional<uint32_t> uid = ParseId(uid_text);
  const std::optional<uint32_t> gid = ParseId(gid_text);
  if (!uid || !gid) {
    why = "SUDO_UID or SUDO_GID is not a user or group id";
    return std::nullopt;
  }
  return LookUpIdentity(*uid, *gid);
}

std::string_view VariableName(std::string_view variable) {
  return variable.substr(0, variable.find('='));
}

// This process's environment, with the identity's variables in place of its own.
std::vector<std::string> ChildEnvironment(const TIdentity* identity) {
  const std::vector<std::string> none;
  const std::vector<std::string>& replacements = identity ? identity->Variables : none;
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    if (std::none_of(replacements.begin(), replacements.end(), [&](const std::string& own) {
          return VariableName(own) == VariableName(variable);
        }))
      variables.emplace_back(variable);
  }
  variables.insert(variables.end(), replacements.begin(), replacements.end());
  return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct TSpawnResult {
  bool Started = false;
  TChildStep FailedStep = TChildStep::None;
  int Error = 0;
};

// Runs the program in a grandchild (as `identity` when given) without waiting for it.
TSpawnResult Spawn(const std::string& program, const std::string& params,
                   const std::string& working_dir, const TIdentity* identity) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe
  // calls are allowed.
  const std::string path = NativePath(program);
  const std::string folder = NativePath(working_dir);
  std::vector<std::string> args = {path};
  for (std::string& arg : SplitCommandLine(params)) args.push_back(std::move(arg));
  std::vector<char*> argv = Pointers(args);
  std::vector<std::string> variables = ChildEnvironment(identity);
  std::vector<char*> envp = Pointers(variables);

  TSpawnResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  TScopedFd read_end(fds[0]);
  TScopedFd write_end(fds[1]);

  // Two forks, so the game is not our child: it is never left as a zombie and lives on
  // after the updater ends. The pipe reports a failed step; a successful exec closes it
  // without a word.
  const pid_t child = ::fork();
  if (child < 0) return result;
  if (child == 0) {
    const int report = write_end.Get();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) ReportAndExit(report, TChildStep::Fork);
    if (grandchild == 0) {
      ::setsid();
      // Descriptors of the updater (the pipe among them) close when the program starts.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      // Groups first: once the user id is dropped, nothing else may change.
      if (identity && (::setgroups(identity->Groups.size(), identity->Groups.data()) != 0 ||
                       ::setresgid(identity->Gid, identity->Gid, identity->Gid) != 0 ||
                       ::setresuid(identity->Uid, identity->Uid, identity->Uid) != 0))
        ReportAndExit(report, TChildStep::Identity);
      if (!folder.empty() && ::chdir(folder.c_str()) != 0)
        ReportAndExit(report, TChildStep::Folder);
      ::execve(path.c_str(), argv.data(), envp.data());
      ReportAndExit(report, TChildStep::Exec);
    }
    ::_exit(0);
  }
  write_end.Reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  TChildFailure failure{TChildStep::None, 0};
  ssize_t got;
  do {
    got = ::read(read_end.Get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  result.Started = got == 0;
  if (got == static_cast<ssize_t>(sizeof failure)) {
    result.FailedStep = failure.Step;
    result.Error = failure.Error;
  }
  return result;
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
  return Spawn(program, params, working_dir, nullptr).Started;
}

TUserStart StartProcessAsUser(const std::string& program, const std::string& params,
                              const std::string& working_dir) {
  TUserStart result;
  if (::geteuid() != 0) {
    result.Started = StartProcess(program, params, working_dir);
    return result;
  }
  std::string why;
  const std::optional<TIdentity> user = SudoUser(why);
  if (user && user->Uid == 0) {
    // sudo run by root: root's rights are the user's.
    result.Started = StartProcess(program, params, working_dir);
    return result;
  }
  if (user) {
    const TSpawnResult spawned = Spawn(program, params, working_dir, &*user);
    if (spawned.Started || spawned.FailedStep != TChildStep::Identity) {
      result.Started = spawned.Started;
      result.Rights = TStartRights::SignedInUser;
      return result;
    }
    why = "the ids of the user who ran sudo could not be taken: " +
          std::generic_category().message(spawned.Error);
  }
  // Where the user's rights cannot be had the program starts as it always did, as root:
  // the player would rather have the game than nothing, and the note tells why.
  result.Rights = TStartRights::OwnRaised;
  result.Note = why;
  result.Started = StartProcess(program, params, working_dir);
  return result;
}

std::string ExecutablePath() {
  return ReadLink("/proc/self/exe");
}

}  // namespace quor
