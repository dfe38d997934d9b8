// MFI: MAME's flux image. A header, a table of tracks (cylinder-major, then head), and per
// track one turn of the disk as zlib-compressed 32-bit values: flux transitions and zones
// without flux, each with the time since the value before, in units of 1/200,000,000 of a
// turn. The older MESS layout gives cells of magnetic orientation instead, a transition where
// the orientation changes.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "flux/mfm.h"
#include "formats/flux_stream.h"
#include "formats/formats.h"
#include "io/byte_order.h"
#include "media.h"

namespace {

constexpr std::int32_t kSignatureLength = 16;  // with the NUL
constexpr char kSignature[] = "MAMEFLOPPYIMAGE";
constexpr char kOldSignature[] = "MESSFLOPPYIMAGE";
constexpr std::int32_t kCylindersOffset = 16;  // the top 2 bits: half or quarter tracks
constexpr std::int32_t kHeadsOffset = 20;
constexpr std::int32_t kFormFactorOffset = 24;
constexpr std::int32_t kVariantOffset = 28;
constexpr std::int32_t kHeaderSize = 32;
constexpr std::uint32_t kCylinderMask = 0x3FFFFFFF;
constexpr std::int32_t kResolutionShift = 30;
constexpr std::int32_t kMostResolution = 2;  // quarter tracks
// Per track: offset, compressed size, uncompressed size, write splice.
constexpr std::int32_t kEntrySize = 16;
constexpr std::int32_t kEntryCompressed = 4;
constexpr std::int32_t kEntryUncompressed = 8;

// A value: its type in the top 4 bits, its time in the low 28.
constexpr std::uint32_t kTimeMask = 0x0FFFFFFF;
constexpr std::int32_t kTypeShift = 28;
constexpr std::uint32_t kFluxChange = 0;  // MAME: then 1 and 2 start zones without flux, 3 ends one
// The old layout's orientations; 2 and 3 are zones without flux.
constexpr std::uint32_t kOrientationA = 0;
constexpr std::uint32_t kOrientationB = 1;

// Where a track's work lies in the flux work: its intervals, its inflated values (the bound
// on what a track may inflate to), zlib's own memory, then the compressed bytes.
constexpr std::int32_t kMostValueBytes = 512 * 1024;
constexpr std::int32_t kValuesAt = 512 * 1024;
constexpr std::int32_t kArenaAt = kValuesAt + kMostValueBytes;
constexpr std::int32_t kArenaSize = 48 * 1024;  // zlib's state and its 32 KiB window
// Values enough to find a disk's density by.
constexpr std::int32_t kSampleValues = 4096;
constexpr std::int32_t kCompressedAt = kArenaAt + kArenaSize;
static_assert(kCompressedAt < static_cast<std::int32_t>(sizeof mfm::FluxWork::flux),
              "room for the compressed bytes");
// An interval past this many 65,536-unit steps is a gap whatever it holds.
constexpr std::int32_t kMostOverflows = 4096;

// zlib takes its memory from a fixed arena, given back all at once when the track is done.
struct Arena {
    std::uint8_t* bytes;
    std::size_t size;
    std::size_t used;
};

voidpf arenaAllocate(voidpf opaque, uInt items, uInt size) {
    Arena& arena = *static_cast<Arena*>(opaque);
    const std::size_t wanted = (std::size_t{items} * size + 15) & ~std::size_t{15};
    if (size != 0 && items > (arena.size - arena.used) / size) {
        return Z_NULL;
    }
    if (wanted > arena.size - arena.used) {
        return Z_NULL;
    }
    void* at = arena.bytes + arena.used;
    arena.used += wanted;
    return at;
}

void arenaFree(voidpf /*opaque*/, voidpf /*address*/) {}

// Inflates `length` bytes of one zlib stream into at most `room` bytes of `out`; returns how
// many came out, as far as the stream is whole (a stream cut short gives what it holds).
std::int32_t inflateTrack(const std::uint8_t* in, std::int32_t length, std::uint8_t* out,
                          std::int32_t room, Arena& arena) {
    arena.used = 0;
    z_stream stream = {};
    stream.zalloc = arenaAllocate;
    stream.zfree = arenaFree;
    stream.opaque = &arena;
    if (inflateInit(&stream) != Z_OK) {
        return 0;
    }
    // zlib does not write through its input.
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(room);
    inflate(&stream, Z_FINISH);
    const auto got = static_cast<std::int32_t>(room - static_cast<std::int32_t>(stream.avail_out));
    inflateEnd(&stream);
    return got;
}

// Turns a track's `count` values into 16-bit big-endian intervals in `out` (at most `room`);
// returns how many, the turn's length in `turn` and the time from the last transition to the
// turn's end in `rest`. The first interval counts from `before` ahead of the turn's start.
std::int32_t intervalsOf(const std::uint8_t* values, std::int32_t count, bool old,
                         std::uint8_t* out, std::int32_t room, std::int64_t& turn,
                         std::int64_t& rest, std::int64_t before = 0) {
    std::int32_t written = 0;
    auto put = [&](std::uint32_t value) {
        if (written < room) {
            out[2 * written] = static_cast<std::uint8_t>(value >> 8);
            out[2 * written + 1] = static_cast<std::uint8_t>(value);
            ++written;
        }
    };
    auto transition = [&](std::int64_t interval) {
        for (std::int32_t k = 0; interval > 0xFFFF && k < kMostOverflows; ++k) {
            put(0);
            interval -= 0x10000;
        }
        put(static_cast<std::uint32_t>(
            std::min<std::int64_t>(std::max<std::int64_t>(interval, 1), 0xFFFF)));
    };
    std::int64_t time = 0;
    std::int64_t last = -before;
    std::uint32_t orientation = 0xFF;  // old layout: none known yet
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t value = readLE32Unsigned(values + 4 * i);
        const std::uint32_t type = value >> kTypeShift;
        const std::uint32_t length = value & kTimeMask;
        if (!old) {
            time += length;
            if (type == kFluxChange) {
                transition(time - last);
                last = time;
            }
            continue;
        }
        // A cell: a transition at its start when it turns A to B or B to A.
        const bool oriented = type == kOrientationA || type == kOrientationB;
        if (oriented && orientation != 0xFF && type != orientation) {
            transition(time - last);
            last = time;
        }
        orientation = oriented ? type : 0xFF;
        time += length;
    }
    // The current layout stores no end of the turn: it is 200,000,000 units, or in the ns of
    // one converter the time of a turn at 360 rpm (or 300, the same number), whichever the
    // track fits in.
    constexpr std::int64_t kTurn = 200000000;
    constexpr std::int64_t kTurnAt360Rpm = 1000000000 / 6;
    turn = old || time > kTurn ? time : time > kTurnAt360Rpm ? kTurn : kTurnAt360Rpm;
    rest = turn - last;
    return written;
}

