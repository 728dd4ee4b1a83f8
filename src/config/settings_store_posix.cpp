// The POSIX store is a folder tree: one folder per key (names folded to lower-case ASCII
// and percent-escaped), and inside it a ".values" folder with one file per value. A
// value is written to a temporary file and renamed into place, so a reader never sees
// half a value; a key is deleted by renaming it away before its files are removed.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "config/settings_store.h"
#include "shell/codepage_1251.h"
#include "shell/file_utils.h"
#include "shell/text_utils.h"

namespace quor::settings_store {
namespace {

namespace fs = std::filesystem;

constexpr const char* kValuesFolder = ".values";
constexpr size_t kMaxEncodedName = 200;

fs::path StoreRoot(RegRoot root) {
  fs::path base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && home[0] ? home : "/tmp") / ".config";
  }
  switch (root) {
    case RegRoot::CurrentUser:
      break;
  }
  return base / "quorupdater" / "registry" / "HKEY_CURRENT_USER";
}

std::string EncodeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    c = AsciiLower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      encoded += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

// File name of a value. Very long names are replaced by a hash of their folded form;
// the file keeps the real name, which is checked on reading.
std::string ValueFileName(const std::string& name) {
  if (name.empty()) return "@";  // '@' is always escaped in encoded names
  std::string encoded = EncodeComponent(name);
  if (encoded.size() <= kMaxEncodedName) return encoded;
  uint64_t hash = 1469598103934665603ull;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
  return "~" + FormatHex8(static_cast<uint32_t>(hash >> 32)) + FormatHex8(static_cast<uint32_t>(hash));
}

// Folder of a key path; false for a malformed path (an empty component).
bool KeyFolder(RegRoot root, const std::string& key_path, fs::path& folder) {
  folder = StoreRoot(root);
  // Like the registry, a key path may end with one backslash.
  std::string_view path = key_path;
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return true;
  std::vector<std::string> pieces = SplitText('\\', path);
  pieces.erase(pieces.begin());
  for (const std::string& component : pieces) {
    if (component.empty()) return false;
    folder /= EncodeComponent(component);
  }
  return true;
}

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const std::string& in, size_t pos) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(in[pos + i])} << (8 * i);
  return value;
}

// A value file: type, name length, name, data.
struct TStoredValue {
  uint32_t Type = 0;
  std::string Name;
  std::string Data;
};

bool ReadValueFile(const fs::path& file, TStoredValue& value) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 8) return false;
  value.Type = GetU32(bytes, 0);
  const uint32_t name_length = GetU32(bytes, 4);
  if (bytes.size() - 8 < name_length) return false;
  value.Name = bytes.substr(8, name_length);
  value.Data = bytes.substr(8 + name_length);
  return true;
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) DecodeUtf8At(text, pos);
  return count;
}

}  // namespace

bool SetValue(RegRoot root, const std::string& key_path, const std::string& name, uint32_t type,
              const void* data, size_t size) {
  fs::path folder;
  if (!KeyFolder(root, key_path, folder)) return false;
  const fs::path values = folder / kValuesFolder;
  std::error_code error;
  fs::create_directories(values, error);
  if (error) return false;

  std::string bytes;
  PutU32(bytes, type);
  PutU32(bytes, static_cast<uint32_t>(name.size()));
  bytes += name;
  bytes.append(static_cast<const char*>(data), size);

  const fs::path temporary = values / (".tmp-" + UniqueSuffix());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      return false;
    }
  }
  fs::rename(temporary, values / ValueFileName(name), error);
  if (error) fs::remove(temporary, error);
  return !error;
}

bool GetValue(RegRoot root, const std::string& key_path, const std::string& name,
              uint32_t& type, std::vector<uint8_t>& data) {
  fs::path folder;
  TStoredValue value;
  if (!KeyFolder(root, key_path, folder) ||
      !ReadValueFile(folder / kValuesFolder / ValueFileName(name), value) ||
      !EqualsNoCase(value.Name, name))
    return false;
  type = value.Type;
  data.assign(value.Data.begin(), value.Data.end());
  return true;
}

bool DeleteSubkey(RegRoot root, const std::string& parent_path, const std::string& name) {
  fs::path parent;
  if (name.empty() || !KeyFolder(root, parent_path, parent)) return false;
  const fs::path target = parent / EncodeComponent(name);
  std::error_code error;
  if (!fs::is_directory(target, error)) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(target, error)) {
    if (entry.path().filename().string().front() != '.') return false;  // a subkey
  }
  if (error) return false;
  const fs::path doomed = parent / (".deleted-" + UniqueSuffix());
  fs::rename(target, doomed, error);
  if (error) return false;
  fs::remove_all(doomed, error);
  return true;
}

bool ListValueNames(RegRoot root, const std::string& key_path, std::vector<std::string>& names) {
  fs::path folder;
  std::error_code error;
  if (!KeyFolder(root, key_path, folder) || !fs::is_directory(folder, error)) return false;
  std::vector<std::pair<std::string, std::string>> found;  // file name, value name
  for (const fs::directory_entry& entry : fs::directory_iterator(folder / kValuesFolder, error)) {
    const std::string file = entry.path().filename().string();
    TStoredValue value;
    if (file.front() != '.' && ReadValueFile(entry.path(), value)) found.emplace_back(file, value.Name);
  }
  std::sort(found.begin(), found.end());
  for (const auto& [file, name] : found) {
    if (CharacterCount(name) > kMaxValueNameLength) break;
    names.push_back(name);
  }
  return true;
}

std::vector<uint8_t> EncodeString(const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

std::string DecodeString(const std::vector<uint8_t>& data) {
  std::string text(data.begin(), data.end());
  // Drop the terminating zero; a value stored without one keeps its last character.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace quor::settings_store
