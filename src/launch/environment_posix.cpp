/*
 * Changes this process's own environment through setenv, replacing any existing value.
 */
#include <cstdlib>

#include "launch/game_launch.h"

namespace quor {

void SetProcessEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace quor
