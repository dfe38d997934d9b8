#include "io/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/file_access.h"

// The window is left unwritten: nothing reads it before a refill writes it.
// cppcheck-suppress uninitMemberVar
ByteSource::ByteSource()
    : file_(nullptr), size_(-1), error_(0), path_(), folderLength_(0), siblingPath_() {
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
        error_ = errno;
        return false;
    }
    if (!file_access::seek(file_, 0, SEEK_END) || (size_ = file_access::tell(file_)) < 0) {
        close(errno);  // a pipe: images are found by seeking
        return false;
    }
    const std::size_t length = std::strlen(path);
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
    if (path_[0] == '\0' || folder + nameLength >= sizeof siblingPath_) {
        return -1;
    }
    std::memcpy(siblingPath_, path_, folder);
    std::memcpy(siblingPath_ + folder, name, nameLength + 1);
    std::FILE* sibling = file_access::openToRead(siblingPath_);
    if (sibling == nullptr) {
        return -1;
    }
    std::int64_t got = 0;
    if (offset >= 0 && file_access::seek(sibling, offset, SEEK_SET)) {
        got = static_cast<std::int64_t>(std::fread(
            to, 1, static_cast<std::size_t>(std::max<std::int64_t>(0, length)), sibling));
    }
    std::fclose(sibling);
    return got;
}

void ByteSource::close() {
    close(0);
}

void ByteSource::close(int error) {
    error_ = error;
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

void ByteSource::keepReadError() {
    if (std::ferror(file_) != 0) {
        if (error_ == 0) {
            error_ = errno;
        }
        std::clearerr(file_);
    }
}

std::int32_t ByteSource::at(std::int64_t offset, std::int32_t length, const std::uint8_t*& bytes,
                            Window window) {
    if (file_ == nullptr || offset < 0 || length <= 0) {
        return 0;
    }
    Buffer& buffer = windows_[window];
    length = std::min(length, kWindowSize);
    if (offset < buffer.start || offset + length > buffer.start + buffer.length) {
        buffer.length = 0;
        if (!file_access::seek(file_, offset, SEEK_SET)) {
            return 0;
        }
        buffer.start = offset;
        buffer.length = static_cast<std::int32_t>(std::fread(buffer.bytes, 1, kWindowSize, file_));
        keepReadError();
    }
    bytes = buffer.bytes + (offset - buffer.start);
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(length, buffer.start + buffer.length - offset));
}

std::int64_t ByteSource::readInto(std::int64_t offset, std::uint8_t* to, std::int64_t length) {
    if (file_ == nullptr || offset < 0 || length <= 0 ||
        !file_access::seek(file_, offset, SEEK_SET)) {
        return 0;
    }
    const auto got =
        static_cast<std::int64_t>(std::fread(to, 1, static_cast<std::size_t>(length), file_));
    keepReadError();
    return got;
}
