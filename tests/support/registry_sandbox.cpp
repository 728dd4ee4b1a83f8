#include "support/registry_sandbox.h"

#include <random>

#include "shell/file_utils.h"
#include "shell/text_utils.h"

namespace quor::test {

// Platform parts: where the store lives during the test, and removing a whole key tree
// (the registry helpers themselves never delete recursively).
void PointStoreAt(const std::string& folder);
void DeleteSandboxTree(const std::string& key_path);

TRegistrySandbox::TRegistrySandbox() {
  PointStoreAt(FromFsPath(config_home_.Path()));
  std::random_device random;
  base_ = "Software\\QuorUpdaterTests\\" + FormatHex8(random()) + FormatHex8(random()) + "\\";
}

TRegistrySandbox::~TRegistrySandbox() {
  DeleteSandboxTree(base_.substr(0, base_.size() - 1));
}

}  // namespace quor::test
