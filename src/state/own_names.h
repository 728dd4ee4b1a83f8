#pragma once
// The names the updater gives what it makes beside a listed file, spelt once for the run
// that makes them and for what reads them back: a killed swap's leftovers in the journal,
// the partial files in the records. What is read back is outside input, so it is acted on
// only when it is one of these names of a file the list gives, spelt exactly as the list
// spells it.
//
// Beside a listed file T: its backup (T's extension replaced by ".quorbak") and its
// unpacked file (".quornew"); its archive T.lzma and its deltas T.<base CRC>.delta, beside
// it or in the archive cache folder ("$QUORUPDATER.CACHE\<uid>\"), with ".part" while they
// download. A name that a listed file bears itself takes a variant instead ("~1", "~2" ...,
// one per listed name at most).

#include <string>
#include <string_view>

#include "patch/patch_item.h"

namespace quor {

inline constexpr char kCacheFolderName[] = "$QUORUPDATER.CACHE";
inline constexpr char kBackupExtension[] = ".quorbak";
inline constexpr char kFreshExtension[] = ".quornew";

// "$QUORUPDATER.CACHE\<uid>\", where a run with the local archive cache keeps archives;
// empty when `uid` is not one plain folder name (outside documents can set it).
std::string ArchiveCachePrefix(const std::string& uid);

// Whether `name` is `base`, or `base` with one of the variants "~1" to "~<most>".
bool IsNameOrVariant(std::string_view name, std::string_view base, size_t most);

// The listed file whose backup (`extension` kBackupExtension) or unpacked file
// (kFreshExtension) `name` is, when that file is `target`, spelt as the list spells it;
// nullptr otherwise.
const TPatchItem* SwapFileOwner(std::string_view name, std::string_view extension,
                                std::string_view target, const TPatchMap& list);

// The listed file whose archive or delta (beside it or in an archive cache folder) `name`
// is; nullptr when it is no such name of a file the list gives.
const TPatchItem* ArchiveOwner(std::string_view name, const TPatchMap& list);
// Whether `name` lies in an archive cache folder (it begins with an ArchiveCachePrefix).
bool InArchiveCache(std::string_view name);

}  // namespace quor
