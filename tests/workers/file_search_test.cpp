/*
 * Builds small folder trees in a temporary directory, runs TFileSearch over them and checks what
 * its callbacks report, in which order, and how the search ends. Most tests set masks, filters and
 * callbacks on a search and pass it to the fixture's Run, which sets the root, collects the
 * entries found and checks the return value; the names are then compared relative to the root.
 * Tests that expect an exception or a missing root call Search directly. Order is compared only
 * where it is the subject, because the file system decides how entries within one folder are
 * listed.
 */
#include "workers/file_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include "shell/file_utils.h"
#include "support/file_setup.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// Throws on an impossible date, so a slip in a test's table stops the test instead of quietly
// filtering by date 0.
TDateTime LocalDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  TDateTime result = 0;
  if (!TryEncodeDateTime({year, month, day, hour, minute, second, 0}, result))
    throw std::invalid_argument("bad date");
  return result;
}

// Counts the folders above an entry: 0 for "a.lzma", 2 for "d1/d2/c.lzma". It needs names from
// Relative, which have '/' on every platform.
size_t Depth(const std::string& relative) {
  return static_cast<size_t>(std::count(relative.begin(), relative.end(), '/'));
}

// Entries of equal depth may come in any order, since only a step back up counts as unsorted:
// depths 0, 1, 1, 2 pass and 0, 2, 1 do not.
bool DepthNeverDecreases(const std::vector<std::string>& names) {
  return std::is_sorted(names.begin(), names.end(),
                        [](const auto& a, const auto& b) { return Depth(a) < Depth(b); });
}

// Gives a file its write right back, so the folder can be removed on every platform.
struct TReadOnlyFile {
  explicit TReadOnlyFile(std::string path) : Path(std::move(path)) {
    test::SetReadOnly(Path, true);
  }
  // Runs when the test body ends, before the fixture removes its folder. An exception leaving a
  // destructor would end the whole test program, so a failure here is swallowed.
  ~TReadOnlyFile() {
    try {
      test::SetReadOnly(Path, false);
    } catch (const std::exception&) {
    }
  }
  std::string Path;
};

// Gives the right to list the folder back however the test ends, by a skip or a failed assertion
// too, so that the temporary folder can be removed.
struct TListingDenied {
  std::string Folder;
  ~TListingDenied() { test::AllowListing(Folder); }
};

class FileSearch : public ::testing::Test {
 protected:
  TTempDir dir;
  // Ends with a delimiter, and Relative relies on that: cutting off root.size() characters leaves
  // a name without a leading separator. It is initialised from dir and so must stay declared after
  // it.
  const std::string root = FromFsPath(dir.Path()) + kPathDelim;

  // Creates missing parents as well. The path returned has no delimiter at its end, which is also
  // how the search passes subfolders to OnFolder.
  std::string MakeFolder(const std::string& name) const {
    fs::create_directories(ToFsPath(dir.File(name)));
    return dir.File(name);
  }
  // Below the root, with '/' between folders whatever the platform.
  std::string Relative(const std::string& full) const {
    // Cuts by length without comparing the start, so it is meant only for paths below root. One
    // shorter than root would make substr throw.
    std::string name = full.substr(root.size());
    std::replace(name.begin(), name.end(), kPathDelim, '/');
    return name;
  }
  // Path already ends with a delimiter, so the two parts are simply joined.
  std::string Relative(const TFileInformations& info) const {
    return Relative(info.Path + info.Name);
  }
  // Runs the search from the root and returns what it reported, in order.
  std::vector<TFileInformations> Run(TFileSearch& search, bool expected_result = true) const {
    // Overwrites RootDir and OnFound and leaves the other settings of the search alone. OnFound
    // still refers to the local vector afterwards, so the same search must not be started again
    // without a new callback. A wrong return value is noted without stopping, and the entries are
    // returned all the same.
    std::vector<TFileInformations> found;
    search.RootDir = root;
    search.OnFound = [&found](const TFileInformations& info) { found.push_back(info); };
    EXPECT_EQ(search.Search(), expected_result);
    return found;
  }
  std::vector<std::string> Names(const std::vector<TFileInformations>& found) const {
    std::vector<std::string> names;
    for (const TFileInformations& info : found) names.push_back(Relative(info));
    return names;
  }
  std::vector<std::string> RunNames(TFileSearch& search, bool expected_result = true) const {
    return Names(Run(search, expected_result));
  }
};

