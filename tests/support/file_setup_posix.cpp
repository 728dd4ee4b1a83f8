#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "shell/handles_posix.h"
#include "support/file_setup.h"

namespace quor::test {

std::string HiddenName(const std::string& name) {
  return "." + name;
}

void MarkHidden(const std::string&) {}

void SetReadOnly(const std::string& path, bool read_only) {
  // 0444 drops every write bit; 0644 gives writing back to the owner alone.
  if (::chmod(path.c_str(), read_only ? 0444 : 0644) != 0)
    throw std::runtime_error("cannot change the mode of " + path);
}

bool DenyListing(const std::string& folder) {
  if (::chmod(folder.c_str(), 0) != 0) return false;
  // Ask the system rather than guess from the user id: capabilities decide, not the name.
  if (!TScopedFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))) return true;
  // The folder still opened with mode 0, so it gets 0755 back before the answer is false.
  AllowListing(folder);
  return false;
}

void AllowListing(const std::string& folder) {
  ::chmod(folder.c_str(), 0755);
}

bool MakeFolderLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

void MakeFolderJunction(const std::string& target, const std::string& link) {
  if (!MakeFolderLink(target, link))
    throw std::runtime_error("cannot make the link " + link + " to " + target);
}

void RemoveFolderJunction(const std::string& link) {
  if (::unlink(link.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error("cannot remove the link " + link);
}

void SetFileLength(const std::string& path, int64_t size) {
  // Without O_TRUNC an existing file keeps its bytes up to the new size.
  const TScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd || ::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cannot set the length of " + path);
}

void SetWriteTimeNanoseconds(const std::string& path, int64_t nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(nanoseconds / 1'000'000'000),
                              static_cast<long>(nanoseconds % 1'000'000'000)}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot date " + path);
}

}  // namespace quor::test
