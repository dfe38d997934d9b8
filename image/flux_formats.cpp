// HFE and SCP: what a flux reader saw of each track, as MFM cells (HFE) or as the time between
// flux transitions over several revolutions (SCP). A track is decoded when a sector of it is
// first searched: its cells go through the MFM decoder, and the copies it finds become records.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "byte_order.h"
#include "format_decoders.h"
#include "media.h"

namespace {

// HFE v1: a 512-byte header, a list of cylinders, and per cylinder blocks of 512 bytes whose
// first half holds side 0's cells and second half side 1's, the earliest cell in bit 0.
constexpr char kHfeSignature[] = "HXCPICFE";
constexpr std::int32_t kHfeSignatureLength = 8;
constexpr std::int32_t kHfeHeaderSize = 0x1A;
constexpr std::int32_t kHfeRevisionOffset = 0x08;
constexpr std::int32_t kHfeCylindersOffset = 0x09;
constexpr std::int32_t kHfeSidesOffset = 0x0A;
constexpr std::int32_t kHfeBitRateOffset = 0x0C;
constexpr std::int32_t kHfeTrackListOffset = 0x12;
constexpr std::int32_t kHfeBlock = 512;
constexpr std::int32_t kHfeSideBytes = 256;  // of each block
// A data rate from here on is a high-density disk's (500 kbit/s, against 250 or 300).
constexpr std::int32_t kHighDensityRate = 400;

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
constexpr std::int32_t kScpTrackHeaderSize = 4;   // "TRK" and the track number
constexpr std::int32_t kScpRevolutionEntry = 12;  // index time, flux count, data offset
constexpr double kScpTickNs = 25.0;
// The nominal cells of the data rates a flux dump of these disks can have, in ns.
constexpr double kCellNs[] = {1000.0, 1667.0, 2000.0};  // 500, 300 and 250 kbit/s

// How far past the end of a track's stream its start is read again, for a sector that
// crosses the index.
constexpr std::int64_t kWrapCells = 40000;

// One side of an HFE cylinder: `sideBytes` bytes spread over the cylinder's blocks. Feeds at
// most `limit` bytes of it; false when the file ends inside them.
bool feedHfeSide(ByteSource& source, std::int64_t base, std::int32_t side, std::int32_t sideBytes,
                 std::int32_t limit, mfm::CellDecoder& decoder, bool stopWhenIdle) {
    for (std::int32_t done = 0; done < std::min(sideBytes, limit); done += kHfeSideBytes) {
        const std::int32_t length = std::min({kHfeSideBytes, sideBytes - done, limit - done});
        const std::uint8_t* bytes = nullptr;
        const std::int64_t at = base + static_cast<std::int64_t>(done / kHfeSideBytes) * kHfeBlock +
                                side * kHfeSideBytes;
        const std::int32_t got = source.at(at, length, bytes);
        decoder.feedCells(bytes, got, true);  // HFE stores the earliest cell in bit 0
        if (got < length) {
            return false;
        }
        if (stopWhenIdle && !decoder.pending()) {
            break;
        }
    }
    return true;
}

}  // namespace

bool identifyHfe(ByteSource& source, ContainerLayout& layout) {
    const std::uint8_t* header = nullptr;
    if (source.at(0, kHfeHeaderSize, header) < kHfeHeaderSize ||
        std::memcmp(header, kHfeSignature, kHfeSignatureLength) != 0) {
        return false;
    }
    const std::int32_t revision = header[kHfeRevisionOffset];
    const std::int32_t cylinders = header[kHfeCylindersOffset];
    const std::int32_t sides = header[kHfeSidesOffset];
    const std::int32_t bitRate = readLE16(header + kHfeBitRateOffset);
    const std::int64_t list = std::int64_t{readLE16(header + kHfeTrackListOffset)} * kHfeBlock;
    addFact(layout, "revision", revision, false);
    addFact(layout, "cylinders", cylinders, false);
    addFact(layout, "sides", sides, false);
    addFact(layout, "bit rate", bitRate, false);
    layout.mediaType = bitRate >= kHighDensityRate ? media::k2HD : media::k2DD;
    layout.flux = {1, 1.0, sides};
    // A header of another revision, or with no sides or no rate, holds no track this reader
    // knows how to take; the file is still this format.
    if (revision != 0 || sides < 1 || sides > 2 || bitRate == 0) {
        return true;
    }
    const std::uint8_t* entries = nullptr;
    const std::int32_t listBytes = 4 * cylinders;
    const std::int32_t got = source.at(list, listBytes, entries);
    for (std::int32_t c = 0; c < got / 4; ++c) {
        const std::int64_t offset = std::int64_t{readLE16(entries + 4 * c)} * kHfeBlock;
        const std::int32_t length = readLE16(entries + 4 * c + 2);
        for (std::int32_t h = 0; h < sides; ++h) {
            const std::int32_t track = 2 * c + h;
            if (track < sector::kTrackCount && length >= 2 && offset >= kHfeBlock &&
                offset < source.size()) {
                layout.trackIds[track] = offset;
                layout.trackData[track] = length;
            }
        }
    }
    return true;
}

