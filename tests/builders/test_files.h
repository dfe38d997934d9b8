// Temporary files and folders for tests, removed when the test ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "builders/d88_builder.h"

namespace testd88 {

// A fresh, empty folder under the system's temporary folder.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The reason the tools give when a folder stands where an output file goes: strerror's text on
// POSIX, FormatMessage's for ERROR_ACCESS_DENIED on Windows.
std::string folderInTheWayReason();

// The system's reason when a path leads through a file ("a.d88/out"): POSIX says the file is
// not a directory, Windows that the path is not found.
std::string pathThroughFileReason();

// The path of strace on PATH, for the tests that make a system call fail at a chosen moment,
// once it has traced a program in `cwd`; else empty, and `whyNot` says why (always on
// Windows).
std::string findStrace(const std::string& cwd, std::string& whyNot);

// Makes standard output and standard error take bytes as they are (Windows would add \r to
// every line).
void binaryStandardStreams();

// Reads a whole file into `bytes`; false when it cannot be opened.
bool readFile(const std::string& path, Bytes& bytes);

}  // namespace testd88

namespace testd88 {

// What a program run printed and how it ended.
struct RunResult {
    int status = -1;  // the exit status; -1 when it did not exit normally
    int signal = 0;   // the signal that ended it; 0 when it exited
    std::string out;
    std::string err;
    int pid = -1;  // the process the program ran as
};

// How the program's process is set up besides the defaults of runProgram.
struct RunOptions {
    // Standard output and standard error share one pipe, as with 2>&1; `err` stays empty.
    bool mergeStreams = false;
    // Standard output and standard error are one pseudo-terminal, as in a terminal window;
    // `out` gets what it showed (no line-end translation), `err` stays empty. POSIX only.
    bool terminal = false;
    // Descriptor 0 is left closed instead of reading /dev/null.
    bool closeStdin = false;
    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored so that a write past it fails; -1: none.
    long long fileSizeLimit = -1;
    // Runs in the child, in `cwd`, just before the program starts (getpid() is its pid).
    std::function<void()> inChild;
    // Fed to standard input through a pipe, instead of /dev/null.
    std::optional<Bytes> input;
    // Standard output goes to this path instead of being captured (out stays empty).
    std::string outputPath;
    // NAME=VALUE settings added to the inherited environment (LC_ALL=C, NO_COLOR=1, ...).
    std::vector<std::string> environment;
};
// The same options, named for the runs that only redirect the streams.
using RunStreams = RunOptions;

// Runs `program` with `args` (argv[0] included) in the folder `cwd`, umask 022, no input.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunOptions& options = {});

}  // namespace testd88
