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

// A track's work in the flux work: its intervals, zlib's own memory, a chunk of the compressed
// bytes and one of the values inflated from them.
constexpr std::int32_t kArenaSize = 48 * 1024;  // zlib's state and its 32 KiB window
constexpr std::int32_t kChunk = 16 * 1024;
constexpr std::int32_t kIntervalBytes =
    static_cast<std::int32_t>(sizeof mfm::FluxWork::flux) - kArenaSize - 2 * kChunk;
static_assert(kIntervalBytes >=
                  2 * (mfm::FluxWork::kMostIntervals / 2 + mfm::FluxWork::kNextIntervals),
              "room for the intervals a turn keeps");
// The most a track may inflate to: its intervals' room, at four bytes a value.
constexpr std::int64_t kMostInflated = 2 * std::int64_t{kIntervalBytes};
// Values enough to find a disk's density by.
constexpr std::int32_t kSampleValues = 4096;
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
    if (size != 0 && items > (arena.size - arena.used) / size) {
        return Z_NULL;
    }
    const std::size_t wanted = (std::size_t{items} * size + 15) & ~std::size_t{15};
    if (wanted > arena.size - arena.used) {
        return Z_NULL;
    }
    void* at = arena.bytes + arena.used;
    arena.used += wanted;
    return at;
}

void arenaFree(voidpf /*opaque*/, voidpf /*address*/) {}

// A track's values turned into intervals as they are inflated.
struct TrackFlux {
    bool old;           // the MESS layout: cells of orientations
    std::uint8_t* out;  // 16-bit big-endian intervals
    std::int32_t room;  // of them
    std::int32_t written;
    std::int64_t time;          // of the value taken last
    std::int64_t last;          // of the last transition
    std::uint32_t orientation;  // old layout: of the cell before; 0xFF none known
};

void putInterval(TrackFlux& flux, std::int64_t interval) {
    // 65,536 units an interval of 0, as many as the room takes: once it is full, a long gap
    // costs no more than a short one.
    const std::int64_t overflows =
        interval > 0xFFFF ? std::min<std::int64_t>(((interval - 0x10000) >> 16) + 1, kMostOverflows)
                          : 0;
    interval -= overflows << 16;
    const auto zeros =
        static_cast<std::int32_t>(std::min<std::int64_t>(overflows, flux.room - flux.written));
    std::memset(flux.out + 2 * std::int64_t{flux.written}, 0, 2 * static_cast<std::size_t>(zeros));
    flux.written += zeros;
    if (flux.written < flux.room) {
        const auto value = static_cast<std::uint32_t>(
            std::min<std::int64_t>(std::max<std::int64_t>(interval, 1), 0xFFFF));
        flux.out[2 * flux.written] = static_cast<std::uint8_t>(value >> 8);
        flux.out[2 * flux.written + 1] = static_cast<std::uint8_t>(value);
        ++flux.written;
    }
}

void transitionAt(TrackFlux& flux) {
    putInterval(flux, flux.time - flux.last);
    flux.last = flux.time;
}

void takeValues(TrackFlux& flux, const std::uint8_t* values, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t value = readLE32Unsigned(values + 4 * i);
        const std::uint32_t type = value >> kTypeShift;
        const std::uint32_t length = value & kTimeMask;
        if (!flux.old) {
            flux.time += length;
            if (type != kFluxChange) {
                continue;
            }
            // Most transitions: one interval of 16 bits, with room for it.
            const std::int64_t interval = flux.time - flux.last;
            if (interval > 0 && interval <= 0xFFFF && flux.written < flux.room) {
                flux.out[2 * flux.written] = static_cast<std::uint8_t>(interval >> 8);
                flux.out[2 * flux.written + 1] = static_cast<std::uint8_t>(interval);
                ++flux.written;
                flux.last = flux.time;
            } else {
                transitionAt(flux);
            }
            continue;
        }
        // A cell: a transition at its start when it turns A to B or B to A.
        const bool oriented = type == kOrientationA || type == kOrientationB;
        if (oriented && flux.orientation != 0xFF && type != flux.orientation) {
            transitionAt(flux);
        }
        flux.orientation = oriented ? type : 0xFF;
        flux.time += length;
    }
}

