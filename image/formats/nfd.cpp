// NFD r0 and r1: a header with every sector's ID and status, the sector data after it.
#include <algorithm>
#include <cstring>

#include "formats/formats.h"
#include "io/byte_order.h"
#include "media.h"

namespace {

constexpr std::int32_t kSignatureLength = 15;  // with its NUL
constexpr char kSignatureR0[] = "T98FDDIMAGE.R0";
constexpr char kSignatureR1[] = "T98FDDIMAGE.R1";
constexpr std::int32_t kCommentOffset = 0x10;
constexpr std::int32_t kCommentLength = 256;
constexpr std::int32_t kHeaderSizeOffset = 0x110;
constexpr std::int32_t kFixedHeaderSize = 0x120;

// A sector ID entry, in r0's table and r1's per-track tables alike.
constexpr std::int32_t kIdSize = 16;
constexpr std::int32_t kIdC = 0;
constexpr std::int32_t kIdH = 1;
constexpr std::int32_t kIdR = 2;
constexpr std::int32_t kIdN = 3;
constexpr std::int32_t kIdMfm = 4;
constexpr std::int32_t kIdDeleted = 5;
constexpr std::int32_t kIdStatus = 6;
constexpr std::uint8_t kUnusedSlot = 0xFF;  // in C
constexpr std::int32_t kMaxSizeCode = 7;    // past it a sector's size is not known

// r0: a fixed table of 163 tracks x 26 slots.
constexpr std::int32_t kR0Tracks = 163;
constexpr std::int32_t kR0Slots = 26;
constexpr std::int32_t kR0TableOffset = 0x120;
constexpr std::int32_t kR0TrackTableSize = kR0Slots * kIdSize;
constexpr std::int64_t kR0TableEnd = kR0TableOffset + kR0Tracks * kR0TrackTableSize;
constexpr std::int32_t kR0Pda = 10;

// r1: a table offset per track, then per track a count header, sector IDs and diag entries.
constexpr std::int32_t kR1TrackHeadOffset = 0x120;
constexpr std::int32_t kR1Tracks = 164;  // table offsets up to the fixed header's end
constexpr std::int64_t kR1FixedHeaderEnd = 0x3C0;
constexpr std::int32_t kR1TrackHeaderSize = 16;
constexpr std::int32_t kR1SectorCount = 0;
constexpr std::int32_t kR1DiagCount = 2;
constexpr std::int32_t kR1Retry = 10;
constexpr std::int32_t kR1Pda = 11;
constexpr std::int32_t kR1DiagRetry = 9;
constexpr std::int32_t kR1DiagLength = 0x0A;
// A data offset past this lies past any file the reader can hold: the layout is broken.
constexpr std::int64_t kLargestDataOffset = std::int64_t{1} << 40;

bool hasSignature(ByteSource& source, const char* signature) {
    const std::uint8_t* bytes = nullptr;
    return source.at(0, kSignatureLength, bytes, ByteSource::kTableWindow) == kSignatureLength &&
           std::memcmp(bytes, signature, kSignatureLength) == 0;
}

// The header size field, and the name from the comment. False when the fixed header is cut.
bool readCommonHeader(ByteSource& source, ContainerLayout& layout, std::int64_t& headerSize) {
    const std::uint8_t* header = nullptr;
    if (source.at(0, kFixedHeaderSize, header, ByteSource::kTableWindow) < kFixedHeaderSize) {
        return false;
    }
    copyImageName(layout.name, header + kCommentOffset, kCommentLength);
    headerSize = readLE32Unsigned(header + kHeaderSizeOffset);
    addFact(layout, "header size", headerSize, false);
    return true;
}

std::int64_t sectorBytes(std::uint8_t sizeCode) {
    return sizeCode <= kMaxSizeCode ? std::int64_t{128} << sizeCode : -1;
}

SectorRecord recordOf(const std::uint8_t* id, std::int64_t dataOffset) {
    const std::int64_t bytes = sectorBytes(id[kIdN]);
    const bool known = dataOffset >= 0 && bytes > 0;
    return {packSectorId(id[kIdC], id[kIdH], id[kIdR], id[kIdN]),
            known ? static_cast<std::int32_t>(bytes) : 0,
            known ? dataOffset : 0,
            id[kIdStatus],
            static_cast<std::uint8_t>(id[kIdDeleted] != 0 ? sector::kDeletedMark : 0),
            id[kIdMfm] != 0 ? sector::kDensityDouble : sector::kDensitySingle,
            0,
            0,
            false};
}

// Moves a running data offset past `bytes` (-1: unknown, after which nothing is located).
void advance(std::int64_t& offset, std::int64_t bytes) {
    if (offset < 0 || bytes < 0 || offset + bytes > kLargestDataOffset) {
        offset = -1;
        return;
    }
    offset += bytes;
}

// An r1 track's counts, bounded by what the file holds; false when its table is unusable.
bool readR1TrackHeader(ByteSource& source, std::int64_t table, std::int32_t& sectors,
                       std::int32_t& diags) {
    const std::uint8_t* header = nullptr;
    if (table < kR1FixedHeaderEnd || source.at(table, kR1TrackHeaderSize, header,
                                               ByteSource::kTableWindow) < kR1TrackHeaderSize) {
        return false;
    }
    sectors = readLE16(header + kR1SectorCount);
    diags = readLE16(header + kR1DiagCount);
    return true;
}

}  // namespace

