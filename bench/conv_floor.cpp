// The floor of d88conv's cost: reads the input file once, start to end, and writes a file of
// the output's size the way d88conv does (under a temporary name in large writes, then renamed
// over OUTPUT). No byte is decoded or laid out.
//
//     conv_floor INPUT SIZE OUTPUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// As d88conv's output buffer.
constexpr std::size_t kChunk = 1024 * 1024;
std::uint8_t g_chunk[kChunk];

bool readWhole(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ssize_t got;
    while ((got = read(fd, g_chunk, kChunk)) > 0) {
    }
    return ::close(fd) == 0 && got == 0;
}

bool writeSized(const char* path, long long size) {
    char tempName[4096];
    std::snprintf(tempName, sizeof tempName, "%s.%ld-0.tmp", path, static_cast<long>(getpid()));
    const int fd = ::open(tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool written = true;
    for (long long left = size; written && left > 0;) {
        const std::size_t chunk = left < static_cast<long long>(kChunk) ? left : kChunk;
        written = write(fd, g_chunk, chunk) == static_cast<ssize_t>(chunk);
        left -= static_cast<long long>(chunk);
    }
    return ::close(fd) == 0 && written && std::rename(tempName, path) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || !readWhole(argv[1]) || !writeSized(argv[3], std::atoll(argv[2]))) {
        std::fprintf(stderr, "usage: %s INPUT SIZE OUTPUT\n", argv[0]);
        return 1;
    }
    return 0;
}
