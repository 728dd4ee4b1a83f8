#pragma once
// The updater's own note in a folder it made an installation's home: which installations
// (by their settings key) made it theirs, and for each the digest of the stored list it
// last left for that folder. It is a file of the folder itself ("$QUORUPDATER.HOME"), so
// it is exactly as hard to forge as the folder is to write: a program that can change
// only the stored state (the registry, the config folder) cannot place one where it
// cannot write, and where it can, the file it makes belongs to it, not to whom this
// process's files belong, and is not taken. The note names the folder it was written for,
// so the same file reached under another folder's name (a hard link, a copy) is not
// taken either.
//
// A marker that is not a plain file, belongs to someone else, names another folder, is
// larger than kMaxBytes or does not read counts as none.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quor {

inline constexpr const char* kHomeMarkerName = "$QUORUPDATER.HOME";

class THomeMarker {
 public:
  // Far more installations than share a folder; the note of one more replaces the others.
  static constexpr size_t kMaxInstallations = 16;
  static constexpr int64_t kMaxBytes = 16 * 1024;

  // The marker of `folder` (with or without its trailing separator); empty when there is
  // none that counts.
  static THomeMarker Read(const std::string& folder);

  // Whether the installation kept under `key` made the folder its home.
  bool Names(const std::string& key) const { return digests_.contains(key); }
  // The digest noted for that installation's stored list; empty when none.
  std::string ListDigest(const std::string& key) const;

  // Notes in the marker of `folder` that the installation kept under `key` made it its
  // home, with `digest` (letters and digits) as its stored list's; nullopt keeps the one
  // noted before, an empty one notes none. What it notes of other installations stays. The
  // marker is written whole under another name, then put in place of the old one. False
  // when it could not be.
  static bool Note(const std::string& folder, const std::string& key,
                   const std::optional<std::string>& digest);

 private:
  std::map<std::string, std::string> digests_;  // by settings key
};

}  // namespace quor
