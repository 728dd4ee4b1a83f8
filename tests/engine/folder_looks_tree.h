#pragma once
// An installation's files spread over many folders, for the tests of the looks taken a
// folder at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/patch_item.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor::test {

// 40 folders of 30 listed files each below four groups, every fifth file missing,
// folders 7 and 8 without files (in group 3, a file stands where folder 7 should be), a
// folder where group2\folder2\file9.dat should be, and top.dat at the top. The items come
// out of folder order, as a hash map walks them.
inline std::vector<TPatchItem> ScatteredTree(const TTempDir& dir) {
  std::vector<std::string> names;
  for (int folder = 0; folder < 40; ++folder) {
    const std::string path =
        "group" + std::to_string(folder % 4) + "/folder" + std::to_string(folder) + "/";
    for (int file = 0; file < 30; ++file) {
      const std::string name = path + "file" + std::to_string(file) + ".dat";
      names.push_back(name);
      if (folder != 7 && folder != 8 && file % 5 != 4)
        dir.WriteFile(name, std::string(static_cast<size_t>(folder * 30 + file), 'x'));
    }
  }
  std::filesystem::create_directories(dir.Path() / "group3");
  dir.WriteFile("group3/folder7", "a file where a folder should be");
  std::filesystem::remove(dir.Path() / "group2" / "folder2" / "file9.dat");
  std::filesystem::create_directories(dir.Path() / "group2" / "folder2" / "file9.dat");
  names.push_back("top.dat");
  dir.WriteFile("top.dat", "at the top");
  std::vector<TPatchItem> items(names.size());
  for (size_t i = 0; i < items.size(); ++i) {
    std::string name = names[(i * 7919) % names.size()];
    std::replace(name.begin(), name.end(), '/', '\\');
    items[i].Original.FileName = name;
  }
  return items;
}

// `look` is what a look of the one file gives.
inline void ExpectTheLookOfOne(const TTempDir& dir, const TPatchItem& item,
                               const TFileSizeAndDate& look) {
  std::string name = item.Original.FileName;
  std::replace(name.begin(), name.end(), '\\', '/');
  const TFileSizeAndDate direct = GetFileSizeAndDosDate(dir.File(name));
  EXPECT_EQ(look.Size, direct.Size) << name;
  EXPECT_EQ(look.DosDate, direct.DosDate) << name;
  EXPECT_EQ(look.NotPlain, direct.NotPlain) << name;
}

}  // namespace quor::test