// Drops order and duplicates. Where an entry must come just once, the tests compare the number of
// entries as well.
std::set<std::string> AsSet(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

// The default mask "*.*" asks for a dot in a file's name but not in a folder's: README is left out
// while "plain" is reported. Without Recursive the file inside "plain" stays unseen.
TEST_F(FileSearch, DefaultsReportDottedFilesAndEveryFolderOfTheRootOnly) {
  const std::string a = dir.WriteFile("a.txt", "12345");
  dir.WriteFile("README", "no dot, so \"*.*\" does not match it");
  dir.WriteFile("plain/inner.txt", "below the root");
  MakeFolder("x.d");
  const TDateTime written = LocalDate(2010, 6, 15, 13, 45, 30);
  ASSERT_TRUE(SetFileModified(a, written));

  TFileSearch search;
  const std::vector<TFileInformations> found = Run(search);
  EXPECT_EQ(AsSet(Names(found)), (std::set<std::string>{"a.txt", "plain", "x.d"}));

  for (const TFileInformations& info : found) {
    SCOPED_TRACE(info.Name);
    EXPECT_EQ(info.Path, root);
    // Both sides are true for the two folders and false for the file, so one line checks the
    // directory bit in both directions.
    EXPECT_EQ((info.Attr & kFileAttrDirectory) != 0, info.Name != "a.txt");
    if (info.Name != "a.txt") continue;
    EXPECT_EQ(info.Size, 5);
    EXPECT_NE(info.Attr & kFileAttrArchive, 0u);
    // Dates count in days and a day has 86400000 milliseconds, so this allows half a millisecond
    // of rounding.
    EXPECT_NEAR(info.LastWriteTime, written, 0.5 / 86400000.0);
    EXPECT_GT(info.CreationTime, 0);
    EXPECT_GT(info.LastAccessTime, 0);
  }
}

TEST_F(FileSearch, FiltersDecideWhatIsReported) {
  dir.WriteFile("a.txt", std::string(100, 'a'));
  const std::string big = dir.WriteFile("big.bin", std::string(5000, 'b'));
  // Has to be a named variable: as a temporary it would give the write right back at once and the
  // read-only cases would test nothing.
  const TReadOnlyFile read_only(dir.WriteFile("ro.txt", "0123456789"));
  const std::string hidden_file = dir.WriteFile(test::HiddenName("h.txt"), "0123456789");
  dir.WriteFile("README", "0123456789");
  MakeFolder("dir");
  MakeFolder("x.d");
  const std::string hidden_folder = MakeFolder(test::HiddenName("hd"));
  test::MarkHidden(hidden_file);
  test::MarkHidden(hidden_folder);
  // Only the write time can be set everywhere: POSIX keeps no creation time and Wine
  // derives one, so no case below relies on creation times.
  ASSERT_TRUE(SetFileModified(big, LocalDate(2001, 5, 3, 12)));

  // Builds the setup step for one row of the table. It captures by value because the step runs in
  // the loop further down, long after these parameters are gone.
  const auto date_filter = [](TSearchDate which, TSearchDateMode mode, TDateTime first,
                              TDateTime second = 0) {
    return [=](TFileSearch& search) {
      search.DateFilter = true;
      search.WhichDate = which;
      search.DateMode = mode;
      search.FirstDate = first;
      search.SecondDate = second;
    };
  };
  // The limit 100 used below is exactly the size of a.txt, which therefore appears under both "at
  // most" and "at least": the limit itself is included.
  const auto size_filter = [](TSearchSizeMode mode, int64_t limit) {
    return [=](TFileSearch& search) {
      search.SizeFilter = true;
      search.SizeMode = mode;
      search.SizeLimit = limit;
    };
  };
  using S = std::set<std::string>;
  // README is missing here because the default mask does not match it. The hidden entries stand
  // under plain names that the loop below maps back to.
  const S everything{"a.txt", "big.bin", "ro.txt", "h.txt", "dir", "x.d", "hd"};
  struct TCase {
    const char* Name;
    std::function<void(TFileSearch&)> Configure;
    S Expected;
  };
  // Unless FilterDirsOnly is cleared, the attribute filters spare files: refusing hidden entries
  // drops the folder "hd" but keeps h.txt. For sizes folders are not spared; they pass "at most
  // 100" and fail "at least 100". Dates are compared by whole days: a file written at 12:00 on 3
  // May is "on" 3 May at 8:00, not "before" 3 May at 23:00, and inside a range ending on 3 May at
  // 0:00. An unknown mode lets nothing through.
  const TCase cases[] = {
      {"defaults", [](TFileSearch&) {}, everything},
      {"hidden refused, files exempt",
       [](TFileSearch& s) { s.AllowHidden = false; },
       {"a.txt", "big.bin", "ro.txt", "h.txt", "dir", "x.d"}},
      {"hidden refused for all",
       [](TFileSearch& s) {
         s.AllowHidden = false;
         // Extends the refusal to files, so h.txt goes too.
         s.FilterDirsOnly = false;
       },
       {"a.txt", "big.bin", "ro.txt", "dir", "x.d"}},
      {"read-only refused, files exempt", [](TFileSearch& s) { s.AllowReadOnly = false; },
       everything},
      {"read-only refused for all",
       [](TFileSearch& s) {
         // No folder here is read-only, so with files spared the row above loses nothing. Only
         // clearing FilterDirsOnly as well makes ro.txt drop out.
         s.AllowReadOnly = false;
         s.FilterDirsOnly = false;
       },
       {"a.txt", "big.bin", "h.txt", "dir", "x.d", "hd"}},
      {"archive refused for all",
       [](TFileSearch& s) {
         // Each file here carries the archive attribute and no folder does, so just the folders
         // remain.
         s.AllowArchive = false;
         s.FilterDirsOnly = false;
       },
       {"dir", "x.d", "hd"}},
      {"folders refused",
       [](TFileSearch& s) { s.AllowDirectory = false; },
       {"a.txt", "big.bin", "ro.txt", "h.txt"}},
      {"size at most 100",
       size_filter(TSearchSizeMode::AtMost, 100),
       {"a.txt", "ro.txt", "h.txt", "dir", "x.d", "hd"}},
      {"size at least 100", size_filter(TSearchSizeMode::AtLeast, 100), {"a.txt", "big.bin"}},
      {"unknown size mode", size_filter(static_cast<TSearchSizeMode>(7), 100), {}},
      {"exclude masks",
       [](TFileSearch& s) {
         // "X*" removes the folder "x.d", which shows that exclude masks ignore case and apply to
         // folders.
         s.ExcludeMasks = {"*.bin", "X*"};
       },
       {"a.txt", "ro.txt", "h.txt", "dir", "hd"}},
      {"masks without \"*.*\" decide for folders too",
       [](TFileSearch& s) {
         // Once "*.*" is gone from the masks, a folder needs a matching name like any file: "dir"
         // fits "d*", while "x.d" and "hd" do not.
         s.Masks = {"*.bin", "d*"};
       },
       {"big.bin", "dir"}},
      {"masks ignore case",
       [](TFileSearch& s) { s.Masks = {"*.TXT"}; },
       {"a.txt", "ro.txt", "h.txt"}},
      {"written on the day, at another hour",
       date_filter(TSearchDate::LastWrite, TSearchDateMode::On, LocalDate(2001, 5, 3, 8)),
       {"big.bin"}},
      {"written between two days, both included",
       date_filter(TSearchDate::LastWrite, TSearchDateMode::Between, LocalDate(2001, 5, 1, 18),
                   LocalDate(2001, 5, 3)),
       {"big.bin"}},
      {"written before the same day",
       date_filter(TSearchDate::LastWrite, TSearchDateMode::Before, LocalDate(2001, 5, 3, 23)),
       {}},
      {"written before the next day",
       date_filter(TSearchDate::LastWrite, TSearchDateMode::Before, LocalDate(2001, 5, 4)),
       {"big.bin"}},
      {"written after the day",
       date_filter(TSearchDate::LastWrite, TSearchDateMode::After, LocalDate(2001, 5, 3, 1)),
       {"a.txt", "ro.txt", "h.txt", "dir", "x.d", "hd"}},
      {"any date before the next day",
       date_filter(TSearchDate::Any, TSearchDateMode::Before, LocalDate(2001, 5, 4)),
       {"big.bin"}},
      {"accessed before the next day",
       date_filter(TSearchDate::LastAccess, TSearchDateMode::Before, LocalDate(2001, 5, 4)),
       {}},
      {"unknown date mode",
       date_filter(TSearchDate::Any, static_cast<TSearchDateMode>(9), LocalDate(2001, 5, 3)),
       {}},
  };

  const std::string hidden_file_name = test::HiddenName("h.txt");
  const std::string hidden_folder_name = test::HiddenName("hd");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new search for each case, so that no setting carries over from the one before.
    TFileSearch search;
    c.Configure(search);
    std::vector<std::string> names = RunNames(search);
    // The name of a hidden entry can depend on the platform, so it is turned back into the plain
    // name used in the table.
    for (std::string& name : names) {
      if (name == hidden_file_name) name = "h.txt";
      if (name == hidden_folder_name) name = "hd";
    }
    EXPECT_EQ(AsSet(names), c.Expected);
    EXPECT_EQ(names.size(), c.Expected.size()) << "an entry was reported twice";
  }
}

