// A few jobs at once for the decoding of flux, on helper threads (one fewer than the
// processors the process may run on, at most kMostJobs - 1): the caller takes jobs as the
// helpers do and returns when every job is done. A helper with no job sleeps. The helpers
// start at the first call and stay for the life of the process. Where none can be started, or
// another call has them, the jobs run on the caller in turn: the results are the same, only
// slower.
#pragma once

namespace workers {

constexpr int kMostJobs = 8;
using Job = void (*)(void* argument);

// Runs job(arguments[i]) for each of `count` arguments, kMostJobs at a time.
void runAll(Job job, void* const* arguments, int count);

}  // namespace workers
