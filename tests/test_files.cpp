/*
 * Gives tests scratch folders, whole-file reads and a way to run a program and collect what it
 * printed. A run forks a child whose standard streams are redirected, waits for it, then reads the
 * captured streams back from files in a scratch folder that lives only as long as the call.
 * Capturing to files rather than pipes lets the parent simply wait, however much the child prints.
 */
#include "test_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testd88 {

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, so the pattern itself becomes the folder's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "d88test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool readFile(const std::string& path, Bytes& bytes) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    bytes.clear();
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(in);
    return true;
}

}  // namespace testd88

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testd88 {
namespace {

// A file that cannot be opened gives an empty string, as when the child failed before creating it.
std::string slurp(const std::string& path) {
    Bytes bytes;
    readFile(path, bytes);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd) {
    return runProgram(program, args, cwd, RunStreams{});
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunStreams& streams) {
    TempDir capture;
    const std::string outPath =
        streams.outputPath.empty() ? capture.file("out") : streams.outputPath;
    const std::string errPath = capture.file("err");
    RunResult result;
    // The input is written by a process of its own, so that a program that never reads it
    // cannot block the test on a full pipe.
    int inputPipe[2] = {-1, -1};
    pid_t writer = -1;
    if (streams.input) {
        if (pipe(inputPipe) != 0) {
            return result;
        }
        writer = fork();
        if (writer == 0) {
            ::close(inputPipe[0]);
            const Bytes& bytes = *streams.input;
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t written =
                    write(inputPipe[1], bytes.data() + done, bytes.size() - done);
                if (written <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(written);
            }
            _exit(0);
        }
        ::close(inputPipe[1]);
    }
    // The parent has closed its write end by now, so the child inherits none and sees end of input
    // once the writer exits.
    const pid_t child = fork();
    if (child == 0) {
        // A caller's output path is opened without O_CREAT, so it must already exist; it is also
        // opened before chdir, so a relative one is resolved in the caller's folder.
        const int out = streams.outputPath.empty()
                            ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                            : ::open(outPath.c_str(), O_WRONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = streams.input ? inputPipe[0] : ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) {
            // _exit skips the stdio buffers and exit handlers copied from the test process. A
            // failed setup or execv shows up as status 127.
            _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        umask(022);
        for (const std::string& setting : streams.environment) {
            // For "LC_ALL=C" equals is 6: the name is the first 6 characters and the value starts
            // at index 7. Without '=' the whole setting is the name and the value is empty.
            const std::size_t equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(),
                   equals == std::string::npos ? "" : setting.c_str() + equals + 1, 1);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Must come before the waits: while the parent held a read end, a writer facing a full pipe
    // would block forever after the program exited.
    if (inputPipe[0] >= 0) {
        ::close(inputPipe[0]);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    if (writer > 0) {
        waitpid(writer, nullptr, 0);
    }
    if (streams.outputPath.empty()) {
        result.out = slurp(outPath);
    }
    result.err = slurp(errPath);
    return result;
}

}  // namespace testd88
