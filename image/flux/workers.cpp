// POSIX threads: on Windows too, where MinGW-w64 links its own implementation in statically.
// The jobs wait in a small table, each in an entry of its own; a helper takes the oldest one
// waiting, and the caller takes them as the helpers do, so that it waits only for jobs already
// running, never for a helper that comes late. Whoever has nothing to do sleeps on a condition
// variable: a helper while no job waits, the caller for a job still running on a helper.
// Nothing spins, so the helpers cost no processor time while the process does other work
// (writing files, reading sector images). The caller wakes at once as many sleeping helpers as
// there are jobs for them, one wake each: none waits for another to wake it, and none is woken
// for a job that was not there when it was woken.
#include "flux/workers.h"

#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

namespace workers {
namespace {

constexpr int kHelpers = kMostJobs - 1;

enum class JobState : std::uint8_t { Free, Waiting, Running, Done };

struct Entry {
    Job job;
    void* argument;
    std::uint32_t order;  // when it was started: the oldest waiting is taken first
    JobState state;
};

struct Pool {
    pthread_mutex_t callers = PTHREAD_MUTEX_INITIALIZER;  // one call at a time has the helpers
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;    // guards everything below
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;       // a job waits
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;       // a job the caller waits for is done
    bool tried = false;
    int mostHelpers = 0;  // that can be started
    int started = 0;
    // Set by the holder of `callers` while it has the helpers; read by any thread, which
    // only needs to tell whether it is the holder.
    std::atomic<bool> taken{false};
    std::atomic<pthread_t> holder{};
    Entry entries[kMostJobs] = {};
    std::uint32_t nextOrder = 0;
    // Helpers asleep on `wake`: those not woken yet, and those woken that have not come back.
    int sleeping = 0;
    int woken = 0;
    bool callerWaiting = false;
};
Pool g_pool;

// The oldest waiting job, or -1; under the mutex.
int oldestWaiting() {
    int oldest = -1;
    for (int k = 0; k < kMostJobs; ++k) {
        const Entry& entry = g_pool.entries[k];
        if (entry.state == JobState::Waiting &&
            (oldest < 0 ||
             static_cast<std::int32_t>(entry.order - g_pool.entries[oldest].order) < 0)) {
            oldest = k;
        }
    }
    return oldest;
}

// Runs the job of entry `index`, taken under the mutex, which is released meanwhile.
void runTaken(int index) {
    Entry& entry = g_pool.entries[index];
    entry.state = JobState::Running;
    pthread_mutex_unlock(&g_pool.mutex);
    entry.job(entry.argument);
    pthread_mutex_lock(&g_pool.mutex);
    entry.state = JobState::Done;
    if (g_pool.callerWaiting) {
        pthread_cond_signal(&g_pool.done);
    }
}

void* helperMain(void*) {
    pthread_mutex_lock(&g_pool.mutex);
    for (;;) {
        const int index = oldestWaiting();
        if (index < 0) {
            ++g_pool.sleeping;
            pthread_cond_wait(&g_pool.wake, &g_pool.mutex);
            // Woken for a job, or for nothing (as a condition variable may be).
            --(g_pool.woken > 0 ? g_pool.woken : g_pool.sleeping);
            continue;
        }
        runTaken(index);
    }
}

#if !defined(_WIN32)
// A child of fork has none of its parent's threads: it starts its own when it needs them.
void afterFork() {
    new (&g_pool) Pool();
}
#endif

// The processors the process may run on: a process bound to one (taskset, a container's
// share of the machine) gains nothing from helpers that would take turns on it.
int usableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
}

// Starts helpers until `wanted` run (at most one fewer than the processors); by the holder of
// `callers`, the only one to read or write the counts.
void startHelpers(int wanted) {
    if (!g_pool.tried) {
        g_pool.tried = true;
        g_pool.mostHelpers = std::min(kHelpers, usableProcessors() - 1);
#if !defined(_WIN32)
        if (pthread_atfork(nullptr, nullptr, afterFork) != 0) {
            g_pool.mostHelpers = 0;
        }
#endif
    }
    while (g_pool.started < std::min(wanted, g_pool.mostHelpers)) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, helperMain, nullptr) != 0) {
            g_pool.mostHelpers = g_pool.started;  // no more can be started
            break;
        }
        pthread_detach(thread);  // it waits for work until the process ends
        ++g_pool.started;
    }
}

void runOnCaller(Job job, void* const* arguments, int count) {
    for (int i = 0; i < count; ++i) {
        job(arguments[i]);
    }
}

