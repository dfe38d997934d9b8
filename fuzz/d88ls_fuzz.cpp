// d88ls's command line: the input is the arguments and a file of its own bytes, as
// tool_inputs.h reads them, in the C locale or a UTF-8 one, where names go through the
// Shift_JIS conversion. Whatever the command line and the files, the run must end, within its
// buffers, with status 0, 1 or 3, and what it prints as JSON must be one valid JSON object a
// line, one per file at most.
#include <getopt.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "d88ls/d88ls.h"
#include "json_lines.h"
#include "scratch.h"
#include "tool_inputs.h"

namespace {

// Standard output of one run, caught in memory so that --json can be parsed.
class CapturedOutput {
  public:
    CapturedOutput() : fd_(memfd_create("d88ls-fuzz-output", MFD_CLOEXEC)) {
        if (fd_ < 0) {
            fuzzd88::fail("cannot make the output memfd");
        }
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    void start() {
        std::fflush(stdout);
        saved_ = dup(1);
        if (saved_ < 0 || ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0 ||
            dup2(fd_, 1) < 0) {
            fuzzd88::fail("cannot catch standard output");
        }
    }
    std::string stop() {
        std::fflush(stdout);
        if (dup2(saved_, 1) < 0 || ::close(saved_) != 0) {
            fuzzd88::fail("cannot give standard output back");
        }
        std::string text;
        char chunk[65536];
        ssize_t got = 0;
        for (off_t at = 0; (got = pread(fd_, chunk, sizeof chunk, at)) > 0; at += got) {
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

  private:
    int fd_;
    int saved_ = -1;
};

// Whether the command line asks for --json, as d88ls's help states its options.
bool asksJson(std::vector<std::string> arguments) {
    enum { kJson = 256, kOther };
    static const option kOptions[] = {
        {"tracks", no_argument, nullptr, kOther},  {"disk", required_argument, nullptr, kOther},
        {"json", no_argument, nullptr, kJson},     {"sums", no_argument, nullptr, kOther},
        {"map", no_argument, nullptr, kOther},     {"help", no_argument, nullptr, kOther},
        {"version", no_argument, nullptr, kOther}, {nullptr, 0, nullptr, 0},
    };
    return fuzzd88::asksFor(std::move(arguments), ":td:h", kOptions, kJson);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CapturedOutput output;
    const fuzzd88::ToolRun run = fuzzd88::toolRun("d88ls", data, size);
    setenv("LC_ALL", run.utf8 ? "C.UTF-8" : "C", 1);
    output.start();
    const int status = fuzzd88::runTool(runD88ls, run.arguments);
    const std::string text = output.stop();
    if (status != 0 && status != 1 && status != 3) {
        fuzzd88::fail("d88ls ends with status 0, 1 or 3");
    }
    if (text.empty() || !asksJson(run.arguments)) {
        return 0;
    }
    const std::int64_t lines = fuzzd88::countJsonObjectLines(text);
    if (lines < 0) {
        fuzzd88::fail("--json prints one valid JSON object a line");
    }
    if (static_cast<std::size_t>(lines) + 1 > run.arguments.size()) {
        fuzzd88::fail("--json prints a line per file");
    }
    return 0;
}
