/*
 * Collects appended bytes in one fixed buffer and hands them to the platform's output file when
 * the next piece does not fit. A writer reserves room, fills it and commits what it used; close or
 * drop ends the output. A failed write shuts the stream, so later calls fail too and the error
 * number is kept.
 */
#include "d88conv/output_stream.h"

#include <cstring>

#include "common/platform.h"

namespace stream {
namespace {

std::uint8_t g_buffer[kBufferSize];
std::int32_t g_buffered = 0;
std::int64_t g_flushed = 0;  // bytes handed to the file before those buffered
bool g_open = false;
int g_error = 0;
const char* g_name = nullptr;  // the output folder's, as open was given it

bool flush() {
    if (g_buffered == 0) {
        return true;
    }
    int failure = 0;
    // The counts move only after success.
    if (!platform::appendOutput(g_buffer, g_buffered, failure)) {
        g_error = failure;
        g_open = false;
        return false;
    }
    g_flushed += g_buffered;
    g_buffered = 0;
    return true;
}

}  // namespace

bool open(const char* name) {
    drop();
    // The pointer is kept for restart, so the text must outlive the stream's use.
    g_name = name;
    g_error = 0;
    g_flushed = 0;
    g_buffered = 0;
    int failure = 0;
    g_open = platform::createOutput(name, failure);
    g_error = failure;
    return g_open;
}

// The room is one contiguous piece, valid until the next reserve, which may flush and reuse the
// buffer.
std::uint8_t* reserve(std::int32_t length) {
    if (!g_open || length < 0 || length > kBufferSize) {
        return nullptr;
    }
    if (length > kBufferSize - g_buffered && !flush()) {
        return nullptr;
    }
    return g_buffer + g_buffered;
}

// Must not exceed the length reserved; less is fine.
void commit(std::int32_t length) {
    g_buffered += length;
}

bool putZeros(std::int64_t length) {
    while (length > 0) {
        const auto chunk = static_cast<std::int32_t>(length < kBufferSize ? length : kBufferSize);
        std::uint8_t* room = reserve(chunk);
        if (room == nullptr) {
            return false;
        }
        std::memset(room, 0, static_cast<std::size_t>(chunk));
        commit(chunk);
        length -= chunk;
    }
    return true;
}

bool patch(std::int64_t offset, const std::uint8_t* data, std::int32_t length) {
    // Bytes still in the buffer are patched there; the rest in the file.
    const std::int64_t end = offset + length;
    if (!g_open || offset < 0 || end > size()) {
        return false;
    }
    if (end > g_flushed) {
        // With 1000 bytes flushed, patching 300 at 900 copies the last 200 to the buffer's start
        // and leaves 100 for the file.
        const std::int64_t from = offset > g_flushed ? offset : g_flushed;
        std::memcpy(g_buffer + (from - g_flushed), data + (from - offset),
                    static_cast<std::size_t>(end - from));
        length = static_cast<std::int32_t>(from - offset);
    }
    int failure = 0;
    if (length > 0 && !platform::patchOutput(offset, data, length, failure)) {
        g_error = failure;
        g_open = false;
        return false;
    }
    return true;
}

bool close() {
    if (!g_open || !flush()) {
        return false;
    }
    g_open = false;
    int failure = 0;
    if (!platform::finishOutput(failure)) {
        g_error = failure;
        return false;
    }
    return true;
}

// Keeps the name for restart and the error for the caller.
void drop() {
    platform::dropOutput();
    g_open = false;
    g_buffered = 0;
}

bool restart() {
    return g_name != nullptr && open(g_name);
}

std::int64_t size() {
    return g_flushed + g_buffered;
}

int error() {
    return g_error;
}

}  // namespace stream
