// SCP: what a flux reader saw of each track, as the time between flux transitions over
// several revolutions. A track is decoded when a sector of it is first searched, or read ahead
// of a walk: its revolutions are read in turn until every sector is good.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "flux/fm.h"
#include "flux/mfm.h"
#include "formats/flux_stream.h"
#include "formats/formats.h"
#include "io/byte_order.h"
#include "media.h"

namespace {

// SCP: a 16-byte header, a table of track offsets, and per track a header giving each
// revolution's flux intervals, 16-bit big-endian ticks of 25 ns (times resolution + 1).
constexpr char kScpSignature[] = "SCP";
constexpr std::int32_t kScpHeaderSize = 0x10;
constexpr std::int32_t kScpRevolutionsOffset = 5;
constexpr std::int32_t kScpStartTrackOffset = 6;
constexpr std::int32_t kScpEndTrackOffset = 7;
constexpr std::int32_t kScpCellWidthOffset = 9;
constexpr std::int32_t kScpHeadsOffset = 10;
constexpr std::int32_t kScpResolutionOffset = 11;
constexpr std::int32_t kScpTableEntries = 168;
constexpr std::int32_t kScpTrackHeaderSize = 4;    // "TRK" and the track number
constexpr std::int32_t kScpRevolutionEntry = 12;   // index time, flux count, data offset
constexpr std::int32_t kScpMostRevolutions = 255;  // a header's byte
constexpr double kScpTickNs = 25.0;

struct ScpRevolution {
    std::int64_t indexTime;  // ticks from index to index
    std::int64_t data;       // file offset of its first interval
    std::int64_t count;
};

// Reads up to `most` of a revolution's intervals into `to`; returns how many the file held.
std::int32_t readIntervals(ByteSource& source, const ScpRevolution& revolution, std::int32_t most,
                           std::uint8_t* to) {
    const std::int64_t count = std::min<std::int64_t>(revolution.count, most);
    return static_cast<std::int32_t>(source.readInto(revolution.data, to, 2 * count) / 2);
}

// The revolution table of the track whose header is at `trackStart`, read apart from the
// windows (the intervals go straight to their buffer, and a window filled for a table would
// read 64 KiB) after the track header, into `header` and `table`. Returns the revolutions it
// holds (fewer than `revolutions` when the file cuts it short), or -1 when the file holds no
// whole track header there.
std::int32_t readRevolutionTable(ByteSource& source, std::int64_t trackStart,
                                 std::int32_t revolutions,
                                 std::uint8_t (&header)[kScpTrackHeaderSize],
                                 ScpRevolution (&table)[kScpMostRevolutions]) {
    std::uint8_t bytes[kScpTrackHeaderSize + kScpMostRevolutions * kScpRevolutionEntry];
    const std::int64_t got =
        source.readInto(trackStart, bytes, kScpTrackHeaderSize + revolutions * kScpRevolutionEntry);
    if (got < kScpTrackHeaderSize) {
        return -1;
    }
    std::memcpy(header, bytes, kScpTrackHeaderSize);
    const auto entries =
        static_cast<std::int32_t>((got - kScpTrackHeaderSize) / kScpRevolutionEntry);
    for (std::int32_t r = 0; r < entries; ++r) {
        const std::uint8_t* entry = bytes + kScpTrackHeaderSize + r * kScpRevolutionEntry;
        ScpRevolution& revolution = table[r];
        revolution.indexTime = readLE32Unsigned(entry);
        revolution.data = trackStart + readLE32Unsigned(entry + 8);
        // The intervals cannot run past the file.
        const std::int64_t room = std::max<std::int64_t>(0, source.size() - revolution.data) / 2;
        revolution.count = std::min<std::int64_t>(readLE32Unsigned(entry + 4), room);
    }
    return entries;
}

// The revolution a revolution reads on into, past its end: the next, the first after the
// last; -1 when there is none (one revolution is its own next, already in the buffer).
std::int32_t nextRevolution(std::int32_t r, std::int32_t revolutions, std::int32_t entries) {
    const std::int32_t next = r + 1 < revolutions ? r + 1 : 0;
    return revolutions > 1 && next < entries ? next : -1;
}

// The intervals reading revolution `r` loads: its own and the next one's start.
std::int64_t loadedIntervals(const ScpRevolution* table, std::int32_t r, std::int32_t revolutions,
                             std::int32_t entries) {
    const std::int32_t next = nextRevolution(r, revolutions, entries);
    return std::min<std::int64_t>(table[r].count, mfm::FluxWork::kMostIntervals) +
           (next < 0 ? 0
                     : std::min<std::int64_t>(table[next].count, mfm::FluxWork::kNextIntervals));
}

// The revolutions the budget lets be read, in order, of a track's table of `entries`.
std::int32_t revolutionsWithinBudget(const ScpRevolution* table, std::int32_t revolutions,
                                     std::int32_t entries) {
    std::int64_t left = kTrackIntervalBudget;
    for (std::int32_t r = 0; r < entries; ++r) {
        left -= loadedIntervals(table, r, revolutions, entries);
        if (left < 0) {
            return r;
        }
    }
    return entries;
}

// A track whose revolutions hold no MFM sector, read again as FM, one revolution after the
// other as the drive met them: the first `revolutions` of its table.
void decodeScpFm(ByteSource& source, const ScpRevolution* table, std::int32_t revolutions,
                 double cell, mfm::FluxWork& work, mfm::DecodedTrack& decoded) {
    fm::FmDecoder decoder(decoded, mfm::CellDecoder::kWholeTrack);
    fm::FmClock clock(cell);
    for (std::int32_t r = 0; r < revolutions; ++r) {
        const std::int32_t count =
            readIntervals(source, table[r], mfm::FluxWork::kMostIntervals, work.flux);
        decoder.setRevolution(r);
        clock.feed(work.flux, count, decoder);
    }
    decoder.finish(false);
    decoded.copyCount = decoder.copyEnd();
    decoded.dataUsed = decoder.byteEnd();
}

// The ticks `count` intervals take.
std::int64_t intervalTicks(const std::uint8_t* intervals, std::int32_t count) {
    std::int64_t ticks = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t value = intervals[2 * i] << 8 | intervals[2 * i + 1];
        ticks += value == 0 ? 65536 : value;
    }
    return ticks;
}

