// What the flux formats share: a track's stream decoded in parts (side by side on helpers, or
// one after the other), its revolutions read until every sector is good, and the cell length
// found from the flux itself.
#include "formats/flux_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "flux/fm.h"
#include "flux/workers.h"

namespace {

// One part of a track's stream, decoded by a decoder (and for flux a clock) of its own,
// possibly beside the other parts: the stream's units (flux intervals, or bytes of cells) from
// `begin` to `end`, after a start at `warmFrom` that only sets its clock and gives its decoder
// cells to look back at. Past `end` the stream goes on (the rest, then what it goes on into)
// only while a field or an ID's data is pending: a sync found there belongs to the next part.
struct StreamPart {
    const LoadedStream* stream;
    std::int32_t warmFrom;
    std::int32_t begin;
    std::int32_t end;
    bool cut;                  // the stream ends at `end`, cut short: nothing is read past it
    mfm::DecodedTrack* track;  // where its copies go, in its room of it
    mfm::CellDecoder::Room room;
    std::int32_t copyEnd;  // where they end, and their data
    std::int32_t byteEnd;
    std::int32_t badIds;  // ID fields found whose CRC failed
    std::int64_t cells;   // from begin to end: where the next part's angles start
    bool nextUsedUp;      // it read on through all of `next` while a field was still pending
};

// Bytes of one unit: a 16-bit interval, or a byte of cells.
std::int32_t unitBytes(const StreamPart& part) {
    return part.stream->cell > 0 ? 2 : 1;
}

// Feeds `count` units of the part's kind; returns the cells they gave.
std::int64_t feedUnits(const StreamPart& part, mfm::FluxClock& clock, mfm::CellDecoder& decoder,
                       const std::uint8_t* units, std::int32_t count) {
    if (part.stream->cell > 0) {
        return clock.feed(units, count, decoder);
    }
    decoder.feedCells(units, count);
    return 8 * std::int64_t{count};
}

// Feeds units past a part's end a little at a time (just enough to finish a field); returns
// the cells fed, or -1 once nothing is pending.
std::int64_t feedWhilePending(const StreamPart& part, mfm::FluxClock& clock,
                              mfm::CellDecoder& decoder, const std::uint8_t* units,
                              std::int32_t count, std::int64_t past) {
    constexpr std::int32_t kStep = 64;
    const std::int32_t unit = unitBytes(part);
    for (std::int32_t at = 0; at < count; at += kStep) {
        if (past > kWrapCells || !decoder.pending()) {
            return -1;
        }
        past += feedUnits(part, clock, decoder, units + unit * at, std::min(kStep, count - at));
    }
    return past;
}

void decodePart(void* argument) {
    StreamPart& part = *static_cast<StreamPart*>(argument);
    const LoadedStream& stream = *part.stream;
    const std::int32_t unit = unitBytes(part);
    mfm::CellDecoder decoder(*part.track, part.room);
    mfm::FluxClock clock(stream.cell > 0 ? stream.cell : 1.0);
    if (part.warmFrom < part.begin) {
        decoder.pauseSearch();
        feedUnits(part, clock, decoder, stream.units + unit * part.warmFrom,
                  part.begin - part.warmFrom);
    }
    decoder.setRevolution(stream.revolution);
    const std::int64_t begun = decoder.position();
    feedUnits(part, clock, decoder, stream.units + unit * part.begin, part.end - part.begin);
    part.cells = decoder.position() - begun;
    if (!part.cut) {
        decoder.wrapAround();
        const std::int64_t past = feedWhilePending(
            part, clock, decoder, stream.units + unit * part.end, stream.count - part.end, 0);
        if (past >= 0) {
            clock.pass(stream.nextAfter);
            part.nextUsedUp =
                feedWhilePending(part, clock, decoder, stream.next, stream.nextCount, past) >= 0;
        }
    }
    decoder.finish(part.cut);
    part.copyEnd = decoder.copyEnd();
    part.byteEnd = decoder.byteEnd();
    part.badIds = decoder.badIdCount();
}

// Splits `stream` into `split` parts, added to `parts` from `partCount` on.
void splitStream(const LoadedStream& stream, std::int32_t split, std::int32_t warmUp,
                 StreamPart* parts, std::int32_t& partCount) {
    for (std::int32_t p = 0; p < split; ++p) {
        StreamPart& part = parts[partCount];
        part = {};
        part.stream = &stream;
        part.begin = static_cast<std::int32_t>(std::int64_t{stream.count} * p / split);
        part.end = static_cast<std::int32_t>(std::int64_t{stream.count} * (p + 1) / split);
        part.warmFrom = p == 0 ? 0 : std::max(0, part.begin - warmUp);
        part.cut = stream.cut && p + 1 == split;
        ++partCount;
    }
}

// Decodes the parts of one revolution, side by side or one after the other, each in an equal
// share of the room `decoded` has left, then closes their copies up after those it holds, in
// stream order, their angles counted from the revolution's start. Returns the ID fields whose
// CRC failed.
std::int32_t decodeParts(StreamPart* parts, std::int32_t count, bool sideBySide,
                         mfm::DecodedTrack& decoded, bool& nextUsedUp) {
    void* arguments[mfm::FluxWork::kParts] = {};
    const std::int32_t copies = (mfm::kMaxCopies - decoded.copyCount) / count;
    const std::int32_t bytes = (mfm::kMaxDataBytes - decoded.dataUsed) / count;
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t firstCopy = decoded.copyCount + k * copies;
        const std::int32_t firstByte = decoded.dataUsed + k * bytes;
        parts[k].track = &decoded;
        parts[k].room = {firstCopy, firstCopy + copies, firstByte, firstByte + bytes};
        arguments[k] = &parts[k];
    }
    if (sideBySide) {
        workers::runAll(decodePart, arguments, count);
    } else {
        for (std::int32_t k = 0; k < count; ++k) {
            decodePart(arguments[k]);
        }
    }
    std::int64_t before = 0;
    std::int32_t badIds = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        for (std::int32_t c = parts[k].room.firstCopy; c < parts[k].copyEnd; ++c) {
            mfm::SectorCopy copy = decoded.copies[c];
            if (copy.hasData) {
                std::memmove(decoded.data + decoded.dataUsed, decoded.data + copy.dataOffset,
                             static_cast<std::size_t>(copy.dataSize));
                copy.dataOffset = decoded.dataUsed;
                decoded.dataUsed += copy.dataSize;
            }
            const std::int32_t to = decoded.copyCount++;
            decoded.copies[to] = copy;
            decoded.copyRevolution[to] = decoded.copyRevolution[c];
            decoded.copyAngle[to] = decoded.copyAngle[c] + before;
        }
        before += parts[k].cells;
        badIds += parts[k].badIds;
        nextUsedUp = nextUsedUp || parts[k].nextUsedUp;
    }
    return badIds;
}

