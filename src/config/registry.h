#pragma once
// Registry helpers. Each addresses a value by one path text relative to a root and
// opens and closes its own key; none keeps state. On Windows they use the current
// user's registry; on POSIX a small store under $XDG_CONFIG_HOME (default ~/.config)
// with the same key and value rules, each key written atomically.
//
// For the value operations and DeleteRegKey the path is split at its last backslash:
// key path before it, value (or subkey) name after it. A path without a backslash
// fails at once with false.
//
// The store is outside input: a value larger than settings_store::kMaxValueBytes is
// never read, and reads as missing everywhere (no value this program writes comes near).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

enum class RegRoot { CurrentUser };

// Value types, numbered as the Windows registry numbers them.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

// Creates the key path as needed and sets the value (empty name: the key's default).
bool WriteRegValue(RegRoot root, const std::string& path, uint32_t type, const void* data,
                   size_t size);

// True only when the value exists and its stored type equals `required_type`;
// `data` then holds its bytes, otherwise it is emptied.
bool ReadRegValue(RegRoot root, const std::string& path, uint32_t required_type,
                  std::vector<uint8_t>& data);

// A REG_SZ value holding the text and its terminating zero.
bool WriteRegString(RegRoot root, const std::string& path, const std::string& text);

// `text` is emptied first; on success it holds the value without its terminating zero.
bool ReadRegString(RegRoot root, const std::string& path, std::string& text);

// A named REG_SZ value, for reading and writing the values of one key in one go.
struct TRegString {
  std::string Name;
  std::string Text;
};

// Creates the key path (not split) as needed and sets every value; far cheaper than one
// WriteRegString per value for keys with thousands of them.
bool WriteRegStrings(RegRoot root, const std::string& key_path,
                     const std::vector<TRegString>& values);

// The same after deleting the values named in `remove`; only what changes is written.
bool ChangeRegStrings(RegRoot root, const std::string& key_path, const std::vector<TRegString>& set,
                      const std::vector<std::string>& remove);

// Appends every REG_SZ value of `key_path` (not split) in the store's order, skipping
// values of other types and stopping at the first name longer than 1023 characters.
// True when the key could be opened.
bool ReadRegStrings(RegRoot root, const std::string& key_path, std::vector<TRegString>& values);

// The same values shown one at a time, none kept: the name lasts only for the call. The
// visitor returns false to stop there.
using TRegStringVisitor = std::function<bool(std::string_view name, std::string&& text)>;
bool VisitRegStrings(RegRoot root, const std::string& key_path, const TRegStringVisitor& visit);

// Deletes the named subkey of the key path, which must have no subkeys of its own. A
// path ending in a backslash deletes the key named by the rest of the path.
bool DeleteRegKey(RegRoot root, const std::string& path);

// Writes what was stored in the key `key_path` (not split) through to the disk. True
// when it is there (or the key does not exist).
bool FlushRegKey(RegRoot root, const std::string& key_path);

// Appends the value names of `key_path` (not split) in the store's order, stopping at
// the first name longer than 1023 characters. True when the key could be opened.
bool EnumRegValueNames(RegRoot root, const std::string& key_path, std::vector<std::string>& names);

}  // namespace quor
