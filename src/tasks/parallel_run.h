#pragma once
// The packer's per-file work: numbered tasks spread over threads of the workers' pool.

#include <cstddef>
#include <functional>

namespace quor {

// The thread count for a requested `jobs`: 0 means one per processor; never below 1.
unsigned EffectiveJobs(unsigned jobs);

// Calls task(i) once for every i in [0, count) on up to EffectiveJobs(jobs) threads, the
// calling thread included. After a task throws no further task starts; the running ones
// finish and the first exception is rethrown here.
void RunParallel(size_t count, unsigned jobs, const std::function<void(size_t)>& task);

}  // namespace quor
