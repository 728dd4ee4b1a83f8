/*
 * Converts UTF-8 path texts to std::filesystem paths and back, and makes and removes folders using
 * error codes.
 */
#include "shell/file_utils.h"

#include <system_error>

namespace quor {

std::string NativePath(const std::string& path) {
  std::string result = path;
  if constexpr (kPathDelim == '/') {
    for (char& c : result) {
      if (c == '\\') c = '/';
    }
  }
  return result;
}

std::filesystem::path ToFsPath(const std::string& path) {
  const std::string native = NativePath(path);
  // The char8_t text makes the library read the bytes as UTF-8, not in the Windows code page.
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(native.data()), native.size()));
}

std::string FromFsPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool CreateFolders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(ToFsPath(path), error);
  // Judged by a fresh look, so a folder that already existed counts as success.
  return DirectoryExists(path);
}

bool RemoveEmptyFolder(const std::string& path) {
  std::error_code error;
  return DirectoryExists(path) && std::filesystem::remove(ToFsPath(path), error) && !error;
}

std::string ExtractFileDir(const std::string& path) {
  const size_t pos = path.find_last_of("\\/");
  // "a\b/c" gives "a\b"; "/c" gives an empty text, just as "c" does.
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

}  // namespace quor
