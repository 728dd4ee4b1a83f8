#include "pack/pack_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shell/file_utils.h"
#include "support/file_setup.h"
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
  // Each dated to a fraction of a second, which the listing keeps (a change within the
  // same second as the last build must show).
  const auto dated = [](size_t i) {
    return int64_t{1'700'000'000} * 1'000'000'000 + static_cast<int64_t>(i) * 123'456'700;
  };
  for (size_t i = 0; i < 4; ++i) {
    const char* names[] = {"readme.txt", "system\\game.exe", "данные\\карта.dat", ".hidden"};
    test::SetWriteTimeNanoseconds(temp.File(std::string("client\\") + names[i]), dated(i));
  }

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
  const std::map<std::string, int64_t> times = {{"readme.txt", dated(0)},
                                                {"system\\game.exe", dated(1)},
                                                {"данные\\карта.dat", dated(2)},
                                                {".hidden", dated(3)}};
  for (const TClientFile& file : tree.Files) {
    SCOPED_TRACE(file.Name);
    EXPECT_EQ(file.ModTime, times.at(file.Name));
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
