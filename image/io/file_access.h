// The reader's only calls to the system: opening a file to read and seeking in it, the same on
// every system. A path is UTF-8, a file is read in binary mode and offsets have 64 bits.
// file_access_posix.cpp and file_access_windows.cpp implement it; CMake builds the one that
// fits the target.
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

// How many of the first bytes of `path` name its folder, the last separator included: 0 for a
// name alone.
std::size_t folderLength(const char* path);

}  // namespace file_access
