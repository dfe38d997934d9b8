// TD0 (Teledisk): a 12-byte header, then (packed by LZHUF when the signature is "td") an
// optional comment block and the tracks: a 4-byte track header, then per sector a 6-byte
// header and, unless its flags say it has none, a data block in one of three encodings. Every
// header and every sector's data carries a CRC of polynomial 0xA097.
#include <algorithm>
#include <array>
#include <cstring>

#include "formats/formats.h"
#include "formats/lzhuf.h"
#include "io/byte_order.h"
#include "media.h"

namespace {

constexpr std::int32_t kHeaderSize = 12;
constexpr std::int32_t kVersionOffset = 4;
constexpr std::int32_t kDataRateOffset = 5;
constexpr std::int32_t kDriveTypeOffset = 6;
constexpr std::int32_t kSteppingOffset = 7;
constexpr std::int32_t kSidesOffset = 9;
constexpr std::int32_t kHeaderCrcOffset = 10;
constexpr std::uint8_t kCommentFlag = 0x80;  // in the stepping byte
constexpr std::uint8_t kDataRateMask = 0x07;
constexpr std::uint8_t kHighDensityRate = 2;  // 500 kbit/s; 4 and 5 are 1 Mbit/s
// Advanced compression below this version is Teledisk 1.x's LZW, which is not read.
constexpr std::uint8_t kFirstLzhufVersion = 20;

constexpr std::int32_t kCommentHeaderSize = 10;
constexpr std::int32_t kCommentLengthOffset = 2;

constexpr std::int32_t kTrackHeaderSize = 4;
constexpr std::uint8_t kEndOfImage = 0xFF;
constexpr std::uint8_t kSideBit = 0x01;
constexpr std::uint8_t kFmBit = 0x80;
// More track headers than two sides of 256 cylinders is not a disk.
constexpr std::int32_t kMostTracks = 512;

constexpr std::int32_t kSectorHeaderSize = 6;
constexpr std::uint8_t kFlagCrcError = 0x02;
constexpr std::uint8_t kFlagDeleted = 0x04;
constexpr std::uint8_t kFlagsNoData = 0x30;  // skipped as unallocated, or no data mark found
constexpr std::uint8_t kLargestSizeCode = 7;
// Data encodings: the bytes as they are, a 2-byte pattern repeated, and run-length blocks.
constexpr std::uint8_t kMethodRaw = 0;
constexpr std::uint8_t kMethodPattern = 1;
constexpr std::uint8_t kMethodRunLength = 2;

// Teledisk's CRC-16 (polynomial 0xA097, from 0, MSB first), four bytes a step: table k gives
// what a byte does to the CRC when k more bytes follow it.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 4>;

constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0xA097 : crc << 1;
        }
        tables[0][byte] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint16_t before = tables[k - 1][byte];
            tables[k][byte] = static_cast<std::uint16_t>((before << 8) ^ tables[0][before >> 8]);
        }
    }
    return tables;
}
constexpr CrcTables kCrc = makeCrcTables();

std::uint16_t crcOf(const std::uint8_t* bytes, std::int32_t length, std::uint16_t crc = 0) {
    std::int32_t i = 0;
    for (; i + 4 <= length; i += 4) {
        crc = kCrc[3][(crc >> 8) ^ bytes[i]] ^ kCrc[2][(crc & 0xFF) ^ bytes[i + 1]] ^
              kCrc[1][bytes[i + 2]] ^ kCrc[0][bytes[i + 3]];
    }
    for (; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc << 8) ^ kCrc[0][(crc >> 8) ^ bytes[i]];
    }
    return crc;
}

// The bytes after the file's header, as stored or as unpacked, read by their position among
// them. While the tracks are indexed, a packed file is unpacked on as far as the reads go.
class Records {
  public:
    Records(ByteSource& source, const ContainerLayout& layout)
        : source_(source), unpacked_(layout.packed ? &layout.unpacked : nullptr) {}
    Records(ByteSource& source, UnpackedBytes& filling, LzhufStream& unpacker)
        : source_(source), unpacked_(&filling), filling_(&filling), unpacker_(&unpacker) {}

    // Points `bytes` at the bytes from `position` on, at most `length` of them (at most
    // ByteSource::kWindowSize), until the next call. Returns how many there are.
    std::int32_t at(std::int64_t position, std::int32_t length, const std::uint8_t*& bytes) {
        if (unpacked_ == nullptr) {
            return source_.at(kHeaderSize + position, length, bytes);
        }
        if (filling_ != nullptr) {
            unpackTo(position + length);
        }
        if (position >= unpacked_->length) {
            return 0;
        }
        bytes = unpacked_->bytes + position;
        return static_cast<std::int32_t>(
            std::min<std::int64_t>(length, unpacked_->length - position));
    }

  private:
    void unpackTo(std::int64_t end) {
        UnpackedBytes& room = *filling_;
        const auto want =
            static_cast<std::int32_t>(std::min<std::int64_t>(end, UnpackedBytes::kRoom));
        if (room.length < want) {
            room.length += unpacker_->read(source_, room.bytes + room.length, want - room.length);
        }
        if (end > UnpackedBytes::kRoom && room.length == UnpackedBytes::kRoom && !room.cut) {
            std::uint8_t next = 0;
            room.cut = unpacker_->read(source_, &next, 1) == 1;
        }
    }