// The cell length of a turn's intervals, in their unit: the turn holds 100,000 cells (a 2DD
// disk, at 300 or 360 rpm), 166,667 (2HD at 360 rpm) or 200,000 (2HD at 300 rpm), whichever
// its shortest intervals come nearest; whatever the unit (MAME's angles, one converter's ns).
// 0 when the intervals show no cell.
double cellOf(const std::uint8_t* intervals, std::int32_t count, std::int64_t turn) {
    constexpr double kCellsPerTurn[] = {100000, 1e6 / 6, 200000};
    const double peak = shortestFluxPeak(intervals, count, 1.0);
    if (peak <= 0 || turn <= 0) {
        return 0;
    }
    const double cells = static_cast<double>(turn) / (peak / 2);
    double nearest = kCellsPerTurn[0];
    for (double candidate : kCellsPerTurn) {
        nearest = std::abs(candidate - cells) < std::abs(nearest - cells) ? candidate : nearest;
    }
    return static_cast<double>(turn) / nearest;
}

// The entry of track `track` in the table; -1 past it.
std::int64_t entryOffset(std::int32_t track, std::int32_t cylinders, std::int32_t heads,
                         std::int32_t resolution) {
    const std::int32_t cylinder = track / 2;
    const std::int32_t head = track % 2;
    if (cylinder >= cylinders || head >= heads) {
        return -1;
    }
    return kHeaderSize + (std::int64_t{cylinder << resolution} * heads + head) * kEntrySize;
}