std::int32_t readHfeTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded) {
    const std::int64_t base = layout.trackIds[track];
    const auto sideBytes = static_cast<std::int32_t>(layout.trackData[track] / 2);
    const std::int32_t side = track % 2;
    mfm::CellDecoder decoder(decoded);
    const bool whole = feedHfeSide(source, base, side, sideBytes, sideBytes, decoder, false);
    if (whole) {
        // One revolution, read as a circle: a sector may cross the index.
        decoder.wrapAround();
        feedHfeSide(source, base, side, sideBytes, static_cast<std::int32_t>(kWrapCells / 8),
                    decoder, true);
    }
    decoder.finish(!whole);
    return mfm::assembleRecords(decoded, records);
}

namespace {

struct ScpRevolution {
    std::int64_t data;  // file offset of its first interval
    std::int64_t count;
};

// Revolution `r` of the track whose header is at `trackStart`; false when it cannot be read.
bool scpRevolution(ByteSource& source, std::int64_t trackStart, std::int32_t r,
                   ScpRevolution& revolution) {
    const std::uint8_t* entry = nullptr;
    const std::int64_t entryOffset =
        trackStart + kScpTrackHeaderSize + static_cast<std::int64_t>(r) * kScpRevolutionEntry;
    if (source.at(entryOffset, kScpRevolutionEntry, entry) < kScpRevolutionEntry) {
        return false;
    }
    revolution.count = readLE32Unsigned(entry + 4);
    revolution.data = trackStart + readLE32Unsigned(entry + 8);
    // The intervals cannot run past the file.
    const std::int64_t room = std::max<std::int64_t>(0, source.size() - revolution.data) / 2;
    revolution.count = std::min(revolution.count, room);
    return true;
}

// Feeds a revolution's intervals from interval `from` on through the clock into the decoder;
// with `stopWhenIdle`, stops once the decoder has nothing pending or after `limit` cells.
void feedScpRevolution(ByteSource& source, const ScpRevolution& revolution, mfm::FluxClock& clock,
                       mfm::CellDecoder& decoder, std::int64_t from, std::int64_t limit,
                       bool stopWhenIdle) {
    // Past the track's end only a little is read at a time: just enough to finish a field.
    const std::int32_t step = stopWhenIdle ? 64 : ByteSource::kWindowSize / 2;
    std::int64_t cells = 0;
    for (std::int64_t done = from; done < revolution.count;) {
        const auto want =
            static_cast<std::int32_t>(std::min<std::int64_t>(step, revolution.count - done));
        const std::uint8_t* bytes = nullptr;
        const std::int32_t got = source.at(revolution.data + 2 * done, 2 * want, bytes) / 2;
        if (got == 0) {
            return;
        }
        cells += clock.feed(bytes, got, decoder);
        if (stopWhenIdle && (cells > limit || !decoder.pending())) {
            return;
        }
        done += got;
    }
}

// Two revolutions at once, each with its clock and decoder, through the two windows of the
// source; the longer one's rest alone.
void feedScpPair(ByteSource& source, const ScpRevolution& first, mfm::FluxClock& firstClock,
                 mfm::CellDecoder& firstDecoder, const ScpRevolution& second,
                 mfm::FluxClock& secondClock, mfm::CellDecoder& secondDecoder) {
    constexpr std::int32_t kStep = ByteSource::kWindowSize / 2;
    std::int64_t done = 0;
    const std::int64_t both = std::min(first.count, second.count);
    while (done < both) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(kStep, both - done));
        const std::uint8_t* one = nullptr;
        const std::uint8_t* two = nullptr;
        const std::int32_t gotOne =
            source.at(first.data + 2 * done, 2 * want, one, ByteSource::kDataWindow) / 2;
        const std::int32_t gotTwo =
            source.at(second.data + 2 * done, 2 * want, two, ByteSource::kTableWindow) / 2;
        const std::int32_t got = std::min(gotOne, gotTwo);
        if (got == 0) {
            break;
        }
        mfm::FluxClock::feedPair(firstClock, one, firstDecoder, secondClock, two, secondDecoder,
                                 got);
        done += got;
    }
    feedScpRevolution(source, first, firstClock, firstDecoder, done, 0, false);
    feedScpRevolution(source, second, secondClock, secondDecoder, done, 0, false);
}

}  // namespace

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
    layout.flux = {revolutions, kCellNs[0] / tickNs, 2};
    const std::int32_t tableEnd = kScpHeaderSize + 4 * (last + 1);
    const std::uint8_t* table = nullptr;
    if (source.at(kScpHeaderSize, 4 * (last + 1), table) < 4 * (last + 1)) {
        return true;
    }
    std::int64_t offsets[kScpTableEntries] = {};
    for (std::int32_t t = first; t <= last; ++t) {
        offsets[t] = readLE32Unsigned(table + 4 * t);
    }
    for (std::int32_t t = first; t <= last && t < sector::kTrackCount; ++t) {
        const std::uint8_t* trackHeader = nullptr;
        // An offset into the header or the table is no track.
        if (offsets[t] < tableEnd ||
            source.at(offsets[t], kScpTrackHeaderSize, trackHeader) < kScpTrackHeaderSize ||
            std::memcmp(trackHeader, "TRK", 3) != 0 || trackHeader[3] != t) {
            continue;
        }
        layout.trackIds[t] = offsets[t];
    }
    // The data rate from the flux itself: the shortest common interval is two cells.
    for (std::int32_t t = 0; t < sector::kTrackCount; ++t) {
        ScpRevolution revolution = {};
        if (layout.trackIds[t] < 0 || !scpRevolution(source, layout.trackIds[t], 0, revolution)) {
            continue;
        }
        constexpr std::int32_t kBuckets = 64;  // of 250 ns
        constexpr std::int32_t kSample = 4096;
        std::int32_t histogram[kBuckets] = {};
        std::int32_t sampled = 0;
        const std::uint8_t* bytes = nullptr;
        const std::int32_t got =
            source.at(
                revolution.data,
                static_cast<std::int32_t>(std::min<std::int64_t>(revolution.count, kSample) * 2),
                bytes) /
            2;
        for (std::int32_t i = 0; i < got; ++i) {
            const double ns = (bytes[2 * i] << 8 | bytes[2 * i + 1]) * tickNs;
            if (ns > 0) {
                ++histogram[std::min(static_cast<std::int32_t>(ns / 250), kBuckets - 1)];
                ++sampled;
            }
        }
        // MFM's shortest interval, two cells, is the lowest peak of the intervals' spread (a
        // track of some patterns holds more of the longer ones); its mean fixes the rate.
        const std::int32_t highest = *std::max_element(histogram, histogram + kBuckets);
        std::int32_t peak = 0;
        while (peak < kBuckets - 1 &&
               (histogram[peak] * 10 < highest || histogram[peak] < histogram[peak + 1])) {
            ++peak;
        }
        double sum = 0;
        double weight = 0;
        for (std::int32_t b = std::max(0, peak - 1); b <= std::min(kBuckets - 1, peak + 1); ++b) {
            sum += (b + 0.5) * 250 * histogram[b];
            weight += histogram[b];
        }
        if (sampled > 0 && weight > 0) {
            const double cellNs = sum / weight / 2;
            const double* nearest = std::min_element(
                std::begin(kCellNs), std::end(kCellNs), [cellNs](double a, double c) {
                    return std::abs(a - cellNs) < std::abs(c - cellNs);
                });
            layout.flux.cell = *nearest / tickNs;
            layout.mediaType = *nearest < 1500 ? media::k2HD : media::k2DD;
        }
        break;
    }
    return true;
}

