// The reader's only calls to the system: opening a file, telling its size and reading it at an
// offset, the same on every system. A path is UTF-8, a file is read in binary mode and offsets have
// 64 bits. file_access_posix.cpp and file_access_windows.cpp implement it; CMake builds the one
// that fits the target.
#pragma once

#include <cstdint>
#include <cstdio>

namespace file_access {

// Opens the file at `path` to read, unbuffered. Null, with errno set, when it cannot; a folder
// cannot (EISDIR).
std::FILE* openToRead(const char* path);

// Moves to `offset` from `whence` (SEEK_SET, SEEK_END); false, with errno set, when the file
// cannot seek (a pipe).
bool seek(std::FILE* file, std::int64_t offset, int whence);

// Where the file stands; -1, with errno set, when it cannot be told.
std::int64_t tell(std::FILE* file);

// Reads up to `length` bytes from `offset` on into `to`, moving nothing that another read
// depends on: several threads may read one file at once. Returns how many were read, fewer at
// the end of the file; `error` is the errno of a read that failed before then, else 0.
std::int64_t readAt(std::FILE* file, std::int64_t offset, std::uint8_t* to, std::int64_t length,
                    int& error);

// How many of the first bytes of `path` name its folder, the last separator included: 0 for a
// name alone.
std::size_t folderLength(const char* path);

}  // namespace file_access
