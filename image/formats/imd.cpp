// IMD (ImageDisk): a text header ended by 0x1A, then each track as it was read: a 5-byte header
// (mode, cylinder, head and map flags, sector count, size code), the sector numbering map, the
// optional cylinder and head maps and size table, then one record per sector: a type byte and
// the data, stored whole or as the one byte that fills the sector.
#include <algorithm>
#include <cstring>

#include "formats/formats.h"
#include "io/byte_order.h"
#include "media.h"

namespace {

constexpr char kSignature[] = "IMD ";
constexpr std::int32_t kSignatureLength = 4;
constexpr std::uint8_t kCommentEnd = 0x1A;
// The text header is searched for its end this far: far more than any writer puts there.
constexpr std::int32_t kLongestHeader = ByteSource::kWindowSize;

constexpr std::int32_t kTrackHeaderSize = 5;
constexpr std::int32_t kModeOffset = 0;
constexpr std::int32_t kCylinderOffset = 1;
constexpr std::int32_t kHeadOffset = 2;
constexpr std::int32_t kSectorCountOffset = 3;
constexpr std::int32_t kSizeCodeOffset = 4;
constexpr std::uint8_t kCylinderMapFlag = 0x80;
constexpr std::uint8_t kHeadMapFlag = 0x40;
constexpr std::uint8_t kHeadMask = 0x3F;
// Modes 0-2 are FM at 500, 300 and 250 kbit/s; 3-5 MFM at the same rates.
constexpr std::uint8_t kHighestMode = 5;
constexpr std::uint8_t kFirstMfmMode = 3;
constexpr std::int32_t kModeRates[] = {500, 300, 250};
// A size code of 0xFF: a table of 16-bit sector sizes follows the maps.
constexpr std::uint8_t kSizeTable = 0xFF;
constexpr std::uint8_t kMaxSizeCode = 6;  // 8,192-byte sectors
// A track's header and maps at their largest: 255 sectors, three maps, a size table.
constexpr std::int32_t kLongestTrackHeader = kTrackHeaderSize + 3 * 255 + 2 * 255;

// Record types: 0 no data; 1-8 data, their bits (type - 1) telling compressed (bit 0), deleted
// data (bit 1) and a data error (bit 2).
constexpr std::uint8_t kTypeNoData = 0;
constexpr std::uint8_t kHighestType = 8;
constexpr std::uint8_t kTypeCompressedBit = 0x01;
constexpr std::uint8_t kTypeDeletedBit = 0x02;
constexpr std::uint8_t kTypeErrorBit = 0x04;

// A track's header and maps, decoded.
struct TrackHeader {
    std::uint8_t mode;
    std::int32_t track;  // 2 x cylinder + head; -1 when outside the sector model
    std::int32_t sectors;
    std::uint8_t r[255];
    std::uint8_t c[255];
    std::uint8_t h[255];
    std::int32_t bytes[255];  // each sector's size
    std::uint8_t n[255];
    std::int64_t recordsAt;  // where the first sector record lies
};

std::uint8_t sizeCodeOf(std::int32_t bytes) {
    std::uint8_t code = 0;
    while (code < kMaxSizeCode && (128 << (code + 1)) <= bytes) {
        ++code;
    }
    return code;
}

// Decodes the track header at `offset`. False when it is cut short or holds values no writer
// makes (a mode past 5, a head past 1, a size code past 6 other than 0xFF): what follows it
// cannot be located.
bool readTrackHeader(ByteSource& source, std::int64_t offset, TrackHeader& out) {
    const std::uint8_t* bytes = nullptr;
    const std::int32_t got = source.at(offset, kLongestTrackHeader, bytes);
    if (got < kTrackHeaderSize) {
        return false;
    }
    const std::uint8_t mode = bytes[kModeOffset];
    const std::uint8_t cylinder = bytes[kCylinderOffset];
    const std::uint8_t headByte = bytes[kHeadOffset];
    const std::uint8_t head = headByte & kHeadMask;
    const std::uint8_t sizeCode = bytes[kSizeCodeOffset];
    out.sectors = bytes[kSectorCountOffset];
    if (mode > kHighestMode || head > 1 || (sizeCode > kMaxSizeCode && sizeCode != kSizeTable)) {
        return false;
    }
    const bool cylinderMap = (headByte & kCylinderMapFlag) != 0;
    const bool headMap = (headByte & kHeadMapFlag) != 0;
    const std::int32_t mapsEnd =
        kTrackHeaderSize + out.sectors * (1 + (cylinderMap ? 1 : 0) + (headMap ? 1 : 0) +
                                          (sizeCode == kSizeTable ? 2 : 0));
    if (got < mapsEnd) {
        return false;
    }
    out.mode = mode;
    const std::int32_t track = 2 * cylinder + head;
    out.track = track < sector::kTrackCount ? track : -1;
    const std::uint8_t* map = bytes + kTrackHeaderSize;
    for (std::int32_t i = 0; i < out.sectors; ++i) {
        out.r[i] = map[i];
        out.c[i] = cylinder;
        out.h[i] = head;
    }
    map += out.sectors;
    if (cylinderMap) {
        std::memcpy(out.c, map, static_cast<std::size_t>(out.sectors));
        map += out.sectors;
    }
    if (headMap) {
        std::memcpy(out.h, map, static_cast<std::size_t>(out.sectors));
        map += out.sectors;
    }
    for (std::int32_t i = 0; i < out.sectors; ++i) {
        out.bytes[i] = sizeCode == kSizeTable ? readLE16(map + 2 * i) : 128 << sizeCode;
        out.n[i] = sizeCode == kSizeTable ? sizeCodeOf(out.bytes[i]) : sizeCode;
    }
    out.recordsAt = offset + mapsEnd;
    return true;
}

bool isCompressed(std::uint8_t type) {
    return type != kTypeNoData && ((type - 1) & kTypeCompressedBit) != 0;
}

// The bytes a record of `type` takes after its type byte.
std::int32_t storedBytes(std::uint8_t type, std::int32_t sectorBytes) {
    if (type == kTypeNoData) {
        return 0;
    }
    return isCompressed(type) ? 1 : sectorBytes;
}

// The file says nothing of the medium: the data rate tells a high-density disk from the
// others, as for the flux dumps.
std::int32_t mediaTypeOf(std::uint8_t mode) {
    return kModeRates[mode % kFirstMfmMode] == 500 ? media::k2HD : media::k2DD;
}

// The name: the comment's first line, after the line the program writes ("IMD 1.18: date").
void takeName(ContainerLayout& layout, const std::uint8_t* header, std::int32_t length) {
    const std::uint8_t* end = header + length;
    const std::uint8_t* lineEnd = std::find(header, end, '\n');
    const std::uint8_t* comment = lineEnd == end ? end : lineEnd + 1;
    const std::uint8_t* commentEnd = comment;
    while (commentEnd < end && *commentEnd != '\r' && *commentEnd != '\n' && *commentEnd != 0) {
        ++commentEnd;
    }
    copyImageName(layout.name, comment, static_cast<std::int32_t>(commentEnd - comment));
}

}  // namespace

