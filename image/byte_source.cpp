#include "byte_source.h"

#include <algorithm>

// The window is left unwritten: nothing reads it before a refill writes it.
// cppcheck-suppress uninitMemberVar
ByteSource::ByteSource() : file_(nullptr), size_(-1), windowStart_(0), windowLength_(0) {}

ByteSource::~ByteSource() {
    close();
}

bool ByteSource::open(const char* path) {
    close();
    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) {
        return false;
    }
    // The window does the buffering; a second buffer in stdio would only copy twice.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    if (fseeko(file_, 0, SEEK_END) == 0) {
        size_ = ftello(file_);
    }
    return true;
}

void ByteSource::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    size_ = -1;
    windowStart_ = 0;
    windowLength_ = 0;
}

std::int32_t ByteSource::at(std::int64_t offset, std::int32_t length, const std::uint8_t*& bytes) {
    if (file_ == nullptr || offset < 0 || length <= 0) {
        return 0;
    }
    length = std::min(length, kWindowSize);
    if (offset < windowStart_ || offset + length > windowStart_ + windowLength_) {
        windowLength_ = 0;
        if (fseeko(file_, offset, SEEK_SET) != 0) {
            return 0;
        }
        windowStart_ = offset;
        windowLength_ = static_cast<std::int32_t>(std::fread(window_, 1, kWindowSize, file_));
    }
    bytes = window_ + (offset - windowStart_);
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(length, windowStart_ + windowLength_ - offset));
}
