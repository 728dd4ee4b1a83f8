/*
 * Checks the disk and download arithmetic of MakeUpdatePlan and PeakWithin on file lists made up
 * in memory. The helpers build plain new files and replacements, and a test adjusts single fields
 * for resumed or cached archives. Expected values are written as sums, so each term can be traced
 * to one file. PeakWithin gets the same files and bounds as the plan, so its result can be held
 * against the plan's two peaks.
 */
#include "engine/update_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor {
namespace {

TPlannedFile New(int64_t archive, int64_t size) {
  return {.Fetch = archive, .Archive = archive, .OnDisk = 0, .NewSize = size, .OldSize = 0,
          .KeepsArchive = false};
}

TPlannedFile Replacement(int64_t archive, int64_t size, int64_t old_size) {
  TPlannedFile file = New(archive, size);
  file.OldSize = old_size;
  return file;
}

TEST(UpdatePlan, CountsFilesBytesAndTheGrowthThatStays) {
  std::vector<TPlannedFile> files = {New(40, 100), Replacement(30, 90, 100)};
  TPlannedFile resumed = New(50, 120);
  resumed.OnDisk = 20;  // a partial file continued: 30 more come, and all 50 go afterwards
  resumed.Fetch = 30;
  files.push_back(resumed);
  TPlannedFile cached = Replacement(10, 60, 50);
  cached.KeepsArchive = true;
  files.push_back(cached);

  const TUpdatePlan plan = MakeUpdatePlan(files, {.WaitingArchives = 8, .Unpacking = 2});
  EXPECT_EQ(plan.Files, 4);
  EXPECT_EQ(plan.FetchBytes, 40 + 30 + 30 + 10);
  // The partial's 20 bytes are already on the disk, so they come off its growth, while the kept
  // archive adds its 10: 100 - 10 + 100 + 20 = 210.
  EXPECT_EQ(plan.FinalGrowth, 100 + (90 - 100) + (120 - 20) + (60 - 50 + 10));
}

TEST(UpdatePlan, ThePeakIsWhatTheDiskHoldsAtItsFullestInTheRunsOwnOrder) {
  struct TCase {
    const char* name;
    std::vector<TPlannedFile> files;
    TPlanBounds bounds;
    int64_t least;
    int64_t full;
  };
  const std::vector<TPlannedFile> three_new = {New(10, 100), New(20, 200), New(30, 300)};
  const TCase kCases[] = {
      // One at a time: the last file's archive and itself beside what is in place.
      {"new files, one at a time", three_new, {1, 1}, 100 + 200 + 30 + 300,
       100 + 200 + 30 + 300},
      // Every archive may arrive ahead; two unpack at once.
      {"new files, run ahead", three_new, {8, 2}, 630, 100 + (20 + 200) + (30 + 300)},
      // The old file waits as the backup until the new one is in place.
      {"a replacement", {Replacement(40, 500, 450)}, {8, 4}, 540, 540},
      {"nothing", {}, {8, 4}, 0, 0},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const TUpdatePlan plan = MakeUpdatePlan(c.files, c.bounds);
    EXPECT_EQ(plan.LeastPeak, c.least);
    EXPECT_EQ(plan.FullPeak, c.full);
    EXPECT_LE(plan.LeastPeak, plan.FullPeak);
    EXPECT_GE(plan.FullPeak, plan.FinalGrowth);
  }
}

TEST(UpdatePlan, ALimitKeepsThePeakWithinItWheneverOneAtATimeFits) {
  std::vector<TPlannedFile> files;
  // Each replacement grows by 10 bytes, and archives and sizes rise with i, so later files weigh
  // more on the peak.
  for (int i = 0; i < 40; ++i) files.push_back(Replacement(30 + i, 200 + 5 * i, 190 + 5 * i));
  const TPlanBounds bounds{.WaitingArchives = 16, .Unpacking = 4};
  const TUpdatePlan plan = MakeUpdatePlan(files, bounds);
  ASSERT_LT(plan.LeastPeak, plan.FullPeak);
  // Starts at the tightest limit that can be met and goes past FullPeak, where the limit no longer
  // binds.
  for (int64_t limit = plan.LeastPeak; limit <= plan.FullPeak + 50; limit += 37) {
    SCOPED_TRACE(limit);
    const int64_t peak = PeakWithin(files, bounds, limit);
    EXPECT_LE(peak, limit);
    EXPECT_GE(peak, plan.LeastPeak);
  }
  EXPECT_EQ(PeakWithin(files, bounds, INT64_MAX), plan.FullPeak);
}

}  // namespace
}  // namespace quor