    ByteSource& source_;
    const UnpackedBytes* unpacked_;  // null: the file as stored
    UnpackedBytes* filling_ = nullptr;
    LzhufStream* unpacker_ = nullptr;
};

// Expands a sector's data block into `out` (room for `capacity` bytes). Returns the bytes it
// gives, or -1 for an encoding it does not know.
std::int32_t expand(const std::uint8_t* block, std::int32_t length, std::uint8_t* out,
                    std::int32_t capacity) {
    if (length < 1) {
        return -1;
    }
    const std::uint8_t method = block[0];
    const std::uint8_t* in = block + 1;
    const std::uint8_t* end = block + length;
    std::int32_t made = 0;
    auto repeat = [&](const std::uint8_t* pattern, std::int32_t patternBytes, std::int32_t count) {
        for (std::int32_t k = 0; k < count && made < capacity; ++k) {
            const std::int32_t take = std::min(patternBytes, capacity - made);
            std::memcpy(out + made, pattern, static_cast<std::size_t>(take));
            made += take;
        }
    };
    if (method == kMethodRaw) {
        made = static_cast<std::int32_t>(std::min<std::int64_t>(end - in, capacity));
        std::memcpy(out, in, static_cast<std::size_t>(made));
    } else if (method == kMethodPattern) {
        if (end - in >= 4) {
            repeat(in + 2, 2, readLE16(in));
        }
    } else if (method == kMethodRunLength) {
        // Blocks of a type byte: 0, a length and that many bytes as they are; n, a count and
        // a pattern of 2n bytes repeated that many times.
        while (end - in >= 2 && made < capacity) {
            const std::int32_t type = in[0];
            const std::int32_t count = in[1];
            in += 2;
            const std::int32_t bytes = type == 0 ? count : 2 * type;
            if (end - in < bytes) {
                break;
            }
            repeat(in, bytes, type == 0 ? 1 : count);
            in += bytes;
        }
    } else {
        return -1;
    }
    return made;
}

// Walks the tracks from `position` on, noting where each one's header lies. Returns the CRC
// errors of the track headers.
std::int32_t indexTracks(Records& records, std::int64_t position, ContainerLayout& layout) {
    std::int32_t crcErrors = 0;
    for (std::int32_t walked = 0; walked < kMostTracks; ++walked) {
        const std::uint8_t* track = nullptr;
        // The end mark may be the last byte of the file: its header is read a byte first.
        if (records.at(position, 1, track) < 1 || track[0] == kEndOfImage ||
            records.at(position, kTrackHeaderSize, track) < kTrackHeaderSize) {
            break;
        }
        crcErrors += (crcOf(track, 3) & 0xFF) != track[3] ? 1 : 0;
        const std::int32_t index = 2 * track[1] + (track[2] & kSideBit);
        if (index < sector::kTrackCount && layout.trackIds[index] < 0) {
            layout.trackIds[index] = position;
        }
        const std::int32_t sectors = track[0];
        position += kTrackHeaderSize;
        for (std::int32_t s = 0; s < sectors; ++s) {
            const std::uint8_t* header = nullptr;
            if (records.at(position, kSectorHeaderSize, header) < kSectorHeaderSize) {
                return crcErrors;
            }
            position += kSectorHeaderSize;
            if ((header[4] & kFlagsNoData) != 0 || header[3] > kLargestSizeCode) {
                continue;
            }
            if (records.at(position, 2, header) < 2) {
                return crcErrors;
            }
            position += 2 + readLE16(header);
        }
    }
    return crcErrors;
}