// c.bin fails the mask and the folder sub.txt is refused for being a folder, so the callback must
// not hear of either. b.txt gets as far as the callback and is dropped by its answer.
TEST_F(FileSearch, AcceptCallbackIsAskedLastAndOnlyAboutEntriesThatPassedTheRest) {
  for (const char* name : {"a.txt", "b.txt", "c.bin"}) dir.WriteFile(name, "x");
  MakeFolder("sub.txt");
  TFileSearch search;
  search.Masks = {"*.txt"};
  search.AllowDirectory = false;
  std::vector<std::string> asked;
  search.OnAccept = [&asked](const TFileInformations& info) {
    asked.push_back(info.Name);
    return info.Name != "b.txt";
  };
  EXPECT_EQ(AsSet(RunNames(search)), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(AsSet(asked), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(FileSearch, ReportsAFolderInTheFileSystemsOrder) {
  for (const char* name : {"m.txt", "b.txt", "z.txt", "a.txt", "q.txt", "c.txt", "y.txt"})
    dir.WriteFile(name, "x");
  // The same folder listed by the standard library serves as the expected order. The names are
  // created unsorted, so a search that sorted its results would normally be noticed here.
  std::vector<std::string> listed;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path()))
    listed.push_back(FromFsPath(entry.path().filename()));
  TFileSearch search;
  EXPECT_EQ(RunNames(search), listed);
}

// Going depth first would report something from "d1/d2" before the other folder of the first level
// and so fail the depth checks. None of the folder names match the mask, so the entries found are
// the six files alone.
TEST_F(FileSearch, VisitsFoldersBreadthFirstListingEachOnce) {
  for (const char* name :
       {"a.lzma", "d1/b.lzma", "d1/d2/c.lzma", "d1/d2/d3/h.lzma", "e1/f.lzma", "e1/e2/g.lzma"})
    dir.WriteFile(name, "x");
  TFileSearch search;
  search.Recursive = true;
  search.Masks = {"*.lzma"};
  std::vector<std::string> folders;
  search.OnFolder = [&](const std::string& folder) { folders.push_back(folder); };

  const std::vector<std::string> found = RunNames(search);
  EXPECT_EQ(AsSet(found), (std::set<std::string>{"a.lzma", "d1/b.lzma", "d1/d2/c.lzma",
                                                 "d1/d2/d3/h.lzma", "e1/f.lzma", "e1/e2/g.lzma"}));
  EXPECT_EQ(found.size(), 6u);
  EXPECT_TRUE(DepthNeverDecreases(found)) << ::testing::PrintToString(found);

  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), root);
  // The root comes first and is left out here. The set shows that each of the other five folders
  // was visited, and the count that none was visited twice.
  std::vector<std::string> below;
  for (size_t i = 1; i < folders.size(); ++i) below.push_back(Relative(folders[i]));
  EXPECT_EQ(AsSet(below), (std::set<std::string>{"d1", "e1", "d1/d2", "e1/e2", "d1/d2/d3"}));
  EXPECT_EQ(below.size(), 5u);
  EXPECT_TRUE(DepthNeverDecreases(below)) << ::testing::PrintToString(below);
}

