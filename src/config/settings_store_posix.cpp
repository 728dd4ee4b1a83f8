// The POSIX store is a folder tree: one folder per key (names folded to lower-case ASCII
// and percent-escaped), and inside it one file, ".key-values", with every value of the key.
// Reading a key is one open and one read however many values it holds (a patch list
// cache has thousands). A key file is replaced whole through a temporary file and a
// rename, so a reader never sees half of it; writers of one key take turns under an
// advisory lock on ".lock". A key is deleted by renaming it away before its files are
// removed.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "config/settings_store.h"
#include "shell/codepage_1251.h"
#include "shell/file_system_steps.h"
#include "shell/file_utils.h"
#include "shell/handles_posix.h"
#include "shell/text_utils.h"

namespace quor::settings_store {
namespace {

namespace fs = std::filesystem;

constexpr const char* kValuesFile = ".key-values";
constexpr const char* kLockFile = ".lock";
constexpr char kMagic[4] = {'Q', 'R', 'V', '1'};
// How much of a key file is read at a time.
constexpr size_t kKeyFilePiece = size_t{64} << 10;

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

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads a little-endian 32-bit number at `pos`, advancing it; false past the end.
bool GetU32(std::string_view in, size_t& pos, uint32_t& value) {
  if (in.size() - pos < 4) return false;
  value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= uint32_t{static_cast<unsigned char>(in[pos + i])} << (8 * i);
  pos += 4;
  return true;
}

// Whether a record's name and data are small enough to be read at all: a name of at
// most kMaxValueNameLength characters takes at most four bytes each.
bool Readable(uint32_t name_length, uint32_t data_length) {
  return name_length <= 4 * kMaxValueNameLength && data_length <= kMaxValueBytes;
}

// Shows each value of the key file in turn to `take`, which returns false to stop: the
// magic, then per value its type, name length, data length, name and data. The file is
// read in pieces, so a key of thousands of values never sits in memory whole, and no
// value is copied; a value too large to read is passed over unread. False when the file
// is missing; a damaged file shows the values before the damage.
template <typename Take>
bool VisitKeyFile(const fs::path& folder, Take&& take) {
  const TScopedFd fd(::open((folder / kValuesFile).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return false;
  // No record is longer than the file: a damaged length asks for nothing beyond it.
  const auto file_size = static_cast<uint64_t>(info.st_size);
  std::vector<char> buffer(kKeyFilePiece);
  size_t start = 0, end = 0;  // the bytes read and not yet shown
  bool magic_seen = false;
  for (;;) {
    const std::string_view pending(buffer.data() + start, end - start);
    uint64_t need = sizeof kMagic;
    if (!magic_seen) {
      if (pending.size() >= need) {
        if (pending.compare(0, need, kMagic, sizeof kMagic) != 0) return true;
        magic_seen = true;
        start += sizeof kMagic;
        continue;
      }
    } else {
      need = 12;
      size_t pos = 0;
      uint32_t type = 0, name_length = 0, data_length = 0;
      if (GetU32(pending, pos, type) && GetU32(pending, pos, name_length) &&
          GetU32(pending, pos, data_length)) {
        need = uint64_t{12} + name_length + data_length;
        if (need > file_size) return true;
        if (!Readable(name_length, data_length)) {
          // Past it without reading it: what is buffered of it is dropped, the rest skipped.
          if (pending.size() >= need) {
            start += static_cast<size_t>(need);
            continue;
          }
          if (::lseek(fd.Get(), static_cast<off_t>(need - pending.size()), SEEK_CUR) < 0)
            return true;
          start = end = 0;
          continue;
        }
        if (pending.size() >= need) {
          const auto* data = reinterpret_cast<const uint8_t*>(pending.data() + 12 + name_length);
          if (!take(pending.substr(12, name_length), type,
                    std::span<const uint8_t>(data, data_length)))
            return true;
          start += static_cast<size_t>(need);
          continue;
        }
      }
    }
    if (need > file_size) return true;
    // Too few bytes for the next record: keep them at the front and read more.
    std::memmove(buffer.data(), buffer.data() + start, end - start);
    end -= start;
    start = 0;
    if (buffer.size() < need) buffer.resize(static_cast<size_t>(need));
    ssize_t got = 0;
    do {
      got = ::read(fd.Get(), buffer.data() + end, buffer.size() - end);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return true;
    end += static_cast<size_t>(got);
  }
}

bool ReadKeyFile(const fs::path& folder, std::vector<TStoredValue>& values) {
  return VisitKeyFile(folder,
                      [&](std::string_view name, uint32_t type, std::span<const uint8_t> data) {
                        TStoredValue& value = values.emplace_back();
                        value.Name = name;
                        value.Type = type;
                        value.Data.assign(data.begin(), data.end());
                        return true;
                      });
}

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

bool WriteKeyFile(const fs::path& folder, const std::vector<TStoredValue>& values) {
  std::string bytes(kMagic, sizeof kMagic);
  for (const TStoredValue& value : values) {
    PutU32(bytes, value.Type);
    PutU32(bytes, static_cast<uint32_t>(value.Name.size()));
    PutU32(bytes, static_cast<uint32_t>(value.Data.size()));
    bytes += value.Name;
    bytes.append(value.Data.begin(), value.Data.end());
  }
  const fs::path temporary = folder / (".tmp-" + UniqueSuffix());
  bool written = false;
  {
    const TScopedFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    written = done == bytes.size();
  }
  if (written && ::rename(temporary.c_str(), (folder / kValuesFile).c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

// Creates the key's folder and holds its writers' lock while alive.
class TKeyWriteLock {
 public:
  explicit TKeyWriteLock(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return;
    fd_.Reset(::open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    while (fd_ && ::flock(fd_.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) fd_.Reset();
    }
  }
  explicit operator bool() const { return static_cast<bool>(fd_); }

 private:
  TScopedFd fd_;
};

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) DecodeUtf8At(text, pos);
  return count;
}

}  // namespace

bool SetValues(RegRoot root, const std::string& key_path,
               const std::vector<TStoredValue>& changes) {
  FileSystemStep();
  fs::path folder;
  if (!KeyFolder(root, key_path, folder)) return false;
  const TKeyWriteLock lock(folder);
  if (!lock) return false;
  std::vector<TStoredValue> values;
  ReadKeyFile(folder, values);
  // Names compare without regard to ASCII case; a replaced value keeps its place, as in
  // the registry.
  std::unordered_map<std::string, size_t> index;
  index.reserve(values.size() + changes.size());
  for (size_t i = 0; i < values.size(); ++i) index.emplace(AsciiLowerCopy(values[i].Name), i);
  for (const TStoredValue& change : changes) {
    const auto [found, added] = index.emplace(AsciiLowerCopy(change.Name), values.size());
    if (added) {
      values.push_back(change);
    } else {
      values[found->second] = change;
    }
  }
  return WriteKeyFile(folder, values);
}

bool GetValue(RegRoot root, const std::string& key_path, const std::string& name, uint32_t& type,
              std::vector<uint8_t>& data) {
  fs::path folder;
  if (!KeyFolder(root, key_path, folder)) return false;
  // Only the value asked for is copied.
  bool found = false;
  VisitKeyFile(folder, [&](std::string_view value_name, uint32_t value_type,
                           std::span<const uint8_t> value_data) {
    if (!EqualsNoCase(value_name, name)) return true;
    type = value_type;
    data.assign(value_data.begin(), value_data.end());
    found = true;
    return false;
  });
  return found;
}

bool DeleteSubkey(RegRoot root, const std::string& parent_path, const std::string& name) {
  FileSystemStep();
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

bool VisitValues(RegRoot root, const std::string& key_path, const TValueVisitor& visit) {
  fs::path folder;
  std::error_code error;
  if (!KeyFolder(root, key_path, folder) || !fs::is_directory(folder, error)) return false;
  VisitKeyFile(folder, [&](std::string_view name, uint32_t type, std::span<const uint8_t> data) {
    return CharacterCount(name) <= kMaxValueNameLength && visit(name, type, data);
  });
  return true;
}

bool ListValueNames(RegRoot root, const std::string& key_path, std::vector<std::string>& names) {
  return VisitValues(root, key_path,
                     [&](std::string_view name, uint32_t, std::span<const uint8_t>) {
                       names.emplace_back(name);
                       return true;
                     });
}

std::vector<uint8_t> EncodeString(const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

std::string DecodeString(std::span<const uint8_t> data) {
  std::string text(data.begin(), data.end());
  // Drop the terminating zero; a value stored without one keeps its last character.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace quor::settings_store
