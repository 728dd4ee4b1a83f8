#include "pack/scratch_folder.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "pack/output_files.h"
#include "shell/contained_tree.h"
#include "shell/file_utils.h"

namespace quor {
namespace fs = std::filesystem;

TScratchFolder::TScratchFolder() {
  std::error_code error;
  const fs::path parent = fs::temp_directory_path(error);
  if (error) throw std::runtime_error("Cannot find the temporary folder: " + error.message());
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "quorpack-%08x", static_cast<unsigned>(random()));
    // False, with no error, when the name is taken: by anything, a link too.
    if (fs::create_directory(parent / name, error)) {
      root_ = FolderRoot(FromFsPath(parent / name));
      return;
    }
    if (error) break;
  }
  throw std::runtime_error("Cannot make a folder in " + FromFsPath(parent) +
                           (error ? ": " + error.message() : std::string()));
}

TScratchFolder::~TScratchFolder() {
  // The folder is a leaf of its parent, and nothing in it is followed.
  const TContainedPath folder = TContainedPath::OfLeaf(root_.substr(0, root_.size() - 1));
  RemoveTree(folder);
}

}  // namespace quor