bool identifyNfdR0(ByteSource& source, ContainerLayout& layout) {
    std::int64_t headerSize = 0;
    if (!hasSignature(source, kSignatureR0) || !readCommonHeader(source, layout, headerSize)) {
        return false;
    }
    // Data that would overlap the ID table cannot be told from it: no sector has data then.
    std::int64_t data = headerSize >= kR0TableEnd ? headerSize : -1;
    bool mediaKnown = false;
    layout.mediaType = media::k2HD;
    for (std::int32_t track = 0; track < kR0Tracks; ++track) {
        const std::int64_t table = kR0TableOffset + std::int64_t{track} * kR0TrackTableSize;
        const std::uint8_t* ids = nullptr;
        if (source.at(table, kR0TrackTableSize, ids, ByteSource::kTableWindow) <
            kR0TrackTableSize) {
            break;  // the table is cut: no later track can be read either
        }
        layout.trackData[track] = data;
        for (std::int32_t slot = 0; slot < kR0Slots; ++slot) {
            const std::uint8_t* id = ids + slot * kIdSize;
            if (id[kIdC] == kUnusedSlot) {
                continue;
            }
            layout.trackIds[track] = table;
            if (!mediaKnown) {
                layout.mediaType = media::fromNfdPda(id[kR0Pda]);
                mediaKnown = true;
            }
            advance(data, sectorBytes(id[kIdN]));
        }
    }
    return true;
}

std::int32_t readNfdR0Track(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                            SectorRecord* records, mfm::DecodedTrack& /*decoded*/,
                            mfm::FluxWork& /*work*/) {
    const std::uint8_t* ids = nullptr;
    if (source.at(layout.trackIds[track], kR0TrackTableSize, ids, ByteSource::kTableWindow) <
        kR0TrackTableSize) {
        return 0;
    }
    std::int64_t data = layout.trackData[track];
    std::int32_t count = 0;
    for (std::int32_t slot = 0; slot < kR0Slots; ++slot) {
        const std::uint8_t* id = ids + slot * kIdSize;
        if (id[kIdC] != kUnusedSlot) {
            records[count++] = recordOf(id, data);
            advance(data, sectorBytes(id[kIdN]));
        }
    }
    return count;
}

bool identifyNfdR1(ByteSource& source, ContainerLayout& layout) {
    std::int64_t headerSize = 0;
    if (!hasSignature(source, kSignatureR1) || !readCommonHeader(source, layout, headerSize)) {
        return false;
    }
    const std::uint8_t* heads = nullptr;
    constexpr std::int32_t kHeadsSize = 4 * kR1Tracks;
    if (source.at(kR1TrackHeadOffset, kHeadsSize, heads, ByteSource::kTableWindow) < kHeadsSize) {
        return true;  // no track can be found
    }
    std::int64_t tables[kR1Tracks];
    for (std::int32_t track = 0; track < kR1Tracks; ++track) {
        tables[track] = readLE32Unsigned(heads + 4 * track);
    }
    std::int64_t data = headerSize >= kR1FixedHeaderEnd ? headerSize : -1;
    bool mediaKnown = false;
    layout.mediaType = media::k2HD;
    // The data of every track follows the data of the tracks before it, so each track's
    // start needs the sizes of all before it.
    for (std::int32_t track = 0; track < kR1Tracks; ++track) {
        std::int32_t sectors = 0;
        std::int32_t diags = 0;
        if (tables[track] == 0 || !readR1TrackHeader(source, tables[track], sectors, diags)) {
            continue;
        }
        layout.trackIds[track] = tables[track];
        layout.trackData[track] = data;
        std::int64_t entry = tables[track] + kR1TrackHeaderSize;
        for (std::int32_t i = 0; i < sectors + diags && data >= 0; ++i, entry += kIdSize) {
            const std::uint8_t* id = nullptr;
            if (source.at(entry, kIdSize, id, ByteSource::kTableWindow) < kIdSize) {
                data = -1;  // the table is cut: where later data lies is not known
                break;
            }
            if (i < sectors) {
                if (!mediaKnown) {
                    layout.mediaType = media::fromNfdPda(id[kR1Pda]);
                    mediaKnown = true;
                }
                const std::int64_t bytes = sectorBytes(id[kIdN]);
                advance(data, bytes < 0 ? -1 : bytes * (1 + id[kR1Retry]));
            } else {
                advance(data, std::int64_t{readLE32Unsigned(id + kR1DiagLength)} *
                                  (1 + id[kR1DiagRetry]));
            }
        }
    }
    return true;
}

std::int32_t readNfdR1Track(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                            SectorRecord* records, mfm::DecodedTrack& /*decoded*/,
                            mfm::FluxWork& /*work*/) {
    std::int32_t sectors = 0;
    std::int32_t diags = 0;
    if (!readR1TrackHeader(source, layout.trackIds[track], sectors, diags)) {
        return 0;
    }
    std::int64_t data = layout.trackData[track];
    std::int64_t entry = layout.trackIds[track] + kR1TrackHeaderSize;
    std::int32_t count = 0;
    for (; count < sectors; ++count, entry += kIdSize) {
        const std::uint8_t* id = nullptr;
        if (source.at(entry, kIdSize, id, ByteSource::kTableWindow) < kIdSize) {
            break;
        }
        records[count] = recordOf(id, data);
        // Retry copies of a weak sector follow its first copy.
        const std::int64_t bytes = sectorBytes(id[kIdN]);
        advance(data, bytes < 0 ? -1 : bytes * (1 + id[kR1Retry]));
    }
    return count;
}

extern const ContainerFormat kNfdR0Format = {
    "NFD r0", identifyNfdR0, readNfdR0Track, nullptr, nullptr, nullptr, nullptr,
};
extern const ContainerFormat kNfdR1Format = {
    "NFD r1", identifyNfdR1, readNfdR1Track, nullptr, nullptr, nullptr, nullptr,
};
