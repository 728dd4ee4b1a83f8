// A link planted in the place of the packer's history folder: nothing is read, written
// or deleted through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codec/lzma_encoder.h"
#include "pack/pack_history.h"
#include "sample_client.h"
#include "shell/contained_path.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {
namespace fs = std::filesystem;

// Load, Prune and Add each meet a link at the history's path. Load finds nothing, Prune removes
// the link itself, and Add puts a real folder in its place; the folder the link led to keeps its
// one version.
TEST(PackHistory, NeverWorksThroughALinkInPlaceOfItsFolder) {
  const test::TTempDir temp;
  const std::string content = "version";
  const TVersionKey key{test::ZlibCrc(content), static_cast<int64_t>(content.size())};
  temp.WriteFile("a.lzma", EncodeLzmaArchive(content, 0));
  const std::string root = FromFsPath(temp.Path()) + kPathDelim;
  const TContainedPath archive{root, "a.lzma"};
  // Elsewhere, a folder holding what looks like a kept version.
  const TPackHistory elsewhere(TContainedPath{root, "elsewhere"});
  elsewhere.Add(key, archive);
  const fs::path history_folder = temp.Path() / "history";
  fs::create_directory_symlink(temp.Path() / "elsewhere", history_folder);
  const TPackHistory history(TContainedPath{root, "history"});

  EXPECT_EQ(history.Load(key), std::nullopt);
  // With no version named, everything is to be deleted, so a prune that went through the link
  // would empty the other folder.
  history.Prune({});
  EXPECT_FALSE(fs::exists(fs::symlink_status(history_folder)));
  EXPECT_TRUE(elsewhere.Load(key).has_value()) << "pruned through the link";

  fs::create_directory_symlink(temp.Path() / "elsewhere", history_folder);
  // A key that differs from the kept one: written through the link it would add a second file,
  // while the same key could hide behind the count of 1 below.
  history.Add({key.first + 1, key.second}, archive);
  // symlink_status does not follow links, so this holds only for a real folder.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(history_folder)));
  size_t elsewhere_files = 0;
  for (const auto& entry : fs::directory_iterator(temp.Path() / "elsewhere")) {
    (void)entry;
    ++elsewhere_files;
  }
  EXPECT_EQ(elsewhere_files, 1u) << "added through the link";
}

}  // namespace
}  // namespace quor
