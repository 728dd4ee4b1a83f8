#pragma once
// The platform's key/value store behind the registry helpers: the current user's
// registry on Windows, a folder tree under $XDG_CONFIG_HOME on POSIX. Key paths are
// backslash-separated and compared without regard to ASCII case, like value names.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/registry.h"

namespace quor::settings_store {

struct TStoredValue {
  std::string Name;
  uint32_t Type = 0;
  std::vector<uint8_t> Data;
};

// False when the key or value is missing (or too large to read); otherwise the stored
// type and bytes.
bool GetValue(RegRoot root, const std::string& key_path, const std::string& name, uint32_t& type,
              std::vector<uint8_t>& data);
// Deletes subkey `name` of `parent_path`; fails when it has subkeys of its own.
bool DeleteSubkey(RegRoot root, const std::string& parent_path, const std::string& name);
// Creates the key as needed and sets every value of `values` in one go.
bool SetValues(RegRoot root, const std::string& key_path, const std::vector<TStoredValue>& values);
// The same, after deleting the values named in `remove` (names compared without regard to
// ASCII case; a name that is not there is no failure). What is written is what changes:
// the other values of the key are not written again.
bool ChangeValues(RegRoot root, const std::string& key_path, const std::vector<TStoredValue>& set,
                  const std::vector<std::string>& remove);
// Writes the key's values through to the disk; true also for a key that does not exist.
bool FlushKey(RegRoot root, const std::string& key_path);
// A value as the store holds it; the views last only for the call. Returns false to stop.
using TValueVisitor =
    std::function<bool(std::string_view name, uint32_t type, std::span<const uint8_t> data)>;
// Shows every value of the key in the store's order, stopping at the first name longer
// than 1023 characters, without copying them: a patch list cache has thousands. False
// when the key is missing.
bool VisitValues(RegRoot root, const std::string& key_path, const TValueVisitor& visit);
// Appends value names up to 1023 characters, stopping at the first longer one.
bool ListValueNames(RegRoot root, const std::string& key_path, std::vector<std::string>& names);

// The stored form of a REG_SZ text, terminating zero included, and back.
std::vector<uint8_t> EncodeString(const std::string& text);
std::string DecodeString(std::span<const uint8_t> data);

inline constexpr size_t kMaxValueNameLength = 1023;
// The largest value the store reads; a larger one is skipped unread by every operation,
// as if missing (the store is outside input: the user's unelevated programs can write
// it). The largest this program writes, a home folder's path, is a small fraction.
inline constexpr size_t kMaxValueBytes = size_t{1} << 20;

}  // namespace quor::settings_store
