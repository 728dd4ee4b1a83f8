#include "engine/swap_journal.h"

#include <vector>

#include "shell/contained_path.h"
#include "shell/file_utils.h"
#include "shell/safe_name.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

// "target|backup|fresh|archive|keep archive (0 or 1)"; names hold neither '|' nor line
// ends (they are safe relative names).
std::string Encode(const TSwapNames& swap) {
  return swap.Target + "|" + swap.Backup + "|" + swap.Fresh + "|" + swap.Archive + "|" +
         (swap.KeepArchive ? "1" : "0");
}

}  // namespace

TSwapJournal::TSwapJournal(RegRoot root, std::string settings_key)
    : root_(root), value_path_(settings_key.empty() ? std::string() : settings_key + "\\Swaps") {}

void TSwapJournal::Begin(const TSwapNames& swap) {
  if (value_path_.empty()) return;
  pending_[AsciiLowerCopy(swap.Target)] = swap;
  Store();
}

void TSwapJournal::End(const std::string& target) {
  if (value_path_.empty() || pending_.erase(AsciiLowerCopy(target)) == 0) return;
  Store();
}

void TSwapJournal::Store() const {
  std::string text;
  for (const auto& [key, swap] : pending_) text += Encode(swap) + "\n";
  WriteRegString(root_, value_path_, text);
}

void TSwapJournal::Recover(const std::string& home) {
  if (value_path_.empty()) return;
  std::string text;
  if (!ReadRegString(root_, value_path_, text) || text.empty()) return;
  const std::vector<std::string> lines = SplitText('\n', text);
  // Element 0 of each split is the whole text, the pieces follow.
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = SplitText('|', lines[i]);
    if (fields.size() != 6) continue;
    const TSwapNames swap{fields[1], fields[2], fields[3], fields[4], fields[5] == "1"};
    // The stored state is this program's own, but its names are used only as safe ones.
    if (!IsSafeRelativeName(swap.Target) || !IsSafeRelativeName(swap.Backup) ||
        !IsSafeRelativeName(swap.Fresh) || !IsSafeRelativeName(swap.Archive))
      continue;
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
  WriteRegString(root_, value_path_, "");
}

}  // namespace quor
