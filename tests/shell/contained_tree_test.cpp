// Whole folders, replacing renames, second names and dates below a trusted folder, and
// folder links (junctions on Windows) planted there: nothing outside may change.
#include "shell/contained_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/file_utils.h"
#include "support/file_setup.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// Folder listings are compared as sets of names, so both sides are put in one order first; the
// argument is a copy and the caller's list keeps its own order.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets two fresh folders: one with real/own.dat and plain.dat to act on through At(),
// and one with victim.dat and sub/inner.dat that ExpectElsewhereUntouched() compares afterwards.
class ContainedTree : public ::testing::Test {
 protected:
  TTempDir dir;        // the trusted folder
  TTempDir elsewhere;  // what the links lead to; nothing may change there
  // Has to stay below dir, since members are initialised in the order they are declared and this
  // one reads dir.Path().
  const std::string root = FromFsPath(dir.Path()) + kPathDelim;

  ContainedTree() {
    elsewhere.WriteFile("victim.dat", "precious");
    elsewhere.WriteFile("sub/inner.dat", "inner");
    dir.WriteFile("real/own.dat", "own");
    dir.WriteFile("plain.dat", "plain");
  }
  // The tests write relative names with backslashes on every platform; an empty name stands for
  // the root folder itself.
  TContainedPath At(const std::string& relative) const { return {root, relative}; }
  // Everything outside is as it was.
  void ExpectElsewhereUntouched() const {
    EXPECT_EQ(test::ReadFileBytes(elsewhere.File("victim.dat")), "precious");
    EXPECT_EQ(test::ReadFileBytes(elsewhere.File("sub/inner.dat")), "inner");
    std::vector<std::string> names;
    // Two names are expected and ten allowed, so a stray third one shows up in the comparison
    // below instead of failing the listing.
    EXPECT_TRUE(ListFolder({FromFsPath(elsewhere.Path()) + kPathDelim, ""}, 10, names));
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{"sub", "victim.dat"}));
  }
};

TEST_F(ContainedTree, ListsRemovesRenamesLinksAndDatesPlainFiles) {
  dir.WriteFile("a/b/c/deep.dat", "deep");
  dir.WriteFile("a/top.dat", "top");
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(At("a"), 10, names));
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"b", "top.dat"}));
  // "a" holds two names, b and top.dat, so a limit of 1 makes the call fail instead of handing
  // back a shortened list.
  EXPECT_FALSE(ListFolder(At("a"), 1, names)) << "more names than allowed";
  EXPECT_FALSE(ListFolder(At("plain.dat"), 10, names));
  EXPECT_FALSE(ListFolder(At("missing"), 10, names));
  // The same vector is used again, so the exact match below also shows that names from earlier
  // calls do not pile up in it.
  ASSERT_TRUE(ListFolder(At(""), 10, names));
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"a", "plain.dat", "real"}));

  // Success means that nothing is left at the name, so a second removal, or one whose parent
  // folders do not exist, succeeds too. The empty name is the exception and is refused.
  EXPECT_TRUE(RemoveTree(At("a")));
  EXPECT_FALSE(fs::exists(dir.Path() / "a"));
  EXPECT_TRUE(RemoveTree(At("a"))) << "nothing there is nothing left";
  EXPECT_TRUE(RemoveTree(At("missing\\on\\the\\way")));
  EXPECT_FALSE(RemoveTree(At(""))) << "the trusted folder itself";
  EXPECT_TRUE(fs::exists(dir.Path() / "plain.dat"));

  dir.WriteFile("new.dat", "new");
  EXPECT_TRUE(RenameFileReplacing(At("new.dat"), At("real\\own.dat")));
  EXPECT_EQ(test::ReadFileBytes(dir.File("real/own.dat")), "new");
  EXPECT_FALSE(fs::exists(dir.Path() / "new.dat"));
  // From here each refusal is a matter of kind: a folder is neither a target to replace nor a
  // source to move, and own.dat inside it still reads "new".
  EXPECT_FALSE(RenameFileReplacing(At("plain.dat"), At("real"))) << "a folder is not replaced";
  EXPECT_EQ(test::ReadFileBytes(dir.File("real/own.dat")), "new");
  EXPECT_FALSE(RenameFileReplacing(At("real"), At("moved"))) << "only a file is moved";

  EXPECT_TRUE(MakeHardLink(At("plain.dat"), At("real\\second.dat")));
  EXPECT_EQ(test::ReadFileBytes(dir.File("real/second.dat")), "plain");
  EXPECT_FALSE(MakeHardLink(At("plain.dat"), At("real\\second.dat"))) << "the name is taken";
  EXPECT_FALSE(MakeHardLink(At("real"), At("folder-twin")));

  // A date goes in and comes back as the same count of whole seconds; a folder or a missing name
  // has no date to give and yields nullopt instead of a number.
  ASSERT_TRUE(SetFileModifiedSeconds(At("plain.dat"), 1700000000));
  EXPECT_EQ(FileModifiedSeconds(At("plain.dat")), 1700000000);
  EXPECT_EQ(FileModifiedSeconds(At("real")), std::nullopt);
  EXPECT_EQ(FileModifiedSeconds(At("missing.dat")), std::nullopt);
  EXPECT_FALSE(SetFileModifiedSeconds(At("real"), 1700000000));

  EXPECT_FALSE(IsLinkInTheLastPlace(At("real")));
  EXPECT_FALSE(IsLinkInTheLastPlace(At("plain.dat")));
}

