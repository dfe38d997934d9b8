/*
 * Walks a D88 file and returns the first thing found wrong as text, or an empty string.
 * d88Malformation steps from image to image by the size field, bounding each against the file
 * before imageMalformation reads inside it. imageMalformation carries one running offset through
 * the track table and the records, so a gap, an overlap or a wrong count shows up as a mismatch
 * with it.
 */
#include "builders/d88_check.h"

#include <cstdint>

namespace testd88 {
namespace {

constexpr std::size_t kHeaderSize = 0x2B0;
constexpr std::size_t kTrackCount = 164;
constexpr std::size_t kRecordHeaderSize = 16;

std::uint32_t le16(const Bytes& bytes, std::size_t at) {
    return bytes[at] | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return le16(bytes, at) | le16(bytes, at + 2) << 16;
}

std::string imageMalformation(const Bytes& bytes, std::size_t start, std::size_t size) {
    if (size < kHeaderSize) {
        return "size field " + std::to_string(size) + " smaller than the header";
    }
    // Where the next track must start: right after the header, then after each track.
    std::size_t expected = kHeaderSize;
    for (std::size_t track = 0; track < kTrackCount; ++track) {
        const std::size_t entry = le32(bytes, start + 0x20 + 4 * track);
        // An absent track takes no room, so `expected` stays where it was.
        if (entry == 0) {
            continue;
        }
        const std::string at = "track " + std::to_string(track);
        if (entry != expected) {
            return at + ": entry " + std::to_string(entry) + ", its first record is at " +
                   std::to_string(expected);
        }
        std::size_t offset = entry;
        std::uint32_t count = 0;
        // The first record sets `count`, so the test lets position 0 through while `count` is
        // still 0. If that record states 3, positions 0, 1 and 2 are read.
        for (std::uint32_t position = 0; position == 0 || position < count; ++position) {
            if (offset + kRecordHeaderSize > size) {
                return at + ": record " + std::to_string(position) + " past the image's end";
            }
            const std::uint32_t stated = le16(bytes, start + offset + 4);
            if (position == 0) {
                count = stated;
            }
            if (stated == 0 || stated != count) {
                return at + ": record " + std::to_string(position) + " states " +
                       std::to_string(stated) + " records, the first " + std::to_string(count);
            }
            offset += kRecordHeaderSize + le16(bytes, start + offset + 14);
            if (offset > size) {
                return at + ": record " + std::to_string(position) + "'s data past the image";
            }
        }
        expected = offset;
    }
    // With no tracks at all `expected` is still 0x2B0, so such an image passes if its size field
    // is exactly 0x2B0.
    if (expected != size) {
        return "the tracks end at " + std::to_string(expected) + ", the size field says " +
               std::to_string(size);
    }
    return "";
}

}  // namespace

std::string d88Malformation(const Bytes& bytes) {
    std::size_t start = 0;
    for (int image = 0; start < bytes.size(); ++image) {
        if (bytes.size() - start < kHeaderSize) {
            return "image " + std::to_string(image) + ": a short header";
        }
        const std::size_t size = le32(bytes, start + 0x1C);
        if (size > bytes.size() - start) {
            return "image " + std::to_string(image) + ": size field past the file's end";
        }
        const std::string wrong = imageMalformation(bytes, start, size);
        if (!wrong.empty()) {
            return "image " + std::to_string(image) + ": " + wrong;
        }
        // imageMalformation has refused sizes below kHeaderSize by now, so `start` moves on in
        // each pass and the loop ends.
        start += size;
    }
    return bytes.empty() ? "no image" : "";
}

}  // namespace testd88
