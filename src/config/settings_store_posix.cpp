// The POSIX store is a folder tree: one folder per key (names folded to lower-case ASCII
// and percent-escaped), and inside it the key's values in two files. ".key-values" holds
// every value as of its last rewrite; ".key-changes" holds what was set or deleted since,
// appended record by record, each with a checksum, so that a write costs what it changes
// rather than a rewrite of a key with thousands of values (a patch list cache). Reading a
// key is one read of each. A write that would grow the changes past a share of the values
// rewrites ".key-values" whole instead, through a temporary file and a rename, and drops
// the changes; the values file names itself with a number drawn at each rewrite, and the
// changes count only for the values file of that number, so a rewrite killed before the
// changes went makes them stale, never applied twice over something else. A reader never
// sees half of a write: a rewrite is a rename, and an append cut short fails its checksum
// and ends the changes there. Writers of one key take turns under an advisory lock on
// ".lock". A key is deleted by renaming it away before its files are removed.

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
#include <optional>
#include <random>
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
constexpr const char* kChangesFile = ".key-changes";
constexpr const char* kLockFile = ".lock";
// The values file as earlier versions wrote it (no number), and as this one does.
constexpr char kMagicV1[4] = {'Q', 'R', 'V', '1'};
constexpr char kMagicV2[4] = {'Q', 'R', 'V', '2'};
constexpr char kChangesMagic[4] = {'Q', 'R', 'C', '1'};
// The values file's header: the magic and its number; the changes file's the same.
constexpr size_t kHeaderSize = 12;
// A change record's type that deletes the value of its name.
constexpr uint32_t kDeletedType = 0xFFFFFFFFu;
// How much of a key file is read at a time.
constexpr size_t kKeyFilePiece = size_t{64} << 10;
// The changes may grow to a share of the values (half, and at most this much, beyond
// the least below) before a write rewrites the values instead.
constexpr uint64_t kChangesAtLeast = uint64_t{64} << 10;
constexpr uint64_t kChangesAtMost = uint64_t{8} << 20;
// A changes file larger than this is not one this program wrote (it rewrites far
// earlier): it is not read.
constexpr uint64_t kMaxChangesBytes = uint64_t{32} << 20;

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

void PutU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads a little-endian 32-bit number at `pos`, advancing it; false past the end.
bool GetU32(std::string_view in, size_t& pos, uint32_t& value) {
  if (in.size() < pos || in.size() - pos < 4) return false;
  value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= uint32_t{static_cast<unsigned char>(in[pos + i])} << (8 * i);
  pos += 4;
  return true;
}

uint64_t GetU64At(std::string_view in, size_t pos) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i)
    value |= uint64_t{static_cast<unsigned char>(in[pos + i])} << (8 * i);
  return value;
}