TEST_F(FileSearch, FinishCallbackCountsFilesTheirFoldersAndFolders) {
  for (const char* name : {"a.lzma", "b.lzma", "sub/c.lzma", "sub/d.txt", "other/e.txt"})
    dir.WriteFile(name, "x");
  MakeFolder("f.lzma");
  MakeFolder("empty");
  struct TCase {
    bool Recursive;
    int64_t Files, FileFolders, Folders;
  };
  // Recursively the files are a.lzma, b.lzma and sub/c.lzma, lying in two folders, the root and
  // "sub". Folders counts those that were themselves reported, here only "f.lzma", as the mask
  // refuses the others. Without recursion sub/c.lzma and its folder fall away, giving 2, 1 and 1.
  for (const TCase& c : {TCase{true, 3, 2, 1}, TCase{false, 2, 1, 1}}) {
    SCOPED_TRACE(c.Recursive ? "recursive" : "root only");
    TFileSearch search;
    search.Recursive = c.Recursive;
    search.Masks = {"*.lzma"};
    // Collected in a list so that a second call of the finish callback would show.
    std::vector<TFileSearchCounts> finished;
    search.OnFinish = [&finished](const TFileSearchCounts& counts) { finished.push_back(counts); };
    Run(search);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Files, c.Files);
    EXPECT_EQ(finished[0].FileFolders, c.FileFolders);
    EXPECT_EQ(finished[0].Folders, c.Folders);
    EXPECT_GE(finished[0].ElapsedMs, 0);
  }
}

