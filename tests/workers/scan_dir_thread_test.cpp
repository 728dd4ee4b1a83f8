/*
 * Checks TScanDirThread, which searches a folder for files that match a list of masks and puts
 * them into a TFileMap under their relative names. The ScanDir fixture gives a test an empty
 * temporary folder, a map and a list of progress reports. A test creates files with Write, runs a
 * scan to its end with Scan, and compares the sorted Keys with those it expects. The map is shared
 * by all scans of a test and a scan adds to it, so tests with several cases clear it in between.
 */
#include "workers/scan_dir_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "shell/file_utils.h"
#include "support/file_setup.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// The arguments of one OnProgress call, kept in the order of the calls.
struct TReport {
  std::string Name;
  int64_t Done;
  int64_t Total;
};

class ScanDir : public ::testing::Test {
 protected:
  TTempDir dir;
  // Built from `dir`, so it has to be declared after it. The delimiter at the end makes the keys
  // relative to the folder's inside.
  const std::string root = FromFsPath(dir.Path()) + kPathDelim;
  TFileMap map;
  std::vector<TReport> reports;

  void Write(std::initializer_list<const char*> names) const {
    for (const char* name : names) dir.WriteFile(name, name);
  }
  // Runs a whole scan and returns the finished worker, so that a test can look at Error and
  // ErrorMessage. The worker fills the fixture's own map and reports.
  std::unique_ptr<TScanDirThread> Scan(const std::string& root_dir, const std::string& masks,
                                       bool recursive = true) {
    auto worker = std::make_unique<TScanDirThread>(root_dir, masks, recursive, map);
    worker->OnProgress = [this](const std::string& name, int64_t done, int64_t total) {
      reports.push_back({name, done, total});
      return true;
    };
    // Has to come before the return: callers read the map and the reports straight away.
    worker->WaitProcessingMessages();
    return worker;
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    // A null value marks the end of the map.
    for (auto it = map.GetIterator(); it.Value() != nullptr; it.Next()) keys.push_back(it.Key());
    // Tests should not depend on the map's order. The sort goes by bytes, so capitals come first,
    // as "B.LZMA" before "a.lzma", and expected lists have to be written in that order.
    std::sort(keys.begin(), keys.end());
    return keys;
  }
};

using TKeys = std::vector<std::string>;

TEST_F(ScanDir, MissingRootLeavesTheMapAsItWas) {
  auto kept = std::make_unique<TFileItem>();
  // The map takes over the item, so a plain pointer is kept to show later that the very same
  // object is still there, not an equal one.
  TFileItem* const kept_item = kept.get();
  map.Put("old.lzma", std::move(kept));
  const auto worker = Scan(root + "missing" + kPathDelim, "*.lzma");
  EXPECT_FALSE(worker->Error) << worker->ErrorMessage();
  EXPECT_EQ(Keys(), TKeys{"old.lzma"});
  EXPECT_EQ(map.GetValue("old.lzma"), kept_item);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ScanDir, ListsMatchingFilesOnlyAndSearchesFoldersItDoesNotList) {
  // x.lzma is a folder whose own name matches the mask: it must not appear as a key, but the file
  // inside must. a.lzma.part shows that a mask has to cover the whole name.
  Write({"a.lzma", "B.LZMA", "a.lzma.part", "x.lzma/inner.lzma", "x.lzma/note.txt"});
  const auto worker = Scan(root, "*.lzma");
  EXPECT_FALSE(worker->Error) << worker->ErrorMessage();
  EXPECT_EQ(Keys(), (TKeys{"B.LZMA", "a.lzma", "x.lzma\\inner.lzma"}));
  for (const std::string& key : Keys()) {
    SCOPED_TRACE(key);
    // Each file holds its own relative name with '/', so its size tells them apart.
    std::string written = key;
    std::replace(written.begin(), written.end(), '\\', '/');
    const TFileItem* item = map.GetValue(key);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(*item, (TFileItem{key, 0, static_cast<int64_t>(written.size()), 0}));
  }
}

