#include "engine/update_plan.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace quor {
namespace {

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// The run as the pipeline runs it, every download taking no time. A file is admitted
// (its download started) in list order while fewer than `bounds.WaitingArchives` wait for
// the loop and, unless nothing else is under way, the disk has room for all that the
// admitted files may still take (their archives and their new files) within `limit`; the
// loop takes them back in order and unpacks up to `bounds.Unpacking` at once, putting the
// oldest in place when it needs a slot. Returns the most the disk held beyond today's.
int64_t Simulate(const std::vector<TPlannedFile>& files, const TPlanBounds& bounds, int64_t limit) {
  const size_t waiting = std::max<size_t>(bounds.WaitingArchives, 1);
  const size_t unpacking_at_once = std::max<size_t>(bounds.Unpacking, 1);
  int64_t grown = 0;     // what the files put in place added, for good
  int64_t held = 0;      // archives and unpacked files not yet in place
  int64_t reserved = 0;  // what the admitted files not yet in place may take at most
  int64_t peak = 0;
  size_t admitted = 0;  // files whose archives are (or are coming) on the disk
  size_t taken = 0;     // files the loop has taken back
  std::deque<size_t> unpacking;
  const auto arrived = [&](size_t i) { return files[i].Archive - files[i].OnDisk; };
  const auto commit_oldest = [&] {
    const size_t i = unpacking.front();
    const TPlannedFile& file = files[i];
    held -= arrived(i) + file.NewSize;
    reserved -= DiskFootprint(file);
    grown += file.NewSize - file.OldSize + (file.KeepsArchive ? arrived(i) : -file.OnDisk);
    unpacking.pop_front();
  };
  while (taken < files.size() || !unpacking.empty()) {
    while (admitted < files.size() && admitted - taken < waiting &&
           (reserved == 0 || grown + reserved + DiskFootprint(files[admitted]) <= limit)) {
      reserved += DiskFootprint(files[admitted]);
      held += arrived(admitted++);
      peak = std::max(peak, grown + held);
    }
    if (taken < admitted && unpacking.size() < unpacking_at_once) {
      held += files[taken].NewSize;
      peak = std::max(peak, grown + held);
      unpacking.push_back(taken++);
    } else {
      commit_oldest();
    }
  }
  return std::max(peak, grown);
}

}  // namespace

int64_t DiskFootprint(const TPlannedFile& file) {
  return std::max<int64_t>(file.Archive - file.OnDisk, 0) + std::max<int64_t>(file.NewSize, 0);
}

TUpdatePlan MakeUpdatePlan(const std::vector<TPlannedFile>& files, const TPlanBounds& bounds) {
  TUpdatePlan plan;
  plan.Files = static_cast<int64_t>(files.size());
  for (const TPlannedFile& file : files) {
    plan.FetchBytes += file.Fetch;
    plan.FinalGrowth += file.NewSize - file.OldSize +
                        (file.KeepsArchive ? file.Archive - file.OnDisk : -file.OnDisk);
  }
  // A limit of nothing lets one file in at a time: the least any run needs.
  plan.LeastPeak = Simulate(files, bounds, 0);
  plan.FullPeak = Simulate(files, bounds, kNoLimit);
  return plan;
}

int64_t PeakWithin(const std::vector<TPlannedFile>& files, const TPlanBounds& bounds,
                   int64_t limit) {
  return Simulate(files, bounds, limit);
}

}  // namespace quor