// The ID's slot in the table: where it is, or the free one where it goes.
std::int32_t idSlot(const mfm::FluxWork& work, std::uint32_t id) {
    constexpr std::int32_t kMask = mfm::FluxWork::kIdSlots - 1;
    static_assert((mfm::FluxWork::kIdSlots & kMask) == 0, "a power of two");
    std::int32_t slot = static_cast<std::int32_t>((id * 0x9E3779B1u) >> 19) & kMask;
    while (work.seenIn[slot] != 0 && work.seenId[slot] != id) {
        slot = (slot + 1) & kMask;
    }
    return slot;
}

// Adds what revolution `revolution` gave: its copies from `firstCopy` on, and `badIds` ID
// fields whose CRC failed. True once the track is read: some ID was seen, each one has a good
// copy, and no revolution showed more sectors than there are IDs seen (an ID whose CRC failed
// is a sector that another revolution may still name).
bool addRevolution(mfm::FluxWork& work, const mfm::DecodedTrack& decoded, std::int32_t firstCopy,
                   std::int32_t revolution, std::int32_t badIds, TrackProgress& progress) {
    std::int32_t seenHere = badIds;
    for (std::int32_t c = firstCopy; c < decoded.copyCount; ++c) {
        const mfm::SectorCopy& copy = decoded.copies[c];
        const std::uint32_t id = packSectorId(copy.id[0], copy.id[1], copy.id[2], copy.id[3]);
        const std::int32_t slot = idSlot(work, id);
        if (work.seenIn[slot] == 0) {
            work.seenId[slot] = id;
            work.seenGood[slot] = false;
            ++progress.ids;
            ++progress.notGood;
        }
        if (work.seenIn[slot] != revolution + 1) {
            work.seenIn[slot] = revolution + 1;
            ++seenHere;
        }
        if (copy.hasData && copy.dataCrcGood && !work.seenGood[slot]) {
            work.seenGood[slot] = true;
            --progress.notGood;
        }
    }
    progress.mostSeen = std::max(progress.mostSeen, seenHere);
    return progress.ids > 0 && progress.notGood == 0 && progress.ids >= progress.mostSeen;
}

}  // namespace