TEST_F(ScanDir, ListsHiddenFilesAndSearchesHiddenFolders) {
  const std::string file = test::HiddenName("h.lzma");
  const std::string folder = test::HiddenName("hd");
  test::MarkHidden(dir.WriteFile(file, "x"));
  // The file in the hidden folder has an ordinary name, so this case tests the search of the
  // folder apart from the listing of hidden files.
  dir.WriteFile(folder + "/in.lzma", "x");
  test::MarkHidden(dir.File(folder));
  const auto worker = Scan(root, "*.lzma");
  EXPECT_FALSE(worker->Error) << worker->ErrorMessage();
  EXPECT_EQ(Keys(), (TKeys{file, folder + "\\in.lzma"}));
}

TEST_F(ScanDir, MaskTextIsSplitAtSemicolonsAndUsedAsWritten) {
  Write({"a.lzma", "b.txt", "c.dat"});
  struct TCase {
    const char* Masks;
    TKeys Expected;
  };
  // Empty pieces between semicolons are dropped and do not match everything. A space belongs to
  // its mask, so " *.lzma" finds nothing here. Letter case makes no difference.
  const TCase cases[] = {
      {"*.lzma", {"a.lzma"}},
      {"*.lzma;*.txt", {"a.lzma", "b.txt"}},
      {"*.LZMA;c.*", {"a.lzma", "c.dat"}},
      {"*.lzma;;*.txt", {"a.lzma", "b.txt"}},
      {";", {}},
      {"", {}},
      {" *.lzma", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("masks \"") + c.Masks + "\"");
    // Without this the keys of the case before would still be there, as a scan does not empty the
    // map.
    map.ClearAndFreeValues();
    const auto worker = Scan(root, c.Masks);
    EXPECT_FALSE(worker->Error) << worker->ErrorMessage();
    EXPECT_EQ(Keys(), c.Expected);
  }
}

TEST_F(ScanDir, KeysJoinFoldersWithBackslashes) {
  Write({"top.lzma", "sub/x.lzma", "sub/deeper/y.lzma"});
  struct TCase {
    bool Recursive;
    TKeys Expected;
  };
  // "sub\deeper\y.lzma" stands before "sub\x.lzma" because Keys sorts and 'd' comes before 'x'.
  for (const TCase& c : {TCase{true, {"sub\\deeper\\y.lzma", "sub\\x.lzma", "top.lzma"}},
                         TCase{false, {"top.lzma"}}}) {
    SCOPED_TRACE(c.Recursive ? "recursive" : "root only");
    map.ClearAndFreeValues();
    Scan(root, "*.lzma", c.Recursive);
    EXPECT_EQ(Keys(), c.Expected);
  }
}

