#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pack/private_file.h"
#include "shell/handles_posix.h"

namespace quor {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

[[noreturn]] void ThrowError(const char* what, const std::string& path) {
  const int code = errno;
  throw std::runtime_error(what + (" " + Quoted(path)) + ": " + std::strerror(code));
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) ThrowError("Cannot write", path);
    bytes.remove_prefix(static_cast<size_t>(put));
  }
}

}  // namespace

void CreatePrivateFile(const std::string& path, std::string_view bytes) {
  // O_EXCL fails on any name that exists, a dangling link too, so nothing is reused.
  TScopedFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly));
  if (!fd) {
    if (errno == EEXIST) throw TAlreadyExistsError(Quoted(path) + " already exists");
    ThrowError("Cannot create", path);
  }
  try {
    // The umask may have taken the owner's rights away; it cannot have added others'.
    if (::fchmod(fd.Get(), kOwnerOnly) != 0) ThrowError("Cannot make private", path);
    WriteAll(fd.Get(), bytes, path);
    if (::fsync(fd.Get()) != 0) ThrowError("Cannot write", path);
  } catch (...) {
    fd.Reset();
    ::unlink(path.c_str());
    throw;
  }
}

std::string ReadPrivateFile(const std::string& path, size_t max_bytes) {
  // Non-blocking: a pipe planted under the name must not hang the open. No link is
  // followed: whoever may change the link could make it lead to another key.
  const TScopedFd fd(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ELOOP) {
    throw std::runtime_error(Quoted(path) +
                             " is a symbolic link; give the path of the key file itself");
  }
  if (!fd) ThrowError("Cannot open", path);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) ThrowError("Cannot examine", path);
  if (!S_ISREG(info.st_mode)) throw std::runtime_error(Quoted(path) + " is not a plain file");
  // A file of another user's is that user's to change, whatever its mode.
  if (info.st_uid != ::geteuid()) {
    throw std::runtime_error(Quoted(path) + " belongs to another user (user id " +
                             std::to_string(info.st_uid) + ", not " + std::to_string(::geteuid()) +
                             "); use a key file of your own, private to you");
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw std::runtime_error(Quoted(path) + " may be read or changed by others than its owner " +
                             "(mode " + mode + "); make it private with: chmod 600 " +
                             Quoted(path));
  }
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > max_bytes) {
    throw std::runtime_error(Quoted(path) + " is larger than " + std::to_string(max_bytes) +
                             " bytes");
  }
  // One byte more than allowed is asked for, so a file that grew since fstat shows.
  std::string bytes(max_bytes + 1, '\0');
  size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t got = ::read(fd.Get(), bytes.data() + total, bytes.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowError("Cannot read", path);
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  if (total > max_bytes) {
    throw std::runtime_error(Quoted(path) + " is larger than " + std::to_string(max_bytes) +
                             " bytes");
  }
  bytes.resize(total);
  return bytes;
}

}  // namespace quor
