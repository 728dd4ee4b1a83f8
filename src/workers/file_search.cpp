#include "workers/file_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <optional>
#include <string_view>

#include "config/file_mask.h"

namespace quor {
namespace {

// A mask list compiled on first use: a search pays for each mask once, and a broken mask
// fails exactly when it is first tried, as it would if it were compiled per entry.
class TLazyMasks {
 public:
  // Takes a copy, so a callback that edits the search's lists cannot pull them away
  // from under a running search.
  explicit TLazyMasks(std::vector<std::string> texts)
      : texts_(std::move(texts)), compiled_(texts_.size()) {}

  bool AnyMatches(std::string_view name) {
    for (size_t i = 0; i < texts_.size(); ++i) {
      if (!compiled_[i]) compiled_[i].emplace(texts_[i]);
      if (compiled_[i]->Matches(name)) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> texts_;
  std::vector<std::optional<TFileMask>> compiled_;
};

bool EndsWithSeparator(const std::string& folder) {
  return !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
}

bool AttributesPass(const TFileSearch& search, uint32_t attr) {
  if (search.FilterDirsOnly && !(attr & kFileAttrDirectory)) return true;
  const auto allowed = [attr](uint32_t bit, bool allow) { return allow || !(attr & bit); };
  return allowed(kFileAttrReadOnly, search.AllowReadOnly) &&
         allowed(kFileAttrHidden, search.AllowHidden) &&
         allowed(kFileAttrSystem, search.AllowSystem) &&
         allowed(kFileAttrDirectory, search.AllowDirectory) &&
         allowed(kFileAttrArchive, search.AllowArchive);
}

// The calendar day of a date-time. Before 1899-12-30 the fraction counts forward from
// midnight of a negative day, so cutting toward zero gives the day there too.
double Day(TDateTime value) {
  return std::trunc(value);
}

bool DayPasses(const TFileSearch& search, TDateTime when) {
  const double day = Day(when);
  const double first = Day(search.FirstDate);
  switch (search.DateMode) {
    case TSearchDateMode::Between:
      return day >= first && day <= Day(search.SecondDate);
    case TSearchDateMode::Before:
      return day < first;
    case TSearchDateMode::After:
      return day > first;
    case TSearchDateMode::On:
      return day == first;
  }
  return false;
}

bool DatePasses(const TFileSearch& search, const TFileInformations& info) {
  switch (search.WhichDate) {
    case TSearchDate::Creation:
      return DayPasses(search, info.CreationTime);
    case TSearchDate::LastWrite:
      return DayPasses(search, info.LastWriteTime);
    case TSearchDate::LastAccess:
      return DayPasses(search, info.LastAccessTime);
    case TSearchDate::Any:
      return DayPasses(search, info.CreationTime) || DayPasses(search, info.LastWriteTime) ||
             DayPasses(search, info.LastAccessTime);
  }
  return false;
}

bool SizePasses(const TFileSearch& search, int64_t size) {
  switch (search.SizeMode) {
    case TSearchSizeMode::AtMost:
      return size <= search.SizeLimit;
    case TSearchSizeMode::AtLeast:
      return size >= search.SizeLimit;
  }
  return false;
}

}  // namespace

TFileSearch::TFileSearch() : FirstDate(NowLocal()), SecondDate(FirstDate) {}

bool TFileSearch::Search() {
  const auto started = std::chrono::steady_clock::now();
  TLazyMasks masks(Masks);
  TLazyMasks excludes(ExcludeMasks);
  const bool every_folder = std::find(Masks.begin(), Masks.end(), "*.*") != Masks.end();

  const auto accepts = [&](const TFileInformations& info, bool is_folder) {
    if (!AttributesPass(*this, info.Attr)) return false;
    if (DateFilter && !DatePasses(*this, info)) return false;
    if (SizeFilter && !SizePasses(*this, info.Size)) return false;
    if (excludes.AnyMatches(info.Name)) return false;
    if (is_folder ? !(masks.AnyMatches(info.Name) || every_folder) : !masks.AnyMatches(info.Name))
      return false;
    return !OnAccept || OnAccept(info);
  };

  TFileSearchCounts counts;
  std::deque<std::string> queue;
  std::string folder = RootDir;
  bool result = true;
  for (;;) {
    if (OnFolder) OnFolder(folder);
    if (!EndsWithSeparator(folder)) folder += kPathDelim;
    bool folder_has_file = false;
    const bool listed = ListFolder(folder, [&](const TFolderEntry& entry) {
      const bool is_folder = (entry.Attr & kFileAttrDirectory) != 0;
      // Queued whatever the filters say: a folder that is not reported may still hold
      // files that are.
      if (is_folder && Recursive && !entry.IsLink) queue.push_back(folder + entry.Name);
      const TFileInformations info{entry.Name,         folder,
                                   entry.Attr,         entry.Size,
                                   entry.CreationTime, entry.LastAccessTime,
                                   entry.LastWriteTime};
      if (!accepts(info, is_folder)) return;
      if (is_folder) {
        ++counts.Folders;
      } else {
        ++counts.Files;
        if (!folder_has_file) ++counts.FileFolders;
        folder_has_file = true;
      }
      if (OnFound) OnFound(info);
    });
    if (!listed) {
      result = false;
      break;
    }
    if (queue.empty()) break;
    folder = std::move(queue.front());
    queue.pop_front();
  }

  counts.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
  if (OnFinish) OnFinish(counts);
  return result;
}

}  // namespace quor