// Inflates the track's zlib stream (`compressed` bytes at `offset`, at most `most` bytes out)
// a chunk at a time through `in` and `values`, each value into `flux`, with zlib's memory in
// `arena`; a stream cut short or damaged gives what it holds.
// Returns whether the stream ended whole.
bool inflateTrack(ByteSource& source, std::int64_t offset, std::int64_t compressed,
                  std::int64_t most, Arena& arena, std::uint8_t* in, std::uint8_t* values,
                  TrackFlux& flux) {
    arena.used = 0;
    z_stream stream = {};
    stream.zalloc = arenaAllocate;
    stream.zfree = arenaFree;
    stream.opaque = &arena;
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    std::int64_t read = 0;
    std::int64_t out = 0;
    std::int32_t kept = 0;  // bytes of a value cut by the chunk's end
    int result = Z_OK;
    while (result == Z_OK && out < most) {
        if (stream.avail_in == 0) {
            const std::int64_t got =
                read < compressed
                    ? source.readInto(offset + read, in,
                                      std::min<std::int64_t>(kChunk, compressed - read))
                    : 0;
            if (got <= 0) {
                break;
            }
            read += got;
            stream.next_in = in;
            stream.avail_in = static_cast<uInt>(got);
        }
        const auto room =
            static_cast<std::int32_t>(std::min<std::int64_t>(kChunk - kept, most - out));
        stream.next_out = values + kept;
        stream.avail_out = static_cast<uInt>(room);
        result = inflate(&stream, Z_NO_FLUSH);
        const std::int32_t produced = room - static_cast<std::int32_t>(stream.avail_out);
        out += produced;
        const std::int32_t whole = (kept + produced) / 4;
        takeValues(flux, values, whole);
        kept = kept + produced - 4 * whole;
        std::memmove(values, values + 4 * whole, static_cast<std::size_t>(kept));
        if (result == Z_BUF_ERROR && produced > 0) {
            result = Z_OK;  // room ran out, not input
        }
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}

// The end of the turn, where the current layout stores none: 200,000,000 units, or in the ns
// of one converter the time of a turn at 360 rpm (or 300, the same number), whichever the
// track fits in.
std::int64_t turnOf(const TrackFlux& flux) {
    constexpr std::int64_t kTurn = 200000000;
    constexpr std::int64_t kTurnAt360Rpm = 1000000000 / 6;
    return flux.old || flux.time > kTurn ? flux.time
           : flux.time > kTurnAt360Rpm   ? kTurn
                                         : kTurnAt360Rpm;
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
        std::uint8_t entry[kEntrySize];
        if (layout.trackIds[t] < 0 ||
            source.readInto(layout.trackIds[t], entry, kEntrySize) < kEntrySize) {
            continue;
        }
        std::uint8_t arenaBytes[kArenaSize];
        std::uint8_t in[kChunk];
        std::uint8_t values[kChunk];
        std::uint8_t intervals[2 * kSampleValues];
        Arena arena = {arenaBytes, sizeof arenaBytes, 0};
        TrackFlux flux = {!current, intervals, kSampleValues, 0, 0, 0, 0xFF};
        inflateTrack(source, readLE32Unsigned(entry), readLE32Unsigned(entry + kEntryCompressed),
                     4 * kSampleValues, arena, in, values, flux);
        const double peak = shortestFluxPeak(intervals, flux.written, 1.0);
        if (peak > 0) {
            layout.mediaType = peak / 2 < 1500 ? media::k2HD : media::k2DD;
        }
        break;
    }
    return true;
}

// The track read: its one revolution.
bool loadMfiTurn(void* context, std::int32_t revolution, mfm::FluxWork& /*work*/,
                 LoadedRevolution& loaded) {
    loaded = *static_cast<const LoadedRevolution*>(context);
    return revolution == 0;
}

std::int32_t readMfiTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded, mfm::FluxWork& work) {
    std::uint8_t entry[kEntrySize];
    if (source.readInto(layout.trackIds[track], entry, kEntrySize) < kEntrySize) {
        return 0;
    }
    // The inflated size the file states, within the room a track has.
    const std::int64_t inflated =
        std::min<std::int64_t>(readLE32Unsigned(entry + kEntryUncompressed), kMostInflated);
    Arena arena = {work.flux + kIntervalBytes, kArenaSize, 0};
    std::uint8_t* in = work.flux + kIntervalBytes + kArenaSize;
    std::uint8_t* values = in + kChunk;
    // The most intervals a turn keeps: those past them are dropped.
    constexpr std::int32_t kRoom = kIntervalBytes / 2 - mfm::FluxWork::kNextIntervals - 1;
    TrackFlux flux = {layout.flux.version == 1, work.flux, kRoom, 0, 0, 0, 0xFF};
    const bool whole =
        inflateTrack(source, readLE32Unsigned(entry), readLE32Unsigned(entry + kEntryCompressed),
                     inflated, arena, in, values, flux);
    const std::int32_t count = flux.written;
    const double cell = cellOf(work.flux, count, turnOf(flux));
    if (count == 0 || cell <= 0) {
        return 0;
    }
    // One turn, read as a circle for a sector across the index: on past its end into its own
    // start, whose first interval counts from the turn's start, after the time from its last
    // transition to its end. A stream cut short or damaged ends the turn where it ends:
    // nothing is read past it.
    LoadedRevolution turn = {work.flux, count, 0, !whole,
                             std::max<std::int64_t>(0, turnOf(flux) - flux.last)};
    return readFluxRevolutions(1, loadMfiTurn, &turn, cell, records, decoded, work);
}

constexpr TrackSteps kMfiSteps = {decodeWholeTrack<readMfiTrack>, finishWholeTrack, 2};

}  // namespace

extern const ContainerFormat kMfiFormat = {
    "MFI", identifyMfi, readMfiTrack, nullptr, nullptr, nullptr, nullptr, &kMfiSteps,
};
