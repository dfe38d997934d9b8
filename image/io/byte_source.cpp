/*
 * Serves bytes of one open file, through two cached windows (at) or straight into the caller's
 * memory (readInto), and bytes of files beside it (readSibling). open sets the stream, size and
 * path after close has put them all back to empty, so nothing of an earlier file lingers. Failed
 * reads of the open file leave their errno in error_; those of a sibling do not.
 */
#include "io/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/file_access.h"

// The window is left unwritten: nothing reads it before a refill writes it.
// cppcheck-suppress uninitMemberVar
ByteSource::ByteSource() : file_(nullptr), size_(-1), error_(0), path_(), folderLength_(0) {
    for (Buffer& window : windows_) {
        window.start = 0;
        window.length = 0;
    }
}

ByteSource::~ByteSource() {
    close();
}

bool ByteSource::open(const char* path) {
    close();
    file_ = file_access::openToRead(path);
    if (file_ == nullptr) {
        error_.store(errno, std::memory_order_relaxed);
        return false;
    }
    if (!file_access::seek(file_, 0, SEEK_END) || (size_ = file_access::tell(file_)) < 0) {
        // errno is taken as the argument before close calls fclose, which may change it.
        close(errno);  // a pipe: images are found by seeking
        return false;
    }
    const std::size_t length = std::strlen(path);
    // A path of 4096 bytes or more still opens, but path_ stays empty and readSibling then returns
    // -1.
    if (length < sizeof path_) {
        std::memcpy(path_, path, length + 1);
        folderLength_ = static_cast<std::int32_t>(file_access::folderLength(path_));
    }
    return true;
}

std::int64_t ByteSource::readSibling(const char* name, std::int64_t offset, std::uint8_t* to,
                                     std::int64_t length) {
    const std::size_t nameLength = std::strlen(name);
    const auto folder = static_cast<std::size_t>(folderLength_);
    char siblingPath[kMaxPath];
    // The sum must stay below 4096 to leave room for the terminating zero: 10 + 4085 fits, 10 +
    // 4086 does not.
    if (path_[0] == '\0' || folder + nameLength >= sizeof siblingPath) {
        return -1;
    }
    std::memcpy(siblingPath, path_, folder);
    std::memcpy(siblingPath + folder, name, nameLength + 1);
    std::FILE* sibling = file_access::openToRead(siblingPath);
    if (sibling == nullptr) {
        return -1;
    }
    int failure = 0;  // a sibling that cannot be read counts as absent where it ends
    const std::int64_t got =
        offset >= 0
            ? file_access::readAt(sibling, offset, to, std::max<std::int64_t>(0, length), failure)
            : 0;
    std::fclose(sibling);
    return got;
}

void ByteSource::close() {
    close(0);
}

void ByteSource::close(int error) {
    error_.store(error, std::memory_order_relaxed);
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    size_ = -1;
    path_[0] = '\0';
    folderLength_ = 0;
    for (Buffer& window : windows_) {
        window.start = 0;
        window.length = 0;
    }
}

void ByteSource::keepReadError(int failure) {
    if (failure != 0) {
        int none = 0;
        // Swaps only when error_ is still 0, so the first failure stays even when several threads
        // fail at once.
        error_.compare_exchange_strong(none, failure, std::memory_order_relaxed);
    }
}

std::int32_t ByteSource::at(std::int64_t offset, std::int32_t length, const std::uint8_t*& bytes,
                            Window window) {
    if (file_ == nullptr || offset < 0 || length <= 0) {
        return 0;
    }
    Buffer& buffer = windows_[window];
    length = std::min(length, kWindowSize);
    // With a window of 65536 bytes from 1000, a request for 100 bytes at 66500 ends at 66600, past
    // 66536, so the window is refilled from 66500. This overwrites the bytes that earlier pointers
    // into the same window refer to.
    if (offset < buffer.start || offset + length > buffer.start + buffer.length) {
        int failure = 0;
        buffer.start = offset;
        buffer.length = static_cast<std::int32_t>(
            file_access::readAt(file_, offset, buffer.bytes, kWindowSize, failure));
        keepReadError(failure);
    }
    bytes = buffer.bytes + (offset - buffer.start);
    // After a refill cut short by the end of the file, say 40 bytes for a request of 100, this
    // gives 40.
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(length, buffer.start + buffer.length - offset));
}

std::int64_t ByteSource::readInto(std::int64_t offset, std::uint8_t* to, std::int64_t length) {
    if (file_ == nullptr || offset < 0 || length <= 0) {
        return 0;
    }
    int failure = 0;
    const std::int64_t got = file_access::readAt(file_, offset, to, length, failure);
    keepReadError(failure);
    return got;
}
