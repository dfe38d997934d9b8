// The helpers that decode flux side by side: every job runs once, whatever the number of jobs,
// the callers at once, or a job long enough for everyone else to fall asleep.
#include "flux/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Counted {
    std::atomic<int> runs{0};
    int sleepMs = 0;
};

void countRun(void* argument) {
    auto& counted = *static_cast<Counted*>(argument);
    if (counted.sleepMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(counted.sleepMs));
    }
    counted.runs.fetch_add(1);
}

// Runs `count` jobs (each sleeping `sleepMs`) and returns how often each ran.
std::vector<int> runCounted(int count, int sleepMs = 0) {
    std::vector<Counted> jobs(static_cast<std::size_t>(count));
    std::vector<void*> arguments;
    for (Counted& job : jobs) {
        job.sleepMs = sleepMs;
        arguments.push_back(&job);
    }
    workers::runAll(countRun, arguments.data(), count);
    std::vector<int> runs;
    for (const Counted& job : jobs) {
        runs.push_back(job.runs.load());
    }
    return runs;
}

TEST(Workers, EveryJobRunsOnce) {
    for (const int count : {0, 1, 2, workers::kMostJobs - 1, workers::kMostJobs,
                            workers::kMostJobs + 1, 3 * workers::kMostJobs + 2}) {
        SCOPED_TRACE(count);
        for (int round = 0; round < 50; ++round) {
            EXPECT_EQ(runCounted(count), std::vector<int>(static_cast<std::size_t>(count), 1));
        }
    }
}

TEST(Workers, LongJobsAndRoundsAfterAPause) {
    // The caller sleeps on the helpers, and the helpers on the next round.
    EXPECT_EQ(runCounted(workers::kMostJobs, 20), std::vector<int>(workers::kMostJobs, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runCounted(workers::kMostJobs), std::vector<int>(workers::kMostJobs, 1));
}

TEST(Workers, SeveralCallersAtOnce) {
    // One caller has the helpers; the others run their jobs themselves.
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&wrong] {
            for (int round = 0; round < 100; ++round) {
                const std::vector<int> runs = runCounted(workers::kMostJobs + 3);
                for (const int run : runs) {
                    wrong += run != 1;
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// Helpers asleep (after a pause far past any spin) wake for the next round: its jobs, each
// long enough for a helper to wake and take one, run on more than the caller's thread. A
// wake-up lost leaves every job to the caller.
TEST(Workers, HelpersAsleepWakeForTheNextRound) {
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one processor: no helper is started";
    }
    struct OnThread {
        std::thread::id thread;
    };
    const auto recordThread = [](void* argument) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        static_cast<OnThread*>(argument)->thread = std::this_thread::get_id();
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<OnThread> jobs(workers::kMostJobs);
        std::vector<void*> arguments;
        for (OnThread& job : jobs) {
            arguments.push_back(&job);
        }
        workers::runAll(recordThread, arguments.data(), workers::kMostJobs);
        std::set<std::thread::id> threads;
        for (const OnThread& job : jobs) {
            threads.insert(job.thread);
        }
        EXPECT_GT(threads.size(), 1u) << "no helper took a job";
    }
}

// Rounds whose last job ends about when the caller stops spinning and sleeps: every one ends.
TEST(Workers, RoundsEndingAsTheCallerSleeps) {
    std::uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        seed = seed * 1103515245u + 12345u;
        const int count = 2 + static_cast<int>(seed >> 16) % (workers::kMostJobs - 1);
        const int sleepMs = static_cast<int>(seed >> 8) % 4;
        EXPECT_EQ(runCounted(count, sleepMs), std::vector<int>(static_cast<std::size_t>(count), 1));
    }
}

// A walk keeps up to kMostJobs jobs going, started one at a time and finished in turn, some
// before the next start, and calls runAll meanwhile (its jobs share the table with the walk's,
// or run at once when it is full); every job runs once, on a helper or on the caller.
TEST(Workers, JobsStartedOneAtATimeAndFinishedLater) {
    if (!workers::takeHelpers()) {
        GTEST_SKIP() << "no helper is started";
    }
    for (const int inFlight : {1, 2, workers::kMostJobs}) {
        SCOPED_TRACE(inFlight);
        std::vector<Counted> jobs(64);
        std::vector<int> handles;
        std::size_t next = 0;
        for (Counted& job : jobs) {
            job.sleepMs = static_cast<int>(&job - jobs.data()) % 3 == 0 ? 1 : 0;
            if (&job == &jobs[jobs.size() / 2]) {
                EXPECT_EQ(runCounted(workers::kMostJobs + 3),
                          std::vector<int>(workers::kMostJobs + 3, 1));
            }
            if (static_cast<int>(handles.size()) == inFlight) {
                const std::size_t oldest = next++ % handles.size();
                workers::finish(handles[oldest]);
                handles[oldest] = workers::start(countRun, &job);
            } else {
                handles.push_back(workers::start(countRun, &job));
            }
        }
        for (const int handle : handles) {
            workers::finish(handle);
        }
        for (const Counted& job : jobs) {
            EXPECT_EQ(job.runs.load(), 1);
        }
    }
    workers::releaseHelpers();
}

}  // namespace