TEST_F(ContainedTree, NothingIsDoneThroughAFolderLink) {
  // One link stands directly below the root and leads to the whole other folder; the other sits
  // inside real and leads to sub, so removing real has to deal with a link met on the way down.
  const test::TFolderJunction folder_link(FromFsPath(elsewhere.Path()), dir.File("folder-link"));
  const test::TFolderJunction nested_link(elsewhere.File("sub"), dir.File("real/nested-link"));
  EXPECT_TRUE(IsLinkInTheLastPlace(At("folder-link")));
  EXPECT_TRUE(IsLinkInTheLastPlace(At("real\\nested-link")));

  struct TCase {
    const char* name;
    std::function<bool()> attempt;
  };
  // The lambdas below hold this by reference, so it must outlive the table.
  std::vector<std::string> names;
  // Covers a link as the last part of a name and as a part on the way, and for renames and second
  // names a link on either the source or the target side.
  const TCase refused[] = {
      {"list a link", [&] { return ListFolder(At("folder-link"), 10, names); }},
      {"list through a link", [&] { return ListFolder(At("folder-link\\sub"), 10, names); }},
      {"remove through a link", [&] { return RemoveTree(At("folder-link\\victim.dat")); }},
      {"remove a folder through a link", [&] { return RemoveTree(At("folder-link\\sub")); }},
      {"rename into a link",
       [&] { return RenameFileReplacing(At("plain.dat"), At("folder-link\\victim.dat")); }},
      {"rename out of a link",
       [&] { return RenameFileReplacing(At("folder-link\\victim.dat"), At("moved.dat")); }},
      {"second name of a file behind a link",
       [&] { return MakeHardLink(At("folder-link\\victim.dat"), At("twin.dat")); }},
      {"second name behind a link",
       [&] { return MakeHardLink(At("plain.dat"), At("folder-link\\twin.dat")); }},
      {"date through a link",
       [&] { return SetFileModifiedSeconds(At("folder-link\\victim.dat"), 1); }},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.attempt());
    // Checked after every attempt and not once at the end, so the trace names the operation that
    // did the damage.
    ExpectElsewhereUntouched();
  }
  EXPECT_EQ(FileModifiedSeconds(At("folder-link\\victim.dat")), std::nullopt);
  EXPECT_TRUE(fs::exists(dir.Path() / "plain.dat"));

  // A tree that holds a link goes with the link itself; Wine cannot remove a host link,
  // and then says so. Nothing behind it goes either way.
  const bool removed = RemoveTree(At("real"));
  ExpectElsewhereUntouched();
  if (removed) {
    // symlink_status looks at the name itself; following it would report a link whose target is
    // gone as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "real")));
  }
  const bool link_removed = RemoveTree(At("folder-link"));
  ExpectElsewhereUntouched();
  // Both removals depend on whether this host can remove a folder link, so they must succeed or
  // fail together.
  EXPECT_EQ(link_removed, removed);
  if (link_removed) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "folder-link")));
  }
}

}  // namespace
}  // namespace quor
