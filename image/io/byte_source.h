// The one way the reader takes bytes from a file: a read-only stream behind two windows, so
// that nearby reads need no system call and no read ever leaves a window. Formats that keep
// their sector IDs apart from the data (NFD) read the IDs through the table window, so that
// walking a track and copying its data do not evict each other. Every read is made at its own
// offset: readInto and readSibling may be called from several threads at once (helpers
// decoding tracks), while the thread that opened the file uses the windows.
#pragma once

#include <atomic>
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

    // Opens a file that can be read at any offset: a directory or a pipe cannot. Closes any
    // file open before. False when it cannot; error() then tells why.
    bool open(const char* path);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    // The file's size in bytes; -1 when it cannot be told (a stream that cannot seek).
    std::int64_t size() const { return size_; }
    // The errno of the failed open, or of the first read that failed other than at the end of
    // the file; 0 when none did.
    int error() const { return error_.load(std::memory_order_relaxed); }

    enum Window { kDataWindow, kTableWindow, kWindowCount };

    // Points `bytes` at the file's bytes from `offset` on, refilling the window from `offset`
    // when it does not hold all `length` of them (at most kWindowSize). Returns how many
    // there are: fewer at the end of the file, 0 when none can be read.
    std::int32_t at(std::int64_t offset, std::int32_t length, const std::uint8_t*& bytes,
                    Window window = kDataWindow);

    // Reads up to `length` bytes from `offset` on straight into `to`, past the windows: for
    // bulk data the caller keeps (a flux track's intervals). Returns how many were read: fewer
    // at the end of the file, 0 when none can be.
    std::int64_t readInto(std::int64_t offset, std::uint8_t* to, std::int64_t length);

    // The longest path whose folder is kept for reading the files beside it.
    static constexpr std::int32_t kMaxPath = 4096;
    // The open file's name without its folder; empty when its path was too long to keep.
    const char* fileName() const { return path_ + folderLength_; }
    // Reads up to `length` bytes from `offset` on of the file `name` in the open file's folder
    // (a set of files, one a track) straight into `to`. Returns how many were read, or -1 when
    // there is no such file to read (a file of the set absent). Leaves the open file as it is.
    std::int64_t readSibling(const char* name, std::int64_t offset, std::uint8_t* to,
                             std::int64_t length);

  private:
    void close(int error);
    // Keeps the errno of the first read that failed other than at the end of the file.
    void keepReadError(int failure);

    std::FILE* file_;
    std::int64_t size_;
    std::atomic<int> error_;
    char path_[kMaxPath];
    std::int32_t folderLength_;
    struct Buffer {
        std::int64_t start;
        std::int32_t length;
        std::uint8_t bytes[kWindowSize];
    };
    Buffer windows_[kWindowCount];
};
