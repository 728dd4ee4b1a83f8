/*
 * Checks a worker that reads a file in blocks of 65536 bytes, gives its CRC-32 and reports
 * progress after each block. The Checksum helper sets up the worker, waits for it and returns
 * checksum, error flag and reports as a TRun for the tests to compare. Cancelling is not an error:
 * it gives checksum 0 with the flag clear, while a file that cannot be read sets the flag.
 */
#include "workers/checksum_thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "codec/crc32.h"
#include "shell/file_stream.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace quor {
namespace {

using test::TTempDir;

struct TRun {
  uint32_t checksum;
  bool error;
  std::vector<std::pair<int64_t, int64_t>> reports;
};

TRun Checksum(const std::string& path, const TEvent* cancel = nullptr,
              std::function<void(int64_t)> on_report = {}) {
  TRun run{};
  std::mutex mutex;
  // Declared after run and mutex, so it is destroyed before them; its callback refers to both.
  TChecksumThread worker(path);
  worker.CancelEvent = cancel;
  worker.OnProgress = [&](const std::string& name, int64_t done, int64_t total) {
    EXPECT_EQ(name, path);
    std::lock_guard lock(mutex);
    run.reports.emplace_back(done, total);
    if (on_report) on_report(done);
    return true;
  };
  worker.WaitProcessingMessages();
  run.checksum = worker.Checksum;
  run.error = static_cast<bool>(worker.Error);
  return run;
}

TEST(ChecksumThread, ChecksumsWholeFilesBlockByBlock) {
  TTempDir dir;
  struct Case {
    size_t size;
    std::vector<std::pair<int64_t, int64_t>> reports;
  };
  // The first report is at 0 and one follows each block, the last block being as long as what is
  // left: 65537 bytes give 0, 65536 and 65537. An empty file has no block and so a single report.
  const Case cases[] = {
      {0, {{0, 0}}},
      {9, {{0, 9}, {9, 9}}},
      {65536, {{0, 65536}, {65536, 65536}}},
      {65537, {{0, 65537}, {65536, 65537}, {65537, 65537}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    if (c.size == 9) bytes = "123456789";
    const std::string path = dir.WriteFile("f" + std::to_string(c.size), bytes);
    const TRun run = Checksum(path);
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.checksum, test::Crc(bytes));
    EXPECT_EQ(run.reports, c.reports);
    if (c.size == 9) {
      EXPECT_EQ(run.checksum, 0xCBF43926u);
    }
  }
}

TEST(ChecksumThread, CancelBeforeTheStartNeverOpensTheFile) {
  TTempDir dir;
  TEvent cancel;
  cancel.Set();
  const TRun run = Checksum(dir.File("missing"), &cancel);
  EXPECT_FALSE(run.error);  // a missing file would have set it, had it been opened
  EXPECT_EQ(run.checksum, 0u);
  EXPECT_TRUE(run.reports.empty());
}

// The event is set from inside the report at 131072 bytes, and the worker must notice it before
// the next block: that report is the last, and the partial checksum is dropped for 0.
TEST(ChecksumThread, CancelBetweenBlocksGivesZero) {
  TTempDir dir;
  const std::string path = dir.WriteFile("big", std::string(10 * 65536, 'x'));
  TEvent cancel;
  const TRun run = Checksum(path, &cancel, [&](int64_t done) {
    if (done >= 2 * 65536) cancel.Set();
  });
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.checksum, 0u);
  EXPECT_EQ(run.reports.back().first, 2 * 65536);
}

TEST(ChecksumThread, UnreadableFilesSetError) {
  TTempDir dir;
  const TRun missing = Checksum(dir.File("missing"));
  EXPECT_TRUE(missing.error);
  EXPECT_EQ(missing.checksum, 0u);

  const std::string path = dir.WriteFile("busy", "abc");
  TFileStream writer(path, TFileMode::ReadWriteDenyWrite);
  EXPECT_TRUE(Checksum(path).error);
}

TEST(ChecksumThread, FilesBeyondFourGibibytes) {
  TTempDir dir;
  const std::string path = dir.File("sparse");
  // This is 4294967296 + 65541; cut to 32 bits it would be just 65541, and the last report would
  // not match.
  const int64_t size = (int64_t{4} << 30) + 65536 + 5;
  {
    // The inner block closes the file before the worker opens it; a writer still open makes the
    // worker fail, as UnreadableFilesSetError shows.
    TFileStream file(path, TFileMode::CreateDenyWrite);
    file.SetSize(size);
  }
  // Zeros checksum fast enough with the folding path; only the first and last reports
  // and the total matter here.
  std::vector<uint8_t> zeros(1 << 20, 0);
  uint32_t expected = kCrc32Start;
  for (int64_t left = size; left > 0;) {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(zeros.size()));
    expected = Crc32Update(expected, zeros.data(), n);
    left -= n;
  }
  const TRun run = Checksum(path);
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.checksum, Crc32Final(expected));
  EXPECT_EQ(run.reports.back(), std::make_pair(size, size));
}

}  // namespace
}  // namespace quor
