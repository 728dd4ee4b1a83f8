#include "state/part_records.h"

#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "shell/number_text.h"
#include "shell/safe_name.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

// "size|crc|archive checksum|folder", the checksums as eight hexadecimal digits.
std::string Encode(const TPartRecord& part, uint32_t archive_checksum, const std::string& folder) {
  return std::to_string(part.Size) + "|" + FormatHex8(part.Crc) + "|" +
         FormatHex8(archive_checksum) + "|" + folder;
}

// The key of a record: its folder and its name (names compared without case).
std::string EntryKey(const std::string& folder, const std::string& name) {
  return folder + "|" + AsciiLowerCopy(name);
}

}  // namespace

TPartRecords::TPartRecords(TInstallationKey key, const std::string& home)
    : key_(std::move(key)), folder_(TextHash16(home)) {
  const bool within =
      key_.Visit(TStateList::Partial, kMaxRecords, [&](std::string_view name, std::string&& text) {
        if (!Read(name, text)) unread_ = true;
      });
  if (!within) unread_ = true;
}

bool TPartRecords::Read(std::string_view name, const std::string& text) {
  // Element 0 is the whole text, the fields follow.
  const std::vector<std::string> fields = SplitText('|', text);
  if (fields.size() != 5 || !IsSafeRelativeName(name)) return false;
  try {
    TEntry entry;
    entry.Part.Size = ParseUnsignedDecimal64(fields[1]);
    entry.Part.Crc = ParseHex32(fields[2]);
    entry.ArchiveChecksum = ParseHex32(fields[3]);
    entry.Folder = fields[4];
    entries_[EntryKey(entry.Folder, std::string(name))] = entry;
    return true;
  } catch (const std::runtime_error&) {
    // A damaged record only means that its partial file is fetched again.
    return false;
  }
}

std::optional<TPartRecord> TPartRecords::Find(const std::string& name,
                                              uint32_t archive_checksum) const {
  const auto found = entries_.find(EntryKey(folder_, name));
  if (found == entries_.end() || found->second.ArchiveChecksum != archive_checksum)
    return std::nullopt;
  return found->second.Part;
}

void TPartRecords::Set(const std::string& name, uint32_t archive_checksum,
                       const std::optional<TPartRecord>& left) {
  const std::string key = EntryKey(folder_, name);
  if (left) {
    entries_[key] = {*left, archive_checksum, folder_};
  } else if (entries_.erase(key) == 0) {
    return;  // nothing changes
  }
  Store(name);
}

void TPartRecords::Store(const std::string& name) {
  if (!key_.Exists()) return;
  if (unread_) {
    // What did not read is forgotten: the list becomes the records read, once.
    StoreAll();
    return;
  }
  // Value names are the relative names; the records of several folders may share one:
  // the value holds this folder's record, or else another folder's.
  const std::string lower = AsciiLowerCopy(name);
  const TEntry* shown = nullptr;
  for (const auto& [key, entry] : entries_) {
    if (key.substr(key.find('|') + 1) != lower) continue;
    if (!shown || entry.Folder == folder_) shown = &entry;
  }
  if (shown) {
    key_.Update(TStateList::Partial,
                {{lower, Encode(shown->Part, shown->ArchiveChecksum, shown->Folder)}}, {});
  } else {
    key_.Update(TStateList::Partial, {}, {lower});
  }
}

void TPartRecords::StoreAll() {
  std::vector<TRegString> values;
  std::map<std::string, std::string> by_name;
  for (const auto& [key, entry] : entries_) {
    const std::string name = key.substr(key.find('|') + 1);
    if (entry.Folder == folder_ || !by_name.contains(name))
      by_name[name] = Encode(entry.Part, entry.ArchiveChecksum, entry.Folder);
  }
  for (auto& [name, text] : by_name) values.push_back({name, std::move(text)});
  key_.Replace(TStateList::Partial, values);
  unread_ = false;
}

}  // namespace quor
