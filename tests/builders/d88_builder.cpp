/*
 * Lays out D88 images in memory from plain descriptions and makes up complete disks to feed them.
 * Each image starts as a zeroed header, grows by its tracks' records, and gets its track table and
 * size field last, when the offsets are known. The disk makers fill the same descriptions with
 * computed data, so a test can edit or remove a record before building and have the default
 * counts, sizes and offsets follow.
 */
#include "builders/d88_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace testd88 {

// Overwrites bytes in place, so `out` must already reach past at + 1. Higher bits are dropped:
// 0x12345 is stored as 45 23.
void putLE16(Bytes& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putLE32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

namespace {

constexpr std::size_t kHeaderSize = 0x2B0;
constexpr int kTrackCount = 164;

Bytes buildImage(const Image& image) {
    Bytes out(kHeaderSize, 0);
    // A longer name is cut at 16 bytes, and a shorter one is followed by the header's zeros.
    std::memcpy(out.data(), image.name.data(), std::min<std::size_t>(image.name.size(), 16));
    out[0x1B] = image.mediaType;
    std::vector<std::int32_t> entries(kTrackCount, 0);
    for (const auto& [index, track] : image.tracks) {
        // The entry is the offset of the track's first record from the image's start: 0x2B0 for
        // the first track. An index outside 0 to 163 makes at() throw.
        entries.at(index) = static_cast<std::int32_t>(out.size());
        for (const Record& record : track.records) {
            const std::size_t at = out.size();
            out.resize(at + 16, 0);
            out[at] = record.c;
            out[at + 1] = record.h;
            out[at + 2] = record.r;
            out[at + 3] = record.n;
            putLE16(out, at + 4,
                    record.count.value_or(static_cast<std::uint16_t>(track.records.size())));
            out[at + 6] = record.density;
            out[at + 7] = record.deleted;
            out[at + 8] = record.status;
            // An override changes this field alone. The whole of record.data still follows, so the
            // next record starts after the real bytes, whatever size is claimed.
            putLE16(out, at + 14,
                    record.dataSize.value_or(static_cast<std::uint16_t>(record.data.size())));
            out.insert(out.end(), record.data.begin(), record.data.end());
        }
    }
    // Applied after the tracks are laid out, so an override wins over the real offset without
    // moving any data.
    for (const auto& [index, entry] : image.trackEntryOverrides) {
        entries.at(index) = entry;
    }
    // The table fills the header to its end: entry 163 lies at 0x20 + 652 = 0x2AC, and its four
    // bytes stop at 0x2B0.
    for (int i = 0; i < kTrackCount; ++i) {
        putLE32(out, 0x20 + 4 * i, static_cast<std::uint32_t>(entries[i]));
    }
    putLE32(out, 0x1C,
            static_cast<std::uint32_t>(
                image.sizeField.value_or(static_cast<std::int32_t>(out.size()))));
    return out;
}

struct DiskShape {
    std::uint8_t mediaType;
    std::int32_t tracks;
    std::int32_t sectorsPerTrack;
    std::int32_t probeTrack;
    std::uint8_t signature[8];
};

// B2DD leaves the switch for the final return, which also gives the function a value on every
// path.
DiskShape shapeOf(TitleDisk disk) {
    switch (disk) {
        case TitleDisk::A2HD:
            return {0x20, 154, 8, 50, {0xB8, 0x3F, 0x12, 0x8E, 0xD0, 0xBC, 0x00, 0x20}};
        case TitleDisk::A2DD:
            return {0x10, 160, 5, 71, {0xFF, 0x98, 0xC3, 0x1E, 0x13, 0xFF, 0x04, 0x00}};
        case TitleDisk::B2DD:
            break;
    }
    return {0x10, 160, 5, 71, {0xB8, 0x41, 0x12, 0x8E, 0xD0, 0xBC, 0x00, 0x20}};
}

}  // namespace

Bytes build(const std::vector<Image>& images) {
    Bytes out;
    // Each image is built on its own before being appended, so its offsets count from its own
    // start and not from the file's.
    for (const Image& image : images) {
        const Bytes one = buildImage(image);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

Bytes build(const Image& image) {
    return buildImage(image);
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    // An empty vector's data() may be null, which fwrite must not be given even for 0 bytes.
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts because buffered bytes may reach the disk only then.
    return std::fclose(out) == 0 && written;
}

Bytes sectorData(TitleDisk disk, std::uint8_t seed, std::int32_t track, std::int32_t r) {
    const DiskShape shape = shapeOf(disk);
    Bytes data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // For A2HD, seed 0, track 0 and R 1, byte 0 is 13 and byte 1 is 16. Since i * 3 repeats
        // modulo 256 after 256 bytes, i >> 8 sets the blocks apart: byte 256 is 14, not 13 again.
        data[i] = static_cast<std::uint8_t>(seed * 29 + static_cast<int>(disk) * 101 + track * 7 +
                                            r * 13 + i * 3 + (i >> 8));
    }
    // The signature replaces the first 8 computed bytes of one sector only, such as track 50, R 1
    // for A2HD.
    if (track == shape.probeTrack && r == 1) {
        std::memcpy(data.data(), shape.signature, 8);
    }
    return data;
}

Image titleDisk(TitleDisk disk, std::uint8_t seed) {
    const DiskShape shape = shapeOf(disk);
    Image image;
    image.name = disk == TitleDisk::A2HD   ? "DISK A 2HD"
                 : disk == TitleDisk::A2DD ? "DISK A"
                                           : "DISK B";
    image.mediaType = shape.mediaType;
    for (std::int32_t t = 0; t < shape.tracks; ++t) {
        // Size code 3 means 128 << 3 = 1024 bytes, the length sectorData returns, so the two must
        // change together.
        image.tracks.emplace_back(
            t, numberedTrack(t, shape.sectorsPerTrack, 3,
                             [&](std::int32_t r) { return sectorData(disk, seed, t, r); }));
    }
    return image;
}

Track numberedTrack(std::int32_t track, std::int32_t sectors, std::uint8_t n,
                    const std::function<Bytes(std::int32_t r)>& dataOf) {
    Track made;
    for (std::int32_t r = 1; r <= sectors; ++r) {
        Record record;
        // Track 71, for example, gets C 35 and H 1.
        record.c = static_cast<std::uint8_t>(track / 2);
        record.h = static_cast<std::uint8_t>(track % 2);
        record.r = static_cast<std::uint8_t>(r);
        record.n = n;
        record.data = dataOf(r);
        made.records.push_back(record);
    }
    return made;
}

// The pointer leads into the image's own vectors: edits through it change what is built, and
// adding or removing records of that track can leave it dangling. With duplicate R values the
// first record is returned.
Record* findRecord(Image& image, std::int32_t track, std::int32_t r) {
    for (auto& [index, t] : image.tracks) {
        if (index != track) {
            continue;
        }
        for (Record& record : t.records) {
            if (record.r == r) {
                return &record;
            }
        }
    }
    return nullptr;
}

void removeSector(Image& image, std::int32_t track, std::int32_t r) {
    for (auto& [index, t] : image.tracks) {
        if (index == track) {
            auto& records = t.records;
            // Duplicates of R all go, and an R not present changes nothing. The track itself stays
            // in the list even when emptied, so it still gets a table entry.
            records.erase(std::remove_if(records.begin(), records.end(),
                                         [r](const Record& record) { return record.r == r; }),
                          records.end());
        }
    }
}

}  // namespace testd88
