// POSIX threads: on Windows too, where MinGW-w64 links its own implementation in statically.
// Each call is a round: the caller and the helpers take its jobs one by one until none is
// left, and the caller waits only for the jobs, never for a helper that comes late. A helper
// spins a while for the next round before it sleeps, and so does the caller for the last job:
// the jobs of one track follow those of the last closely, and a wake-up costs as much as a
// good part of a job.
#include "flux/workers.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>

namespace workers {
namespace {

constexpr int kHelpers = kMostJobs - 1;
// Past the time a tool takes between two tracks (writing a file or two).
constexpr std::chrono::microseconds kSpinTime{2000};

struct Pool {
    pthread_mutex_t callers = PTHREAD_MUTEX_INITIALIZER;  // one call at a time has the helpers
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;    // for sleeping and waking only
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;
    bool tried = false;
    int started = 0;
    std::uint32_t rounds = 0;  // the caller's count
    // Written before a round is announced, and kept until its jobs are done.
    Job job = nullptr;
    void* arguments[kMostJobs] = {};
    std::atomic<int> count{0};
    // The round in the high half, the next job to take in the low one.
    std::atomic<std::uint64_t> taken{0};
    std::atomic<int> finished{0};
    std::atomic<std::uint32_t> round{0};  // the last announced
};
Pool g_pool;

void spinOnce() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until `done` holds or kSpinTime has passed; true when it holds. It yields the
// processor as it spins, so that a busy machine runs other work meanwhile.
template <typename Condition>
bool spinUntil(Condition done) {
    constexpr int kChecksPerYield = 64;
    const auto end = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < kChecksPerYield; ++i) {
            if (done()) {
                return true;
            }
            spinOnce();
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::yield();
    }
}

// Runs the jobs of `round` not taken yet, one at a time; a round already over has none.
void takeJobs(std::uint32_t round) {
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
        g_pool.job(g_pool.arguments[index]);
        if (g_pool.finished.fetch_add(1, std::memory_order_acq_rel) + 1 ==
            g_pool.count.load(std::memory_order_relaxed)) {
            pthread_mutex_lock(&g_pool.mutex);
            pthread_cond_signal(&g_pool.done);
            pthread_mutex_unlock(&g_pool.mutex);
        }
    }
}

// Waits for a round after `seen`; returns the last announced.
std::uint32_t waitForRound(std::uint32_t seen) {
    const auto announced = [seen] { return g_pool.round.load(std::memory_order_acquire) != seen; };
    if (!spinUntil(announced)) {
        pthread_mutex_lock(&g_pool.mutex);
        while (!announced()) {
            pthread_cond_wait(&g_pool.wake, &g_pool.mutex);
        }
        pthread_mutex_unlock(&g_pool.mutex);
    }
    return g_pool.round.load(std::memory_order_acquire);
}

void* helperMain(void*) {
    for (std::uint32_t seen = 0;;) {
        seen = waitForRound(seen);
        takeJobs(seen);
    }
}

#if !defined(_WIN32)
// A child of fork has none of its parent's threads: it starts its own when it needs them.
void afterFork() {
    new (&g_pool) Pool();
}
#endif

void startHelpers() {
    g_pool.tried = true;
#if !defined(_WIN32)
    if (pthread_atfork(nullptr, nullptr, afterFork) != 0) {
        return;
    }
#endif
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 0; i < std::min(kHelpers, processors - 1); ++i) {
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
    for (int i = 0; i < count; ++i) {
        g_pool.arguments[i] = arguments[i];
    }
    g_pool.count.store(count, std::memory_order_relaxed);
    g_pool.finished.store(0, std::memory_order_relaxed);
    g_pool.taken.store(std::uint64_t{round} << 32, std::memory_order_release);
    // Under the mutex, so that a helper about to sleep sees the round or is woken for it.
    pthread_mutex_lock(&g_pool.mutex);
    g_pool.round.store(round, std::memory_order_release);
    pthread_cond_broadcast(&g_pool.wake);
    pthread_mutex_unlock(&g_pool.mutex);
    takeJobs(round);
    const auto allDone = [count] {
        return g_pool.finished.load(std::memory_order_acquire) == count;
    };
    if (!spinUntil(allDone)) {
        pthread_mutex_lock(&g_pool.mutex);
        while (!allDone()) {
            pthread_cond_wait(&g_pool.done, &g_pool.mutex);
        }
        pthread_mutex_unlock(&g_pool.mutex);
    }
    pthread_mutex_unlock(&g_pool.callers);
}

}  // namespace

void runAll(Job job, void* const* arguments, int count) {
    for (int done = 0; done < count; done += kMostJobs) {
        runRound(job, arguments + done, std::min(kMostJobs, count - done));
    }
}

}  // namespace workers
