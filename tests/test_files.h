// Temporary files and folders for tests, removed when the test ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "d88_builder.h"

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
};

// Where a run's standard streams come from and go to, when not as runProgram sets them.
struct RunStreams {
    // Fed to standard input through a pipe, instead of /dev/null.
    std::optional<Bytes> input;
    // Standard output goes to this path instead of being captured (out stays empty).
    std::string outputPath;
    // NAME=VALUE settings added to the inherited environment (LC_ALL=C, NO_COLOR=1, ...).
    std::vector<std::string> environment;
};

// Runs `program` with `args` (argv[0] included) in the folder `cwd`, umask 022, no input.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd);
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunStreams& streams);

}  // namespace testd88
