// A few jobs at once for the decoding of flux, on helper threads: the caller runs the first
// job itself and returns when every job is done. The helpers start at the first call and stay
// for the life of the process. Where one cannot be started, or another call has them, the
// jobs run on the caller in turn: the results are the same, only slower.
#pragma once

namespace workers {

constexpr int kMostJobs = 4;
using Job = void (*)(void* argument);

// Runs job(arguments[i]) for each of `count` (at most kMostJobs) arguments.
void runAll(Job job, void* const* arguments, int count);

}  // namespace workers
