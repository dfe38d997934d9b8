// What the fuzz targets share: the input as a file that lives in memory, a private scratch
// folder for the files d88cut writes, and the way a broken expectation is reported.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzd88 {

// Standard error as it was at start-up: -close_fd_mask=2 closes it before any input runs, and
// a broken expectation must still be told.
inline const int g_failureFd = dup(2);

// Stops the run the way libFuzzer reports as a crash, with the broken expectation and the
// last system error.
[[noreturn]] inline void fail(const char* what) {
    const std::string line =
        std::string("fuzz check failed: ") + what + " (" + std::strerror(errno) + ")\n";
    if (g_failureFd < 0 || write(g_failureFd, line.data(), line.size()) < 0) {
        std::fputs(line.c_str(), stderr);
    }
    std::abort();
}

// The tools read a file by its path, so each input is handed to them as one: a memfd made once
// and refilled per input, opened through /proc/self/fd. No file system is written per input.
class MemoryInput {
  public:
    MemoryInput() : fd_(memfd_create("d88-fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;

    // Makes the file hold exactly these bytes; returns its path.
    const char* fill(const std::uint8_t* data, std::size_t size) {
        if (ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
            (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))) {
            std::perror("memfd refill");
            std::abort();
        }
        return path_.c_str();
    }

  private:
    int fd_;
    std::string path_;
};

// The byte at 0x1A of the input picks among a target's variants of a run. In a D88 header it
// is the write-protect flag, which neither tool reads, so the choice leaves the file's meaning
// alone; the seeds hold 0 there, and a mutation of it reaches the other variants.
inline std::uint8_t variantByte(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kVariantOffset = 0x1A;
    return size > kVariantOffset ? data[kVariantOffset] : 0;
}

inline std::filesystem::path scratchBase() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
        return tmp;
    }
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
}

// Creates the folder on the first call; aborts when it cannot, as nothing could be tested.
inline const std::filesystem::path& scratchDir(const char* prefix) {
    static std::filesystem::path dir;
    if (dir.empty()) {
        std::string pattern = (scratchBase() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
    }
    return dir;
}

}  // namespace fuzzd88
