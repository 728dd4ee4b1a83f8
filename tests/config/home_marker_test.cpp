/*
 * Tests the marker file by which a folder records the installations that made it their home.
 * THomeMarker::Note adds or updates one installation's key with an optional digest, and
 * THomeMarker::Read loads the file for questions through Names and ListDigest. The tests go
 * through this pair, and also write the file directly to check that text Note would not have
 * produced counts as no marker. Every test works in a temporary folder of its own.
 */
#include "config/home_marker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/file_utils.h"
#include "support/file_setup.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

// GoogleTest builds a new fixture for each test, so no marker carries over from one to the next.
class HomeMarker : public ::testing::Test {
 protected:
  std::string Folder() const { return FromFsPath(dir.Path()) + kPathDelim; }
  std::string MarkerText() const { return test::ReadFileBytes(dir.File(kHomeMarkerName)); }
  // Goes round Note, so a test can put any text in the marker, malformed text included.
  void WriteMarker(const std::string& text) const { dir.WriteFile(kHomeMarkerName, text); }

  test::TTempDir dir;
};

TEST_F(HomeMarker, NotesEachInstallationThatMadeTheFolderItsHome) {
  // A folder without a marker is no error: Read returns an object that names nobody.
  EXPECT_FALSE(THomeMarker::Read(Folder()).Names("Software\\Q\\game"));
  ASSERT_TRUE(THomeMarker::Note(Folder(), "Software\\Q\\game", std::nullopt));
  // The bar and the line end in this key must survive a file made of lines. Keys are stored in
  // hexadecimal, so neither can be mistaken for part of the layout.
  ASSERT_TRUE(THomeMarker::Note(Folder(), "Software\\Q\\other|uid\n", "d1g3st"));
  THomeMarker marker = THomeMarker::Read(Folder());
  EXPECT_TRUE(marker.Names("Software\\Q\\game"));
  EXPECT_EQ(marker.ListDigest("Software\\Q\\game"), "");
  EXPECT_TRUE(marker.Names("Software\\Q\\other|uid\n"));
  EXPECT_EQ(marker.ListDigest("Software\\Q\\other|uid\n"), "d1g3st");
  EXPECT_FALSE(marker.Names("Software\\Q\\third"));

  // Nullopt keeps what was noted; an empty digest notes none.
  ASSERT_TRUE(THomeMarker::Note(Folder(), "Software\\Q\\other|uid\n", std::nullopt));
  EXPECT_EQ(THomeMarker::Read(Folder()).ListDigest("Software\\Q\\other|uid\n"), "d1g3st");
  ASSERT_TRUE(THomeMarker::Note(Folder(), "Software\\Q\\other|uid\n", ""));
  EXPECT_EQ(THomeMarker::Read(Folder()).ListDigest("Software\\Q\\other|uid\n"), "");
  // The folder is named with or without its separator alike.
  EXPECT_TRUE(THomeMarker::Read(FromFsPath(dir.Path())).Names("Software\\Q\\game"));
  // Note writes under this name first; nothing may be left there once it has succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / (std::string(kHomeMarkerName) + ".new")));
}

