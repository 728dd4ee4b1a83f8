#pragma once
// What the probe tells about its own rights, for the tests of how a game is started.

#include <functional>
#include <string>

namespace quor::test {

// "elevated" or "limited" on Windows; "uid=U gid=G groups=G1,G2 home=HOME" on POSIX.
std::string ProbeRights();

// Windows: makes a window of this process the desktop's shell window, calls `ready`, then
// `wait`, and gives the window up. False when there is no display or a shell window
// already exists. POSIX: has none, returns false.
bool ServeAsShellWindow(const std::function<bool()>& ready, const std::function<void()>& wait);

}  // namespace quor::test
