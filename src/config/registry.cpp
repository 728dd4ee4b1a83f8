/*
 * Adapts path texts and strings to the settings store, which takes a key path and a value name
 * apart and holds typed bytes. Single values and key deletion go through SplitPath and fail before
 * reaching the store when there is no backslash; the calls on a whole key pass their path on
 * unsplit. Texts are encoded as kRegSz on the way in, and only values of that type are decoded on
 * the way out.
 */
#include "config/registry.h"

#include "config/settings_store.h"

namespace quor {
namespace {

// Splits at the last backslash: key path before it, name after it.
bool SplitPath(const std::string& path, std::string& key_path, std::string& name) {
  // "A\B\C" gives key "A\B" and name "C"; "A\B\" gives key "A\B" and an empty name, which
  // DeleteRegKey handles apart.
  const size_t pos = path.rfind('\\');
  if (pos == std::string::npos) return false;
  key_path = path.substr(0, pos);
  name = path.substr(pos + 1);
  return true;
}

}  // namespace

bool WriteRegValue(RegRoot root, const std::string& path, uint32_t type, const void* data,
                   size_t size) {
  std::string key_path;
  settings_store::TStoredValue value;
  if (!SplitPath(path, key_path, value.Name)) return false;
  value.Type = type;
  value.Data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return settings_store::SetValues(root, key_path, {value});
}

bool ReadRegValue(RegRoot root, const std::string& path, uint32_t required_type,
                  std::vector<uint8_t>& data) {
  data.clear();
  std::string key_path, name;
  uint32_t type = 0;
  if (!SplitPath(path, key_path, name) ||
      !settings_store::GetValue(root, key_path, name, type, data) || type != required_type) {
    // The store may have filled `data` before the type was found to differ, so it is emptied
    // again.
    data.clear();
    return false;
  }
  return true;
}

bool WriteRegString(RegRoot root, const std::string& path, const std::string& text) {
  const std::vector<uint8_t> data = settings_store::EncodeString(text);
  return WriteRegValue(root, path, kRegSz, data.data(), data.size());
}

bool ReadRegString(RegRoot root, const std::string& path, std::string& text) {
  text.clear();
  std::vector<uint8_t> data;
  if (!ReadRegValue(root, path, kRegSz, data)) return false;
  text = settings_store::DecodeString(data);
  return true;
}

bool WriteRegStrings(RegRoot root, const std::string& key_path,
                     const std::vector<TRegString>& values) {
  // Values already in the key and not named in `values` stay as they are.
  return ChangeRegStrings(root, key_path, values, {});
}

bool ChangeRegStrings(RegRoot root, const std::string& key_path, const std::vector<TRegString>& set,
                      const std::vector<std::string>& remove) {
  std::vector<settings_store::TStoredValue> stored(set.size());
  for (size_t i = 0; i < set.size(); ++i) {
    stored[i].Name = set[i].Name;
    stored[i].Type = kRegSz;
    stored[i].Data = settings_store::EncodeString(set[i].Text);
  }
  // The store deletes before it sets, so a name in both `set` and `remove` ends up set.
  return settings_store::ChangeValues(root, key_path, stored, remove);
}

bool VisitRegStrings(RegRoot root, const std::string& key_path, const TRegStringVisitor& visit) {
  return settings_store::VisitValues(
      root, key_path, [&](std::string_view name, uint32_t type, std::span<const uint8_t> data) {
        // Another type gives true, which skips the value and goes on; a false from the visitor
        // ends the walk.
        return type != kRegSz || visit(name, settings_store::DecodeString(data));
      });
}

bool ReadRegStrings(RegRoot root, const std::string& key_path, std::vector<TRegString>& values) {
  return VisitRegStrings(root, key_path, [&](std::string_view name, std::string&& text) {
    // The name is a view that ends with the call, so it is copied, while the text is already a
    // string of its own and can be moved.
    values.push_back({std::string(name), std::move(text)});
    return true;
  });
}

bool DeleteRegKey(RegRoot root, const std::string& path) {
  std::string parent, name;
  if (!SplitPath(path, parent, name)) return false;
  // "Key\" names the key itself: delete it from its own parent.
  if (name.empty()) {
    // From "A\B\" the first split left parent "A\B", which now becomes parent "A" and name "B";
    // "A\" becomes name "A" under the root. A path ending in two backslashes still has no name and
    // fails.
    const size_t pos = parent.rfind('\\');
    name = pos == std::string::npos ? parent : parent.substr(pos + 1);
    parent = pos == std::string::npos ? std::string() : parent.substr(0, pos);
    if (name.empty()) return false;
  }
  return settings_store::DeleteSubkey(root, parent, name);
}

bool FlushRegKey(RegRoot root, const std::string& key_path) {
  return settings_store::FlushKey(root, key_path);
}

bool EnumRegValueNames(RegRoot root, const std::string& key_path, std::vector<std::string>& names) {
  return settings_store::ListValueNames(root, key_path, names);
}

}  // namespace quor
