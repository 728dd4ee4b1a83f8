#include <cstdlib>
#include <string>

namespace quor::test {

void PointStoreAt(const std::string& folder) {
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

// The whole store lives in the sandbox's own config folder, removed with it.
void DeleteSandboxTree(const std::string&) {}

}  // namespace quor::test
