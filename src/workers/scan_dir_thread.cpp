#include "workers/scan_dir_thread.h"

#include <memory>
#include <utility>

#include "shell/file_utils.h"
#include "shell/text_utils.h"

namespace quor {

TScanDirWork::TScanDirWork(std::string root_dir, std::string masks, bool recursive, TFileMap& map,
                           TMainThreadDispatcher& dispatcher)
    : TCommonThread(dispatcher),
      RootDir(std::move(root_dir)),
      Masks(std::move(masks)),
      Recursive(recursive),
      Map(map) {
  // Every folder the search reports starts with RootDir as written; names are what
  // follows its last separator.
  const size_t last_separator = RootDir.find_last_of("\\/");
  base_length_ = last_separator == std::string::npos ? 0 : last_separator + 1;
}

void TScanDirWork::DoWork() {
  if (!DirectoryExists(RootDir)) return;
  TFileSearch search;
  search.RootDir = RootDir;
  search.Recursive = Recursive;
  search.FilterDirsOnly = true;
  search.AllowDirectory = false;
  // Element 0 of SplitText is the whole text; the pieces follow it.
  std::vector<std::string> pieces = SplitText(';', Masks);
  search.Masks.assign(std::make_move_iterator(pieces.begin() + 1),
                      std::make_move_iterator(pieces.end()));
  search.OnFound = [this](const TFileInformations& info) { FileFound(info); };
  // A folder that cannot be listed only shortens the list; the caller prunes what it saw.
  search.Search();
}

void TScanDirWork::FileFound(const TFileInformations& info) {
  const std::string full_name = info.Path + info.Name;
  auto item = std::make_unique<TFileItem>();
  item->FileName = full_name.substr(base_length_);
  // The search joins folders with the platform's separator; keys always use '\'.
  for (char& c : item->FileName) {
    if (c == '/') c = '\\';
  }
  item->Size = info.Size;
  // The item itself stays where it is when its owner moves into the map.
  const TFileItem& added = *item;
  Map.Put(added.FileName, std::move(item));
  Progress(full_name, 0, added.Size);
}

}  // namespace quor
