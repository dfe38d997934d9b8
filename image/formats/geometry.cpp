// Raw, FDI, DIM and DCP images: the sectors back to back by position, behind a header (or
// none). Each format only finds its geometry, the tracks it stores and where its data starts;
// one walker makes the IDs.
#include <algorithm>
#include <cstring>

#include "formats/formats.h"
#include "io/byte_order.h"
#include "media.h"

namespace {

// Recognises four headerless or fixed-header disk images and produces their sector records without
// decoding anything. An identify function validates the header or file size, sets the media type
// and geometry in the layout, then gives each track it finds a file offset. The shared reader
// later turns one track of that layout into records by arithmetic alone, so it depends on an
// identify function having filled the geometry and that track's offset. Tracks are numbered 2 x
// cylinder + head throughout, even on one-sided disks. In these layouts a track ID of 0 only marks
// the track as present; its place is in trackData.
constexpr std::int32_t kMaxSizeCode = 7;  // 16,384-byte sectors

// One geometry a format's media code stands for.
struct MediaGeometry {
    std::uint8_t code;  // the format's own media byte
    std::int32_t mediaType;
    // Only the DCP path turns this into a track count; DIM takes its count from the overtrack
    // byte.
    std::int32_t cylinders;
    std::int32_t sectorsPerTrack;
    // The sector size is 128 << code: code 2 is 512 bytes, code 3 is 1,024.
    std::int32_t sizeCode;
    // Applies to track 0 alone, not to track 1 on the other side of the same cylinder. Where it
    // differs from sizeCode, the reader also reports track 0 as single density.
    std::int32_t track0SizeCode;
    std::int32_t firstSector;
    // The very first sector of track 0 is numbered 1 instead of firstSector; all the others keep
    // the normal run.
    bool firstSectorOfDiskIsR1;
};

// Raw images have no header: a geometry is told by the file's exact size. The title's two
// first, then the common sizes of 512-byte sectors.
struct RawGeometry {
    std::int32_t mediaType;
    std::int32_t cylinders;
    std::int32_t heads;
    std::int32_t sectorsPerTrack;
    std::int32_t sizeCode;
};
constexpr RawGeometry kRawGeometries[] = {
    {media::k2HD, 77, 2, 8, 3},   // 1,261,568 bytes
    {media::k2DD, 80, 2, 5, 3},   // 819,200
    {media::k1D, 40, 1, 8, 2},    // 160 KB
    {media::k1D, 40, 1, 9, 2},    // 180 KB
    {media::k2D, 40, 2, 8, 2},    // 320 KB
    {media::k2D, 40, 2, 9, 2},    // 360 KB
    {media::k2DD, 80, 2, 8, 2},   // 640 KB
    {media::k2DD, 80, 2, 9, 2},   // 720 KB
    {media::k2HD, 80, 2, 15, 2},  // 1.2 MB
    {media::k2HD, 80, 2, 18, 2},  // 1.44 MB
    {media::k2HD, 80, 2, 36, 2},  // 2.88 MB
};

// DIM holds 2HD-class disks only; track 154 on needs the overtrack flag.
constexpr std::int32_t kDimHeaderSize = 0x100;
// One byte per track, so even 164 flags end at 0xA4, before the signature at 0xAB.
constexpr std::int32_t kDimFlagsOffset = 0x01;
constexpr std::int32_t kDimSignatureOffset = 0xAB;
constexpr char kDimSignature[] = "DIFC HEADER  ";
// The 13 characters include the two trailing spaces but not the string's terminating zero.
constexpr std::int32_t kDimSignatureLength = 13;
constexpr std::int32_t kDimCommentOffset = 0xC2;
constexpr std::int32_t kDimCommentLength = 60;
constexpr std::int32_t kDimOvertrackOffset = 0xFF;
constexpr std::int32_t kDimTracks = 154;
constexpr std::int32_t kDimOvertrackTracks = 164;
constexpr MediaGeometry kDimGeometries[] = {
    {0x00, media::k2HD, 77, 8, 3, 3, 1, false},   // 2HD
    {0x01, media::k2HD, 77, 9, 3, 3, 10, true},   // 2HS: R 10-18
    {0x02, media::k2HD, 77, 15, 2, 2, 1, false},  // 2HC
    {0x03, media::k2HD, 77, 9, 3, 3, 1, false},   // 2HDE
    {0x09, media::k2HD, 80, 18, 2, 2, 1, false},  // 2HQ
    {0x11, media::k2HD, 77, 26, 1, 1, 1, false},  // N88-BASIC
};

// DCP/DCU: a media byte, a map of the stored tracks and a flag for "all of them".
constexpr std::int32_t kDcpHeaderSize = 0xA2;
constexpr std::int32_t kDcpMapOffset = 0x01;
constexpr std::int32_t kDcpMapTracks = 160;
// Lies directly after the 160 map bytes (0x01 to 0xA0), which lets one loop check the map and this
// flag together.
constexpr std::int32_t kDcpAllTracksOffset = 0xA1;
constexpr MediaGeometry kDcpGeometries[] = {
    {0x01, media::k2HD, 77, 8, 3, 3, 1, false},  {0x02, media::k2HD, 80, 15, 2, 2, 1, false},
    {0x03, media::k2HD, 80, 18, 2, 2, 1, false}, {0x04, media::k2DD, 80, 8, 2, 2, 1, false},
    {0x05, media::k2DD, 80, 9, 2, 2, 1, false},  {0x08, media::k2HD, 80, 9, 3, 3, 1, false},
    {0x11, media::k2HD, 77, 26, 1, 0, 1, false},  // track 0 in single density, 128 bytes
    {0x19, media::k2DD, 80, 16, 1, 1, 1, false}, {0x21, media::k2HD, 80, 26, 1, 1, 1, false},
};

// FDI: a header of geometry fields in front of a raw image.
constexpr std::int32_t kFdiMinHeaderSize = 32;
constexpr std::int32_t kFdiReservedOffset = 0x00;
constexpr std::int32_t kFdiTypeOffset = 0x04;
constexpr std::int32_t kFdiHeaderSizeOffset = 0x08;
constexpr std::int32_t kFdiDataSizeOffset = 0x0C;
constexpr std::int32_t kFdiSectorSizeOffset = 0x10;
constexpr std::int32_t kFdiSectorsOffset = 0x14;
constexpr std::int32_t kFdiSurfacesOffset = 0x18;
constexpr std::int32_t kFdiCylindersOffset = 0x1C;
// With R starting at 1, 255 sectors is also the most whose numbers still fit in one byte.
constexpr std::int64_t kFdiMaxSectors = 255;
constexpr std::int64_t kFdiMaxCylinders = 255;

// Taking the table by reference lets its length be deduced. The returned pointer is into a
// constant table, so it stays valid; null means the media code is not in the table.
template <std::size_t N>
const MediaGeometry* findGeometry(const MediaGeometry (&table)[N], std::uint8_t code) {
    for (const MediaGeometry& row : table) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// For DCP code 0x11, track 0 takes 26 << 7 = 3,328 bytes and every other track 26 << 8 = 6,656. It
// reads the layout's geometry, so that must be set first.
std::int64_t trackBytes(const Geometry& geometry, std::int32_t track) {
    const std::int32_t sizeCode = track == 0 ? geometry.track0SizeCode : geometry.sizeCode;
    return static_cast<std::int64_t>(geometry.sectorsPerTrack) << (7 + sizeCode);
}

void takeGeometry(ContainerLayout& layout, const MediaGeometry& row) {
    layout.mediaType = row.mediaType;
    layout.geometry = {row.sectorsPerTrack, row.firstSector, row.sizeCode, row.track0SizeCode,
                       row.firstSectorOfDiskIsR1};
}

// Two heads are assumed: 77 cylinders give 154 tracks, 80 give 160. The cap keeps the count within
// the caller's map.
std::int32_t trackCountOf(const MediaGeometry& row, std::int32_t mostTracks) {
    return std::min(row.cylinders * 2, mostTracks);
}

// Lays the stored tracks out one after the other from `dataStart`, in track order.
void layTracks(ContainerLayout& layout, std::int64_t dataStart, std::int32_t tracks,
               const bool* stored) {
    std::int64_t offset = dataStart;
    for (std::int32_t track = 0; track < tracks; ++track) {
        // A null map means every track is stored. A track that is not stored takes no room in the
        // file and its entry is left untouched, so the next stored track follows directly: with
        // 8,192-byte tracks from 0x100 and track 1 missing, track 2 starts at 0x2100.
        if (stored == nullptr || stored[track]) {
            layout.trackIds[track] = 0;
            layout.trackData[track] = offset;
            offset += trackBytes(layout.geometry, track);
        }
    }
}

}  // namespace

// Every entry of the identification table has one signature, though a raw image needs only
// the file's size.
bool identifyRaw(ByteSource& source, ContainerLayout& layout) {
    if (d88HeaderWellFormed(source)) {
        return false;  // a D88 file padded to a raw size
    }
    for (const RawGeometry& row : kRawGeometries) {
        // The first row gives 8 << 10 = 8,192 bytes, and 8,192 x 77 x 2 = 1,261,568.
        const std::int64_t trackSize = std::int64_t{row.sectorsPerTrack} << (7 + row.sizeCode);
        // The size must match to the byte. No two rows give the same total, so a new row must
        // differ from all of them or the earlier one wins.
        if (source.size() != trackSize * row.cylinders * row.heads) {
            continue;
        }
        layout.mediaType = row.mediaType;
        layout.geometry = {row.sectorsPerTrack, 1, row.sizeCode, row.sizeCode, false};
        std::int64_t offset = 0;
        for (std::int32_t c = 0; c < row.cylinders; ++c) {
            for (std::int32_t h = 0; h < row.heads; ++h) {
                // The factor 2 stays for one-sided disks: their tracks go to entries 0, 2, 4 and
                // so on, while the offsets in the file run on without gaps.
                layout.trackIds[2 * c + h] = 0;
                layout.trackData[2 * c + h] = offset;
                offset += trackSize;
            }
        }
        addFact(layout, "cylinders", row.cylinders, false);
        addFact(layout, "heads", row.heads, false);
        addFact(layout, "sectors", row.sectorsPerTrack, false);
        addFact(layout, "sector size", 128 << row.sizeCode, false);
        return true;
    }
    return false;
}

bool identifyDim(ByteSource& source, ContainerLayout& layout) {
    const std::uint8_t* header = nullptr;
    // The length test comes first, so the signature is compared only when the whole header has
    // been read.
    if (source.at(0, kDimHeaderSize, header) < kDimHeaderSize ||
        std::memcmp(header + kDimSignatureOffset, kDimSignature, kDimSignatureLength) != 0) {
        return false;
    }
    const MediaGeometry* row = findGeometry(kDimGeometries, header[0]);
    if (row == nullptr) {
        return false;
    }
    // Must come before layTracks, which works out track lengths from this geometry.
    takeGeometry(layout, *row);
    copyImageName(layout.name, header + kDimCommentOffset, kDimCommentLength);
    // Only the value 1 extends the disk to 164 tracks; any other value leaves it at 154.
    const bool overtrack = header[kDimOvertrackOffset] == 1;
    const std::int32_t tracks = overtrack ? kDimOvertrackTracks : kDimTracks;
    bool stored[kDimOvertrackTracks] = {};
    for (std::int32_t track = 0; track < tracks; ++track) {
        // Any nonzero flag counts as stored, unlike the DCP map, where only 0 and 1 are accepted.
        stored[track] = header[kDimFlagsOffset + track] != 0;
    }
    layTracks(layout, kDimHeaderSize, tracks, stored);
    addFact(layout, "media byte", header[0], true);
    addFact(layout, "overtrack", header[kDimOvertrackOffset], false);
    return true;
}

// There is no signature to compare, so recognition rests on three checks together: a known media
// byte, a map of nothing but zeros and ones, and a file size that fits the geometry exactly.
bool identifyDcp(ByteSource& source, ContainerLayout& layout) {
    const std::uint8_t* header = nullptr;
    if (source.at(0, kDcpHeaderSize, header) < kDcpHeaderSize) {
        return false;
    }
    const MediaGeometry* row = findGeometry(kDcpGeometries, header[0]);
    if (row == nullptr) {
        return false;
    }
    for (std::int32_t at = kDcpMapOffset; at <= kDcpAllTracksOffset; ++at) {
        if (header[at] > 1) {
            return false;
        }
    }
    takeGeometry(layout, *row);
    // For 77-cylinder media this is 154, so the last six map bytes are checked for their value but
    // not used as tracks.
    const std::int32_t tracks = trackCountOf(*row, kDcpMapTracks);
    bool stored[kDcpMapTracks] = {};
    // Two candidate file sizes are summed, header included: one with every track present, one with
    // only the mapped tracks. For media byte 0x01 the full size is 162 + 154 x 8,192 = 1,261,730
    // bytes.
    std::int64_t allSize = kDcpHeaderSize;
    std::int64_t mappedSize = kDcpHeaderSize;
    for (std::int32_t track = 0; track < tracks; ++track) {
        stored[track] = header[kDcpMapOffset + track] == 1;
        allSize += trackBytes(layout.geometry, track);
        mappedSize += stored[track] ? trackBytes(layout.geometry, track) : 0;
    }
    // Maps are known to be wrong in some files: a file of the full size holds every track.
    if (source.size() == allSize) {
        layTracks(layout, kDcpHeaderSize, tracks, nullptr);
    } else if (source.size() == mappedSize) {
        // The map is relied on only when the file is exactly as long as its tracks require.
        layTracks(layout, kDcpHeaderSize, tracks, stored);
    } else {
        return false;
    }
    addFact(layout, "media byte", header[0], true);
    // The flag is only reported; the file size decides which tracks are laid out.
    addFact(layout, "all tracks", header[kDcpAllTracksOffset], false);
    return true;
}

bool identifyFdi(ByteSource& source, ContainerLayout& layout) {
    const std::uint8_t* header = nullptr;
    if (source.at(0, kFdiMinHeaderSize, header) < kFdiMinHeaderSize) {
        return false;
    }
    // The fields are unsigned 32-bit values; held in 64 bits, the sums and products below keep
    // their true value.
    const std::int64_t headerSize = readLE32Unsigned(header + kFdiHeaderSizeOffset);
    const std::int64_t dataSize = readLE32Unsigned(header + kFdiDataSizeOffset);
    const std::int64_t sectorBytes = readLE32Unsigned(header + kFdiSectorSizeOffset);
    const std::int64_t sectors = readLE32Unsigned(header + kFdiSectorsOffset);
    const std::int64_t surfaces = readLE32Unsigned(header + kFdiSurfacesOffset);
    const std::int64_t cylinders = readLE32Unsigned(header + kFdiCylindersOffset);
    if (readLE32Unsigned(header + kFdiReservedOffset) != 0 || headerSize < kFdiMinHeaderSize ||
        sectors == 0 || sectors > kFdiMaxSectors || (surfaces != 1 && surfaces != 2) ||
        cylinders == 0 || cylinders > kFdiMaxCylinders) {
        return false;
    }
    std::int32_t sizeCode = 0;
    // Finds the code whose size equals the field exactly: 1,024 stops at 3. A size that is no
    // power of two from 128 to 16,384 runs past the limit and is refused below, before it is
    // multiplied.
    while (sizeCode <= kMaxSizeCode && (std::int64_t{128} << sizeCode) != sectorBytes) {
        ++sizeCode;
    }
    // Each factor is bounded above, so the product cannot overflow.
    if (sizeCode > kMaxSizeCode || sectorBytes * sectors * surfaces * cylinders != dataSize) {
        return false;
    }
    // A file cut short is still this format: its reads come out short.
    if (source.size() < headerSize || source.size() > headerSize + dataSize) {
        return false;
    }
    const std::uint32_t type = readLE32Unsigned(header + kFdiTypeOffset);
    layout.mediaType = media::fromFdiType(type, sectorBytes * sectors);
    layout.geometry = {static_cast<std::int32_t>(sectors), 1, sizeCode, sizeCode, false};
    // Data starts where the header says it ends, which may be beyond the 32 bytes read here.
    std::int64_t offset = headerSize;
    for (std::int32_t c = 0; c < cylinders; ++c) {
        for (std::int32_t h = 0; h < surfaces; ++h) {
            const std::int32_t track = 2 * c + h;
            // Up to 255 cylinders are accepted, which may be more tracks than the layout holds.
            // The extra ones get no entry, but the offset still moves past them.
            if (track < sector::kTrackCount) {
                layout.trackIds[track] = 0;
                layout.trackData[track] = offset;
            }
            offset += sectorBytes * sectors;
        }
    }
    addFact(layout, "fddtype", type, true);
    addFact(layout, "header size", headerSize, false);
    addFact(layout, "sector size", sectorBytes, false);
    addFact(layout, "sectors", sectors, false);
    addFact(layout, "surfaces", surfaces, false);
    addFact(layout, "cylinders", cylinders, false);
    return true;
}

// Fills one record per sector and returns their count. Nothing is read from the source: each
// record carries the file offset of its data, so the track must be one the identify function laid
// out.
std::int32_t readGeometryTrack(ByteSource& /*source*/, const ContainerLayout& layout,
                               std::int32_t track, SectorRecord* records,
                               mfm::DecodedTrack& /*decoded*/, mfm::FluxWork& /*work*/) {
    const Geometry& geometry = layout.geometry;
    const std::int32_t sizeCode = track == 0 ? geometry.track0SizeCode : geometry.sizeCode;
    const std::int32_t sectorBytes = 128 << sizeCode;
    const auto c = static_cast<std::uint32_t>(track / 2);
    const auto h = static_cast<std::uint32_t>(track % 2);
    for (std::int32_t i = 0; i < geometry.sectorsPerTrack; ++i) {
        // For DIM code 0x01, track 0 is numbered 1, 11, 12 up to 18, and every other track 10 to
        // 18.
        std::int32_t r = geometry.firstSector + i;
        if (geometry.firstSectorOfDiskIsR1 && track == 0 && i == 0) {
            r = 1;
        }
        // The ID is built from the track's position, since these images store none. The final
        // false marks the data as lying in the file, not in the decoded track's buffer.
        records[i] = {packSectorId(c, h, static_cast<std::uint32_t>(r) & 0xFF,
                                   static_cast<std::uint32_t>(sizeCode)),
                      sectorBytes,
                      layout.trackData[track] + static_cast<std::int64_t>(i) * sectorBytes,
                      sector::kStatusNormal,
                      0,
                      track == 0 && sizeCode != geometry.sizeCode ? sector::kDensitySingle
                                                                  : sector::kDensityDouble,
                      0,
                      0,
                      false};
    }
    return geometry.sectorsPerTrack;
}

// A const object at namespace scope is private to its source file by default; extern makes the
// table visible to others.
extern const ContainerFormat kRawFormat = {
    "raw", identifyRaw, readGeometryTrack, nullptr, nullptr, nullptr, nullptr,
};
extern const ContainerFormat kFdiFormat = {
    "FDI", identifyFdi, readGeometryTrack, nullptr, nullptr, nullptr, nullptr,
};
extern const ContainerFormat kDimFormat = {
    "DIM", identifyDim, readGeometryTrack, nullptr, nullptr, nullptr, nullptr,
};
extern const ContainerFormat kDcpFormat = {
    "DCP", identifyDcp, readGeometryTrack, nullptr, nullptr, nullptr, nullptr,
};
