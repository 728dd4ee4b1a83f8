#include "state/swap_journal.h"

#include <algorithm>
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

// Whether two swaps share a backup or new name (names compared as the file system may).
bool ShareNames(const TSwapNames& a, const TSwapNames& b) {
  return EqualsNoCase(a.Backup, b.Backup) || EqualsNoCase(a.Fresh, b.Fresh) ||
         EqualsNoCase(a.Target, b.Target);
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

void TSwapJournal::Begin(const TSwapNames& swap, const TComing& coming, bool replaces) {
  if (!key_.Exists()) return;
  pending_[AsciiLowerCopy(swap.Target)] = swap;
  if (!Notes(swap)) {
    std::vector<TSwapNames> lines;
    for (const auto& [target, under_way] : pending_) lines.push_back(under_way);
    // As many coming ones whatever the number under way: how often the journal is
    // written then depends on the order of the swaps alone.
    const size_t most = std::min(lines.size() + kLinesAWrite, kMaxLines);
    for (const TSwapNames& next : coming ? coming() : std::vector<TSwapNames>()) {
      if (lines.size() >= most) break;
      if (std::none_of(lines.begin(), lines.end(),
                       [&](const TSwapNames& line) { return ShareNames(line, next); }))
        lines.push_back(next);
    }
    Store(std::move(lines));
  }
  if (replaces && !stored_flushed_) {
    key_.Flush();
    stored_flushed_ = true;
  }
}

void TSwapJournal::End(const std::string& target) {
  if (!key_.Exists()) return;
  pending_.erase(AsciiLowerCopy(target));
}

void TSwapJournal::Settle() {
  if (!key_.Exists()) return;
  std::vector<TSwapNames> lines;
  for (const auto& [target, under_way] : pending_) lines.push_back(under_way);
  if (lines != stored_) Store(std::move(lines));
}

bool TSwapJournal::Notes(const TSwapNames& swap) const {
  return std::any_of(stored_.begin(), stored_.end(), [&](const TSwapNames& line) {
    return EqualsNoCase(line.Target, swap.Target) && line.Backup == swap.Backup &&
           line.Fresh == swap.Fresh && line.Archive == swap.Archive &&
           line.KeepArchive == swap.KeepArchive;
  });
}

void TSwapJournal::Store(std::vector<TSwapNames> lines) {
  std::string text;
  for (const TSwapNames& line : lines) text += Encode(line) + "\n";
  key_.Write(TStateValue::Swaps, text);
  stored_ = std::move(lines);
  stored_flushed_ = false;
  ++writes_;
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
  // The lines kept are not this run's: its first swap writes the journal anew.
  stored_.clear();
}

}  // namespace quor