// FNV-1a over a change record: it tells a record cut short by a killed writer, not one
// forged (the store is outside input either way, and read as such).
uint32_t RecordCheck(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// Whether a record's name and data are small enough to be read at all: a name of at
// most kMaxValueNameLength characters takes at most four bytes each.
bool Readable(uint32_t name_length, uint32_t data_length) {
  return name_length <= 4 * kMaxValueNameLength && data_length <= kMaxValueBytes;
}

ssize_t ReadSome(int fd, char* buffer, size_t size) {
  ssize_t got = 0;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// The values file's number (0 for one as earlier versions wrote it), or none when the
// file is missing or is no values file; `fd` is left past the header.
std::optional<uint64_t> ReadValuesHeader(int fd, uint64_t& header_size) {
  char header[kHeaderSize];
  size_t got = 0;
  while (got < sizeof header) {
    const ssize_t more = ReadSome(fd, header + got, sizeof header - got);
    if (more <= 0) break;
    got += static_cast<size_t>(more);
  }
  const std::string_view bytes(header, got);
  if (got >= 4 && bytes.compare(0, 4, kMagicV1, 4) == 0) {
    header_size = 4;
    return ::lseek(fd, 4, SEEK_SET) == 4 ? std::optional<uint64_t>(0) : std::nullopt;
  }
  if (got == kHeaderSize && bytes.compare(0, 4, kMagicV2, 4) == 0) {
    header_size = kHeaderSize;
    return GetU64At(bytes, 4);
  }
  return std::nullopt;
}

// Shows each value of the values file after its header to `take`, which returns false to
// stop: per value its type, name length, data length, name and data. The file is read in
// pieces, so a key of thousands of values never sits in memory whole, and no value is
// copied; a value too large to read is passed over unread. A damaged file shows the
// values before the damage.
template <typename Take>
void VisitValuesFile(int fd, uint64_t file_size, Take&& take) {
  std::vector<char> buffer(kKeyFilePiece);
  size_t start = 0, end = 0;  // the bytes read and not yet shown
  for (;;) {
    const std::string_view pending(buffer.data() + start, end - start);
    uint64_t need = 12;
    size_t pos = 0;
    uint32_t type = 0, name_length = 0, data_length = 0;
    if (GetU32(pending, pos, type) && GetU32(pending, pos, name_length) &&
        GetU32(pending, pos, data_length)) {
      // No record is longer than the file: a damaged length asks for nothing beyond it.
      need = uint64_t{12} + name_length + data_length;
      if (need > file_size) return;
      if (!Readable(name_length, data_length)) {
        // Past it without reading it: what is buffered of it is dropped, the rest skipped.
        if (pending.size() >= need) {
          start += static_cast<size_t>(need);
          continue;
        }
        if (::lseek(fd, static_cast<off_t>(need - pending.size()), SEEK_CUR) < 0) return;
        start = end = 0;
        continue;
      }
      if (pending.size() >= need) {
        const auto* data = reinterpret_cast<const uint8_t*>(pending.data() + 12 + name_length);
        if (!take(pending.substr(12, name_length), type,
                  std::span<const uint8_t>(data, data_length)))
          return;
        start += static_cast<size_t>(need);
        continue;
      }
    }
    // Too few bytes for the next record: keep them at the front and read more.
    std::memmove(buffer.data(), buffer.data() + start, end - start);
    end -= start;
    start = 0;
    if (buffer.size() < need) buffer.resize(static_cast<size_t>(need));
    const ssize_t got = ReadSome(fd, buffer.data() + end, buffer.size() - end);
    if (got <= 0) return;
    end += static_cast<size_t>(got);
  }
}

// The changes since the values file's last rewrite: the last change of each name (names
// compared without regard to ASCII case), in the order the names were first changed.
struct TChanges {
  struct TChange {
    std::string Name;
    uint32_t Type = 0;  // kDeletedType: the value is gone
    std::vector<uint8_t> Data;
    bool Shown = false;  // in the values file's place of the value
  };
  std::vector<TChange> List;
  std::unordered_map<std::string, size_t> ByName;  // lower-case name -> List
  uint64_t ValidBytes = 0;  // of the changes file, up to the first record that does not read

  void Apply(std::string_view name, uint32_t type, std::span<const uint8_t> data) {
    const auto [found, added] = ByName.emplace(AsciiLowerCopy(name), List.size());
    if (added) List.emplace_back();
    TChange& change = List[found->second];
    change.Name = name;
    change.Type = type;
    change.Data.assign(data.begin(), data.end());
  }
  const TChange* Find(std::string_view name) const {
    const auto found = ByName.find(AsciiLowerCopy(name));
    return found == ByName.end() ? nullptr : &List[found->second];
  }
};

// One change record: type, name length, data length, name, data, and their check.
void PutChange(std::string& out, std::string_view name, uint32_t type,
               std::span<const uint8_t> data) {
  const size_t start = out.size();
  PutU32(out, type);
  PutU32(out, static_cast<uint32_t>(name.size()));
  PutU32(out, static_cast<uint32_t>(data.size()));
  out += name;
  out.append(data.begin(), data.end());
  PutU32(out, RecordCheck(std::string_view(out).substr(start)));
}

// The changes file's changes for the values file numbered `number`; none (and ValidBytes
// 0) when it is missing, too large, or made for another values file.
TChanges ReadChanges(const fs::path& folder, uint64_t number) {
  TChanges changes;
  const TScopedFd fd(::open((folder / kChangesFile).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.Get(), &info) != 0 ||
      static_cast<uint64_t>(info.st_size) > kMaxChangesBytes)
    return changes;
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t more = ReadSome(fd.Get(), bytes.data() + got, bytes.size() - got);
    if (more <= 0) break;
    got += static_cast<size_t>(more);
  }
  bytes.resize(got);
  if (bytes.size() < kHeaderSize || bytes.compare(0, 4, kChangesMagic, 4) != 0 ||
      GetU64At(bytes, 4) != number)
    return changes;
  size_t pos = kHeaderSize;
  changes.ValidBytes = pos;
  for (;;) {
    size_t at = pos;
    uint32_t type = 0, name_length = 0, data_length = 0, check = 0;
    if (!GetU32(bytes, at, type) || !GetU32(bytes, at, name_length) ||
        !GetU32(bytes, at, data_length) || !Readable(name_length, data_length) ||
        bytes.size() - at < uint64_t{name_length} + data_length + 4)
      break;
    const std::string_view name(bytes.data() + at, name_length);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data() + at + name_length);
    at += name_length + data_length;
    const std::string_view record(bytes.data() + pos, at - pos);
    if (!GetU32(bytes, at, check) || check != RecordCheck(record)) break;
    changes.Apply(name, type, std::span<const uint8_t>(data, data_length));
    pos = at;
    changes.ValidBytes = pos;
  }
  return changes;
}

