// The helpers that decode flux side by side: every job runs once, whatever the number of jobs,
// the callers at once, or a job that outlasts the helpers' patience.
#include "flux/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(Workers, JobsLongerThanTheHelpersSpin) {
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

}  // namespace