std::int32_t withRevolutionsRead(SectorRecord* records, std::int32_t count, std::int32_t read) {
    for (std::int32_t i = 0; i < count; ++i) {
        records[i].revolutionsRead = static_cast<std::uint8_t>(read);
    }
    return count;
}

void decodeWholeStream(const LoadedStream& stream, mfm::DecodedTrack& decoded) {
    StreamPart whole = {};
    whole.stream = &stream;
    whole.end = stream.count;
    whole.cut = stream.cut;
    whole.track = &decoded;
    whole.room = mfm::CellDecoder::kWholeTrack;
    decodePart(&whole);
    decoded.copyCount = whole.copyEnd;
    decoded.dataUsed = whole.byteEnd;
}

void startReading(mfm::DecodedTrack& decoded, mfm::FluxWork& work, TrackReading& reading) {
    decoded.copyCount = 0;
    decoded.dataUsed = 0;
    std::fill(work.seenIn, work.seenIn + mfm::FluxWork::kIdSlots, 0);
    reading = {0, false, 0, 0, true, {}};
}

// Each part reads on past its end, the last into what the stream goes on into, so that a sector
// crossing the index is read whole and counted in the revolution its ID lies in.
bool decodeRevolution(const LoadedStream& loaded, bool sideBySide, mfm::DecodedTrack& decoded,
                      mfm::FluxWork& work, TrackProgress& progress, bool& shortOfNext) {
    constexpr std::int32_t kParts = mfm::FluxWork::kParts;
    static_assert(kParts <= workers::kMostJobs, "a job for each part");
    // A part this short is not split further: a shorter one gains less than its clock's run-in
    // and a helper's waking cost. A revolution of a high-density disk turning at 360 rpm (about
    // 63,000 intervals) is decoded whole: in parts, it took more processor time and no less
    // wall time. Its clock starts this far before it.
    constexpr std::int32_t kShortestPart = 32768;
    static_assert(mfm::FluxWork::kMostIntervals / kShortestPart == kParts,
                  "the longest revolution fills every part");
    constexpr std::int32_t kWarmUp = 1024;
    StreamPart parts[kParts] = {};
    std::int32_t partCount = 0;
    splitStream(loaded, std::max(1, std::min(kParts, loaded.count / kShortestPart)), kWarmUp, parts,
                partCount);
    const std::int32_t firstCopy = decoded.copyCount;
    bool nextUsedUp = false;
    const std::int32_t badIds = decodeParts(parts, partCount, sideBySide, decoded, nextUsedUp);
    // What follows a stream loaded short may hold the rest of a field: only the whole shows.
    shortOfNext = loaded.nextShort && nextUsedUp;
    return addRevolution(work, decoded, firstCopy, loaded.revolution, badIds, progress);
}

