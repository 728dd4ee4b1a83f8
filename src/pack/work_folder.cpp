#include "pack/work_folder.h"

#include "pack/output_files.h"
#include "pack/pack_tree.h"
#include "pack/work_lock.h"
#include "shell/contained_tree.h"

namespace quor {
namespace {

// The work folder, made when missing; a link in its place is refused.
TContainedPath MakeWorkFolder(const std::string& out_root) {
  const TContainedPath path{out_root, kPackWorkFolderName};
  CreateFolderOrThrow(path);
  return path;
}

}  // namespace

TWorkFolder::TWorkFolder(const std::string& out_root)
    : path_(MakeWorkFolder(out_root)),
      lock_(TakeWorkLock(path_)),
      temp_(File(kPackTempFolderName)) {
  ClearTemp();
}

TWorkFolder::TWorkFolder(const std::string& out_root, const std::string& scratch_root)
    : path_{out_root, kPackWorkFolderName},
      lock_(TakeWorkLockIfAny(path_)),
      temp_{scratch_root, kPackTempFolderName} {
  ClearTemp();
}

TWorkFolder::~TWorkFolder() {
  RemoveTree(temp_);
}

void TWorkFolder::ClearTemp() {
  // Left over from work that was killed: nothing in it is worth keeping. A link in its
  // place was planted: the work stops rather than guess why.
  RefuseLinkOnTheWay(temp_, true);
  if (!RemoveTree(temp_)) ThrowFileFailure("Cannot clear", temp_, true);
  CreateFolderOrThrow(temp_);
}

TContainedPath TWorkFolder::File(const std::string& name) const {
  return path_.Sibling(path_.Relative + "\\" + name);
}

TContainedPath TWorkFolder::TempFile(const std::string& name) const {
  return temp_.Sibling(temp_.Relative + "\\" + name);
}

void TWorkFolder::FlushWrittenFiles() const {
  // A dry run holds no lock of its own, and writes nothing that needs flushing.
  if (lock_) lock_->FlushFileSystem();
}

}  // namespace quor
