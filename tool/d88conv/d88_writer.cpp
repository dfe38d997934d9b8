#include "d88conv/d88_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/command_line.h"
#include "common/messages.h"
#include "d88conv/output_stream.h"
#include "formats/d88_layout.h"

namespace d88writer {
namespace {

constexpr std::int32_t kLargestSizeField = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kLargestDataSize = 0xFFFF;  // the data-size field's 16 bits
// A record the dump holds no data of is written with a sector of zeros, up to this size code.
constexpr std::int32_t kLargestZeroedSizeCode = 7;
static_assert(d88::kTrackTableOffset + 4 * kTableTracks == d88::kHeaderSize,
              "the header ends with its track table");

// The first good record of each ID in the track being written, in an open-addressed table
// (-1: a free slot) of at least twice as many slots as the track has records, of which only
// those a track needs are cleared and touched: a track holds at most
// sector::kMaxTrackRecords records.
constexpr std::int32_t kSlotBits = 17;
static_assert(std::int32_t{1} << kSlotBits >= 2 * sector::kMaxTrackRecords,
              "the table stays at most half full");
std::uint32_t g_slotId[1u << kSlotBits];
std::int32_t g_slotRecord[1u << kSlotBits];
std::int32_t g_trackSlotBits = 0;

// Another copy's data, to compare with the one just written.
std::uint8_t g_firstCopy[kLargestDataSize];

void startTrackIds(std::int32_t recordCount) {
    g_trackSlotBits = 4;
    while ((std::int32_t{1} << g_trackSlotBits) < 2 * recordCount) {
        ++g_trackSlotBits;
    }
    std::fill(g_slotRecord, g_slotRecord + (std::int32_t{1} << g_trackSlotBits), -1);
}

// The index of the first good record of `id` in this track, after making `index` it when
// there is none.
std::int32_t firstGoodRecord(std::uint32_t id, std::int32_t index) {
    const std::uint32_t mask = (1u << g_trackSlotBits) - 1;
    std::uint32_t slot = (id * 2654435761u) >> (32 - g_trackSlotBits);
    while (g_slotRecord[slot] >= 0 && g_slotId[slot] != id) {
        slot = (slot + 1) & mask;
    }
    if (g_slotRecord[slot] < 0) {
        g_slotId[slot] = id;
        g_slotRecord[slot] = index;
    }
    return g_slotRecord[slot];
}

std::int32_t sizeCodeOf(std::uint32_t id) {
    return static_cast<std::int32_t>(id & 0xFF);
}

SectorAddress addressOf(std::int32_t track, std::uint32_t id) {
    return {track, static_cast<std::int32_t>(id >> 24),
            static_cast<std::int32_t>((id >> 16) & 0xFF),
            static_cast<std::int32_t>((id >> 8) & 0xFF)};
}

void putLE16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLE32(std::uint8_t* at, std::uint32_t value) {
    putLE16(at, value & 0xFFFF);
    putLE16(at + 2, value >> 16);
}

// Appends one record: its header, then its data as the reader holds it, or zeros for a sector
// whose data the dump lacks. Returns where its data lies in the stream's buffer (null when the
// stream failed) and its length.
const std::uint8_t* writeRecord(const SectorRecord& record, std::int32_t recordCount,
                                std::int32_t& dataLength) {
    const std::int32_t held = std::min(std::max(record.dataSize, 0), kLargestDataSize);
    const std::int32_t n = sizeCodeOf(record.id);
    const std::int32_t zeroed = n <= kLargestZeroedSizeCode ? 128 << n : 0;
    std::uint8_t* room = stream::reserve(d88::kRecordHeaderSize + std::max(held, zeroed));
    if (room == nullptr) {
        return nullptr;
    }
    std::uint8_t* data = room + d88::kRecordHeaderSize;
    dataLength = held > 0 ? g_input.readRecordData(record, data, held) : 0;
    if (dataLength == 0) {
        std::memset(data, 0, static_cast<std::size_t>(zeroed));
        dataLength = zeroed;
    }
    std::memset(room, 0, d88::kRecordHeaderSize);
    room[d88::kRecordCOffset] = static_cast<std::uint8_t>(record.id >> 24);
    room[d88::kRecordHOffset] = static_cast<std::uint8_t>(record.id >> 16);
    room[d88::kRecordROffset] = static_cast<std::uint8_t>(record.id >> 8);
    room[d88::kRecordNOffset] = static_cast<std::uint8_t>(record.id);
    putLE16(room + d88::kRecordCountOffset, static_cast<std::uint32_t>(recordCount));
    room[d88::kRecordDensityOffset] = record.density;
    room[d88::kRecordDeletedOffset] = record.deleted;
    room[d88::kRecordStatusOffset] = record.status;
    putLE16(room + d88::kRecordDataSizeOffset, static_cast<std::uint32_t>(dataLength));
    stream::commit(d88::kRecordHeaderSize + dataLength);
    return data;
}

// Notes what the dump says of a record: marked bad, or a good copy whose data differs from the
// first good one of its ID (the first such ID of the image, with how many good copies it has).
void noteRecord(std::int32_t track, const SectorRecord* records, std::int32_t index,
                std::int32_t count, const std::uint8_t* data, std::int32_t dataLength,
                ImageReport& report) {
    const SectorRecord& record = records[index];
    ++report.sectors;
    if (isMarkedBad(record.status)) {
        if (report.badSectors++ == 0) {
            report.firstBad = addressOf(track, record.id);
            report.firstBadStatus = record.status;
        }
        return;
    }
    const std::int32_t first = firstGoodRecord(record.id, index);
    if (first == index || report.differingCopies > 0) {
        return;
    }
    const std::int32_t firstLength =
        g_input.readRecordData(records[first], g_firstCopy, kLargestDataSize);
    if (firstLength == dataLength &&
        std::memcmp(g_firstCopy, data, static_cast<std::size_t>(dataLength)) == 0) {
        return;
    }
    std::int32_t goodCopies = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        goodCopies += records[k].id == record.id && !isMarkedBad(records[k].status) ? 1 : 0;
    }
    report.differingCopies = goodCopies;
    report.firstDiffering = addressOf(track, record.id);
}

Outcome tooLarge(std::int32_t runIndex) {
    printMessage(stderr, message::conv::kTooLarge, static_cast<int>(runIndex));
    return Outcome::Refused;
}

}  // namespace

