/*
 * Works out, from a name read back, which listed file it was made beside, or that it belongs to
 * none. A swap file is checked against its given target; for an archive or delta a candidate
 * listed name is cut out of the text. Both ways end alike: the expected name is built again from
 * the list's own spelling, and the text must equal it or one of its variants.
 */
#include "state/own_names.h"

#include "codec/diff_delta.h"
#include "codec/zstd_delta.h"
#include "shell/name_extension.h"
#include "shell/number_text.h"
#include "shell/safe_name.h"
#include "workers/download_thread.h"

namespace quor {
namespace {

// The cache folder is named by the installation id, which outside documents can set: it
// must be one plain folder name.
bool IsPlainFolderName(std::string_view name) {
  return IsSafeRelativeName(name) && name.find_first_of("\\/") == std::string_view::npos;
}

// Each listed name can rule out one candidate at most (UnlistedName in the engine).
size_t MostVariants(const TPatchMap& list) {
  return list.Count() + 1;
}

// The listed file spelt exactly `name`.
const TPatchItem* ListedAs(std::string_view name, const TPatchMap& list) {
  // The lookup can find an entry whose case differs, so the spelling is compared again: with
  // "Bin\A.exe" listed, "bin\a.exe" gives nullptr.
  const TPatchItem* item = list.GetValue(name);
  return item && item->Original.FileName == name ? item : nullptr;
}

// The name without a variant ("a.lzma~2" -> "a.lzma"); the name itself when it has none.
std::string_view WithoutVariant(std::string_view name) {
  const size_t tilde = name.rfind('~');
  // The end is tested before the character after the tilde is read. "a.lzma~" and "a.lzma~02" stay
  // whole.
  if (tilde == std::string_view::npos || tilde + 1 == name.size() || name[tilde + 1] == '0')
    return name;
  for (size_t i = tilde + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return name;
  }
  return name.substr(0, tilde);
}

bool IsUpperHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

std::string ArchiveCachePrefix(const std::string& uid) {
  if (!IsPlainFolderName(uid)) return {};
  return std::string(kCacheFolderName) + "\\" + uid + "\\";
}

bool IsNameOrVariant(std::string_view name, std::string_view base, size_t most) {
  if (name == base) return true;
  // The two extra characters are the tilde and at least one digit, so the reads of
  // name[base.size()] and digits[0] below stay in range.
  if (name.size() < base.size() + 2 || name.substr(0, base.size()) != base ||
      name[base.size()] != '~')
    return false;
  const std::string_view digits = name.substr(base.size() + 1);
  // Nineteen digits reach at most 9999999999999999999, which fits 64 bits, so the sum below cannot
  // wrap round to a small variant. Without leading zeros each variant has one spelling.
  if (digits.size() > 19 || digits[0] == '0') return false;
  uint64_t variant = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    variant = variant * 10 + static_cast<uint64_t>(c - '0');
  }
  return variant >= 1 && variant <= most;
}

const TPatchItem* SwapFileOwner(std::string_view name, std::string_view extension,
                                std::string_view target, const TPatchMap& list) {
  const TPatchItem* item = ListedAs(target, list);
  // A name the list gives is a file of its own, even when it looks like the target's backup.
  // Otherwise target "bin\a.exe" accepts "bin\a.quorbak" and "bin\a.quorbak~1".
  if (!item || list.GetValue(name) ||
      !IsNameOrVariant(name, ReplaceExtension(target, extension), MostVariants(list)))
    return nullptr;
  return item;
}

bool InArchiveCache(std::string_view name) {
  const std::string_view cache = kCacheFolderName;
  if (name.size() <= cache.size() + 1 || name.substr(0, cache.size()) != cache ||
      name[cache.size()] != '\\')
    return false;
  const std::string_view rest = name.substr(cache.size() + 1);
  const size_t separator = rest.find('\\');
  // The separator after the uid is required, so the folder's own name without one does not count;
  // ArchiveOwner relies on finding it.
  return separator != std::string_view::npos && IsPlainFolderName(rest.substr(0, separator));
}

const TPatchItem* ArchiveOwner(std::string_view name, const TPatchMap& list) {
  // A name that a listed file bears, or whose partial file would, is never an archive's.
  if (list.GetValue(name) || list.GetValue(std::string(name) + TDownloadThread::kPartSuffix))
    return nullptr;
  std::string_view below = name;
  if (InArchiveCache(name)) {
    const size_t uid_end = name.find('\\', std::string_view(kCacheFolderName).size() + 1);
    below = name.substr(uid_end + 1);
  }
  // Empty for a name beside its file, otherwise the cache folder with its last separator. It goes
  // before each rebuilt name, so the comparison covers the whole of `name`.
  const std::string prefix(name.substr(0, name.size() - below.size()));
  // The variant is cut off only to find the candidate; its number is checked against the limit
  // when the full name is compared.
  const std::string_view stem = WithoutVariant(below);
  constexpr std::string_view kArchive = kArchiveSuffix;
  if (stem.size() > kArchive.size() && stem.ends_with(kArchive)) {
    const TPatchItem* item = ListedAs(stem.substr(0, stem.size() - kArchive.size()), list);
    if (item && IsNameOrVariant(name, prefix + item->ArchiveName(), MostVariants(list)))
      return item;
    return nullptr;
  }
  // ".<8 hexadecimal digits>.delta" or ".<8 hexadecimal digits>.diff.delta", each form's
  // name as the engine gives it.
  using TDeltaNamer = std::string (*)(const std::string&, uint32_t);
  constexpr std::pair<std::string_view, TDeltaNamer> kDeltaForms[] = {
      {kDiffDeltaSuffix, &DiffDeltaFileName}, {kDeltaSuffix, &DeltaFileName}};
  for (const auto& [suffix, namer] : kDeltaForms) {
    // A dot, eight digits and the suffix: for "T.exe.1A2B3C4D.delta" that is 15 of 20 characters,
    // which leaves "T.exe" to look up.
    const size_t tail = 1 + 8 + suffix.size();
    // The length test comes first, as the index and the substrings count back from the end. Lower
    // case digits are refused here, before the number is parsed.
    if (stem.size() <= tail || !stem.ends_with(suffix) || stem[stem.size() - tail] != '.' ||
        !IsUpperHex(stem.substr(stem.size() - tail + 1, 8)))
      continue;
    const TPatchItem* item = ListedAs(stem.substr(0, stem.size() - tail), list);
    const uint32_t base = ParseHex32(stem.substr(stem.size() - tail + 1, 8));
    if (item &&
        IsNameOrVariant(name, prefix + namer(item->Original.FileName, base), MostVariants(list)))
      return item;
  }
  return nullptr;
}

}  // namespace quor
