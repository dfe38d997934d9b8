#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "d88cut.h"
#include "messages.h"
#include "title.h"

int g_out = -1;

namespace {

std::int32_t g_failedWrites = 0;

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
int createTemporary(const char* name, char* tempName, std::size_t tempSize) {
    static const long processId = static_cast<long>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int printed =
            std::snprintf(tempName, tempSize, ".%s.%ld-%d.tmp", name, processId, attempt);
        if (printed < 0 || static_cast<std::size_t>(printed) >= tempSize) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = ::open(tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Writes the file in full under a temporary name, then renames it over `name`, so a failed
// write never leaves a truncated file nor destroys an earlier one.
bool writeOutputFile(const char* name, const std::uint8_t* data, std::int32_t length) {
    char tempName[64];
    int failure = 0;
    g_out = createTemporary(name, tempName, sizeof tempName);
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
        if (failure == 0 && std::rename(tempName, name) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            unlink(tempName);
        }
    }
    if (failure == 0) {
        return true;
    }
    std::fflush(stdout);
    std::fprintf(stderr, message::kCannotWrite, name, std::strerror(failure));
    ++g_failedWrites;
    return false;
}

}  // namespace

void warnShortRead(const char* name, std::int32_t got, std::int32_t wanted) {
    std::fflush(stdout);
    std::fprintf(stderr, message::kShortRead, name, static_cast<int>(got),
                 static_cast<int>(wanted));
}

bool cutFile(const char* name, std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
             std::int32_t n, std::int32_t skip, std::int32_t length) {
    if (skip < 0 || length < 0 || length > kBufferSize - skip) {
        return false;
    }
    const std::int32_t wanted = skip + length;
    // Zeroed first, so that what cannot be read is never filled from an earlier file.
    std::memset(g_buffer, 0, static_cast<std::size_t>(wanted));
    const std::int32_t got = g_d88.readSectors(track, c, h, r, n, g_buffer, wanted);
    if (got == 0) {
        return false;
    }
    std::printf(message::kCutting, name);
    if (got < wanted) {
        warnShortRead(name, got, wanted);
    }
    writeOutputFile(name, g_buffer + skip, length);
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

std::int32_t failedWrites() {
    return g_failedWrites;
}

void resetFailedWrites() {
    g_failedWrites = 0;
}
