#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/platform.h"

namespace platform {
namespace {

// The folder every output file and temporary file is named relative to: AT_FDCWD, or a
// descriptor of the folder given. A descriptor rather than a change of directory, so the input
// paths keep their meaning; the signal handler reads it too.
volatile std::sig_atomic_t g_folder = AT_FDCWD;

// The temporary file being written, for the signal handler: its name is made before the file
// is, so the handler only has to unlink it.
constexpr std::size_t kTempNameSize = 64;
char g_tempName[kTempNameSize];
volatile std::sig_atomic_t g_tempExists = 0;

extern "C" void removeTemporaryAndEnd(int signalNumber) {
    if (g_tempExists != 0) {
        unlinkat(g_folder, g_tempName, 0);
    }
    // The handler was installed to run once: the signal now ends the process as it would have.
    raise(signalNumber);
}

bool writeAll(int fd, const std::uint8_t* data, std::int32_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, static_cast<std::size_t>(length));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<std::int32_t>(written);
    }
    return true;
}

// Creates a temporary file beside `name`, with the permissions of a plain create.
int createTemporary(const char* name) {
    static const long processId = static_cast<long>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        g_tempExists = 0;
        const int printed =
            std::snprintf(g_tempName, kTempNameSize, ".%s.%ld-%d.tmp", name, processId, attempt);
        if (printed < 0 || static_cast<std::size_t>(printed) >= kTempNameSize) {
            errno = ENAMETOOLONG;
            return -1;
        }
        g_tempExists = 1;
        const int fd = openat(g_folder, g_tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            g_tempExists = fd >= 0 ? 1 : 0;
            return fd;
        }
    }
    g_tempExists = 0;
    return -1;
}

}  // namespace

int runTool(int argc, char** argv, int (*run)(int argc, char** argv)) {
    return run(argc, argv);
}

const char* errorText(int error) {
    return std::strerror(error);
}

bool namesFile(const char* path) {
    struct stat info = {};
    return ::stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

bool openOutputFolder(const char* path, int& error) {
    closeOutputFolder();
    if (path == nullptr) {
        return true;
    }
    // The folder is only named relative to, never listed: O_PATH needs no read permission.
#ifdef O_PATH
    const int fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (fd < 0) {
        error = errno;
        return false;
    }
    g_folder = fd;
    return true;
}

void closeOutputFolder() {
    if (g_folder != AT_FDCWD) {
        const int fd = g_folder;
        g_folder = AT_FDCWD;
        ::close(fd);
    }
}

bool existsInOutputFolder(const char* name) {
    struct stat existing = {};
    return fstatat(g_folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
}

bool writeFileReplacing(const char* name, const std::uint8_t* data, std::int32_t length,
                        int& error) {
    int failure = 0;
    const int fd = createTemporary(name);
    if (fd < 0) {
        failure = errno;
    } else {
        if (!writeAll(fd, data, length)) {
            failure = errno;
        }
        if (::close(fd) != 0 && failure == 0) {
            failure = errno;
        }
        if (failure == 0 && renameat(g_folder, g_tempName, g_folder, name) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            unlinkat(g_folder, g_tempName, 0);
        }
        g_tempExists = 0;
    }
    error = failure;
    return failure == 0;
}

bool standardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool terminalTakesUtf8() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        return false;
    }
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

std::int32_t cp932ToUtf8(const std::uint8_t* text, std::int32_t length, char* utf8) {
    // Opened on first use and kept for the process: every name goes through the same one.
    static const iconv_t handle = iconv_open("UTF-8", "CP932");
    // iconv_open gives (iconv_t)-1 when the system cannot convert from code page 932.
    if (reinterpret_cast<std::intptr_t>(handle) == -1 || length < 1 || length > 2) {
        return 0;
    }
    char in[2] = {static_cast<char>(text[0]), static_cast<char>(length == 2 ? text[1] : 0)};
    char* inAt = in;
    std::size_t inLeft = static_cast<std::size_t>(length);
    char* outAt = utf8;
    std::size_t outLeft = 4;
    iconv(handle, nullptr, nullptr, nullptr, nullptr);  // a fresh state for each character
    if (iconv(handle, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0) {
        return 0;
    }
    return static_cast<std::int32_t>(outAt - utf8);
}

void removeTemporaryOnSignal() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {};
        struct sigaction previous = {};
        // A signal ignored when the run started (nohup) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;
        }
        action.sa_handler = removeTemporaryAndEnd;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace platform