bool identifyTd0(ByteSource& source, ContainerLayout& layout) {
    const std::uint8_t* header = nullptr;
    if (source.at(0, kHeaderSize, header) < kHeaderSize ||
        !((header[0] == 'T' && header[1] == 'D') || (header[0] == 't' && header[1] == 'd'))) {
        return false;
    }
    const bool packed = header[0] == 't';
    const bool headerGood = crcOf(header, kHeaderCrcOffset) == readLE16(header + kHeaderCrcOffset);
    const std::uint8_t version = header[kVersionOffset];
    const std::uint8_t dataRate = header[kDataRateOffset];
    const std::uint8_t driveType = header[kDriveTypeOffset];
    const std::uint8_t stepping = header[kSteppingOffset];
    const std::uint8_t sides = header[kSidesOffset];
    // A header whose CRC fails is still taken when its fields are what Teledisk writes.
    if (!headerGood && (header[2] != 0 || version < 10 || version > 0x30 ||
                        (dataRate & kDataRateMask) > 5 || sides > 2)) {
        return false;
    }
    layout.packed = packed;
    layout.mediaType = (dataRate & kDataRateMask) >= kHighDensityRate ? media::k2HD : media::k2DD;
    std::int32_t crcErrors = headerGood ? 0 : 1;
    if (!packed || version >= kFirstLzhufVersion) {
        // A packed file is unpacked here, once, as far as the walk over its tracks reads.
        LzhufStream unpacker;
        unpacker.start(kHeaderSize);
        Records records =
            packed ? Records(source, layout.unpacked, unpacker) : Records(source, layout);
        std::int64_t position = 0;
        const std::uint8_t* comment = nullptr;
        if ((stepping & kCommentFlag) != 0 &&
            records.at(0, kCommentHeaderSize, comment) == kCommentHeaderSize) {
            const std::int32_t length = readLE16(comment + kCommentLengthOffset);
            const std::uint16_t stored = readLE16(comment);
            // The CRC covers the block from its length field to the end of the text; the
            // text's first line is the name.
            std::uint16_t crc = crcOf(comment + 2, kCommentHeaderSize - 2);
            const std::uint8_t* text = nullptr;
            const std::int32_t got = records.at(kCommentHeaderSize, length, text);
            if (got > 0) {
                copyImageName(layout.name, text, got);
                crc = crcOf(text, got, crc);
            }
            crcErrors += crc != stored ? 1 : 0;
            position = kCommentHeaderSize + length;
        }
        crcErrors += indexTracks(records, position, layout);
    }
    addFact(layout, "version", version, false);
    addFact(layout, "compressed", packed ? 1 : 0, false);
    addFact(layout, "data rate", dataRate, true);
    addFact(layout, "drive type", driveType, false);
    addFact(layout, "sides", sides, false);
    addFact(layout, "CRC errors", crcErrors, false);
    if (layout.unpacked.cut) {
        addFact(layout, "unpack limit", UnpackedBytes::kRoom, false);
    }
    return true;
}

std::int32_t readTd0Track(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded,
                          mfm::FluxWork& /*work*/) {
    Records bytes(source, layout);
    std::int64_t position = layout.trackIds[track];
    const std::uint8_t* header = nullptr;
    if (bytes.at(position, kTrackHeaderSize, header) < kTrackHeaderSize) {
        return 0;
    }
    const std::int32_t sectors = header[0];
    const std::uint8_t density =
        (header[2] & kFmBit) != 0 ? sector::kDensitySingle : sector::kDensityDouble;
    position += kTrackHeaderSize;
    decoded.dataUsed = 0;
    std::int32_t count = 0;
    for (; count < sectors; ++count) {
        const std::uint8_t* id = nullptr;
        if (bytes.at(position, kSectorHeaderSize, id) < kSectorHeaderSize) {
            break;
        }
        position += kSectorHeaderSize;
        const std::uint8_t flags = id[4];
        const std::uint8_t sizeCode = id[3];
        const std::uint8_t dataCrc = id[5];
        SectorRecord& record = records[count];
        record = {packSectorId(id[0], id[1], id[2], id[3]),
                  0,
                  decoded.dataUsed,
                  sector::kStatusNormal,
                  0,
                  density,
                  0,
                  0,
                  true};
        if ((flags & kFlagDeleted) != 0) {
            record.deleted = sector::kDeletedMark;
            record.status = sector::kStatusDeletedData;
        }
        if ((flags & kFlagCrcError) != 0) {
            record.status = sector::kStatusDataCrc;
        }
        if ((flags & kFlagsNoData) != 0 || sizeCode > kLargestSizeCode) {
            record.status = sector::kStatusNoData;
            continue;
        }
        const std::uint8_t* lengthField = nullptr;
        if (bytes.at(position, 2, lengthField) < 2) {
            break;
        }
        const std::int32_t length = readLE16(lengthField);
        position += 2 + length;
        const std::int32_t sectorBytes = 128 << sizeCode;
        if (sectorBytes > mfm::kMaxDataBytes - decoded.dataUsed) {
            break;  // no room for its data
        }
        const std::int64_t blockAt = position - length;
        const std::uint8_t* block = nullptr;
        const std::int32_t got = bytes.at(blockAt, length, block);
        // A block stored as it is, in a file not packed, is read where it lies.
        if (!layout.packed && got == length && length > 1 && block[0] == kMethodRaw) {
            record.dataSize = std::min(length - 1, sectorBytes);
            record.dataOffset = kHeaderSize + blockAt + 1;
            record.decoded = false;
            if ((crcOf(block + 1, record.dataSize) & 0xFF) != dataCrc) {
                record.status = sector::kStatusDataCrc;
            }
            continue;
        }
        const std::int32_t made = expand(block, got, decoded.data + decoded.dataUsed, sectorBytes);
        if (made < 0) {
            record.status = sector::kStatusNoData;  // an encoding no writer uses
            continue;
        }
        // The CRC of the expanded data is the file's own check: a sector it fails was
        // damaged in the file, and is served marked bad.
        if ((crcOf(decoded.data + decoded.dataUsed, made) & 0xFF) != dataCrc) {
            record.status = sector::kStatusDataCrc;
        }
        record.dataSize = made;
        decoded.dataUsed += made;
        if (got < length) {
            ++count;
            break;  // the file ends inside this block
        }
    }
    return count;
}

}  // namespace

extern const ContainerFormat kTd0Format = {
    "TD0", identifyTd0, readTd0Track, nullptr, nullptr, nullptr, nullptr,
};
