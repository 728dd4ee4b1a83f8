#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "config/settings_store.h"
#include "shell/file_system_steps.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"

namespace quor::settings_store {
namespace {

HKEY RootKey(RegRoot root) {
  switch (root) {
    case RegRoot::CurrentUser:
      break;
  }
  return HKEY_CURRENT_USER;
}

// Any failure gives an empty handle, so callers cannot tell a missing key from refused access.
TScopedRegKey OpenKey(RegRoot root, const std::string& key_path, REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(RootKey(root), Utf8ToWide(key_path).c_str(), 0, access, &key) != ERROR_SUCCESS)
    return {};
  return TScopedRegKey(key);
}

}  // namespace

bool ChangeValues(RegRoot root, const std::string& key_path, const std::vector<TStoredValue>& set,
                  const std::vector<std::string>& remove) {
  FileSystemStep();
  HKEY raw = nullptr;
  if (RegCreateKeyExW(RootKey(root), Utf8ToWide(key_path).c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &raw, nullptr) != ERROR_SUCCESS)
    return false;
  const TScopedRegKey key(raw);
  // Each value on its own: one that cannot be written (a name too long, say) costs only
  // itself, not every value after it.
  bool all_written = true;
  for (const std::string& name : remove) {
    const LSTATUS status = RegDeleteValueW(key.Get(), Utf8ToWide(name).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) all_written = false;
  }
  for (const TStoredValue& value : set) {
    if (RegSetValueExW(key.Get(), Utf8ToWide(value.Name).c_str(), 0, value.Type, value.Data.data(),
                       static_cast<DWORD>(value.Data.size())) != ERROR_SUCCESS)
      all_written = false;
  }
  return all_written;
}

bool SetValues(RegRoot root, const std::string& key_path, const std::vector<TStoredValue>& values) {
  return ChangeValues(root, key_path, values, {});
}

bool FlushKey(RegRoot root, const std::string& key_path) {
  const TScopedRegKey key = OpenKey(root, key_path, KEY_READ);
  return !key || RegFlushKey(key.Get()) == ERROR_SUCCESS;
}

bool GetValue(RegRoot root, const std::string& key_path, const std::string& name, uint32_t& type,
              std::vector<uint8_t>& data) {
  const TScopedRegKey key = OpenKey(root, key_path, KEY_READ);
  if (!key) return false;
  const std::wstring value_name = Utf8ToWide(name);
  // The value may grow between asking its size and reading it; ask again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD value_type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), value_name.c_str(), nullptr, &value_type, nullptr, &size) !=
            ERROR_SUCCESS ||
        size > kMaxValueBytes)
      return false;
    data.resize(size);
    const LSTATUS status =
        RegQueryValueExW(key.Get(), value_name.c_str(), nullptr, &value_type, data.data(), &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return false;
    data.resize(size);
    type = value_type;
    return true;
  }
  return false;
}

bool DeleteSubkey(RegRoot root, const std::string& parent_path, const std::string& name) {
  FileSystemStep();
  const TScopedRegKey parent = OpenKey(root, parent_path, KEY_WRITE);
  // RegDeleteKeyW itself refuses a key that has subkeys, so none are looked for here.
  return parent && RegDeleteKeyW(parent.Get(), Utf8ToWide(name).c_str()) == ERROR_SUCCESS;
}

bool ListValueNames(RegRoot root, const std::string& key_path, std::vector<std::string>& names) {
  const TScopedRegKey key = OpenKey(root, key_path, KEY_READ);
  if (!key) return false;
  wchar_t buffer[kMaxValueNameLength + 1];
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(std::size(buffer));
    DWORD size = 0;
    if (RegEnumValueW(key.Get(), index, buffer, &length, nullptr, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
      break;
    if (size <= kMaxValueBytes) names.push_back(WideToUtf8(std::wstring_view(buffer, length)));
  }
  return true;
}

bool VisitValues(RegRoot root, const std::string& key_path, const TValueVisitor& visit) {
  const TScopedRegKey key = OpenKey(root, key_path, KEY_READ);
  if (!key) return false;
  DWORD longest_data = 0;
  if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, &longest_data, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  wchar_t name[kMaxValueNameLength + 1];
  std::vector<uint8_t> data(std::min<size_t>(longest_data, kMaxValueBytes));
  int regrown = 0;
  for (DWORD index = 0;;) {
    DWORD name_length = static_cast<DWORD>(std::size(name));
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LSTATUS status =
        RegEnumValueW(key.Get(), index, name, &name_length, nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA && size > kMaxValueBytes) {
      ++index;  // too large to read: passed over unread
      continue;
    }
    if (status == ERROR_MORE_DATA && size > data.size() && ++regrown < 4) {
      data.resize(size);  // the value grew since the key was asked; read it again
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    if (!visit(WideToUtf8(std::wstring_view(name, name_length)), type,
               std::span<const uint8_t>(data.data(), size)))
      break;
    ++index;
  }
  return true;
}

std::vector<uint8_t> EncodeString(const std::string& text) {
  const std::wstring wide = Utf8ToWide(text);
  const auto* bytes = reinterpret_cast<const uint8_t*>(wide.c_str());
  // The added 1 takes in the terminating zero: "ab" becomes 3 wide characters, 6 bytes.
  return std::vector<uint8_t>(bytes, bytes + (wide.size() + 1) * sizeof(wchar_t));
}

std::string DecodeString(std::span<const uint8_t> data) {
  // The division drops an odd last byte: 5 bytes give 2 characters.
  std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
  // Drop the terminating zero; a value stored without one keeps its last character.
  if (!wide.empty() && wide.back() == L'\0') wide.pop_back();
  return WideToUtf8(wide);
}

}  // namespace quor::settings_store
