/*
 * Opens, measures and reads files through POSIX calls. seek and tell use the stream's own
 * position, while readAt goes to the descriptor beneath it with pread, which leaves that position
 * alone.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/file_access.h"

namespace file_access {

std::FILE* openToRead(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    // The caller's window does the buffering; a second buffer in stdio would only copy twice.
    std::setvbuf(file, nullptr, _IONBF, 0);
    struct stat status = {};
    // fopen can succeed on a directory when only reading is asked for, so the type is checked once
    // it is open.
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        // Set after fclose, which may change errno itself.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

bool seek(std::FILE* file, std::int64_t offset, int whence) {
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t tell(std::FILE* file) {
    return static_cast<std::int64_t>(ftello(file));
}

std::int64_t readAt(std::FILE* file, std::int64_t offset, std::uint8_t* to, std::int64_t length,
                    int& error) {
    error = 0;
    const int descriptor = fileno(file);
    std::int64_t done = 0;
    while (done < length) {
        // pread may return less than asked: after 60 of 100 bytes, the next turn asks for 40 at
        // offset + 60.
        const ssize_t got = pread(descriptor, to + done, static_cast<std::size_t>(length - done),
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        done += got;
    }
    return done;
}

std::size_t folderLength(const char* path) {
    const char* slash = std::strrchr(path, '/');
    // For "set/a.img" the slash is at index 3, so the result is 4.
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

}  // namespace file_access