// A track's revolution table, as reading its revolutions needs it.
struct ScpTrack {
    ScpRevolution table[kScpMostRevolutions];
    std::int32_t revolutions;  // of each track, as the header has it
    std::int32_t entries;      // the table holds
    std::int32_t within;       // the budget lets be read
};

void readScpTrackTable(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                       ScpTrack& scp) {
    std::uint8_t header[kScpTrackHeaderSize];
    scp.revolutions = layout.flux.revolutions;
    scp.entries = std::max(
        0, readRevolutionTable(source, layout.trackIds[track], scp.revolutions, header, scp.table));
    scp.within = revolutionsWithinBudget(scp.table, scp.revolutions, scp.entries);
}

// Loads revolution `r` into the flux work: its intervals, then the next one's start (the last
// revolution's next is the first). The first revolution's first interval counts from the
// index: the last revolution reads on into it after the time from its last transition to the
// index, which the index times tell beside the intervals, when the file holds every interval.
LoadedStream loadScpRevolution(ByteSource& source, const ContainerLayout& layout,
                               const ScpTrack& scp, std::int32_t r, std::int32_t nextMost,
                               mfm::FluxWork& work, TrackReading& reading) {
    std::uint8_t* stream = work.flux;
    const std::int32_t count =
        readIntervals(source, scp.table[r], mfm::FluxWork::kMostIntervals, stream);
    reading.everyInterval = reading.everyInterval && count == scp.table[r].count;
    const std::int32_t next = nextRevolution(r, scp.revolutions, scp.entries);
    LoadedStream loaded = {};
    loaded.units = stream;
    loaded.count = count;
    loaded.next = stream + 2 * count;
    if (scp.revolutions == 1) {
        loaded.next = stream;
        loaded.nextCount = std::min(count, mfm::FluxWork::kNextIntervals);
    } else if (next >= 0) {
        loaded.nextCount = readIntervals(source, scp.table[next], nextMost, stream + 2 * count);
        loaded.nextShort =
            nextMost < mfm::FluxWork::kNextIntervals && scp.table[next].count > loaded.nextCount;
    }
    loaded.indexTime = scp.table[r].indexTime;
    loaded.lastRevolution = r + 1 == scp.revolutions;
    loaded.revolution = r;
    loaded.cell = layout.flux.cell;
    return loaded;
}

