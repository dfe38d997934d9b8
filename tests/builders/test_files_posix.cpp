#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "builders/test_files.h"

namespace testd88 {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "d88test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

std::string folderInTheWayReason() {
    return "Is a directory";
}

std::string pathThroughFileReason() {
    return "Not a directory";
}

std::string findStrace(const std::string& cwd, std::string& whyNot) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/strace";
        if (access(candidate.c_str(), X_OK) == 0) {
            if (runProgram(candidate, {"strace", "-o", "/dev/null", "/bin/true"}, cwd).status !=
                0) {
                whyNot = "strace cannot trace here";
                return "";
            }
            return candidate;
        }
        start = end + 1;
    }
    whyNot = "strace is not installed";
    return "";
}

void binaryStandardStreams() {}

namespace {

std::string slurp(const std::string& path) {
    Bytes bytes;
    readFile(path, bytes);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const RunOptions& options) {
    TempDir capture;
    const std::string outPath =
        options.outputPath.empty() ? capture.file("out") : options.outputPath;
    const std::string errPath = capture.file("err");
    RunResult result;
    int pipeEnds[2] = {-1, -1};
    if (options.mergeStreams && pipe(pipeEnds) != 0) {
        return result;
    }
    // A pseudo-terminal: the program writes to its terminal side, the test reads the other.
    int terminal = -1;
    int terminalSide = -1;
    if (options.terminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
            (terminalSide = ::open(ptsname(terminal), O_RDWR | O_NOCTTY)) < 0) {
            return result;
        }
        termios settings = {};
        tcgetattr(terminalSide, &settings);
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // lines as written, no \r added
        tcsetattr(terminalSide, TCSANOW, &settings);
        pipeEnds[0] = terminal;
        pipeEnds[1] = terminalSide;
    }
    const bool oneStream = options.mergeStreams || options.terminal;
    // The input is written by a process of its own, so that a program that never reads it
    // cannot block the test on a full pipe.
    int inputPipe[2] = {-1, -1};
    pid_t writer = -1;
    if (options.input) {
        if (pipe(inputPipe) != 0) {
            return result;
        }
        writer = fork();
        if (writer == 0) {
            ::close(inputPipe[0]);
            const Bytes& bytes = *options.input;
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
    const pid_t child = fork();
    if (child == 0) {
        const int out = oneStream ? pipeEnds[1]
                        : options.outputPath.empty()
                            ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                            : ::open(outPath.c_str(), O_WRONLY);
        const int err =
            oneStream ? pipeEnds[1] : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = options.input ? inputPipe[0] : ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The program starts with descriptors 0 to 2 only (0 closed when asked).
        for (const int fd : {in, out, err, pipeEnds[0]}) {
            if (fd > 2) {
                ::close(fd);
            }
        }
        if (options.closeStdin) {
            ::close(0);
        }
        if (options.fileSizeLimit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(127);
            }
        }
        umask(022);
        for (const std::string& setting : options.environment) {
            const std::size_t equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(),
                   equals == std::string::npos ? "" : setting.c_str() + equals + 1, 1);
        }
        if (options.inChild) {
            options.inChild();
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    result.pid = child;
    if (inputPipe[0] >= 0) {
        ::close(inputPipe[0]);
    }
    if (oneStream) {
        ::close(pipeEnds[1]);
        char chunk[4096];
        ssize_t got;
        // A terminal reads as ended (EIO) once the program has closed its side.
        while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0) {
            result.out.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(pipeEnds[0]);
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
    if (!oneStream) {
        if (options.outputPath.empty()) {
            result.out = slurp(outPath);
        }
        result.err = slurp(errPath);
    }
    return result;
}

}  // namespace testd88
