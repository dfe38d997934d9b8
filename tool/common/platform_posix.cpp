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
constexpr std::size_t kTempNameSize = 256;
char g_tempName[kTempNameSize];
volatile std::sig_atomic_t g_tempExists = 0;
// Of the name a temporary file is made for, at most this many bytes go into its own name, so
// that the temporary's name fits where the name does.
constexpr std::size_t kNameBytesKept = 200;

// The output file being written: the temporary's descriptor and the name it is moved to.
int g_outputFd = -1;
const char* g_outputName = nullptr;

// The folder part of a path given to openFolderOf.
char g_folderPath[4096];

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

// How much of `name` a temporary's name keeps: all of it, or kNameBytesKept bytes ending on a
// whole UTF-8 character.
int keptNameBytes(const char* name) {
    std::size_t length = std::strlen(name);
    if (length > kNameBytesKept) {
        length = kNameBytesKept;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    return static_cast<int>(length);
}

// Creates a temporary file beside `name`, with the permissions of a plain create.
int createTemporary(const char* name) {
    static const long processId = static_cast<long>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        g_tempExists = 0;
        const int printed = std::snprintf(g_tempName, kTempNameSize, ".%.*s.%ld-%d.tmp",
                                          keptNameBytes(name), name, processId, attempt);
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
    return createOutput(name, error) && appendOutput(data, length, error) && finishOutput(error);
}

bool createOutput(const char* name, int& error) {
    dropOutput();
    g_outputFd = createTemporary(name);
    if (g_outputFd < 0) {
        error = errno;
        return false;
    }
    g_outputName = name;
    return true;
}

bool appendOutput(const std::uint8_t* data, std::int32_t length, int& error) {
    if (!writeAll(g_outputFd, data, length)) {
        error = errno;
        dropOutput();
        return false;
    }
    return true;
}

bool patchOutput(std::int64_t offset, const std::uint8_t* data, std::int32_t length, int& error) {
    while (length > 0) {
        const ssize_t written =
            pwrite(g_outputFd, data, static_cast<std::size_t>(length), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            dropOutput();
            return false;
        }
        data += written;
        offset += written;
        length -= static_cast<std::int32_t>(written);
    }
    return true;
}

bool finishOutput(int& error) {
    int failure = 0;
    if (::close(g_outputFd) != 0) {
        failure = errno;
    }
    g_outputFd = -1;
    if (failure == 0 && renameat(g_folder, g_tempName, g_folder, g_outputName) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        unlinkat(g_folder, g_tempName, 0);
    }
    g_tempExists = 0;
    error = failure;
    return failure == 0;
}

void dropOutput() {
    if (g_outputFd >= 0) {
        ::close(g_outputFd);
        g_outputFd = -1;
        unlinkat(g_folder, g_tempName, 0);
        g_tempExists = 0;
    }
}

const char* openFolderOf(const char* path, int& error) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    if (*name == '\0') {
        error = EISDIR;
        return nullptr;
    }
    if (slash == nullptr) {
        return openOutputFolder(nullptr, error) ? name : nullptr;
    }
    // "/name" lies in the root folder.
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= sizeof g_folderPath) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(g_folderPath, path, length);
    g_folderPath[length] = '\0';
    return openOutputFolder(g_folderPath, error) ? name : nullptr;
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

namespace {

// Opened on first use and kept for the process: every name and message goes through the same
// one. Null when the system cannot convert from code page 932.
iconv_t cp932Converter() {
    static const iconv_t handle = iconv_open("UTF-8", "CP932");
    // iconv_open gives (iconv_t)-1 when it cannot.
    return reinterpret_cast<std::intptr_t>(handle) == -1 ? nullptr : handle;
}

// The messages converted so far, each once: they are a handful of short constant texts, told
// apart by where they lie.
struct ConvertedText {
    const char* source;
    std::size_t sourceLength;
    char utf8[256];
    std::size_t length;  // 0: not converted
};
ConvertedText g_converted[8];

// The UTF-8 form of a CP932 text, converted on its first use; null when it does not convert
// or there is no room left for it.
const ConvertedText* converted(const char* text, std::size_t length) {
    for (const ConvertedText& entry : g_converted) {
        if (entry.source == text && entry.sourceLength == length) {
            return entry.length > 0 ? &entry : nullptr;
        }
    }
    iconv_t handle = cp932Converter();
    for (ConvertedText& entry : g_converted) {
        if (entry.source != nullptr) {
            continue;
        }
        entry.source = text;
        entry.sourceLength = length;
        entry.length = 0;
        if (handle == nullptr) {
            return nullptr;
        }
        char* inAt = const_cast<char*>(text);  // iconv takes it as char**, and only reads
        std::size_t inLeft = length;
        char* outAt = entry.utf8;
        std::size_t outLeft = sizeof entry.utf8;
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        if (iconv(handle, &inAt, &inLeft, &outAt, &outLeft) != static_cast<std::size_t>(-1) &&
            inLeft == 0) {
            entry.length = static_cast<std::size_t>(outAt - entry.utf8);
        }
        return entry.length > 0 ? &entry : nullptr;
    }
    return nullptr;
}

// Whether the stream is a terminal that takes UTF-8.
bool takesUtf8(const std::FILE* stream) {
    const int fd = stream == stdout ? STDOUT_FILENO : stream == stderr ? STDERR_FILENO : -1;
    return fd >= 0 && isatty(fd) == 1 && terminalTakesUtf8();
}

}  // namespace

void writeText(std::FILE* stream, const char* text, std::size_t length, TextEncoding encoding) {
    if (encoding == TextEncoding::Cp932 && takesUtf8(stream)) {
        if (const ConvertedText* utf8 = converted(text, length)) {
            std::fwrite(utf8->utf8, 1, utf8->length, stream);
            return;
        }
    }
    std::fwrite(text, 1, length, stream);
}

bool hasOwnConsoleWindow() {
    return false;
}

void waitForKeyBeforeClosing(const char* /*prompt*/) {}

bool makeFolder(const char* path, int& error) {
    struct stat info = {};
    if (::mkdir(path, 0777) == 0 ||
        (errno == EEXIST && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode))) {
        return true;
    }
    error = errno;
    return false;
}

std::int32_t cp932ToUtf8(const std::uint8_t* text, std::int32_t length, char* utf8) {
    iconv_t handle = cp932Converter();
    if (handle == nullptr || length < 1 || length > 2) {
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
