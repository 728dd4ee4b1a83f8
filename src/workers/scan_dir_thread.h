#pragma once
// Lists the files below a folder into an item map, on a worker thread: one TFileItem per
// file whose name matches one of the masks, keyed by its path relative to RootDir with
// '\' between folders on every platform (sub\deeper\y.lzma), the same form as the names
// of the patch list. Hidden and system files are included; folders are searched but never
// listed themselves.
//
// RootDir should end with a separator ('\', or '/'; either works on both platforms). The
// names are taken relative to the text up to its last separator, so without a trailing one
// they are relative to the parent folder and begin with the root folder's own name.
//
// A RootDir that is not an existing folder leaves Map as it was and is no failure. A
// folder that cannot be listed ends the scan quietly with what was found before it. An
// invalid mask sets Error; the items found until then stay in Map.

#include <cstddef>
#include <string>

#include "patch/patch_item.h"
#include "tasks/worker_thread.h"
#include "workers/file_search.h"

namespace quor {

class TScanDirWork : public TCommonThread {
 public:
  // `masks`: masks separated by ";", each used as written (blanks kept; an empty one
  // matches nothing). `map` is the caller's and must outlive the worker.
  TScanDirWork(std::string root_dir, std::string masks, bool recursive, TFileMap& map,
               TMainThreadDispatcher& dispatcher = MainDispatcher());

  const std::string RootDir;
  const std::string Masks;
  const bool Recursive;
  TFileMap& Map;

 protected:
  ~TScanDirWork() override = default;

 private:
  void DoWork() override;
  // OnProgress, when set, gets (full name, 0, size) for each file put into Map.
  void FileFound(const TFileInformations& info);

  size_t base_length_ = 0;
};

// The worker: joins its thread before any part of the work is destroyed.
using TScanDirThread = TWorker<TScanDirWork>;

}  // namespace quor