// The last revolution reads on into the first after the time every revolution's intervals
// leave out of its index time: a sum over all of their intervals, made only when the last
// revolution is read (most tracks read good before), those before it read again from `source`
// (never for the first revolution, which needs none).
void passIndexTime(ByteSource* source, const ScpRevolution* table, LoadedStream& loaded,
                   TrackReading& reading) {
    loaded.nextAfter = 0;
    if (!loaded.lastRevolution || !reading.everyInterval) {
        return;
    }
    // The time up to a revolution's first transition counts from the last one before it: what
    // each leaves out of its index time is the time from its last transition to its index,
    // less what the one before left out.
    for (; reading.summed < loaded.revolution && source != nullptr; ++reading.summed) {
        const ScpRevolution& revolution = table[reading.summed];
        constexpr std::int32_t kChunk = 4096;
        std::uint8_t intervals[2 * kChunk];
        reading.ticksToIndex += revolution.indexTime;
        for (std::int64_t at = 0; at < revolution.count; at += kChunk) {
            const auto count =
                static_cast<std::int32_t>(std::min<std::int64_t>(kChunk, revolution.count - at));
            reading.ticksToIndex -= intervalTicks(
                intervals,
                static_cast<std::int32_t>(
                    source->readInto(revolution.data + 2 * at, intervals, 2 * count) / 2));
        }
    }
    reading.ticksToIndex += loaded.indexTime - intervalTicks(loaded.units, loaded.count);
    loaded.nextAfter = std::max<std::int64_t>(0, reading.ticksToIndex);
}

// Whether another revolution is to be read: the track is not read yet, the budget leaves one,
// and the decoded track has room.
bool readsOn(const ScpTrack& scp, const TrackReading& reading, const mfm::DecodedTrack& decoded) {
    return !reading.trackRead && reading.revolutionsRead < scp.within &&
           decoded.copyCount < mfm::kMaxCopies;
}

// The revolutions in order from those read so far on, until the track is read or the budget
// is spent; then the records. A revolution table cut short ends the revolutions.
std::int32_t readScpRevolutions(ByteSource& source, const ContainerLayout& layout,
                                const ScpTrack& scp, TrackReading& reading,
                                mfm::DecodedTrack& decoded, mfm::FluxWork& work,
                                SectorRecord* records) {
    while (readsOn(scp, reading, decoded)) {
        LoadedStream loaded = loadScpRevolution(source, layout, scp, reading.revolutionsRead++,
                                                mfm::FluxWork::kNextIntervals, work, reading);
        passIndexTime(&source, scp.table, loaded, reading);
        bool shortOfNext = false;
        reading.trackRead =
            decodeRevolution(loaded, true, decoded, work, reading.progress, shortOfNext);
    }
    if (decoded.copyCount == 0) {
        decodeScpFm(source, scp.table, reading.revolutionsRead, layout.flux.cell, work, decoded);
    }
    return withRevolutionsRead(records, mfm::assembleRecords(decoded, records),
                               reading.revolutionsRead);
}

// The steps: the first revolution is loaded and decoded; the records are made at once where
// no further revolution is to be read and MFM found sectors (else the caller goes on). What
// follows the revolution is loaded only as far as a field across its end takes; where a field
// goes on past that, the track is read again as readScpTrack reads it.
constexpr std::int32_t kAheadNextIntervals = 12288;

void decodeScpTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                    TrackSlot& slot) {
    ScpTrack scp;
    readScpTrackTable(source, layout, track, scp);
    slot.track = track;
    slot.recordCount = -1;
    slot.shortOfNext = false;
    TrackReading& reading = slot.reading;
    startReading(slot.decoded, slot.work, reading);
    if (!readsOn(scp, reading, slot.decoded)) {
        return;
    }
    LoadedStream loaded = loadScpRevolution(source, layout, scp, reading.revolutionsRead++,
                                            kAheadNextIntervals, slot.work, reading);
    const bool revolutionsLeft = reading.revolutionsRead < scp.within;
    passIndexTime(nullptr, nullptr, loaded, reading);  // the first revolution's
    reading.trackRead = decodeRevolution(loaded, false, slot.decoded, slot.work, reading.progress,
                                         slot.shortOfNext);
    if (!slot.shortOfNext && slot.decoded.copyCount > 0 &&
        (reading.trackRead || !revolutionsLeft || slot.decoded.copyCount >= mfm::kMaxCopies)) {
        slot.recordCount =
            withRevolutionsRead(slot.records, mfm::assembleRecords(slot.decoded, slot.records),
                                reading.revolutionsRead);
    }
}

std::int32_t finishScpTrack(ByteSource& source, const ContainerLayout& layout, TrackSlot& slot) {
    if (slot.recordCount < 0) {
        ScpTrack scp;
        readScpTrackTable(source, layout, slot.track, scp);
        if (slot.shortOfNext) {
            startReading(slot.decoded, slot.work, slot.reading);
        }
        slot.recordCount = readScpRevolutions(source, layout, scp, slot.reading, slot.decoded,
                                              slot.work, slot.records);
    }
    return slot.recordCount;
}