TEST_F(FileSearch, MissingRootFailsWithoutReports) {
  TFileSearch search;
  // Run would replace this root with the existing one, so the test calls Search itself. A failed
  // search still calls OnFinish, once and with nothing counted.
  search.RootDir = root + "missing" + kPathDelim;
  int finished = 0;
  search.OnFound = [](const TFileInformations& info) { ADD_FAILURE() << info.Name; };
  search.OnFinish = [&finished](const TFileSearchCounts& counts) {
    ++finished;
    EXPECT_EQ(counts.Files + counts.Folders, 0);
  };
  EXPECT_FALSE(search.Search());
  EXPECT_EQ(finished, 1);
}

// The folder that cannot be listed sits one level down; "open/deep" is always queued
// behind it, whichever order the root lists its folders in.
TEST_F(FileSearch, FolderThatCannotBeListedEndsTheWholeSearch) {
  dir.WriteFile("a.lzma", "x");
  dir.WriteFile("open/deep/x.lzma", "x");
  const std::string gone = MakeFolder("gone");
  TFileSearch search;
  search.Recursive = true;
  search.Masks = {"*.lzma"};
  std::vector<std::string> folders;
  // Called after a folder has been queued and before it is listed, which is the moment the test
  // needs to make the listing fail.
  search.OnFolder = [&](const std::string& folder) {
    folders.push_back(folder);
    // Removed between being found and being listed, as another program might.
    if (folder == gone) fs::remove(ToFsPath(gone));
  };
  // Starts at -1 so that a finish callback that never came is not mistaken for a count. The file
  // reported before the failure stays counted.
  int64_t files_at_finish = -1;
  search.OnFinish = [&](const TFileSearchCounts& counts) { files_at_finish = counts.Files; };

  EXPECT_EQ(RunNames(search, false), std::vector<std::string>{"a.lzma"});
  ASSERT_FALSE(folders.empty());
  // Nothing may be visited after the failure, not even folders already waiting, so the folder that
  // failed must be the last one announced.
  EXPECT_EQ(folders.back(), gone);
  EXPECT_EQ(files_at_finish, 1);
}

