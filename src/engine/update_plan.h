#pragma once
// What an update will do before it does any of it: how many files it replaces, how many
// bytes it fetches, and how much more disk it needs at its peak. The check loop decides
// every file first; the run then shows the plan, and writes nothing when the disk cannot
// hold it.
//
// The disk at its peak: every file put in place keeps what it adds over its old version
// (and its archive, when the local cache keeps it); meanwhile the archives that have
// arrived and wait for the loop, and the new files being unpacked beside their old
// versions, take room until each file is in place. How many archives wait at once
// depends on how far downloads run ahead, which the run bounds by its disk budget: with
// room to spare they run ahead as far as the pipeline lets them, with little room one at a
// time.

#include <cstdint>
#include <string>
#include <vector>

namespace quor {

// One file the run replaces or installs, as the plan counts it.
struct TPlannedFile {
  int64_t Fetch = 0;          // bytes to download (0: the archive is at hand)
  int64_t Archive = 0;        // the archive (or delta) on the disk once it has arrived
  int64_t OnDisk = 0;         // of it already there: a partial file continued, a kept archive
  int64_t NewSize = 0;        // the file put in place
  int64_t OldSize = 0;        // the file it replaces (0: none)
  bool KeepsArchive = false;  // the local cache keeps the archive afterwards
};

// How far ahead of the loop the pipeline lets archives and unpackings run.
struct TPlanBounds {
  size_t WaitingArchives = 1;  // archives that may have arrived and wait for the loop
  size_t Unpacking = 1;        // files unpacking behind the loop at once
};

struct TUpdatePlan {
  int64_t Files = 0;
  int64_t FetchBytes = 0;
  // What the installation has grown by once everything is in place.
  int64_t FinalGrowth = 0;
  // The most the disk holds beyond today's at any moment, with downloads one at a time
  // (the least any run of this update needs) and as far ahead as the bounds let them.
  int64_t LeastPeak = 0;
  int64_t FullPeak = 0;
};

// What a file may take on the disk until it is in place: the rest of its archive, and its
// new file beside the old one. The run reserves it when it starts the file's download.
int64_t DiskFootprint(const TPlannedFile& file);

// The plan for `files`, in the order the run puts them in place.
TUpdatePlan MakeUpdatePlan(const std::vector<TPlannedFile>& files, const TPlanBounds& bounds);

// The peak of the same files when a download is started ahead of the loop only while all
// that the started files may take (DiskFootprint) keeps the disk's growth within `limit`
// (the run's disk budget): between LeastPeak and FullPeak, and at most `limit` whenever
// LeastPeak is.
int64_t PeakWithin(const std::vector<TPlannedFile>& files, const TPlanBounds& bounds,
                   int64_t limit);

}  // namespace quor