// One round: at most kMostJobs jobs, in the free table of a caller that has the helpers.
void runRound(Job job, void* const* arguments, int count) {
    pthread_mutex_lock(&g_pool.mutex);
    for (int k = 0; k < count; ++k) {
        g_pool.entries[k] = {job, arguments[k], g_pool.nextOrder++, JobState::Waiting};
    }
    // The caller takes one job itself; a helper for each of the others, if that many sleep.
    const int wakes = std::min(count - 1, g_pool.sleeping);
    g_pool.sleeping -= wakes;
    g_pool.woken += wakes;
    pthread_mutex_unlock(&g_pool.mutex);
    for (int k = 0; k < wakes; ++k) {
        pthread_cond_signal(&g_pool.wake);
    }
    pthread_mutex_lock(&g_pool.mutex);
    for (int index; (index = oldestWaiting()) >= 0;) {
        runTaken(index);
    }
    for (int k = 0; k < count; ++k) {
        while (g_pool.entries[k].state != JobState::Done) {
            g_pool.callerWaiting = true;
            pthread_cond_wait(&g_pool.done, &g_pool.mutex);
        }
        g_pool.callerWaiting = false;
        g_pool.entries[k].state = JobState::Free;
    }
    pthread_mutex_unlock(&g_pool.mutex);
}

}  // namespace

// Whether the calling thread has the helpers (for a walk): only it sets `taken` and `holder`.
bool callerHasHelpers() {
    return g_pool.taken.load(std::memory_order_relaxed) &&
           pthread_equal(g_pool.holder.load(std::memory_order_relaxed), pthread_self()) != 0;
}

void runAll(Job job, void* const* arguments, int count) {
    if (count > 1 && callerHasHelpers()) {
        // The walk's own jobs keep their entries; these take the free ones, or run at once.
        for (int done = 0; done < count; done += kMostJobs) {
            int handles[kMostJobs];
            const int round = std::min(kMostJobs, count - done);
            for (int k = 0; k < round; ++k) {
                handles[k] = start(job, arguments[done + k]);
            }
            for (int k = 0; k < round; ++k) {
                finish(handles[k]);
            }
        }
        return;
    }
    if (count <= 1 || !takeHelpers(count - 1)) {
        runOnCaller(job, arguments, count);
        return;
    }
    for (int done = 0; done < count; done += kMostJobs) {
        runRound(job, arguments + done, std::min(kMostJobs, count - done));
    }
    releaseHelpers();
}

bool takeHelpers(int wanted) {
    if (pthread_mutex_trylock(&g_pool.callers) != 0) {
        return false;
    }
    startHelpers(wanted);
    // A mutex that lets its holder lock it again (as some systems' may) has not been taken.
    if (g_pool.started == 0 || g_pool.taken.load(std::memory_order_relaxed)) {
        pthread_mutex_unlock(&g_pool.callers);
        return false;
    }
    g_pool.holder.store(pthread_self(), std::memory_order_relaxed);
    g_pool.taken.store(true, std::memory_order_relaxed);
    return true;
}

void releaseHelpers() {
    g_pool.taken.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&g_pool.callers);
}

int start(Job job, void* argument) {
    pthread_mutex_lock(&g_pool.mutex);
    int index = 0;
    while (index < kMostJobs && g_pool.entries[index].state != JobState::Free) {
        ++index;
    }
    if (index == kMostJobs) {
        pthread_mutex_unlock(&g_pool.mutex);
        job(argument);
        return -1;
    }
    g_pool.entries[index] = {job, argument, g_pool.nextOrder++, JobState::Waiting};
    const bool wake = g_pool.sleeping > 0;
    if (wake) {
        --g_pool.sleeping;
        ++g_pool.woken;
    }
    pthread_mutex_unlock(&g_pool.mutex);
    if (wake) {
        pthread_cond_signal(&g_pool.wake);
    }
    return index;
}

void finish(int handle) {
    if (handle < 0) {
        return;  // it ran in start
    }
    pthread_mutex_lock(&g_pool.mutex);
    Entry& entry = g_pool.entries[handle];
    if (entry.state == JobState::Waiting) {
        runTaken(handle);
    }
    while (entry.state != JobState::Done) {
        g_pool.callerWaiting = true;
        pthread_cond_wait(&g_pool.done, &g_pool.mutex);
    }
    g_pool.callerWaiting = false;
    entry.state = JobState::Free;
    pthread_mutex_unlock(&g_pool.mutex);
}

}  // namespace workers
