#include "engine/checksum_read_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "patch/patch_item.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wait.h"

namespace quor {
namespace {

using test::Crc;
using test::TTempDir;
using test::WaitFor;

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7919) >> 3);
  return bytes;
}

// Patch items named f0, f1, ... in a temporary folder.
struct TListedFiles {
  explicit TListedFiles(size_t count) : items(count) {
    for (size_t i = 0; i < count; ++i) items[i].Original.FileName = Name(i);
  }
  static std::string Name(size_t i) { return "f" + std::to_string(i); }
  std::vector<const TPatchItem*> List() const {
    std::vector<const TPatchItem*> list;
    for (const TPatchItem& item : items) list.push_back(&item);
    return list;
  }
  std::vector<TPatchItem> items;
};

class ChecksumReadAhead : public ::testing::Test {
 protected:
  // The result of file i, once a reader has got to it.
  static TChecksumReadAhead::TResult* TakeWhenReached(TChecksumReadAhead& ahead,
                                                      const TListedFiles& files, size_t i) {
    EXPECT_TRUE(WaitFor([&] { return ahead.FilesReached() > i; }));
    TChecksumReadAhead::TResult* result = ahead.Take(files.items[i]);
    if (result) result->Done.Wait();
    return result;
  }

  TTempDir dir_;
  std::unique_ptr<TMainThreadDispatcher> dispatcher_ = MakePortableDispatcher();
  TProgressReporter reporter_{*dispatcher_, [](const TProgressCount&) {}};
  TEvent cancel_;
};

TEST_F(ChecksumReadAhead, HandsOutEachFilesResultInListOrder) {
  TListedFiles files(7);
  // Small and large files (two large ones, read one at a time), a missing file, an empty
  // one, a folder where a file should be and a file another program holds exclusively.
  const std::vector<std::string> contents = {
      Pattern(1000, 1), Pattern(3 << 20, 2), Pattern(5 << 20, 3), "", "", "", Pattern(10, 4)};
  for (const size_t i : {0u, 1u, 2u, 4u, 6u}) dir_.WriteFile(TListedFiles::Name(i), contents[i]);
  std::filesystem::create_directory(dir_.Path() / "f5");
  const TFileStream holder(dir_.File("f6"), TFileMode::ReadWriteExclusive);

  TChecksumReadAhead ahead(files.List(), dir_.File(""), cancel_, reporter_, 3, 1);
  // Files 0, 1, 2 and then 4, passing over the missing file 3: each is read to the byte.
  for (const size_t i : {0u, 1u, 2u, 4u}) {
    const TChecksumReadAhead::TResult* result = TakeWhenReached(ahead, files, i);
    ASSERT_NE(result, nullptr) << i;
    EXPECT_EQ(result->Path.Full(), dir_.File(TListedFiles::Name(i)));
    EXPECT_FALSE(result->Missing || result->Stopped) << i;
    EXPECT_EQ(result->Failure.Kind, TFileFault::None) << i;
    EXPECT_EQ(result->Checksum, Crc(contents[i])) << i;
  }
  // Passed over or taken already: the loop reads such a file itself.
  EXPECT_EQ(ahead.Take(files.items[3]), nullptr);
  EXPECT_EQ(ahead.Take(files.items[0]), nullptr);

  const TChecksumReadAhead::TResult* folder = TakeWhenReached(ahead, files, 5);
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->Missing);
  const TChecksumReadAhead::TResult* held = TakeWhenReached(ahead, files, 6);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Failure.Kind, TFileFault::Failed) << "a file held exclusively cannot be read";
}

// The checksum speaks for the file as it looked before it was read: once the file changes
// (a game writing it, a player copying over it), the loop must read it again rather than
// record the new size and date with the old checksum.
TEST_F(ChecksumReadAhead, AResultVouchesOnlyForTheFileAsItWasRead) {
  TListedFiles files(3);
  for (size_t i = 0; i < 3; ++i) dir_.WriteFile(TListedFiles::Name(i), Pattern(5000, 1));
  TDateTime old = 0;
  TryEncodeDateTime({2015, 5, 5, 5, 5, 6, 0}, old);
  ASSERT_TRUE(SetFileModified(dir_.File(TListedFiles::Name(0)), old));
  const TFileSizeAndDate before = GetFileSizeAndDosDate(dir_.File(TListedFiles::Name(0)));

  TChecksumReadAhead ahead(files.List(), dir_.File(""), cancel_, reporter_, 1, 1);
  const TChecksumReadAhead::TResult* result = TakeWhenReached(ahead, files, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Checksum, Crc(Pattern(5000, 1)));
  EXPECT_TRUE(result->StillMatches(before));

  dir_.WriteFile(TListedFiles::Name(0), Pattern(6000, 2));  // changed after the read
  EXPECT_FALSE(result->StillMatches(GetFileSizeAndDosDate(dir_.File(TListedFiles::Name(0)))));
  dir_.WriteFile(TListedFiles::Name(0), Pattern(5000, 3));  // same size, new date
  EXPECT_FALSE(result->StillMatches(GetFileSizeAndDosDate(dir_.File(TListedFiles::Name(0)))));
}

// Many more files than the readers may run ahead: the results' slots are used again and
// again, also when the loop passes files over or reads one itself.
TEST_F(ChecksumReadAhead, ResultsStayRightAsTheirSlotsAreReused) {
  TListedFiles files(400);
  for (size_t i = 0; i < files.items.size(); ++i)
    dir_.WriteFile(TListedFiles::Name(i), Pattern(100 + i * 37, static_cast<unsigned>(i)));

  TChecksumReadAhead ahead(files.List(), dir_.File(""), cancel_, reporter_, 2, 2);
  size_t checked = 0;
  for (size_t i = 0; i < files.items.size(); ++i) {
    if (i % 3 == 1) continue;  // passed over
    TChecksumReadAhead::TResult* result =
        i % 50 == 0 ? ahead.Take(files.items[i]) : TakeWhenReached(ahead, files, i);
    if (!result) continue;  // not reached yet: the loop would read it itself
    result->Done.Wait();
    ASSERT_EQ(result->Path.Full(), dir_.File(TListedFiles::Name(i)));
    EXPECT_EQ(result->Checksum, Crc(Pattern(100 + i * 37, static_cast<unsigned>(i)))) << i;
    ++checked;
  }
  EXPECT_GT(checked, 250u);
}

// A cancel, or a loop that ends early, stops the readers. They never ran more than a
// bounded number of files ahead of the loop.
TEST_F(ChecksumReadAhead, StopsOnCancelOrStopWithinItsReach) {
  TListedFiles files(300);
  for (size_t i = 0; i < files.items.size(); ++i)
    dir_.WriteFile(TListedFiles::Name(i), Pattern(4096, static_cast<unsigned>(i)));

  for (const bool by_cancel : {true, false}) {
    SCOPED_TRACE(by_cancel ? "cancel" : "stop");
    TEvent cancel;
    TChecksumReadAhead ahead(files.List(), dir_.File(""), cancel, reporter_, 2, 2);
    const TChecksumReadAhead::TResult* first = TakeWhenReached(ahead, files, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Checksum, Crc(Pattern(4096, 0)));
    if (by_cancel)
      cancel.Set();
    else
      ahead.Stop();
    ahead.Stopped().Wait();
    EXPECT_LE(ahead.FilesReached(), 2u * 32 + 1);
    EXPECT_EQ(ahead.Take(files.items.back()), nullptr);
  }
}

}  // namespace
}  // namespace quor