std::int32_t readScpTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded,
                          mfm::DecodedTrack& scratch) {
    const std::int64_t start = layout.trackIds[track];
    const std::int32_t revolutions = layout.flux.revolutions;
    decoded.copyCount = 0;
    decoded.dataUsed = 0;
    ScpRevolution first = {};
    bool whole = scpRevolution(source, start, 0, first);
    // Each revolution has its own clock and decoder, two at a time; after its end each reads
    // on into the next revolution (the last into the first), so that a sector crossing the
    // index is read whole and counted in the revolution its ID lies in.
    for (std::int32_t r = 0; whole && r < revolutions; r += 2) {
        ScpRevolution one = {};
        ScpRevolution two = {};
        ScpRevolution after = first;
        whole = scpRevolution(source, start, r, one);
        const bool pair = whole && r + 1 < revolutions && scpRevolution(source, start, r + 1, two);
        whole = whole && (r + 1 >= revolutions || pair);
        if (!whole) {
            break;
        }
        if (r + 2 < revolutions && !scpRevolution(source, start, r + 2, after)) {
            after = first;
        }
        mfm::CellDecoder decoder(decoded, true);
        mfm::FluxClock clock(layout.flux.cell);
        decoder.setRevolution(r);
        if (!pair) {
            feedScpRevolution(source, one, clock, decoder, 0, 0, false);
            decoder.wrapAround();
            feedScpRevolution(source, first, clock, decoder, 0, kWrapCells, true);
            decoder.finish(false);
            break;
        }
        mfm::CellDecoder secondDecoder(scratch);
        mfm::FluxClock secondClock(layout.flux.cell);
        secondDecoder.setRevolution(r + 1);
        feedScpPair(source, one, clock, decoder, two, secondClock, secondDecoder);
        decoder.wrapAround();
        feedScpRevolution(source, two, clock, decoder, 0, kWrapCells, true);
        secondDecoder.wrapAround();
        feedScpRevolution(source, after, secondClock, secondDecoder, 0, kWrapCells, true);
        decoder.finish(false);
        secondDecoder.finish(false);
        mfm::appendCopies(decoded, scratch);
    }
    return mfm::assembleRecords(decoded, records);
}
