// The format-neutral sector layer: what every container format decodes its tracks into.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace sector {
// The most records one track can hold in any format (a D88 record count, an NFD r1 sector
// count); also the size of the reader's record table.
constexpr std::int32_t kMaxTrackRecords = 65535;
// Track indexes 0 to 171, up to 86 cylinders of 2 heads: track = 2 x cylinder + head.
constexpr std::int32_t kTrackCount = 172;
constexpr std::int32_t kNameLength = 16;

// The controller's result for a sector, as a D88 record's status byte states it.
constexpr std::uint8_t kStatusNormal = 0x00;
constexpr std::uint8_t kStatusDeletedData = 0x10;  // a deleted-data mark read: not an error
constexpr std::uint8_t kStatusDataCrc = 0xB0;
constexpr std::uint8_t kStatusNoData = 0xF0;  // an ID with no data mark after it
// Record density byte values.
constexpr std::uint8_t kDensityDouble = 0x00;  // MFM
constexpr std::uint8_t kDensitySingle = 0x40;  // FM
// Record deleted-mark byte value written for a deleted-data address mark.
constexpr std::uint8_t kDeletedMark = 0x10;
}  // namespace sector

// A status other than a normal read or a deleted-data read: the dump could not read the sector
// cleanly (ID or data CRC error, a missing mark, or any other controller error).
constexpr bool isMarkedBad(std::uint8_t status) {
    return status != sector::kStatusNormal && status != sector::kStatusDeletedData;
}

// One sector record of a track, whatever the container: its ID, where its data lies and what
// the dump says of it.
struct SectorRecord {
    std::uint32_t id;  // C, H, R, N packed by packSectorId
    std::int32_t dataSize;
    std::int64_t dataOffset;  // in the file
    std::uint8_t status;      // as sector::kStatus...
    std::uint8_t deleted;     // non-zero: written with a deleted-data mark
    std::uint8_t density;     // sector::kDensityDouble or kDensitySingle (others kept as read)
    // Flux dumps: the revolutions whose copy of the sector was read good and agrees with this
    // one, and the revolutions of its track that were read (0 for sector images, which hold one
    // reading). The reader stops reading a track's revolutions once it is read good.
    std::uint8_t goodReads;
    std::uint8_t revolutionsRead;
    bool decoded;  // the data lies in the decoded track, at dataOffset, not in the file
};

// Where a sector lies: its track index and the C, H, R asked for.
struct SectorAddress {
    std::int32_t track;
    std::int32_t c;
    std::int32_t h;
    std::int32_t r;
};

// What the dump said of the sectors the last read used.
struct RunReport {
    std::int32_t sectorsRead;  // whole sectors delivered
    std::int32_t badSectors;   // of them, marked bad in the dump
    SectorAddress firstBad;
    std::uint8_t firstBadStatus;
    // The first sector of the run with two or more good copies that differ, and how many good
    // copies it has (0: none such).
    std::int32_t differingCopies;
    SectorAddress firstDiffering;
};

// A flux dump's sector read good in only some of the revolutions read of its track.
constexpr bool isWeak(const SectorRecord& record) {
    return record.goodReads > 0 && record.goodReads < record.revolutionsRead;
}

constexpr std::uint32_t packSectorId(std::uint32_t c, std::uint32_t h, std::uint32_t r,
                                     std::uint32_t n) {
    return c << 24 | h << 16 | r << 8 | n;
}

// An image's name, as a header holds it: at most sector::kNameLength bytes of `bytes` up to
// the first NUL; the rest of `name` is zeros.
inline void copyImageName(char (&name)[sector::kNameLength + 1], const std::uint8_t* bytes,
                          std::int32_t available) {
    const std::int32_t limit = std::min(available, sector::kNameLength);
    const auto length = static_cast<std::size_t>(std::find(bytes, bytes + limit, 0) - bytes);
    std::memset(name, 0, sizeof name);
    std::memcpy(name, bytes, length);
}

// Steps a sector address to the next sector of a run: sectors firstSector..lastSector on each
// track, then the next track, whose head flips and whose cylinder grows after head 1.
void advanceSectorAddress(std::int32_t firstSector, std::int32_t lastSector, std::int32_t& track,
                          std::int32_t& c, std::int32_t& h, std::int32_t& r);
