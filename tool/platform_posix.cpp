#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform.h"

namespace platform {
namespace {

// The temporary file being written, for the signal handler: its name is made before the file
// is, so the handler only has to unlink it.
constexpr std::size_t kTempNameSize = 64;
char g_tempName[kTempNameSize];
volatile std::sig_atomic_t g_tempExists = 0;

extern "C" void removeTemporaryAndEnd(int signalNumber) {
    if (g_tempExists != 0) {
        unlink(g_tempName);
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
        const int fd = ::open(g_tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

bool exists(const char* name) {
    struct stat existing = {};
    return lstat(name, &existing) == 0;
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
        if (failure == 0 && std::rename(g_tempName, name) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            unlink(g_tempName);
        }
        g_tempExists = 0;
    }
    error = failure;
    return failure == 0;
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