bool identifyImd(ByteSource& source, ContainerLayout& layout) {
    const std::uint8_t* header = nullptr;
    const std::int32_t got = source.at(0, kLongestHeader, header);
    if (got < kSignatureLength || std::memcmp(header, kSignature, kSignatureLength) != 0) {
        return false;
    }
    const std::uint8_t* end = std::find(header, header + got, kCommentEnd);
    if (end == header + got) {
        return false;
    }
    const auto headerLength = static_cast<std::int32_t>(end - header);
    takeName(layout, header, headerLength);
    // Each track's place follows from the sizes of every record before it.
    std::int64_t offset = headerLength + 1;
    std::int32_t tracks = 0;
    std::int32_t sectors = 0;
    std::int32_t compressed = 0;
    std::int32_t errors = 0;
    std::int32_t fmTracks = 0;
    std::uint8_t firstMode = kHighestMode;
    TrackHeader track;
    bool cut = false;
    while (!cut && readTrackHeader(source, offset, track)) {
        if (track.track >= 0 && layout.trackIds[track.track] < 0) {
            layout.trackIds[track.track] = offset;
        }
        firstMode = tracks == 0 ? track.mode : firstMode;
        fmTracks += track.mode < kFirstMfmMode ? 1 : 0;
        ++tracks;
        offset = track.recordsAt;
        for (std::int32_t i = 0; i < track.sectors; ++i) {
            const std::uint8_t* type = nullptr;
            if (source.at(offset, 1, type) < 1 || *type > kHighestType) {
                cut = true;  // no later record or track can be located
                break;
            }
            ++sectors;
            compressed += isCompressed(*type) ? 1 : 0;
            errors += *type != kTypeNoData && ((*type - 1) & kTypeErrorBit) != 0 ? 1 : 0;
            offset += 1 + storedBytes(*type, track.bytes[i]);
        }
    }
    layout.mediaType = mediaTypeOf(firstMode);
    addFact(layout, "tracks", tracks, false);
    addFact(layout, "sectors", sectors, false);
    addFact(layout, "compressed", compressed, false);
    addFact(layout, "data errors", errors, false);
    addFact(layout, "FM tracks", fmTracks, false);
    return true;
}

std::int32_t readImdTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded,
                          mfm::FluxWork& /*work*/) {
    TrackHeader header;
    if (!readTrackHeader(source, layout.trackIds[track], header)) {
        return 0;
    }
    decoded.dataUsed = 0;
    const std::uint8_t density =
        header.mode < kFirstMfmMode ? sector::kDensitySingle : sector::kDensityDouble;
    std::int64_t offset = header.recordsAt;
    std::int32_t count = 0;
    for (; count < header.sectors; ++count) {
        const std::uint8_t* stored = nullptr;
        const std::int32_t bytes = header.bytes[count];
        const std::int32_t got = source.at(offset, 2, stored);
        if (got < 1 || stored[0] > kHighestType) {
            break;
        }
        const std::uint8_t type = stored[0];
        SectorRecord& record = records[count];
        record = {packSectorId(header.c[count], header.h[count], header.r[count], header.n[count]),
                  bytes,
                  offset + 1,
                  sector::kStatusNormal,
                  0,
                  density,
                  0,
                  0,
                  false};
        if (type == kTypeNoData) {
            record.dataSize = 0;
            record.status = sector::kStatusNoData;
        } else {
            const std::uint8_t flags = type - 1;
            if ((flags & kTypeDeletedBit) != 0) {
                record.deleted = sector::kDeletedMark;
                record.status = sector::kStatusDeletedData;
            }
            if ((flags & kTypeErrorBit) != 0) {
                record.status = sector::kStatusDataCrc;
            }
            if ((flags & kTypeCompressedBit) != 0) {
                if (got < 2 || bytes > mfm::kMaxDataBytes - decoded.dataUsed) {
                    break;  // its fill byte is cut off, or there is no room for its data
                }
                std::memset(decoded.data + decoded.dataUsed, stored[1],
                            static_cast<std::size_t>(bytes));
                record.dataOffset = decoded.dataUsed;
                record.decoded = true;
                decoded.dataUsed += bytes;
            }
        }
        offset += 1 + storedBytes(type, bytes);
    }
    return count;
}

extern const ContainerFormat kImdFormat = {
    "IMD", identifyImd, readImdTrack, nullptr, nullptr, nullptr, nullptr,
};
