#pragma once
// What the updater knows of the partial archives it left behind: for each, its size and
// CRC-32 when the download stopped, the archive checksum the download was for, and the
// folder it lay in. Kept with the installation's stored state (one value per archive,
// named by its name relative to the home folder), so that a later run continues a partial
// file only when this updater wrote exactly that.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/installation_key.h"
#include "patch/patch_item.h"
#include "workers/download_thread.h"

namespace quor {

class TPartRecords {
 public:
  // Far more than the partial files runs leave (at most one per connection each); the
  // records a store holds past it are not read.
  static constexpr size_t kMaxRecords = 4096;

  // Reads the records kept below `key` (none: nothing is stored, nothing kept), for
  // partial files below `home`. A record that does not read (other fields, a number that
  // does not parse, a name that is not a safe relative one) is left out.
  TPartRecords(TInstallationKey key, const std::string& home);
  // The records `stored` holds, read as the ones below a key are; nothing is stored.
  TPartRecords(const std::string& home, const std::vector<TRegString>& stored);

  // The record of the partial file `name`, when it was left by a download of the archive
  // with `archive_checksum`.
  std::optional<TPartRecord> Find(const std::string& name, uint32_t archive_checksum) const;
  // Records what a download left (or, with none, forgets the name); stored at once, as
  // that one value.
  void Set(const std::string& name, uint32_t archive_checksum,
           const std::optional<TPartRecord>& left);

  // The partial files recorded below `home` that are an archive's or a delta's of a file
  // `list` gives (own_names.h): the only recorded names ever acted on.
  std::vector<std::string> OwnParts(const TPatchMap& list) const;
  // Once a run has brought every listed file in line, what it did not continue is of no
  // use: the files OwnParts names go, and every record of this folder is forgotten.
  void DropLeftOver(const std::string& home, const TPatchMap& list);

 private:
  struct TEntry {
    TPartRecord Part;
    uint32_t ArchiveChecksum = 0;
    std::string Folder;  // the hash of the home folder it lies in
    std::string Name;    // as the download named it
  };
  // Takes one stored record; false when it does not read.
  bool Add(std::string_view name, const std::string& text);
  // Stores the record of `name` (value names are the relative names, compared without
  // case), or the whole list once after records that did not read.
  void Store(const std::string& name);
  void StoreAll();

  const TInstallationKey key_;
  const std::string folder_;
  // By folder and name: the records of other folders are kept, and never used here.
  std::map<std::string, TEntry> entries_;
  // The stored list held values that did not read, or more than are read: the next store
  // writes the list whole, without them.
  bool unread_ = false;
};

}  // namespace quor
