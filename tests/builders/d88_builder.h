// Builds D88 files from a description, so every test shows exactly the image it needs.
// Any field may be set to a value a well-formed file would never hold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testd88 {

using Bytes = std::vector<std::uint8_t>;

// Little-endian numbers into bytes already there, as every image format stores them.
void putLE16(Bytes& out, std::size_t at, std::uint32_t value);
void putLE32(Bytes& out, std::size_t at, std::uint32_t value);

struct Record {
    std::uint8_t c = 0, h = 0, r = 1, n = 3;
    std::optional<std::uint16_t> count;     // default: the number of records in the track
    std::optional<std::uint16_t> dataSize;  // default: data.size()
    std::uint8_t density = 0;               // 0x40: single density (FM)
    std::uint8_t deleted = 0;               // 0x10: deleted data mark
    std::uint8_t status = 0;
    Bytes data;
};

struct Track {
    std::vector<Record> records;
};

struct Image {
    std::string name;  // up to 16 bytes, written raw; a 16-byte name has no NUL
    std::uint8_t mediaType = 0x20;
    std::optional<std::int32_t> sizeField;  // default: the image's real size
    // Tracks by index; a track absent here has table entry 0 unless overridden below.
    std::vector<std::pair<std::int32_t, Track>> tracks;
    std::vector<std::pair<std::int32_t, std::int32_t>> trackEntryOverrides;
};

// The bytes of a D88 file holding `images` back to back.
Bytes build(const std::vector<Image>& images);
Bytes build(const Image& image);

// Writes bytes to a file; returns false when it cannot.
bool writeFile(const std::string& path, const Bytes& bytes);

// The title's disks, complete, with made-up sector data that differs per disk, track and
// sector (see sectorData), and the disk's signature at the start of its probe sector.
enum class TitleDisk { A2HD, A2DD, B2DD };
Image titleDisk(TitleDisk disk, std::uint8_t seed = 0);
// The data of sector R of track `track` as titleDisk fills it.
Bytes sectorData(TitleDisk disk, std::uint8_t seed, std::int32_t track, std::int32_t r);

// Track `track` as a drive formats it: sectors R 1 to `sectors` of size code `n`, in order, with
// the track's own C and H, each holding dataOf(R).
Track numberedTrack(std::int32_t track, std::int32_t sectors, std::uint8_t n,
                    const std::function<Bytes(std::int32_t r)>& dataOf);

// Removes sector R from track `track` of an image made by titleDisk.
void removeSector(Image& image, std::int32_t track, std::int32_t r);
// The record of sector R of track `track`, or null.
Record* findRecord(Image& image, std::int32_t track, std::int32_t r);

}  // namespace testd88
