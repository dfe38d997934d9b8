// The one way the reader takes bytes from a file: a read-only stream behind a window, so that
// nearby reads need no system call and no read ever leaves the window.
#pragma once

#include <cstdint>
#include <cstdio>

class ByteSource {
  public:
    // Bytes read from the file at a time; larger than any record's data, so every read of
    // one record fits in one window.
    static constexpr std::int32_t kWindowSize = 64 * 1024;

    ByteSource();
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    bool open(const char* path);  // closes any file open before
    void close();
    bool isOpen() const { return file_ != nullptr; }
    // The file's size in bytes; -1 when it cannot be told (a stream that cannot seek).
    std::int64_t size() const { return size_; }

    // Points `bytes` at the file's bytes from `offset` on, refilling the window from `offset`
    // when it does not hold all `length` of them (at most kWindowSize). Returns how many
    // there are: fewer at the end of the file, 0 when none can be read.
    std::int32_t at(std::int64_t offset, std::int32_t length, const std::uint8_t*& bytes);

  private:
    std::FILE* file_;
    std::int64_t size_;
    std::int64_t windowStart_;
    std::int32_t windowLength_;
    std::uint8_t window_[kWindowSize];
};