TEST_F(HomeMarker, ANoteThatChangesNothingLeavesTheMarkerUntouched) {
  ASSERT_TRUE(THomeMarker::Note(Folder(), "Software\\Q\\game", "abc"));
  const std::string marker = dir.File(kHomeMarkerName);
  // A time far in the past makes a rewrite visible at once, without waiting for the clock to move
  // on.
  test::SetWriteTimeNanoseconds(marker, int64_t{1'000'000'000} * 1'000'000'000);
  // Read back rather than computed, since the file system may store the time less precisely than
  // it was given.
  const auto long_ago = std::filesystem::last_write_time(ToFsPath(marker));
  ASSERT_TRUE(THomeMarker::Note(Folder(), "Software\\Q\\game", "abc"));
  ASSERT_TRUE(THomeMarker::Note(Folder(), "Software\\Q\\game", std::nullopt));
  EXPECT_EQ(std::filesystem::last_write_time(ToFsPath(marker)), long_ago);
  // Another digest, or one written by somebody else that does not read whole, is written.
  ASSERT_TRUE(THomeMarker::Note(Folder(), "Software\\Q\\game", "abd"));
  EXPECT_NE(std::filesystem::last_write_time(ToFsPath(marker)), long_ago);
  // The noted digest is still "abd", but the extra line makes the whole marker count as none. Note
  // therefore has to write it again instead of finding nothing to change.
  WriteMarker(MarkerText() + "stray\n");
  ASSERT_TRUE(THomeMarker::Note(Folder(), "Software\\Q\\game", "abd"));
  EXPECT_EQ(THomeMarker::Read(Folder()).ListDigest("Software\\Q\\game"), "abd");
}

TEST_F(HomeMarker, OneInstallationTooManyReplacesTheOthers) {
  // Fills the marker exactly to its limit, where the first key must still be present. The next new
  // key does not push out just one: the marker starts again with the newcomer.
  for (size_t i = 0; i < THomeMarker::kMaxInstallations; ++i)
    ASSERT_TRUE(THomeMarker::Note(Folder(), "key " + std::to_string(i), std::nullopt));
  EXPECT_TRUE(THomeMarker::Read(Folder()).Names("key 0"));
  ASSERT_TRUE(THomeMarker::Note(Folder(), "one more", "abc"));
  const THomeMarker marker = THomeMarker::Read(Folder());
  EXPECT_TRUE(marker.Names("one more"));
  EXPECT_EQ(marker.ListDigest("one more"), "abc");
  EXPECT_FALSE(marker.Names("key 0"));
}

TEST_F(HomeMarker, ADigestThatIsNotLettersAndDigitsIsNotNoted) {
  EXPECT_FALSE(THomeMarker::Note(Folder(), "key", "a b"));
  // 6b6579 is "key" in hexadecimal. Written unchecked, this digest would end its own line and
  // begin another that looks like an entry.
  EXPECT_FALSE(THomeMarker::Note(Folder(), "key", "a\nhome 6b6579 x"));
  EXPECT_FALSE(THomeMarker::Read(Folder()).Names("key"));
}

// The marker is a file anyone who can write the folder could write: one that does not read
// exactly as this updater writes it, for exactly this folder, counts as none.
TEST_F(HomeMarker, AMarkerThatDoesNotReadAsWrittenForThisFolderCountsAsNone) {
  ASSERT_TRUE(THomeMarker::Note(Folder(), "key", "abc"));
  const std::string good = MarkerText();
  ASSERT_TRUE(THomeMarker::Read(Folder()).Names("key"));
  const std::string folder_line = good.substr(0, good.find("home "));
  const std::string home_line = good.substr(good.find("home "));
  test::TTempDir elsewhere;
  // Same key and same digest, so this marker differs from the good one only in the folder it was
  // written for.
  ASSERT_TRUE(THomeMarker::Note(FromFsPath(elsewhere.Path()), "key", "abc"));
  const std::string other_folder = test::ReadFileBytes(elsewhere.File(kHomeMarkerName));

  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"another folder's", other_folder},
      {"another first line", "QuorUpdater home 2" + good.substr(good.find('\n'))},
      {"no line end after the last line", good.substr(0, good.size() - 1)},
      {"a line end as CR LF", folder_line + home_line.substr(0, home_line.size() - 1) + "\r\n"},
      {"the key twice", good + home_line},
      {"a key not in hexadecimal", folder_line + "home key abc\n"},
      {"capital hexadecimal", folder_line + "home 6B6579 abc\n"},
      {"odd digits", folder_line + "home 6b657 abc\n"},
      {"no digest", folder_line + "home 6b6579\n"},
      {"a digest that is no digest", folder_line + "home 6b6579 a.c\n"},
      {"another kind of line", folder_line + "owner 6b6579 abc\n"},
      {"too large", good + std::string(THomeMarker::kMaxBytes, 'x')},
      {"empty", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteMarker(c.text);
    // Names must answer false for a key that the unaltered marker does contain, so a true here
    // means that a malformed marker was accepted.
    EXPECT_FALSE(THomeMarker::Read(Folder()).Names("key"));
  }
  // Restoring the good text shows that the refusals came from the contents alone and that no
  // earlier one has a lasting effect.
  WriteMarker(good);
  EXPECT_TRUE(THomeMarker::Read(Folder()).Names("key"));
  // A marker that is a folder, not a file.
  std::filesystem::remove(dir.Path() / kHomeMarkerName);
  std::filesystem::create_directory(dir.Path() / kHomeMarkerName);
  EXPECT_FALSE(THomeMarker::Read(Folder()).Names("key"));
  // Note cannot put a file where a folder stands, and it reports that by its result.
  EXPECT_FALSE(THomeMarker::Note(Folder(), "key", "abc"));
}

}  // namespace
}  // namespace quor
