#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "command_line.h"
#include "d88cut.h"
#include "messages.h"
#include "title.h"

int g_out = -1;

namespace {

std::int32_t g_failedWrites = 0;

// The folder every output file and temporary file is named relative to: AT_FDCWD, or a
// descriptor of the folder given. A descriptor rather than a change of directory, so the input
// paths keep their meaning; the signal handler reads it too.
volatile std::sig_atomic_t g_folder = AT_FDCWD;

// With no-clobber, what the run found of each of the title's files when it first came to it.
enum class Slot : std::uint8_t { Unseen, Existing, Free };
bool g_noClobber = false;
Slot g_slots[kFileSlotCount];

// The copy of each unit written in this run, and the image it came from.
struct KeptCopy {
    bool written;
    CopyQuality quality;
    std::int32_t image;
};
KeptCopy g_kept[kUnitCount];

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

// Writes the file in full under a temporary name, then renames it over `name`, so a failed
// write never leaves a truncated file nor destroys an earlier one.
bool writeOutputFile(const char* name, const std::uint8_t* data, std::int32_t length) {
    int failure = 0;
    g_out = createTemporary(name);
    if (g_out < 0) {
        failure = errno;
    } else {
        if (!writeAll(g_out, data, length)) {
            failure = errno;
        }
        if (::close(g_out) != 0 && failure == 0) {
            failure = errno;
        }
        g_out = -1;
        if (failure == 0 && renameat(g_folder, g_tempName, g_folder, name) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            unlinkat(g_folder, g_tempName, 0);
        }
        g_tempExists = 0;
    }
    if (failure == 0) {
        return true;
    }
    flushStandardOutput();
    std::fprintf(stderr, message::kCannotWrite, name, std::strerror(failure));
    ++g_failedWrites;
    return false;
}

void warn(const char* format, const char* name) {
    flushStandardOutput();  // keeps the two streams in order when both go to one place
    std::fprintf(stderr, format, name);
}

}  // namespace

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

bool namesFile(const char* path) {
    struct stat info = {};
    return ::stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

void resetRun(bool noClobber) {
    g_failedWrites = 0;
    for (KeptCopy& kept : g_kept) {
        kept = {};
    }
    g_noClobber = noClobber;
    for (Slot& slot : g_slots) {
        slot = Slot::Unseen;
    }
}

bool keepsExisting(const char* name, std::int32_t slot) {
    if (!g_noClobber || slot < 0 || slot >= kFileSlotCount) {
        return false;
    }
    // Only this slot ever writes `name`, and not before its first look here: what exists now
    // was there before the run.
    if (g_slots[slot] == Slot::Unseen) {
        struct stat existing = {};
        const bool exists = fstatat(g_folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
        g_slots[slot] = exists ? Slot::Existing : Slot::Free;
        if (exists) {
            warn(message::kExistsNotReplaced, name);
        }
    }
    return g_slots[slot] == Slot::Existing;
}

std::int32_t failedWrites() {
    return g_failedWrites;
}

bool acceptCopy(const char* name, std::int32_t unit, std::int32_t imageIndex, std::int32_t got,
                std::int32_t wanted, const char* cutting) {
    const RunReport& run = g_d88.lastRun();
    const CopyQuality quality = {got, run.badSectors};
    KeptCopy& kept = g_kept[unit];
    const bool replaces = !kept.written || !isWorseCopy(quality, kept.quality);
    if (replaces && cutting != nullptr) {
        std::printf(message::kCutting, cutting);
    }
    const bool shortRead = got > 0 && got < wanted;
    if (shortRead || run.badSectors > 0 || run.differingCopies > 0 || !replaces) {
        flushStandardOutput();  // keeps the two streams in order when both go to one place
    }
    if (shortRead) {
        std::fprintf(stderr, message::kShortRead, name, static_cast<int>(got),
                     static_cast<int>(wanted));
    }
    if (run.badSectors > 0) {
        const SectorAddress& at = run.firstBad;
        std::fprintf(stderr, message::kMarkedBad, name, static_cast<int>(run.badSectors),
                     static_cast<int>(run.sectorsRead), static_cast<int>(at.track),
                     static_cast<int>(at.c), static_cast<int>(at.h), static_cast<int>(at.r),
                     static_cast<unsigned>(run.firstBadStatus));
    }
    if (run.differingCopies > 0) {
        const SectorAddress& at = run.firstDiffering;
        std::fprintf(stderr, message::kDifferingCopies, name, static_cast<int>(at.track),
                     static_cast<int>(at.c), static_cast<int>(at.h), static_cast<int>(at.r),
                     static_cast<int>(run.differingCopies));
    }
    if (!replaces) {
        std::fprintf(stderr, message::kNotReplaced, name, static_cast<int>(kept.image));
        return false;
    }
    kept = {true, quality, imageIndex};
    return true;
}

bool cutFile(const char* name, std::int32_t unit, std::int32_t imageIndex, std::int32_t track,
             std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n, std::int32_t skip,
             std::int32_t length) {
    if (skip < 0 || length < 0 || length > kBufferSize - skip) {
        return false;
    }
    const std::int32_t wanted = skip + length;
    // Zeroed first, so that what cannot be read is never filled from an earlier file.
    std::memset(g_buffer, 0, static_cast<std::size_t>(wanted));
    const std::int32_t got = g_d88.readSectors(track, c, h, r, n, g_buffer, wanted);
    if (got == 0) {
        struct stat existing = {};
        const bool exists = fstatat(g_folder, name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
        warn(exists ? message::kNothingReadKept : message::kNothingRead, name);
        return false;
    }
    if (acceptCopy(name, unit, imageIndex, got, wanted, name)) {
        writeOutputFile(name, g_buffer + skip, length);
    }
    return true;
}

std::int32_t loadBlock(std::uint8_t* dest, std::int32_t track, std::int32_t sector,
                       std::int32_t length) {
    if (length > 0) {
        std::memset(dest, 0, static_cast<std::size_t>(length));
    }
    const std::int32_t got = g_d88.readSectors(track, cylinderOf(track), headOf(track), sector,
                                               title::kSizeCode, dest, length);
    if (got != 0) {
        return got;
    }
    // Where the block starts, as track and sector.
    std::printf(message::kReadError,
                static_cast<unsigned>(track) * 256u + static_cast<unsigned>(sector));
    return 0;
}

bool saveFile(const char* name, const std::uint8_t* data, std::int32_t length) {
    std::printf(message::kCutting, name);
    return writeOutputFile(name, data, length);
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
