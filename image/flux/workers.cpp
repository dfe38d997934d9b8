// POSIX threads: on Windows too, where MinGW-w64 links its own implementation in statically.
// Each call is a round: the caller and the helpers take its jobs one by one until none is
// left, and the caller waits only for the jobs, never for a helper that comes late. Whoever
// has nothing to do sleeps on a condition variable: a helper between rounds, the caller for a
// job still running on a helper. Nothing spins, so the helpers cost no processor time while
// the process does other work (writing files, reading sector images). The caller wakes one
// helper, and a helper that finds a job wakes the next while jobs are left: a helper is woken
// for nothing at most once a round, however late helpers wake on a busy machine.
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

struct Pool {
    pthread_mutex_t callers = PTHREAD_MUTEX_INITIALIZER;  // one call at a time has the helpers
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;    // for sleeping and waking only
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;       // a round is announced
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;       // its last job is done
    bool tried = false;
    int started = 0;
    std::uint32_t rounds = 0;  // the caller's count
    // Written before a round is announced, and kept until its jobs are done.
    Job job = nullptr;
    void* arguments[kMostJobs] = {};
    std::atomic<int> count{0};
    // The round in the high half, the next job to take in the low one: a helper that comes
    // late to a round takes none of the next one's jobs for it.
    std::atomic<std::uint64_t> taken{0};
    std::atomic<int> finished{0};
    std::atomic<std::uint32_t> round{0};  // the last announced, stored under the mutex
};
Pool g_pool;

// Runs the jobs of `round` not taken yet, one at a time; a round already over has none. A
// helper (`wakeNext`) wakes another while a job is left for it.
void takeJobs(std::uint32_t round, bool wakeNext) {
    for (;;) {
        std::uint64_t now = g_pool.taken.load(std::memory_order_acquire);
        const auto index = static_cast<int>(now & 0xFFFFFFFF);
        if (static_cast<std::uint32_t>(now >> 32) != round ||
            index >= g_pool.count.load(std::memory_order_relaxed)) {
            return;
        }
        if (!g_pool.taken.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) {
            continue;
        }
        if (wakeNext && index + 1 < g_pool.count.load(std::memory_order_relaxed)) {
            pthread_cond_signal(&g_pool.wake);
        }
        g_pool.job(g_pool.arguments[index]);
        if (g_pool.finished.fetch_add(1, std::memory_order_acq_rel) + 1 ==
            g_pool.count.load(std::memory_order_relaxed)) {
            pthread_mutex_lock(&g_pool.mutex);
            pthread_cond_signal(&g_pool.done);
            pthread_mutex_unlock(&g_pool.mutex);
        }
    }
}

void* helperMain(void*) {
    for (std::uint32_t seen = 0;;) {
        pthread_mutex_lock(&g_pool.mutex);
        while (g_pool.round.load(std::memory_order_acquire) == seen) {
            pthread_cond_wait(&g_pool.wake, &g_pool.mutex);
        }
        seen = g_pool.round.load(std::memory_order_acquire);
        pthread_mutex_unlock(&g_pool.mutex);
        takeJobs(seen, true);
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

void startHelpers() {
    g_pool.tried = true;
#if !defined(_WIN32)
    if (pthread_atfork(nullptr, nullptr, afterFork) != 0) {
        return;
    }
#endif
    for (int i = 0; i < std::min(kHelpers, usableProcessors() - 1); ++i) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, helperMain, nullptr) != 0) {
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

// One round: at most kMostJobs jobs.
void runRound(Job job, void* const* arguments, int count) {
    if (count <= 1 || pthread_mutex_trylock(&g_pool.callers) != 0) {
        runOnCaller(job, arguments, count);
        return;
    }
    if (!g_pool.tried) {
        startHelpers();
    }
    if (g_pool.started == 0) {
        pthread_mutex_unlock(&g_pool.callers);
        runOnCaller(job, arguments, count);
        return;
    }
    const std::uint32_t round = ++g_pool.rounds;
    g_pool.job = job;
    std::copy(arguments, arguments + count, g_pool.arguments);
    g_pool.count.store(count, std::memory_order_relaxed);
    g_pool.finished.store(0, std::memory_order_relaxed);
    g_pool.taken.store(std::uint64_t{round} << 32, std::memory_order_release);
    // Under the mutex, so that a helper about to sleep sees the round or is woken for it.
    pthread_mutex_lock(&g_pool.mutex);
    g_pool.round.store(round, std::memory_order_release);
    pthread_mutex_unlock(&g_pool.mutex);
    pthread_cond_signal(&g_pool.wake);
    takeJobs(round, false);
    pthread_mutex_lock(&g_pool.mutex);
    while (g_pool.finished.load(std::memory_order_acquire) < count) {
        pthread_cond_wait(&g_pool.done, &g_pool.mutex);
    }
    pthread_mutex_unlock(&g_pool.mutex);
    pthread_mutex_unlock(&g_pool.callers);
}

}  // namespace

void runAll(Job job, void* const* arguments, int count) {
    for (int done = 0; done < count; done += kMostJobs) {
        runRound(job, arguments + done, std::min(kMostJobs, count - done));
    }
}

}  // namespace workers
