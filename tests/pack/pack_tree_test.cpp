#include "pack/pack_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {
namespace fs = std::filesystem;

TEST(PackNameLess, OrdersFolderByFolderWithCaseFoldedFirst) {
  // Each name sorts before the next one.
  const std::vector<std::string> kOrder = {
      "a\\z.txt",  // a folder's files stay together...
      "a.txt",     // ...before a name that only begins like the folder
      "B\\c",      // bytes decide between components equal but for case...
      "b",         // ...before depth does
      "b\\d",      // the same name going deeper comes after it
      "C.txt",     // case is folded first
      "Data.bin",  // upper case first among names equal but for case
      "data.bin",  "data1.bin", "system\\a.dat", "system\\z\\a", "systemA",
      "Карта.dat",  // UTF-8 bytes after every ASCII letter
      "карта.dat",  // Cyrillic is not folded
  };
  for (size_t i = 0; i < kOrder.size(); ++i) {
    SCOPED_TRACE(kOrder[i]);
    EXPECT_FALSE(PackNameLess(kOrder[i], kOrder[i]));
    for (size_t j = i + 1; j < kOrder.size(); ++j) {
      EXPECT_TRUE(PackNameLess(kOrder[i], kOrder[j])) << kOrder[j];
      EXPECT_FALSE(PackNameLess(kOrder[j], kOrder[i])) << kOrder[j];
    }
  }
}

TEST(PrintableName, ShowsUtf8AsItIsAndEverythingElseAsHex) {
  struct TCase {
    std::string name;
    std::string shown;
  };
  const TCase kCases[] = {
      {"system\\a.dat", "system\\a.dat"},
      {"Карта мира.dat", "Карта мира.dat"},
      {"€ and 𝄞", "€ and 𝄞"},
      {"bad\xFF.txt", "bad\\xFF.txt"},
      {"cut\xD0", "cut\\xD0"},     // a sequence that ends too early
      {"\xC0\xAF", "\\xC0\\xAF"},  // overlong form of '/'
      {"line\nbreak", "line\\x0Abreak"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7F", "del\\x7F"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(PrintableName(c.name), c.shown);
  }
}

TEST(ListClientTree, ListsRegularFilesWithSizesUnderBackslashNames) {
  test::TTempDir temp;
  temp.WriteFile("client\\readme.txt", "hello");
  temp.WriteFile("client\\system\\game.exe", std::string(1000, 'g'));
  temp.WriteFile("client\\данные\\карта.dat", "");
  temp.WriteFile("client\\.hidden", "kept as well");
  fs::create_directories(ToFsPath(temp.File("client\\maps\\empty")));

  const TClientTree tree = ListClientTree(temp.File("client"));

  std::vector<std::pair<std::string, int64_t>> listed;
  for (const TClientFile& file : tree.Files) listed.emplace_back(file.Name, file.Size);
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {".hidden", 12},
      {"readme.txt", 5},
      {"system\\game.exe", 1000},
      {"данные\\карта.dat", 0},
  };
  EXPECT_EQ(listed, expected);
  const std::vector<TPackSkipped> skipped = {
      {"maps\\empty", "empty folder (a patch list holds files only)"}};
  EXPECT_EQ(tree.Skipped, skipped);
  for (const TClientFile& file : tree.Files) {
    SCOPED_TRACE(file.Name);
    EXPECT_EQ(file.ModTime, FileTimeNanoseconds(
                                fs::last_write_time(ToFsPath(temp.File("client\\" + file.Name)))));
  }
}

TEST(ListClientTree, AnEmptyClientFolderListsNothing) {
  test::TTempDir temp;
  fs::create_directories(ToFsPath(temp.File("client")));
  const TClientTree tree = ListClientTree(temp.File("client"));
  EXPECT_TRUE(tree.Files.empty());
  EXPECT_TRUE(tree.Skipped.empty());
}

}  // namespace
}  // namespace quor
