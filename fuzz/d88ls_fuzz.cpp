// Runs d88ls on arbitrary bytes, read from memory, as the input's variant byte says: with or
// without the track listing (bit 0); as the listing, --json, --sums or --map (bits 1 and 2);
// on the input once or twice (bit 3), in the C locale or a UTF-8 one, where names go through
// the Shift_JIS conversion (bit 4). Whatever the file holds, the run must end, within its
// buffers, with status 0 or 3, and --json must print one valid JSON object per file, one a
// line. The track listing costs the most by far (every track, listed to the end of the file
// when the counts run on), so it is the variant a mutation of that byte picks, not the seeds'.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "d88ls/d88ls.h"
#include "scratch.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzd88::MemoryInput input;
    static CapturedOutput output;
    static const char* const kModes[] = {"", "--json", "--sums", "--map"};
    const std::uint8_t variant = fuzzd88::variantByte(data, size);
    const std::string mode = kModes[(variant >> 1) % 4];
    const bool twice = (variant & 0x08) != 0;
    setenv("LC_ALL", (variant & 0x10) != 0 ? "C.UTF-8" : "C", 1);
    std::vector<std::string> args{"d88ls"};
    if (variant % 2 == 1) {
        args.emplace_back("-t");
    }
    if (!mode.empty()) {
        args.push_back(mode);
    }
    args.emplace_back("--");
    args.emplace_back(input.fill(data, size));
    if (twice) {
        args.push_back(args.back());
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const bool json = mode == "--json";
    if (json) {
        output.start();
    }
    // 3 says the dump is not a good one of the title, which most inputs are not.
    const int status = runD88ls(static_cast<int>(args.size()), argv.data());
    std::fflush(stdout);
    if (json) {
        const std::string text = output.stop();
        std::size_t lines = 0;
        for (std::size_t at = 0; at < text.size(); ++lines) {
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos ||
                !nlohmann::json::accept(text.begin() + static_cast<std::ptrdiff_t>(at),
                                        text.begin() + static_cast<std::ptrdiff_t>(end))) {
                fuzzd88::fail("--json prints one valid JSON object a line");
            }
            at = end + 1;
        }
        if (lines != (twice ? 2u : 1u)) {
            fuzzd88::fail("--json prints one line per file");
        }
    }
    if (status != 0 && status != 3) {
        fuzzd88::fail("a readable file is listed with status 0 or 3");
    }
    return 0;
}
