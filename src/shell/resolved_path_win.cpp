/*
 * Opens the path and asks the system for the handle's final name. CreateFileW follows links
 * because FILE_FLAG_OPEN_REPARSE_POINT is absent, and needs FILE_FLAG_BACKUP_SEMANTICS to open a
 * folder.
 */
#include <windows.h>

#include <string_view>
#include <vector>

#include "shell/handles_win.h"
#include "shell/resolved_path.h"
#include "shell/wide_text_win.h"

namespace quor {

std::string ResolvedPath(const std::string& path) {
  // No access asked for: a folder, or a file another program holds, opens too.
  const TScopedKernelHandle file(CreateFileW(
      Utf8ToWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return {};
  std::vector<wchar_t> buffer(MAX_PATH);
  // The second try uses the buffer enlarged by the first; a path that still does not fit gives an
  // empty result.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length =
        GetFinalPathNameByHandleW(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < buffer.size()) {
      std::wstring_view resolved(buffer.data(), length);
      constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
      constexpr std::wstring_view kPrefix = L"\\\\?\\";
      // Tested first because it also starts with the shorter prefix: \\?\UNC\server\share must
      // become \\server\share, not UNC\server\share.
      if (resolved.starts_with(kUncPrefix)) {
        return "\\\\" + WideToUtf8(resolved.substr(kUncPrefix.size()));
      }
      if (resolved.starts_with(kPrefix)) resolved.remove_prefix(kPrefix.size());
      return WideToUtf8(resolved);
    }
    buffer.resize(length + 1);  // the size needed, with its terminating null
  }
  return {};
}

}  // namespace quor