TEST_F(FileSearch, FolderWithoutTheRightToListEndsTheWholeSearch) {
  dir.WriteFile("a.lzma", "x");
  dir.WriteFile("open/deep/x.lzma", "x");
  // Created before the right is taken away, so its destructor gives it back on the skip below as
  // well.
  const TListingDenied locked{MakeFolder("locked")};
  if (!test::DenyListing(locked.Folder))
    GTEST_SKIP() << "this account or platform lists every folder";
  TFileSearch search;
  search.Recursive = true;
  search.Masks = {"*.lzma"};
  EXPECT_EQ(RunNames(search, false), std::vector<std::string>{"a.lzma"});
}

TEST_F(FileSearch, InvalidMaskThrowsWhenFirstTriedKeepingEarlierReports) {
  dir.WriteFile("a.lzma", "x");
  dir.WriteFile("sub/b.txt", "x");
  struct TCase {
    const char* Name;
    std::vector<std::string> Masks, ExcludeMasks;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      // Folders are refused before their names are tried, so only b.txt, one level down,
      // reaches the broken mask.
      {"mask", {"*.lzma", "["}, {}, {"a.lzma"}},
      {"exclude mask", {"*.*"}, {"[]"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFileSearch search;
    search.RootDir = root;
    search.Recursive = true;
    // Keeps folders out of the reports but not out of the walk, or "sub/b.txt" would never be
    // reached.
    search.AllowDirectory = false;
    search.Masks = c.Masks;
    search.ExcludeMasks = c.ExcludeMasks;
    // Lives outside the call because Run would lose its own list when the exception passes through
    // it.
    std::vector<std::string> found;
    search.OnFound = [&](const TFileInformations& info) { found.push_back(Relative(info)); };
    EXPECT_THROW(search.Search(), std::runtime_error);
    EXPECT_EQ(found, c.Expected);
  }
}

// The link points back to the folder that contains it. Walking through it would find
// "real/loop.d/a.txt" and then go round again, so the count of three shows that the link was
// reported as an entry and left there.
TEST_F(FileSearch, ReportsAFolderLinkWithoutWalkingThroughIt) {
  dir.WriteFile("real/a.txt", "x");
  if (!test::MakeFolderLink(dir.File("real"), dir.File("real/loop.d")))
    GTEST_SKIP() << "no folder links here";
  TFileSearch search;
  search.Recursive = true;
  const std::vector<TFileInformations> found = Run(search);
  EXPECT_EQ(AsSet(Names(found)), (std::set<std::string>{"real", "real/a.txt", "real/loop.d"}));
  EXPECT_EQ(found.size(), 3u);
  for (const TFileInformations& info : found) {
    if (info.Name == "loop.d") {
      EXPECT_NE(info.Attr & kFileAttrReparsePoint, 0u);
    }
  }
}

}  // namespace
}  // namespace quor