TEST_F(ScanDir, EitherSeparatorMayEndTheRootAndWithoutOneNamesStartWithItsName) {
  Write({"top.lzma", "sub/x.lzma"});
  const std::string bare = FromFsPath(dir.Path());
  const std::string own_name = FromFsPath(dir.Path().filename());
  struct TCase {
    std::string RootDir;
    TKeys Expected;
  };
  // Without a separator at the end the last part of the root counts as the start of the names: for
  // a root ending in "t1" the key is "t1\top.lzma".
  const TCase cases[] = {
      {bare + '\\', {"sub\\x.lzma", "top.lzma"}},
      {bare + '/', {"sub\\x.lzma", "top.lzma"}},
      {bare, {own_name + "\\sub\\x.lzma", own_name + "\\top.lzma"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.RootDir);
    map.ClearAndFreeValues();
    const auto worker = Scan(c.RootDir, "*.lzma");
    EXPECT_FALSE(worker->Error) << worker->ErrorMessage();
    EXPECT_EQ(Keys(), c.Expected);
  }
}

TEST_F(ScanDir, NonAsciiNamesKeepTheirText) {
  // Spelled as bytes, so that the test does not depend on the encoding of the source file. Only
  // the separator may change on the way into the key.
  Write({"\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/\xD0\xB0\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2.lzma"});
  Scan(root, "*.lzma");
  EXPECT_EQ(Keys(), TKeys{"\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\"
                          "\xD0\xB0\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2.lzma"});
}

TEST_F(ScanDir, EmptyTreeGivesAnEmptyMap) {
  fs::create_directories(dir.Path() / "a" / "b");
  fs::create_directories(dir.Path() / "c");
  const auto worker = Scan(root, "*.lzma");
  EXPECT_FALSE(worker->Error) << worker->ErrorMessage();
  EXPECT_EQ(map.Count(), 0u);
}

TEST_F(ScanDir, ReportsEachFileWithItsFullNameAndSizeLevelByLevel) {
  Write({"a.lzma", "d1/b.lzma", "d1/d2/c.lzma", "d1/d2/d3/h.lzma", "e1/f.lzma", "e1/e2/g.lzma"});
  Scan(root, "*.lzma");
  ASSERT_EQ(reports.size(), 6u);
  ASSERT_EQ(map.Count(), 6u);
  size_t depth = 0;
  for (const TReport& report : reports) {
    SCOPED_TRACE(report.Name);
    // Reports carry the full name while keys are relative. Cutting off the root and turning '/'
    // into '\' gives the key under which the same file is in the map.
    ASSERT_EQ(report.Name.compare(0, root.size(), root), 0);
    std::string key = report.Name.substr(root.size());
    std::replace(key.begin(), key.end(), '/', '\\');
    const TFileItem* item = map.GetValue(key);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(report.Done, 0);
    EXPECT_EQ(report.Total, item->Size);
    // The number of backslashes is the depth. It may not fall from one report to the next, so
    // e1\f.lzma at depth 1 has to come before d1\d2\c.lzma at depth 2; the order within a level is
    // left open.
    const auto level = static_cast<size_t>(std::count(key.begin(), key.end(), '\\'));
    EXPECT_GE(level, depth) << "a deeper file came before this one";
    depth = level;
  }
}

TEST_F(ScanDir, InvalidMaskSetsErrorAndKeepsWhatWasFound) {
  // Folders are never tried against masks, so the broken mask is first needed for b.txt,
  // one level down, after a.lzma has been listed.
  Write({"a.lzma", "sub/b.txt"});
  // a.lzma already fits the first mask, so "[" is not needed for it. b.txt does not fit, and the
  // scan then reaches the broken mask.
  const auto worker = Scan(root, "*.lzma;[");
  ASSERT_TRUE(worker->Error);
  EXPECT_NE(worker->ErrorMessage().find("invalid mask"), std::string::npos)
      << worker->ErrorMessage();
  EXPECT_EQ(Keys(), TKeys{"a.lzma"});
}

TEST_F(ScanDir, FolderThatCannotBeListedEndsTheScanQuietly) {
  Write({"a.lzma", "open/deep/x.lzma"});
  const std::string locked = dir.File("locked");
  fs::create_directories(ToFsPath(locked));
  if (!test::DenyListing(locked)) GTEST_SKIP() << "this account or platform lists every folder";
  const auto worker = Scan(root, "*.lzma");
  // Listing is allowed again before any check, so that the folder is not left locked whatever the
  // checks find.
  test::AllowListing(locked);
  EXPECT_FALSE(worker->Error) << worker->ErrorMessage();
  // x.lzma is missing although "open" can be listed: the scan ends at the locked folder instead of
  // passing over it. That folder is one level down and x.lzma two, so it is met first.
  EXPECT_EQ(Keys(), TKeys{"a.lzma"});
}

TEST_F(ScanDir, SizesOf2GiBAndMoreAreKeptWhole) {
  // 3221225479 bytes, above the 2147483647 that a signed 32-bit number can hold. The shift is done
  // on an int64_t because it would overflow an int.
  const int64_t size = (int64_t{3} << 30) + 7;
  test::SetFileLength(dir.File("huge.lzma"), size);
  Scan(root, "*.lzma");
  ASSERT_NE(map.GetValue("huge.lzma"), nullptr);
  const TFileItem* huge = map.GetValue("huge.lzma");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->Size, size);
}

}  // namespace
}  // namespace quor
