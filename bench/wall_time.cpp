// Times programs run in a folder that is emptied before every run, taking turns so that a drift
// of the machine touches them alike. Prints the median and the fastest wall time of each
// program in microseconds, the runs timed and the median processor time (user and system, of
// every thread) in microseconds, one line per program in the order given.
// A slow program gets fewer runs than RUNS: the rounds stop after about a minute, though not
// before kFewestRuns.
//
//     wall_time RUNS FOLDER -- PROGRAM ARGS... [-- PROGRAM ARGS...]
//
// A command written `@0 PROGRAM ARGS...` runs bound to processor 0, as under taskset -c 0, but
// without taskset's own start in its times.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Null-terminated, for posix_spawn.
struct Command {
    std::vector<char*> words;
    bool onProcessor0 = false;
};

constexpr double kTimeBudgetMicroseconds = 60e6;
constexpr int kFewestRuns = 11;

bool emptyFolder(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        return false;
    }
    bool emptied = true;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            emptied &= unlinkat(dirfd(dir), entry->d_name, 0) == 0;
        }
    }
    closedir(dir);
    return emptied;
}

double nowMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

struct Timing {
    double wall;       // µs; negative when the program failed
    double processor;  // µs
};

double microseconds(const timeval& time) {
    return time.tv_sec * 1e6 + static_cast<double>(time.tv_usec);
}

// One run with the folder as working directory and both output streams on /dev/null.
Timing timeOneRun(const char* folder, Command& command) {
    if (!emptyFolder(folder)) {
        return {-1, 0};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = nowMicroseconds();
    pid_t child;
    // The child inherits the processors it may run on.
    cpu_set_t before;
    const bool bound = command.onProcessor0 && sched_getaffinity(0, sizeof before, &before) == 0;
    if (bound) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(0, &only);
        sched_setaffinity(0, sizeof only, &only);
    }
    const int spawned =
        posix_spawn(&child, command.words[0], &actions, nullptr, command.words.data(), environ);
    if (bound) {
        sched_setaffinity(0, sizeof before, &before);
    }
    int status = 0;
    rusage usage = {};
    const bool exited = spawned == 0 && wait4(child, &status, 0, &usage) == child;
    const double elapsed = nowMicroseconds() - start;
    posix_spawn_file_actions_destroy(&actions);
    const bool good = exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return {good ? elapsed : -1, microseconds(usage.ru_utime) + microseconds(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 0;
    if (argc < 5 || runs < 1 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: %s RUNS FOLDER -- PROGRAM ARGS... [-- PROGRAM ARGS...]\n",
                     argv[0]);
        return 1;
    }
    const char* folder = argv[2];
    std::vector<Command> commands;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            commands.emplace_back();
        } else if (commands.back().words.empty() && std::strcmp(argv[i], "@0") == 0) {
            commands.back().onProcessor0 = true;
        } else {
            commands.back().words.push_back(argv[i]);
        }
    }
    for (Command& command : commands) {
        if (command.words.empty()) {
            std::fprintf(stderr, "%s: empty command\n", argv[0]);
            return 1;
        }
        command.words.push_back(nullptr);
    }
    // The first rounds only warm the caches.
    const int warmUpRounds = std::max(3, runs / 10);
    std::vector<std::vector<double>> times(commands.size());
    std::vector<std::vector<double>> processor(commands.size());
    const double start = nowMicroseconds();
    for (int round = 0; round < warmUpRounds + runs; ++round) {
        if (round >= warmUpRounds + kFewestRuns &&
            nowMicroseconds() - start > kTimeBudgetMicroseconds) {
            break;
        }
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const Timing timing = timeOneRun(folder, commands[i]);
            if (timing.wall < 0) {
                std::fprintf(stderr, "%s: %s failed in %s\n", argv[0], commands[i].words[0],
                             folder);
                return 1;
            }
            if (round >= warmUpRounds) {
                times[i].push_back(timing.wall);
                processor[i].push_back(timing.processor);
            }
        }
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::vector<double>& samples = times[i];
        std::sort(samples.begin(), samples.end());
        std::sort(processor[i].begin(), processor[i].end());
        std::printf("%.0f %.0f %zu %.0f\n", samples[samples.size() / 2], samples.front(),
                    samples.size(), processor[i][processor[i].size() / 2]);
    }
    return 0;
}