Outcome writeImage(const char (&name)[sector::kNameLength + 1], std::int32_t runIndex,
                   ImageReport& report) {
    report = {};
    std::uint8_t header[d88::kHeaderSize] = {};
    const std::int64_t start = stream::size();
    if (!stream::putZeros(d88::kHeaderSize)) {
        return Outcome::OutputFailed;
    }
    for (std::int32_t track = 0; track < sector::kTrackCount; ++track) {
        if (!g_input.hasTrack(track)) {
            continue;
        }
        if (track >= kTableTracks) {
            ++report.droppedTracks;
            continue;
        }
        const SectorRecord* records = nullptr;
        const std::int32_t count = g_input.trackRecords(track, records);
        if (g_input.error() != 0) {
            return Outcome::InputFailed;
        }
        if (count == 0) {
            continue;  // nothing for its entry to point at
        }
        const std::int64_t entry = stream::size() - start;
        if (entry > kLargestSizeField) {
            return tooLarge(runIndex);
        }
        putLE32(header + d88::kTrackTableOffset + 4 * track, static_cast<std::uint32_t>(entry));
        startTrackIds(count);
        for (std::int32_t i = 0; i < count; ++i) {
            std::int32_t dataLength = 0;
            const std::uint8_t* data = writeRecord(records[i], count, dataLength);
            if (data == nullptr) {
                return Outcome::OutputFailed;
            }
            noteRecord(track, records, i, count, data, dataLength, report);
        }
        if (g_input.error() != 0) {
            return Outcome::InputFailed;
        }
    }
    const std::int64_t size = stream::size() - start;
    // The reader takes no offset past 2 GiB, in an image or in the file.
    if (size > kLargestSizeField || stream::size() > kLargestSizeField) {
        return tooLarge(runIndex);
    }
    std::memcpy(header + d88::kNameOffset, name, d88::kNameLength);
    header[d88::kMediaTypeOffset] = static_cast<std::uint8_t>(g_input.mediaType());
    putLE32(header + d88::kImageSizeOffset, static_cast<std::uint32_t>(size));
    return stream::patch(start, header, d88::kHeaderSize) ? Outcome::Written
                                                          : Outcome::OutputFailed;
}

}  // namespace d88writer
