// The stored swap journal and partial records as a run reads them back, against a list:
// no swap put right, and no partial file removed, names a path outside the installation or
// a name other than one the updater gives a file the list gives (the file itself, its
// backup and unpacked file, its archive and deltas, beside it or in an archive cache
// folder).
//
// Input: the journal's text, a zero byte, then partial records, one a line, as the record's
// name, a tab and its text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/registry.h"
#include "fuzz_check.h"
#include "patch/patch_item.h"
#include "shell/name_extension.h"
#include "shell/safe_name.h"
#include "state/own_names.h"
#include "state/part_records.h"
#include "state/swap_journal.h"

namespace {

using quor::TPatchItem;
using quor::TPatchMap;

constexpr std::string_view kHome = "C:\\Game\\";
// Names like the updater's own among them: a listed file may bear any name.
constexpr std::string_view kListed[] = {
    "readme.txt",
    "system\\game.dat",
    "data\\\xD0\xBC\xD0\xB0\xD0\xBF.txt",
    "a.quorbak",
    "b.dat.lzma",
    "noext",
    "dir.x\\file",
    "c.dat",
    "c.dat.1A2B3C4D.delta",
    "c.dat.lzma~1.part",
    "d.quornew~1",
};

const TPatchMap& List() {
  static TPatchMap list;
  static const bool filled = [] {
    for (const std::string_view name : kListed) {
      TPatchItem item;
      item.Original.FileName = std::string(name);
      list.Put(std::move(item));
    }
    return true;
  }();
  static_cast<void>(filled);
  return list;
}

bool IsListed(std::string_view name) {
  return List().GetValue(name) != nullptr;
}

bool IsDigits(std::string_view text) {
  if (text.empty() || text.size() > 19 || text[0] == '0') return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoull(std::string(text)) <= List().Count() + 1;
}

// `name` is `base`, or `base` and "~N" for a variant a run can make.
bool IsBaseOrVariant(std::string_view name, std::string_view base) {
  if (name == base) return true;
  return name.size() > base.size() + 1 && name.substr(0, base.size()) == base &&
         name[base.size()] == '~' && IsDigits(name.substr(base.size() + 1));
}

bool IsUpperHex8(std::string_view text) {
  if (text.size() != 8) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Whether `name` is, for some listed file spelt exactly so, its backup or unpacked file
// (`extension`), beside it.
bool IsSwapFileOf(std::string_view name, std::string_view target, std::string_view extension) {
  bool found = false;
  for (const std::string_view listed : kListed) found = found || listed == target;
  return found && !IsListed(name) &&
         IsBaseOrVariant(name, quor::ReplaceExtension(target, extension));
}

// Whether `name` is the archive or a delta of the listed file `target`, beside it or in
// the cache folder of some plain uid.
bool IsArchiveOf(std::string_view name, std::string_view target) {
  if (IsListed(name) || IsListed(std::string(name) + ".part")) return false;
  std::string_view below = name;
  const std::string_view cache = "$QUORUPDATER.CACHE\\";
  if (name.substr(0, cache.size()) == cache) {
    const size_t uid_end = name.find('\\', cache.size());
    if (uid_end == std::string_view::npos) return false;
    const std::string_view uid = name.substr(cache.size(), uid_end - cache.size());
    if (uid.empty() || !quor::IsSafeRelativeName(uid) || uid.find('/') != std::string_view::npos)
      return false;
    below = name.substr(uid_end + 1);
  }
  if (below.substr(0, target.size()) != target) return false;
  const std::string_view rest = below.substr(target.size());
  if (IsBaseOrVariant(rest, ".lzma")) return true;
  return rest.size() >= 15 && rest[0] == '.' && IsUpperHex8(rest.substr(1, 8)) &&
         IsBaseOrVariant(rest.substr(9), ".delta");
}

bool IsArchiveOfAListedFile(std::string_view name) {
  for (const std::string_view listed : kListed) {
    if (IsArchiveOf(name, listed)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string journal(input.substr(0, split));
  const std::string_view records =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  for (const quor::TSwapNames& swap : quor::TSwapJournal::Parse(journal, List()).Swaps) {
    for (const std::string& name : {swap.Target, swap.Backup, swap.Fresh, swap.Archive})
      QUOR_FUZZ_CHECK(quor::IsSafeRelativeName(name));
    bool listed = false;
    for (const std::string_view name : kListed) listed = listed || name == swap.Target;
    QUOR_FUZZ_CHECK(listed);
    QUOR_FUZZ_CHECK(IsSwapFileOf(swap.Backup, swap.Target, quor::kBackupExtension));
    QUOR_FUZZ_CHECK(IsSwapFileOf(swap.Fresh, swap.Target, quor::kFreshExtension));
    QUOR_FUZZ_CHECK(IsArchiveOf(swap.Archive, swap.Target));
    QUOR_FUZZ_CHECK(!swap.KeepArchive || swap.Archive.starts_with("$QUORUPDATER.CACHE\\"));
  }

  std::vector<quor::TRegString> stored;
  for (std::string_view rest = records; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    stored.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
  }
  const quor::TPartRecords parts{std::string(kHome), stored};
  for (const std::string& name : parts.OwnParts(List())) {
    QUOR_FUZZ_CHECK(quor::IsSafeRelativeName(name));
    QUOR_FUZZ_CHECK(name.ends_with(".part"));
    QUOR_FUZZ_CHECK(IsArchiveOfAListedFile(std::string_view(name).substr(0, name.size() - 5)));
  }
  return 0;
}
