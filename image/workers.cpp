// POSIX threads: on Windows too, where MinGW-w64 links its own implementation in statically.
// A helper given a job spins a little before it sleeps, and so does the caller waiting for
// the helpers: the jobs of one track follow those of the last closely, and a wake-up from
// sleep costs as much as a good part of a job.
#include "workers.h"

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
// How long a helper spins for its next job, and the caller for the helpers: past the time a
// tool takes between two tracks (writing a file or two).
constexpr std::chrono::microseconds kSpinTime{2000};

struct Pool {
    pthread_mutex_t callers = PTHREAD_MUTEX_INITIALIZER;  // one call at a time has the helpers
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;    // for sleeping and waking only
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;
    bool tried = false;
    int started = 0;
    // Written before the tickets move on, read by the helpers after.
    Job job = nullptr;
    void* arguments[kMostJobs] = {};
    int count = 0;
    std::atomic<int> next{0};  // the next job to take
    std::atomic<unsigned> tickets[kHelpers] = {};
    std::atomic<int> running{0};
};
Pool g_pool;

void spinOnce() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until `done` holds or kSpinTime has passed; true when it holds.
template <typename Condition>
bool spinUntil(Condition done) {
    constexpr int kChecksPerClock = 64;
    const auto end = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < kChecksPerClock; ++i) {
            if (done()) {
                return true;
            }
            spinOnce();
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
    }
}

// Runs the jobs not taken yet, one at a time.
void takeJobs() {
    for (int k = g_pool.next.fetch_add(1); k < g_pool.count; k = g_pool.next.fetch_add(1)) {
        g_pool.job(g_pool.arguments[k]);
    }
}

unsigned waitForTicket(int index, unsigned seen) {
    std::atomic<unsigned>& ticket = g_pool.tickets[index];
    if (spinUntil([&] { return ticket.load(std::memory_order_acquire) != seen; })) {
        return ticket.load(std::memory_order_acquire);
    }
    pthread_mutex_lock(&g_pool.mutex);
    unsigned now = 0;
    while ((now = ticket.load(std::memory_order_acquire)) == seen) {
        pthread_cond_wait(&g_pool.wake, &g_pool.mutex);
    }
    pthread_mutex_unlock(&g_pool.mutex);
    return now;
}

void* helperMain(void* slot) {
    const auto index = static_cast<int>(reinterpret_cast<std::intptr_t>(slot));
    unsigned seen = 0;
    for (;;) {
        seen = waitForTicket(index, seen);
        takeJobs();
        if (g_pool.running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            pthread_mutex_lock(&g_pool.mutex);
            pthread_cond_signal(&g_pool.done);
            pthread_mutex_unlock(&g_pool.mutex);
        }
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
        if (pthread_create(&thread, nullptr, helperMain,
                           reinterpret_cast<void*>(static_cast<std::intptr_t>(i))) != 0) {
            break;
        }
        pthread_detach(thread);  // it waits for work until the process ends
        ++g_pool.started;
    }
}

}  // namespace

void runAll(Job job, void* const* arguments, int count) {
    count = std::min(count, kMostJobs);
    if (count <= 1 || pthread_mutex_trylock(&g_pool.callers) != 0) {
        for (int i = 0; i < count; ++i) {
            job(arguments[i]);
        }
        return;
    }
    if (!g_pool.tried) {
        startHelpers();
    }
    const int given = std::min(count - 1, g_pool.started);
    g_pool.job = job;
    g_pool.count = count;
    for (int i = 0; i < count; ++i) {
        g_pool.arguments[i] = arguments[i];
    }
    g_pool.next.store(0, std::memory_order_relaxed);
    g_pool.running.store(given, std::memory_order_relaxed);
    // Under the mutex, so that a helper about to sleep sees its ticket move or is woken.
    pthread_mutex_lock(&g_pool.mutex);
    for (int i = 0; i < given; ++i) {
        g_pool.tickets[i].fetch_add(1, std::memory_order_release);
    }
    pthread_cond_broadcast(&g_pool.wake);
    pthread_mutex_unlock(&g_pool.mutex);
    takeJobs();
    spinUntil([] { return g_pool.running.load(std::memory_order_acquire) == 0; });
    pthread_mutex_lock(&g_pool.mutex);
    while (g_pool.running.load(std::memory_order_acquire) > 0) {
        pthread_cond_wait(&g_pool.done, &g_pool.mutex);
    }
    pthread_mutex_unlock(&g_pool.mutex);
    pthread_mutex_unlock(&g_pool.callers);
}

}  // namespace workers
