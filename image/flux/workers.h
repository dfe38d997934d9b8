// A few jobs at once for the decoding of flux, on helper threads (one fewer than the
// processors the process may run on, at most kMostJobs - 1): the caller takes jobs as the
// helpers do and returns when every job is done. A helper with no job sleeps. The helpers
// start when a call first wants them, as many as it wants, and stay for the life of the process.
// Where none can be started, or another call has them, the jobs run on the caller in turn: the
// results are the same, only slower.
#pragma once

namespace workers {

constexpr int kMostJobs = 16;
using Job = void (*)(void* argument);

// Runs job(arguments[i]) for each of `count` arguments, kMostJobs at a time.
void runAll(Job job, void* const* arguments, int count);

// A walk that starts jobs one at a time and comes back for each later, doing other work
// meanwhile (reading the file for the next ones). takeHelpers gives it the helpers: false when
// none can be started or another call has them, and then the walk runs its jobs itself. While
// it has them, runAll on its thread shares them with its jobs, and on any other runs on its
// caller.
// `wanted` bounds the helpers started for it (more are started for a later walk that wants them).
bool takeHelpers(int wanted = kMostJobs - 1);
// Every job started must have been finished.
void releaseHelpers();
// Starts job(argument) on a helper and returns its handle; when kMostJobs are started and not
// finished, runs it at once instead.
int start(Job job, void* argument);
// Returns once the job is done, after running it on the caller if no helper has taken it yet.
void finish(int handle);

}  // namespace workers
