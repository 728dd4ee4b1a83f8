/*
 * Reports the real user and group ids, the supplementary groups and HOME as one line of text, and
 * declines to act as a shell window.
 */
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "probe_rights.h"

namespace quor::test {

std::string ProbeRights() {
  std::string rights =
      "uid=" + std::to_string(::getuid()) + " gid=" + std::to_string(::getgid()) + " groups=";
  // A size of zero only asks how many groups there are.
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
  // Unless the second call fills exactly that many, the list stays empty.
  if (count > 0 && ::getgroups(count, groups.data()) == count) {
    for (size_t i = 0; i < groups.size(); ++i) rights += (i ? "," : "") + std::to_string(groups[i]);
  }
  const char* home = std::getenv("HOME");
  return rights + " home=" + (home ? home : "<unset>");
}

bool ServeAsShellWindow(const std::function<bool()>&, const std::function<void()>&) {
  return false;
}

}  // namespace quor::test
