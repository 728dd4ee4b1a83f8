#include <windows.h>

#include <string>

#include "shell/wide_text_win.h"

namespace quor::test {

// The registry is the user's own; the sandbox's key base keeps tests apart from it.
void PointStoreAt(const std::string&) {}

void DeleteSandboxTree(const std::string& key_path) {
  RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(key_path).c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, Utf8ToWide(key_path).c_str());
}

}  // namespace quor::test
