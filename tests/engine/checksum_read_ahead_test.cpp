#include "engine/checksum_read_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "patch/patch_item.h"
#include "shell/file_stream.h"
#include "support/temp_dir.h"
#include "workers/crc32.h"

namespace quor {
namespace {

using test::TTempDir;

uint32_t CrcOf(const std::string& bytes) {
  return Crc32Final(Crc32Update(kCrc32Start, bytes.data(), static_cast<int64_t>(bytes.size())));
}

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7919) >> 3);
  return bytes;
}

struct TFixture {
  explicit TFixture(size_t count) : items(count) {}
  std::vector<TChecksumReadAhead::TFile> Files(const TTempDir& dir) const {
    std::vector<TChecksumReadAhead::TFile> files;
    for (size_t i = 0; i < items.size(); ++i)
      files.push_back({&items[i], dir.File("f" + std::to_string(i))});
    return files;
  }
  std::vector<TPatchItem> items;
};

TEST(ChecksumReadAhead, HandsOutEachFilesResultInListOrder) {
  TTempDir dir;
  const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  TProgressReporter reporter(*dispatcher, 100, [](int) {});
  TFixture fixture(7);
  // Small and large files (two large ones, read one at a time), a missing file, an empty
  // one, a folder where a file should be and a file another program holds exclusively.
  const std::vector<std::string> contents = {
      Pattern(1000, 1), Pattern(3 << 20, 2), Pattern(5 << 20, 3), "", "", "", Pattern(10, 4)};
  for (size_t i : {0, 1, 2, 4, 6}) dir.WriteFile("f" + std::to_string(i), contents[i]);
  std::filesystem::create_directory(dir.Path() / "f5");
  const TFileStream holder(dir.File("f6"), TFileMode::ReadWriteExclusive);

  TEvent cancel;
  TChecksumReadAhead ahead(fixture.Files(dir), cancel, reporter, 3, 1);
  const auto take = [&](size_t i) {
    TChecksumReadAhead::TResult* result = ahead.Take(fixture.items[i]);
    if (result) result->Done.Wait();
    return result;
  };

  // Files 0, 1, 2 and then 4, passing over the missing file 3: each is read to the byte.
  for (size_t i : {0, 1, 2, 4}) {
    const TChecksumReadAhead::TResult* result = take(i);
    ASSERT_NE(result, nullptr) << i;
    EXPECT_EQ(result->Path, dir.File("f" + std::to_string(i)));
    EXPECT_FALSE(result->Missing || result->Stopped || result->Error) << i;
    EXPECT_EQ(result->Checksum, CrcOf(contents[i])) << i;
  }
  // Passed over or taken already: the loop reads such a file itself.
  EXPECT_EQ(ahead.Take(fixture.items[3]), nullptr);
  EXPECT_EQ(ahead.Take(fixture.items[0]), nullptr);

  const TChecksumReadAhead::TResult* folder = take(5);
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->Missing);
  const TChecksumReadAhead::TResult* held = take(6);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->Error) << "a file held exclusively cannot be read";
}

// A cancel, or a loop that ends early, stops the readers; every file left is done as
// stopped, so a wait for one of them never hangs.
TEST(ChecksumReadAhead, StopsOnCancelOrStopAndLeavesNoFileUndone) {
  TTempDir dir;
  const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  TProgressReporter reporter(*dispatcher, 100, [](int) {});
  TFixture fixture(300);
  for (size_t i = 0; i < fixture.items.size(); ++i)
    dir.WriteFile("f" + std::to_string(i), Pattern(4096, static_cast<unsigned>(i)));

  for (const bool by_cancel : {true, false}) {
    SCOPED_TRACE(by_cancel ? "cancel" : "stop");
    TEvent cancel;
    TChecksumReadAhead ahead(fixture.Files(dir), cancel, reporter, 2, 2);
    TChecksumReadAhead::TResult* first = ahead.Take(fixture.items[0]);
    ASSERT_NE(first, nullptr);
    first->Done.Wait();
    EXPECT_EQ(first->Checksum, CrcOf(Pattern(4096, 0)));
    if (by_cancel)
      cancel.Set();
    else
      ahead.Stop();
    ahead.Stopped().Wait();
    // The readers stay a bounded number of files ahead of the loop, so the last file
    // was never reached.
    TChecksumReadAhead::TResult* last = ahead.Take(fixture.items.back());
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->Done.IsSet());
    EXPECT_TRUE(last->Stopped);
  }
}

}  // namespace
}  // namespace quor