double shortestFluxPeak(const std::uint8_t* intervals, std::int32_t count, double unit) {
    constexpr std::int32_t kBuckets = 64;  // of 250 units
    constexpr double kBucket = 250;
    std::int32_t histogram[kBuckets] = {};
    std::int32_t sampled = 0;
    for (std::int32_t i = 0; i < std::min(count, kPeakSample); ++i) {
        const double length = (intervals[2 * i] << 8 | intervals[2 * i + 1]) * unit;
        if (length > 0) {
            ++histogram[std::min(static_cast<std::int32_t>(length / kBucket), kBuckets - 1)];
            ++sampled;
        }
    }
    // The shortest interval is the lowest peak of the intervals' spread (a track of some
    // patterns holds more of the longer ones); its mean fixes the rate.
    const std::int32_t highest = *std::max_element(histogram, histogram + kBuckets);
    std::int32_t peak = 0;
    while (peak < kBuckets - 1 &&
           (histogram[peak] * 10 < highest || histogram[peak] < histogram[peak + 1])) {
        ++peak;
    }
    double sum = 0;
    double weight = 0;
    for (std::int32_t b = std::max(0, peak - 1); b <= std::min(kBuckets - 1, peak + 1); ++b) {
        sum += (b + 0.5) * kBucket * histogram[b];
        weight += histogram[b];
    }
    return sampled > 0 && weight > 0 ? sum / weight : 0;
}

double nearestCellNs(double cellNs) {
    return *std::min_element(std::begin(kCellNs), std::end(kCellNs), [cellNs](double a, double c) {
        return std::abs(a - cellNs) < std::abs(c - cellNs);
    });
}

std::int32_t readFluxRevolutions(std::int32_t revolutions, RevolutionLoader load, void* context,
                                 double cell, SectorRecord* records, mfm::DecodedTrack& decoded,
                                 mfm::FluxWork& work) {
    TrackReading reading;
    startReading(decoded, work, reading);
    std::int64_t left = kTrackIntervalBudget;
    std::int32_t& read = reading.revolutionsRead;
    LoadedRevolution loaded = {};
    while (!reading.trackRead && read < revolutions && decoded.copyCount < mfm::kMaxCopies &&
           load(context, read, work, loaded)) {
        LoadedStream stream = {};
        stream.units = loaded.intervals;
        stream.count = loaded.count;
        stream.next = loaded.intervals + 2 * std::int64_t{loaded.count};
        stream.nextCount = std::min(loaded.following, mfm::FluxWork::kNextIntervals);
        if (loaded.following == 0) {
            stream.next = loaded.intervals;
            stream.nextCount = std::min(loaded.count, mfm::FluxWork::kNextIntervals);
            stream.nextAfter = loaded.wrapTicks;
        }
        stream.cut = loaded.cut;
        left -= stream.count + stream.nextCount;
        if (read > 0 && left < 0) {
            break;
        }
        stream.revolution = read++;
        stream.cell = cell;
        bool shortOfNext = false;
        reading.trackRead =
            decodeRevolution(stream, true, decoded, work, reading.progress, shortOfNext);
    }
    if (decoded.copyCount == 0 && read > 0) {
        fm::FmDecoder decoder(decoded, mfm::CellDecoder::kWholeTrack);
        fm::FmClock clock(cell);
        for (std::int32_t r = 0; r < read && load(context, r, work, loaded); ++r) {
            decoder.setRevolution(r);
            clock.feed(loaded.intervals, loaded.count, decoder);
        }
        decoder.finish(false);
        decoded.copyCount = decoder.copyEnd();
        decoded.dataUsed = decoder.byteEnd();
    }
    return withRevolutionsRead(records, mfm::assembleRecords(decoded, records), read);
}

// The slot is not const: the steps' signature is shared with finish steps that write it.
std::int32_t finishWholeTrack(ByteSource& /*source*/, const ContainerLayout& /*layout*/,
                              // cppcheck-suppress constParameter
                              TrackSlot& slot) {
    return slot.recordCount;
}
