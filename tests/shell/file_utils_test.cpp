/*
 * Checks the helpers that ask about a file by path: its size, its modified time and the packed DOS
 * form of that time. Failure is mostly a value, -1, so the tests separate it from real answers
 * such as size 0 or a date the DOS format cannot hold. Dates are set first with SetFileModified
 * and then read back in each form, and the last tests cover a file held open by a writer and the
 * cutting of folder names.
 */
#include "shell/file_utils.h"

#include <gtest/gtest.h>

#include "shell/file_stream.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

using test::TTempDir;

TEST(FileUtils, SizeOfFilesFoldersAndMissingPaths) {
  TTempDir dir;
  EXPECT_EQ(GetFileSize64(dir.WriteFile("empty.bin", "")), 0);
  EXPECT_EQ(GetFileSize64(dir.WriteFile("five.bin", "12345")), 5);
  EXPECT_EQ(GetFileSize64(dir.File("missing.bin")), -1);
  // A folder has no size here and counts as no file, though its path exists.
  EXPECT_EQ(GetFileSize64(FromFsPath(dir.Path())), -1);
  EXPECT_TRUE(FileExists(dir.File("five.bin")));
  EXPECT_FALSE(FileExists(FromFsPath(dir.Path())));
  EXPECT_TRUE(DirectoryExists(FromFsPath(dir.Path())));
  EXPECT_FALSE(DirectoryExists(dir.File("five.bin")));
}

TEST(FileUtils, SizeBeyondFourGibibytes) {
  TTempDir dir;
  const std::string path = dir.File("sparse.bin");
  // The cast comes before the shift, which would overflow an int. A size cut to 32 bits would read
  // 1073741827, 1 GiB and 3 bytes, instead of 5 GiB and 3.
  const int64_t size = (int64_t{5} << 30) + 3;
  {
    TFileStream file(path, TFileMode::CreateDenyWrite);
    file.SetSize(size);  // sparse on the file systems the tests run on
  }
  EXPECT_EQ(GetFileSize64(path), size);
}

TEST(FileUtils, BackslashSeparatedRelativeNamesWork) {
  TTempDir dir;
  dir.WriteFile("sub/inner.txt", "abc");
  EXPECT_EQ(GetFileSize64(FromFsPath(dir.Path()) + kPathDelim + "sub\\inner.txt"), 3);
}

TEST(FileUtils, ModifiedTimeRoundTripsToTheSecond) {
  TTempDir dir;
  const std::string path = dir.WriteFile("dated.txt", "x");
  const TDateTimeParts cases[] = {
      {2010, 3, 7, 18, 5, 9, 0},
      {2021, 7, 15, 0, 0, 0, 0},
      {1999, 12, 31, 23, 59, 58, 0},
      {2030, 1, 2, 3, 4, 5, 678},  // milliseconds are dropped
  };
  for (const TDateTimeParts& parts : cases) {
    SCOPED_TRACE(parts.Year);
    TDateTime when = 0;
    ASSERT_TRUE(TryEncodeDateTime(parts, when));
    ASSERT_TRUE(SetFileModified(path, when));
    const TDateTimeParts back = DecodeDateTime(GetFileModified(path));
    EXPECT_EQ(back.Year, parts.Year);
    EXPECT_EQ(back.Month, parts.Month);
    EXPECT_EQ(back.Day, parts.Day);
    EXPECT_EQ(back.Hour, parts.Hour);
    EXPECT_EQ(back.Minute, parts.Minute);
    EXPECT_EQ(back.Second, parts.Second);
    EXPECT_EQ(back.Millisecond, 0);
    // Packing halves the seconds, so 9 and 8 give the same value. The expected side goes through
    // the same packing rather than comparing seconds.
    const int32_t packed = PackDosDateTime(
        {parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second, 0});
    EXPECT_EQ(GetFileDosDate(path), packed);
    const TFileSizeAndDate both = GetFileSizeAndDosDate(path);
    EXPECT_EQ(both.Size, 1);
    EXPECT_EQ(both.DosDate, packed);
  }
  EXPECT_EQ(GetFileSize64(path), 1);  // contents untouched
}

TEST(FileUtils, DosDateFailsOutsideItsRangeAndForMissingFiles) {
  TTempDir dir;
  const std::string path = dir.WriteFile("old.txt", "x");
  TDateTime when = 0;
  // The day number can hold 1979 but the DOS format starts in 1980, so the same file has a
  // modified time and no DOS date.
  ASSERT_TRUE(TryEncodeDateTime({1979, 6, 1, 12, 0, 0, 0}, when));
  ASSERT_TRUE(SetFileModified(path, when));
  EXPECT_EQ(GetFileDosDate(path), -1);
  // As a date, -1 would be 29 December 1899, so it cannot be confused with the 1979 date set here.
  EXPECT_NE(GetFileModified(path), -1);
  EXPECT_EQ(GetFileDosDate(dir.File("missing.txt")), -1);
  EXPECT_EQ(GetFileModified(dir.File("missing.txt")), -1);
  EXPECT_FALSE(SetFileModified(dir.File("missing.txt"), when));
  EXPECT_EQ(GetFileDosDate(FromFsPath(dir.Path())), -1);

  // The combined look: a size without a date for the 1979 file, neither for the others.
  struct Case {
    std::string path;
    int64_t size;
  };
  for (const Case& c : {Case{path, 1}, Case{dir.File("missing.txt"), -1},
                        Case{FromFsPath(dir.Path()), -1}}) {
    SCOPED_TRACE(c.path);
    const TFileSizeAndDate both = GetFileSizeAndDosDate(c.path);
    EXPECT_EQ(both.Size, c.size);
    EXPECT_EQ(both.DosDate, -1);
  }
}

TEST(FileUtils, FileHeldForWritingCannotBeDatedOrRedated) {
  TTempDir dir;
  const std::string path = dir.WriteFile("busy.txt", "x");
  // Declared outside the scope because it is filled while the writer holds the file and compared
  // after the writer has gone.
  TFileSizeAndDate combined;
  {
    TFileStream writer(path, TFileMode::ReadWriteDenyWrite);
    EXPECT_EQ(GetFileDosDate(path), -1);
    EXPECT_EQ(GetFileModified(path), -1);
    // The date itself is valid, so the open writer is what makes this fail.
    EXPECT_FALSE(SetFileModified(path, NowLocal()));
    EXPECT_EQ(GetFileSize64(path), 1);  // sizes are still readable
    combined = GetFileSizeAndDosDate(path);
  }
  // The same call works once the writer is closed, which shows that the -1 above came from the
  // lock and not from the file's date.
  EXPECT_NE(GetFileDosDate(path), -1);
  EXPECT_EQ(combined.Size, 1);
#ifdef _WIN32
  EXPECT_EQ(combined.DosDate, -1);  // the writer denies it the opening
#else
  EXPECT_EQ(combined.DosDate, GetFileDosDate(path));  // a stat does not see the lock
#endif
}

// Both kinds of separator count, the one at the cut is dropped, and a bare name has an empty
// folder.
TEST(FileUtils, ExtractFileDirCutsAtTheLastSeparator) {
  EXPECT_EQ(ExtractFileDir("C:\\Game\\system\\game.exe"), "C:\\Game\\system");
  EXPECT_EQ(ExtractFileDir("/opt/game/system/game"), "/opt/game/system");
  EXPECT_EQ(ExtractFileDir("game.exe"), "");
}

}  // namespace
}  // namespace quor