bool identifyMfi(ByteSource& source, ContainerLayout& layout) {
    const std::uint8_t* header = nullptr;
    if (source.at(0, kHeaderSize, header) < kHeaderSize) {
        return false;
    }
    const bool current = std::memcmp(header, kSignature, kSignatureLength) == 0;
    if (!current && std::memcmp(header, kOldSignature, kSignatureLength) != 0) {
        return false;
    }
    const std::uint32_t cylinderField = readLE32Unsigned(header + kCylindersOffset);
    const auto cylinders = static_cast<std::int64_t>(cylinderField & kCylinderMask);
    const auto resolution = static_cast<std::int32_t>(cylinderField >> kResolutionShift);
    const std::int64_t heads = readLE32Unsigned(header + kHeadsOffset);
    addFact(layout, "version", current ? 2 : 1, false);
    addFact(layout, "cylinders", cylinders, false);
    addFact(layout, "heads", heads, false);
    addFact(layout, "resolution", resolution, false);
    addFact(layout, "form factor", readLE32Unsigned(header + kFormFactorOffset), true);
    addFact(layout, "variant", readLE32Unsigned(header + kVariantOffset), true);
    layout.mediaType = media::k2HD;
    layout.flux = {1, 0, static_cast<std::int32_t>(heads), current ? 2 : 1};
    // Half and quarter tracks past what the header allows, or heads past 2, hold no track
    // this reader takes; the file is still this format.
    if (resolution > kMostResolution || heads < 1 || heads > 2) {
        return true;
    }
    const auto usable =
        static_cast<std::int32_t>(std::min<std::int64_t>(cylinders, sector::kTrackCount / 2));
    for (std::int32_t t = 0; t < 2 * usable; ++t) {
        const std::int64_t entry =
            entryOffset(t, usable, static_cast<std::int32_t>(heads), resolution);
        const std::uint8_t* bytes = nullptr;
        if (entry < 0 ||
            source.at(entry, kEntrySize, bytes, ByteSource::kTableWindow) < kEntrySize) {
            continue;
        }
        const std::int64_t offset = readLE32Unsigned(bytes);
        // An unformatted track is stored as no data.
        if (readLE32Unsigned(bytes + kEntryUncompressed) != 0 &&
            readLE32Unsigned(bytes + kEntryCompressed) != 0 && offset >= kHeaderSize &&
            offset < source.size()) {
            layout.trackIds[t] = entry;
        }
    }
    // The density from the cell of the first track's first values: under 1,500 units (MAME's
    // angles, or ns) a high-density disk's.
    for (std::int32_t t = 0; t < sector::kTrackCount; ++t) {
        const std::uint8_t* entry = nullptr;
        const std::uint8_t* compressed = nullptr;
        if (layout.trackIds[t] < 0 || source.at(layout.trackIds[t], kEntrySize, entry,
                                                ByteSource::kTableWindow) < kEntrySize) {
            continue;
        }
        const std::int32_t length =
            source.at(readLE32Unsigned(entry),
                      static_cast<std::int32_t>(std::min<std::int64_t>(
                          readLE32Unsigned(entry + kEntryCompressed), ByteSource::kWindowSize)),
                      compressed);
        std::uint8_t arenaBytes[kArenaSize];
        Arena arena = {arenaBytes, sizeof arenaBytes, 0};
        std::uint8_t values[4 * kSampleValues];
        std::uint8_t intervals[2 * kSampleValues];
        const std::int32_t valueBytes =
            inflateTrack(compressed, length, values, sizeof values, arena);
        std::int64_t turn = 0;
        std::int64_t rest = 0;
        const std::int32_t count =
            intervalsOf(values, valueBytes / 4, !current, intervals, kSampleValues, turn, rest);
        const double peak = shortestFluxPeak(intervals, count, 1.0);
        if (peak > 0) {
            layout.mediaType = peak / 2 < 1500 ? media::k2HD : media::k2DD;
        }
        break;
    }
    return true;
}

std::int32_t readMfiTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded, mfm::FluxWork& work) {
    std::uint8_t entry[kEntrySize];
    if (source.readInto(layout.trackIds[track], entry, kEntrySize) < kEntrySize) {
        return 0;
    }
    const std::int64_t offset = readLE32Unsigned(entry);
    const std::int64_t compressed = readLE32Unsigned(entry + kEntryCompressed);
    // The inflated size the file states, within the room a track has.
    const auto inflated = static_cast<std::int32_t>(
        std::min<std::int64_t>(readLE32Unsigned(entry + kEntryUncompressed), kMostValueBytes));
    constexpr auto kCompressedRoom = static_cast<std::int64_t>(sizeof work.flux) - kCompressedAt;
    std::uint8_t* in = work.flux + kCompressedAt;
    const auto got = static_cast<std::int32_t>(
        source.readInto(offset, in, std::min(compressed, kCompressedRoom)));
    Arena arena = {work.flux + kArenaAt, kArenaSize, 0};
    const std::int32_t valueBytes = inflateTrack(in, got, work.flux + kValuesAt, inflated, arena);
    std::int64_t turn = 0;
    std::int64_t rest = 0;
    const bool old = layout.flux.version == 1;
    constexpr std::int32_t kRoom = kValuesAt / 2;
    const std::int32_t count =
        intervalsOf(work.flux + kValuesAt, valueBytes / 4, old, work.flux, kRoom, turn, rest);
    const double cell = cellOf(work.flux, count, turn);
    if (count == 0 || cell <= 0) {
        return 0;
    }
    // One turn, read as a circle: its start again after it, the first interval counted from
    // the last transition, for a sector across the index.
    std::int64_t turnAgain = 0;
    std::int64_t restAgain = 0;
    const std::int64_t fromLastTransition = rest;
    const std::int32_t again =
        intervalsOf(work.flux + kValuesAt, valueBytes / 4, old, work.flux + 2 * std::int64_t{count},
                    std::min(kRoom - count, mfm::FluxWork::kNextIntervals), turnAgain, restAgain,
                    fromLastTransition);
    const std::int32_t starts[2] = {0, count};
    const FluxRevolutions flux = {work.flux, count + again, starts, 1};
    return readFluxRevolutions(flux, cell, records, decoded, work);
}

}  // namespace

extern const ContainerFormat kMfiFormat = {
    "MFI", identifyMfi, readMfiTrack, nullptr, nullptr, nullptr, nullptr,
};
