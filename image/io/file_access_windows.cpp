#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "io/file_access.h"

namespace file_access {
namespace {

// Room for the longest path Windows takes (32,767 UTF-16 units and the terminating zero).
constexpr int kPathUnits = 32768;

}  // namespace

std::FILE* openToRead(const char* path) {
    // On the caller's stack: helpers open the files of a set too.
    wchar_t widePath[kPathUnits];
    // The path comes as UTF-8 (the tools take their command line as UTF-16 and convert it),
    // so a name outside the console's code page opens too.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, widePath, kPathUnits) == 0) {
        errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : ENOENT;
        return nullptr;
    }
    // _wfopen refuses a folder with EACCES; the reader says what it is, as on POSIX.
    const DWORD attributes = GetFileAttributesW(widePath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return nullptr;
    }
    std::FILE* file = _wfopen(widePath, L"rb");
    if (file != nullptr) {
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
    return file;
}

bool seek(std::FILE* file, std::int64_t offset, int whence) {
    return _fseeki64(file, offset, whence) == 0;
}

std::int64_t tell(std::FILE* file) {
    return _ftelli64(file);
}

std::int64_t readAt(std::FILE* file, std::int64_t offset, std::uint8_t* to, std::int64_t length,
                    int& error) {
    error = 0;
    // A read at an offset of its own on a handle opened for synchronous reads: the handle's
    // own position, which it moves, is never read.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    std::int64_t done = 0;
    while (done < length) {
        constexpr std::int64_t kMostAtOnce = 1 << 30;
        const std::int64_t at = offset + done;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (ReadFile(handle, to + done, static_cast<DWORD>(std::min(length - done, kMostAtOnce)),
                     &got, &where) == 0) {
            error = GetLastError() == ERROR_HANDLE_EOF ? 0 : EIO;
            break;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

std::size_t folderLength(const char* path) {
    // Either slash, or the colon after a drive letter ("A:name").
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':')) {
            length = i + 1;
        }
    }
    return length;
}

}  // namespace file_access