// What a reader or writer sees of a key: its values file, open past its header, and the
// changes made for it.
struct TKeyFiles {
  TScopedFd Values;  // invalid: there are no values yet (or no values file)
  uint64_t Number = 0;
  bool Current = false;  // the values file is one this version writes (numbered)
  uint64_t ValuesBytes = 0;
  TChanges Changes;
};

// False when the key's folder has no values file and no changes.
bool OpenKeyFiles(const fs::path& folder, TKeyFiles& files) {
  // A rewrite between opening the values file and reading the changes leaves changes of
  // another number: read again, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    files = {};
    files.Values.Reset(::open((folder / kValuesFile).c_str(), O_RDONLY | O_CLOEXEC));
    uint64_t header_size = 0;
    struct stat info {};
    std::optional<uint64_t> number;
    if (files.Values && ::fstat(files.Values.Get(), &info) == 0)
      number = ReadValuesHeader(files.Values.Get(), header_size);
    if (!number) {
      const bool exists = static_cast<bool>(files.Values);
      files.Values.Reset();
      return exists;
    }
    files.Number = *number;
    files.Current = header_size == kHeaderSize;
    files.ValuesBytes = static_cast<uint64_t>(info.st_size);
    if (!files.Current) return true;  // no changes are ever made for an old values file
    files.Changes = ReadChanges(folder, files.Number);
    if (files.Changes.ValidBytes > 0) return true;
    struct stat changes_info {};
    if (::stat((folder / kChangesFile).c_str(), &changes_info) != 0) return true;
    struct stat now {};
    // The values file is still the one read: the changes file is only stale.
    if (::stat((folder / kValuesFile).c_str(), &now) == 0 && now.st_ino == info.st_ino &&
        now.st_dev == info.st_dev)
      return true;
  }
  return true;
}

// Every value of the key as a reader sees it, each changed one in its values-file place
// and the new ones after, to `take` (false: stop). False when the key has no files.
template <typename Take>
bool VisitKey(const fs::path& folder, Take&& take) {
  TKeyFiles files;
  if (!OpenKeyFiles(folder, files)) return false;
  TChanges& changes = files.Changes;
  bool going = true;
  if (files.Values) {
    VisitValuesFile(files.Values.Get(), files.ValuesBytes,
                    [&](std::string_view name, uint32_t type, std::span<const uint8_t> data) {
                      if (!changes.List.empty()) {
                        const auto found = changes.ByName.find(AsciiLowerCopy(name));
                        if (found != changes.ByName.end()) {
                          TChanges::TChange& change = changes.List[found->second];
                          if (change.Shown) return true;  // a second value of the name
                          change.Shown = true;
                          if (change.Type == kDeletedType) return true;
                          going = take(std::string_view(change.Name), change.Type,
                                       std::span<const uint8_t>(change.Data));
                          return going;
                        }
                      }
                      going = take(name, type, data);
                      return going;
                    });
  }
  for (const TChanges::TChange& change : changes.List) {
    if (!going) break;
    if (change.Shown || change.Type == kDeletedType) continue;
    going = take(std::string_view(change.Name), change.Type, std::span<const uint8_t>(change.Data));
  }
  return true;
}

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A number for a rewritten values file: another one than the file before it had.
uint64_t NewNumber(uint64_t before) {
  std::random_device random;
  uint64_t number = 0;
  do {
    number = (uint64_t{random()} << 32) ^ random();
  } while (number == 0 || number == before);
  return number;
}

