#include <windows.h>

#include <cerrno>
#include <cwchar>

#include "io/file_access.h"

namespace file_access {
namespace {

// Room for the longest path Windows takes (32,767 UTF-16 units and the terminating zero).
constexpr int kPathUnits = 32768;
wchar_t g_widePath[kPathUnits];

}  // namespace

std::FILE* openToRead(const char* path) {
    // The path comes as UTF-8 (the tools take their command line as UTF-16 and convert it),
    // so a name outside the console's code page opens too.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, g_widePath, kPathUnits) == 0) {
        errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : ENOENT;
        return nullptr;
    }
    // _wfopen refuses a folder with EACCES; the reader says what it is, as on POSIX.
    const DWORD attributes = GetFileAttributesW(g_widePath);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return nullptr;
    }
    std::FILE* file = _wfopen(g_widePath, L"rb");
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