bool identifyScp(ByteSource& source, ContainerLayout& layout) {
    const std::uint8_t* header = nullptr;
    if (source.at(0, kScpHeaderSize, header) < kScpHeaderSize ||
        std::memcmp(header, kScpSignature, 3) != 0) {
        return false;
    }
    const std::int32_t revolutions = header[kScpRevolutionsOffset];
    const std::int32_t first = header[kScpStartTrackOffset];
    const std::int32_t last = header[kScpEndTrackOffset];
    const std::int32_t cellWidth = header[kScpCellWidthOffset];
    const std::int32_t heads = header[kScpHeadsOffset];
    // Three letters are a short signature, and a D88 image may be named "SCP...": the header
    // must also make sense.
    if (revolutions == 0 || (cellWidth != 0 && cellWidth != 16) || heads > 2 ||
        last >= kScpTableEntries || first > last) {
        return false;
    }
    const double tickNs = kScpTickNs * (header[kScpResolutionOffset] + 1);
    addFact(layout, "revolutions", revolutions, false);
    addFact(layout, "start track", first, false);
    addFact(layout, "end track", last, false);
    addFact(layout, "resolution", header[kScpResolutionOffset], false);
    layout.mediaType = media::k2HD;
    layout.flux = {revolutions, kCellNs[0] / tickNs, 2, 0};
    const std::int32_t tableEnd = kScpHeaderSize + 4 * (last + 1);
    const std::uint8_t* table = nullptr;
    if (source.at(kScpHeaderSize, 4 * (last + 1), table) < 4 * (last + 1)) {
        addFact(layout, "flux budget", kTrackIntervalBudget, false);
        addFact(layout, "revolutions left", 0, false);
        return true;
    }
    std::int64_t offsets[kScpTableEntries] = {};
    for (std::int32_t t = first; t <= last; ++t) {
        offsets[t] = readLE32Unsigned(table + 4 * t);
    }
    // Each track's header and revolution table, read alone (the tracks lie apart): which
    // tracks there are, the revolutions the budget leaves unread, and the first revolution
    // of the first track, whose flux tells the data rate.
    ScpRevolution sample = {0, -1, 0};
    std::int64_t left = 0;
    static_assert(kScpTableEntries <= sector::kTrackCount, "every SCP track fits the model");
    for (std::int32_t t = first; t <= last && t < kScpTableEntries; ++t) {
        std::uint8_t trackHeader[kScpTrackHeaderSize];
        ScpRevolution revolutionTable[kScpMostRevolutions];
        // An offset into the header or the table is no track.
        if (offsets[t] < tableEnd) {
            continue;
        }
        const std::int32_t entries =
            readRevolutionTable(source, offsets[t], revolutions, trackHeader, revolutionTable);
        if (entries < 0 || std::memcmp(trackHeader, "TRK", 3) != 0 || trackHeader[3] != t) {
            continue;
        }
        layout.trackIds[t] = offsets[t];
        left += entries - revolutionsWithinBudget(revolutionTable, revolutions, entries);
        if (sample.data < 0 && entries > 0) {
            sample = revolutionTable[0];
        }
    }
    addFact(layout, "flux budget", kTrackIntervalBudget, false);
    addFact(layout, "revolutions left", left, false);
    if (sample.data < 0) {
        return true;
    }
    // The data rate from the flux itself: the shortest common interval is two cells.
    const std::uint8_t* bytes = nullptr;
    const std::int32_t got =
        source.at(sample.data,
                  static_cast<std::int32_t>(std::min<std::int64_t>(sample.count, kPeakSample) * 2),
                  bytes) /
        2;
    const double peakNs = shortestFluxPeak(bytes, got, tickNs);
    if (peakNs > 0) {
        const double cellNs = nearestCellNs(peakNs / 2);
        layout.flux.cell = cellNs / tickNs;
        layout.mediaType = cellNs < 1500 ? media::k2HD : media::k2DD;
    }
    return true;
}

std::int32_t readScpTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded, mfm::FluxWork& work) {
    ScpTrack scp;
    readScpTrackTable(source, layout, track, scp);
    TrackReading reading;
    startReading(decoded, work, reading);
    return readScpRevolutions(source, layout, scp, reading, decoded, work, records);
}

constexpr TrackSteps kScpSteps = {decodeScpTrack, finishScpTrack, 10};

}  // namespace

extern const ContainerFormat kScpFormat = {
    "SCP", identifyScp, readScpTrack, nullptr, nullptr, nullptr, nullptr, &kScpSteps,
};
