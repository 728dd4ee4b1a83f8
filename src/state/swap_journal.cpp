#include "state/swap_journal.h"

#include <optional>
#include <utility>

#include "shell/contained_path.h"
#include "shell/file_utils.h"
#include "shell/safe_name.h"
#include "shell/text_utils.h"
#include "state/own_names.h"

namespace quor {
namespace {

// "target|backup|fresh|archive|keep archive (0 or 1)"; names hold neither '|' nor line
// ends (they are safe relative names).
std::string Encode(const TSwapNames& swap) {
  return swap.Target + "|" + swap.Backup + "|" + swap.Fresh + "|" + swap.Archive + "|" +
         (swap.KeepArchive ? "1" : "0");
}

// The line as this updater writes it, or nothing.
std::optional<TSwapNames> Decode(const std::string& line) {
  const std::vector<std::string> fields = SplitText('|', line);  // [0] is the whole line
  if (fields.size() != 6 || (fields[5] != "0" && fields[5] != "1")) return std::nullopt;
  TSwapNames swap{fields[1], fields[2], fields[3], fields[4], fields[5] == "1"};
  if (!IsSafeRelativeName(swap.Target) || !IsSafeRelativeName(swap.Backup) ||
      !IsSafeRelativeName(swap.Fresh) || !IsSafeRelativeName(swap.Archive))
    return std::nullopt;
  return swap;
}

}  // namespace

TSwapJournal::TSwapJournal(TInstallationKey key) : key_(std::move(key)) {}

void TSwapJournal::Begin(const TSwapNames& swap) {
  if (!key_.Exists()) return;
  pending_[AsciiLowerCopy(swap.Target)] = swap;
  Store();
}

void TSwapJournal::End(const std::string& target) {
  if (!key_.Exists() || pending_.erase(AsciiLowerCopy(target)) == 0) return;
  Store();
}

void TSwapJournal::Store() const {
  std::string text;
  for (const auto& [key, swap] : pending_) text += Encode(swap) + "\n";
  key_.Write(TStateValue::Swaps, text);
}

bool TSwapJournal::IsOwnSwap(const TSwapNames& swap, const TPatchMap& list) {
  const TPatchItem* item = SwapFileOwner(swap.Backup, kBackupExtension, swap.Target, list);
  // The archive kept is only ever one in the local cache.
  return item && SwapFileOwner(swap.Fresh, kFreshExtension, swap.Target, list) == item &&
         ArchiveOwner(swap.Archive, list) == item &&
         (!swap.KeepArchive || InArchiveCache(swap.Archive));
}

TJournalReading TSwapJournal::Parse(const std::string& text, const TPatchMap& list) {
  std::vector<std::string> lines = SplitText('\n', text);
  lines.erase(lines.begin());  // element 0 of a split is the whole text
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // after the last line end
  TJournalReading reading;
  if (lines.size() > kMaxLines) return reading;
  for (const std::string& line : lines) {
    std::optional<TSwapNames> swap = Decode(line);
    if (!swap) continue;
    if (!list.GetValue(swap->Target)) {
      reading.Unlisted.push_back(line);
    } else if (IsOwnSwap(*swap, list)) {
      reading.Swaps.push_back(std::move(*swap));
    }
  }
  return reading;
}

bool TSwapJournal::HasStoredSwaps() const {
  std::string text;
  return key_.Read(TStateValue::Swaps, text) && !text.empty();
}

void TSwapJournal::Recover(const std::string& home, const TPatchMap& list, bool last) {
  std::string text;
  if (!key_.Read(TStateValue::Swaps, text) || text.empty()) return;
  const TJournalReading reading = Parse(text, list);
  for (const TSwapNames& swap : reading.Swaps) {
    const TContainedPath target{home, swap.Target};
    const TContainedPath backup{home, swap.Backup};
    if (GetFileSize64(target.Full()) < 0) {
      RenameFileNoReplace(backup, target);  // the new file never arrived: the old one returns
    } else {
      RemoveFile(backup);  // the file is in place (the old one, or the new one)
    }
    RemoveFile(TContainedPath{home, swap.Fresh});
    if (!swap.KeepArchive) RemoveFile(TContainedPath{home, swap.Archive});
  }
  std::string kept;
  if (!last) {
    for (const std::string& line : reading.Unlisted) kept += line + "\n";
  }
  if (kept != text) key_.Write(TStateValue::Swaps, kept);
}

}  // namespace quor
