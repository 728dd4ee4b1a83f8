#pragma once
// A private corner of the settings store for one test: a fresh key base under
// "Software\QuorUpdaterTests\" (removed with everything below it at the end) and, on
// POSIX, a fresh $XDG_CONFIG_HOME so the user's own store is never touched.

#include <string>

#include "support/temp_dir.h"

namespace quor::test {

class TRegistrySandbox {
 public:
  TRegistrySandbox();
  ~TRegistrySandbox();
  TRegistrySandbox(const TRegistrySandbox&) = delete;
  TRegistrySandbox& operator=(const TRegistrySandbox&) = delete;

  // A key path of our own, ending with a backslash.
  const std::string& Base() const { return base_; }

 private:
  TTempDir config_home_;
  std::string base_;
};

}  // namespace quor::test