// Rewrites the values file whole with `values` under a new number, then drops the
// changes, which it holds now.
bool RewriteValues(const fs::path& folder, const std::vector<TStoredValue>& values,
                   uint64_t before) {
  std::string bytes(kMagicV2, sizeof kMagicV2);
  PutU64(bytes, NewNumber(before));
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
    written = WriteAll(fd.Get(), bytes);
  }
  if (!written || ::rename(temporary.c_str(), (folder / kValuesFile).c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Stale now whatever happens next: they name the number of the file before.
  ::unlink((folder / kChangesFile).c_str());
  return true;
}

// Appends `records` (change records) for the values file numbered `number` to the changes
// file, whose first `valid_bytes` read (0: it must be begun afresh).
bool AppendChanges(const fs::path& folder, uint64_t number, uint64_t valid_bytes,
                   const std::string& records) {
  const TScopedFd fd(::open((folder / kChangesFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return false;
  std::string bytes;
  if (valid_bytes == 0) {
    bytes.assign(kChangesMagic, sizeof kChangesMagic);
    PutU64(bytes, number);
  }
  bytes += records;
  // What a killed writer left past the last whole record goes first.
  return ::ftruncate(fd.Get(), static_cast<off_t>(valid_bytes)) == 0 &&
         ::lseek(fd.Get(), static_cast<off_t>(valid_bytes), SEEK_SET) >= 0 &&
         WriteAll(fd.Get(), bytes);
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

bool FlushFile(const fs::path& path, int flags) {
  const TScopedFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  return (!fd && errno == ENOENT) || (fd && ::fsync(fd.Get()) == 0);
}

}  // namespace

bool ChangeValues(RegRoot root, const std::string& key_path, const std::vector<TStoredValue>& set,
                  const std::vector<std::string>& remove) {
  FileSystemStep();
  fs::path folder;
  if (!KeyFolder(root, key_path, folder)) return false;
  const TKeyWriteLock lock(folder);
  if (!lock) return false;
  TKeyFiles files;
  OpenKeyFiles(folder, files);
  std::string records;
  for (const std::string& name : remove) PutChange(records, name, kDeletedType, {});
  for (const TStoredValue& value : set)
    PutChange(records, value.Name, value.Type, std::span<const uint8_t>(value.Data));
  const uint64_t valid = files.Changes.ValidBytes;
  const uint64_t limit = std::max(kChangesAtLeast, std::min(kChangesAtMost, files.ValuesBytes / 2));
  if (files.Values && files.Current &&
      std::max<uint64_t>(valid, kHeaderSize) + records.size() <= limit)
    return AppendChanges(folder, files.Number, valid, records);

  // Rewritten whole: every value as it reads now, with these changes.
  std::vector<TStoredValue> values;
  std::unordered_map<std::string, size_t> index;
  const auto keep = [&](std::string_view name, uint32_t type, std::span<const uint8_t> data) {
    const auto [found, added] = index.emplace(AsciiLowerCopy(name), values.size());
    if (added) values.emplace_back();
    TStoredValue& value = values[found->second];
    value.Name = name;
    value.Type = type;
    value.Data.assign(data.begin(), data.end());
    return true;
  };
  VisitKey(folder, keep);
  std::vector<bool> removed(values.size() + set.size(), false);
  for (const std::string& name : remove) {
    const auto found = index.find(AsciiLowerCopy(name));
    if (found != index.end()) removed[found->second] = true;
  }
  for (const TStoredValue& value : set) {
    keep(value.Name, value.Type, std::span<const uint8_t>(value.Data));
    removed[index[AsciiLowerCopy(value.Name)]] = false;
  }
  std::vector<TStoredValue> kept;
  kept.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (!removed[i]) kept.push_back(std::move(values[i]));
  }
  return RewriteValues(folder, kept, files.Number);
}

bool SetValues(RegRoot root, const std::string& key_path, const std::vector<TStoredValue>& values) {
  return ChangeValues(root, key_path, values, {});
}

bool FlushKey(RegRoot root, const std::string& key_path) {
  fs::path folder;
  if (!KeyFolder(root, key_path, folder)) return false;
  // The files' bytes, then the folder that names them (a rewrite renamed one).
  return FlushFile(folder / kValuesFile, O_RDONLY) && FlushFile(folder / kChangesFile, O_RDONLY) &&
         FlushFile(folder, O_RDONLY | O_DIRECTORY);
}

bool GetValue(RegRoot root, const std::string& key_path, const std::string& name, uint32_t& type,
              std::vector<uint8_t>& data) {
  fs::path folder;
  if (!KeyFolder(root, key_path, folder)) return false;
  TKeyFiles files;
  if (!OpenKeyFiles(folder, files)) return false;
  // The last change of the name, if any, is its value; else the values file's. Only the
  // value asked for is copied.
  if (const TChanges::TChange* change = files.Changes.Find(name)) {
    if (change->Type == kDeletedType) return false;
    type = change->Type;
    data = change->Data;
    return true;
  }
  if (!files.Values) return false;
  bool found = false;
  VisitValuesFile(
      files.Values.Get(), files.ValuesBytes,
      [&](std::string_view value_name, uint32_t value_type, std::span<const uint8_t> value_data) {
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
  VisitKey(folder, [&](std::string_view name, uint32_t type, std::span<const uint8_t> data) {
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
