/*
 * Turns fuzz bytes into a command line and runs a tool on it inside the fuzzing process. toolRun
 * splits the input at its first NUL, replaces the "@" names with paths and refills one in-memory
 * file with the rest; asksFor can then examine the arguments before runTool calls the tool's entry
 * point from the work folder. The folders and the named files are function-local statics, built on
 * first use and shared by later runs.
 */
#include "tool_inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "scratch.h"
#include "title_images.h"

namespace fs = std::filesystem;

namespace fuzzd88 {
namespace {

// scratchDir uses its prefix only on the first call in the process; later calls return the folder
// already made.
constexpr const char* kScratchPrefix = "d88-tool-fuzz";
// A longer command line says nothing more, and each file the title's disks costs a run.
constexpr std::size_t kMostArguments = 8;

void writeOrFail(const fs::path& path, const testd88::Bytes& bytes) {
    if (!testd88::writeFile(path.string(), bytes)) {
        fail("cannot write a tool target's file");
    }
}

// The files the letters name, made on the first call.
const std::map<char, std::string>& namedFiles() {
    static const std::map<char, std::string> files = [] {
        const fs::path& folder = filesFolder();
        std::map<char, std::string> named;
        const std::pair<char, testd88::Image> disks[] = {
            {'h', trimmedDisk(kTitleDisks[0])},
            {'a', trimmedDisk(kTitleDisks[1])},
            {'b', trimmedDisk(kTitleDisks[2])},
            {'p', probeDisk(kTitleDisks[2])},
        };
        for (const auto& [letter, image] : disks) {
            const fs::path path = folder / (std::string(1, letter) + ".d88");
            writeOrFail(path, testd88::build(image));
            named[letter] = path.string();
        }
        named['e'] = (folder / "empty").string();
        writeOrFail(named['e'], {});
        named['n'] = (folder / "notes.txt").string();
        const char kText[] = "not a disk image\n";
        writeOrFail(named['n'], testd88::Bytes(kText, kText + sizeof kText - 1));
        // Only the path is recorded: no file is written for this letter.
        named['m'] = (folder / "missing.d88").string();
        named['d'] = outputFolder().string();
        return named;
    }();
    return files;
}

// Tests the error code, not the returned bool, which is also false when the folder already exists.
fs::path madeFolder(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) {
        fail("cannot make a tool target's folder");
    }
    return path;
}

}  // namespace

const fs::path& runFolder() {
    static const fs::path folder = madeFolder(scratchDir(kScratchPrefix) / "run");
    return folder;
}

const fs::path& workFolder() {
    static const fs::path folder = madeFolder(runFolder() / "work");
    return folder;
}

const fs::path& outputFolder() {
    static const fs::path folder = madeFolder(runFolder() / "out");
    return folder;
}

const fs::path& filesFolder() {
    static const fs::path folder = madeFolder(scratchDir(kScratchPrefix) / "files");
    return folder;
}

// The path given for @f is the same on every call, so the next call replaces the bytes an earlier
// ToolRun refers to.
ToolRun toolRun(const char* tool, const std::uint8_t* data, std::size_t size) {
    static MemoryInput input;
    const auto* begin = reinterpret_cast<const char*>(data);
    const char* end = begin + size;
    const char* nul = std::find(begin, end, '\0');
    // For "-l\n@f", a NUL and "XYZ", the NUL is at offset 5 of 9, so the file gets 9 - 5 - 1 = 3
    // bytes from offset 6. Without a NUL the file is empty.
    const char* const inputPath =
        nul == end ? input.fill(nullptr, 0)
                   : input.fill(data + (nul + 1 - begin), static_cast<std::size_t>(end - nul - 1));
    ToolRun run{{tool}, false};
    // The list starts with the tool's name, so `<=` admits eight arguments after it. A blank line
    // counts as an empty argument, but a final newline adds none.
    for (const char* line = begin; line < nul && run.arguments.size() <= kMostArguments;) {
        const char* lineEnd = std::find(line, nul, '\n');
        std::string argument(line, lineEnd);
        line = lineEnd + 1;
        if (argument == "%utf8") {
            run.utf8 = true;
            continue;
        }
        if (argument.size() == 2 && argument[0] == '@') {
            if (argument[1] == 'f') {
                run.arguments.emplace_back(inputPath);
                continue;
            }
            const auto named = namedFiles().find(argument[1]);
            if (named != namedFiles().end()) {
                run.arguments.push_back(named->second);
                continue;
            }
        }
        // An unknown letter also ends here: "@x" is passed on unchanged, while "../x" becomes
        // ".._x".
        std::replace(argument.begin(), argument.end(), '/', '_');
        run.arguments.push_back(argument);
    }
    return run;
}

// Takes a copy because getopt_long needs writable strings; it may reorder the pointers in argv.
bool asksFor(std::vector<std::string> arguments, const char* shortOptions, const option* options,
             int wanted) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Zero makes glibc restart its scan completely, dropping the position left by an earlier parse
    // in this process.
    optind = 0;
    opterr = 0;
    bool found = false;
    for (int got; (got = getopt_long(static_cast<int>(arguments.size()), argv.data(), shortOptions,
                                     options, nullptr)) != -1;) {
        found = found || got == wanted;
    }
    return found;
}

int runTool(int (*tool)(int, char**), std::vector<std::string> arguments) {
    // An open descriptor leads back to the starting folder without depending on its path.
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || chdir(workFolder().c_str()) != 0) {
        fail("cannot enter the work folder");
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int status = tool(static_cast<int>(arguments.size()), argv.data());
    // The tool returns here rather than exiting, so its buffered output must be flushed
    // explicitly.
    std::fflush(stdout);
    if (fchdir(home) != 0 || ::close(home) != 0) {
        fail("cannot leave the work folder");
    }
    return status;
}

}  // namespace fuzzd88
