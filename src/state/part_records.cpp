/*
 * Holds the records in a map filled at construction, and writes changes through to the store.
 * Records of every home folder share the map, told apart by a hash of the folder; lookups, changes
 * and deletions touch this folder's alone. A change normally rewrites one stored value, but after
 * a reading that left something out the first store replaces the whole list.
 */
#include "state/part_records.h"

#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "shell/contained_path.h"
#include "shell/number_text.h"
#include "shell/safe_name.h"
#include "shell/text_utils.h"
#include "state/own_names.h"

namespace quor {
namespace {

// "size|crc|archive checksum|folder", the checksums as eight hexadecimal digits.
std::string Encode(const TPartRecord& part, uint32_t archive_checksum, const std::string& folder) {
  // A size of 1048576 with CRC 0x12 begins "1048576|00000012|". Add expects these four fields in
  // this order.
  return std::to_string(part.Size) + "|" + FormatHex8(part.Crc) + "|" +
         FormatHex8(archive_checksum) + "|" + folder;
}

// The key of a record: its folder and its name (names compared without case).
std::string EntryKey(const std::string& folder, const std::string& name) {
  // The first '|' ends the folder, and Store splits keys there. A folder read back holds none,
  // being itself a field split at '|'.
  return folder + "|" + AsciiLowerCopy(name);
}

}  // namespace

TPartRecords::TPartRecords(TInstallationKey key, const std::string& home)
    : key_(std::move(key)), folder_(TextHash16(home)) {
  const bool within =
      key_.Visit(TStateList::Partial, kMaxRecords, [&](std::string_view name, std::string&& text) {
        // A record that fails does not stop the reading; it only makes the next store a whole one.
        if (!Add(name, text)) unread_ = true;
      });
  if (!within) unread_ = true;
}

TPartRecords::TPartRecords(const std::string& home, const std::vector<TRegString>& stored)
    : folder_(TextHash16(home)) {
  for (size_t i = 0; i < stored.size() && i < kMaxRecords; ++i) Add(stored[i].Name, stored[i].Text);
}

bool TPartRecords::Add(std::string_view name, const std::string& text) {
  // Element 0 is the whole text, the fields follow.
  const std::vector<std::string> fields = SplitText('|', text);
  // Five is the whole text and its four fields. The name is checked here because DropLeftOver
  // later deletes files by these names.
  if (fields.size() != 5 || !IsSafeRelativeName(name)) return false;
  try {
    TEntry entry;
    entry.Part.Size = ParseUnsignedDecimal64(fields[1]);
    entry.Part.Crc = ParseHex32(fields[2]);
    entry.ArchiveChecksum = ParseHex32(fields[3]);
    entry.Folder = fields[4];
    entry.Name = std::string(name);
    // std::move is only a cast here: the key is built from the fields before the assignment
    // empties them. A later record with the same folder and name, case aside, replaces the earlier
    // one.
    entries_[EntryKey(entry.Folder, entry.Name)] = std::move(entry);
    return true;
  } catch (const std::runtime_error&) {
    // A damaged record only means that its partial file is fetched again.
    return false;
  }
}

std::vector<std::string> TPartRecords::OwnParts(const TPatchMap& list) const {
  std::vector<std::string> names;
  constexpr std::string_view kPart = TDownloadThread::kPartSuffix;
  for (const auto& [key, entry] : entries_) {
    const std::string& name = entry.Name;
    if (entry.Folder != folder_ || !name.ends_with(kPart)) continue;
    // ArchiveOwner takes the name without its ending: "a.exe.lzma.part" is asked for as
    // "a.exe.lzma", and a variant such as "a.exe.lzma~1.part" passes too.
    if (ArchiveOwner(std::string_view(name).substr(0, name.size() - kPart.size()), list))
      names.push_back(name);
  }
  return names;
}

void TPartRecords::DropLeftOver(const std::string& home, const TPatchMap& list) {
  // `home` must be the folder given at construction, since the names are chosen by that folder's
  // hash. The files go before the records, because OwnParts reads the names from them.
  for (const std::string& name : OwnParts(list)) RemoveFile(TContainedPath{home, name});
  bool changed = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.Folder != folder_) {
      ++it;
      continue;
    }
    it = entries_.erase(it);
    changed = true;
  }
  if (changed) StoreAll();
}

std::optional<TPartRecord> TPartRecords::Find(const std::string& name,
                                              uint32_t archive_checksum) const {
  const auto found = entries_.find(EntryKey(folder_, name));
  // A record made for another archive checksum counts as none, so a partial file is not continued
  // with the bytes of a changed archive.
  if (found == entries_.end() || found->second.ArchiveChecksum != archive_checksum)
    return std::nullopt;
  return found->second.Part;
}

void TPartRecords::Set(const std::string& name, uint32_t archive_checksum,
                       const std::optional<TPartRecord>& left) {
  // The map is changed first and the store after it, as Store takes what it writes from the map.
  const std::string key = EntryKey(folder_, name);
  if (left) {
    entries_[key] = {*left, archive_checksum, folder_, name};
  } else if (entries_.erase(key) == 0) {
    return;  // nothing changes
  }
  Store(name);
}

void TPartRecords::Store(const std::string& name) {
  if (!key_.Exists()) return;
  // The change that led here is already in the map, so the whole write includes it.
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
    // This folder's record wins wherever it comes in the map; failing that, the first one found
    // stays. Once this folder's record is erased, another folder's of the same name takes the
    // value over.
    if (!shown || entry.Folder == folder_) shown = &entry;
  }
  if (shown) {
    key_.Update(TStateList::Partial,
                {{shown->Name, Encode(shown->Part, shown->ArchiveChecksum, shown->Folder)}}, {});
  } else {
    key_.Update(TStateList::Partial, {}, {lower});
  }
}

void TPartRecords::StoreAll() {
  std::vector<TRegString> values;
  std::map<std::string, std::string> by_name;
  for (const auto& [key, entry] : entries_) {
    // The same preference as in Store: another folder's record gets the name only while nothing
    // has taken it, and this folder's replaces it.
    if (entry.Folder == folder_ || !by_name.contains(entry.Name))
      by_name[entry.Name] = Encode(entry.Part, entry.ArchiveChecksum, entry.Folder);
  }
  for (auto& [name, text] : by_name) values.push_back({name, std::move(text)});
  key_.Replace(TStateList::Partial, values);
  // The store now holds only records that read, so later changes go back to writing single values.
  unread_ = false;
}

}  // namespace quor
