// KryoFlux streams: a set of files, one per cylinder and head, named PREFIXcc.h.raw. Each is a
// stream of byte codes giving the sample clocks between flux transitions, with out-of-band
// blocks among them: where the index pulses fell, the clocks, the stream's end. The reader is
// given any one file of the set; the others are read from the same folder when a sector of
// their track is first searched.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "flux/mfm.h"
#include "formats/flux_stream.h"
#include "formats/formats.h"
#include "io/byte_order.h"
#include "media.h"

namespace {

// Stream codes: 0x00-0x07 a 2-byte interval (the code its high byte), 0x0E-0xFF a 1-byte one.
constexpr std::uint8_t kLastFlux2 = 0x07;
constexpr std::uint8_t kNop1 = 0x08;  // Nop2 and Nop3 follow: 1, 2 or 3 bytes in all
constexpr std::uint8_t kNop3 = 0x0A;
constexpr std::uint8_t kOverflow16 = 0x0B;  // 0x10000 more to the next interval
constexpr std::uint8_t kFlux3 = 0x0C;       // the interval in the next two bytes, big-endian
constexpr std::uint8_t kOutOfBand = 0x0D;   // a block: type, 16-bit size, payload
constexpr std::int32_t kBlockHeader = 4;
// Out-of-band block types and the payload sizes the format gives them.
constexpr std::uint8_t kStreamInfo = 1;    // stream position, transfer time
constexpr std::uint8_t kIndex = 2;         // stream position, sample counter, index counter
constexpr std::uint8_t kStreamEnd = 3;     // stream position, result code
constexpr std::uint8_t kInfo = 4;          // ASCII text: "sck=..., ick=..."
constexpr std::uint8_t kEndOfFile = 0x0D;  // the rest of the file is no stream (size unused)
constexpr std::int32_t kStreamInfoSize = 8;
constexpr std::int32_t kIndexSize = 12;
constexpr std::int32_t kStreamEndSize = 8;

// The sample clock unless an info block says otherwise (48,054,857 Hz / 2); the index clock
// is an eighth of it.
constexpr double kSampleClock = 18432000.0 * 73 / 14 / 4;
constexpr std::int32_t kIndexClockDivisor = 8;
// Index pulses past this many are not told apart: at most 63 revolutions a track.
constexpr std::int32_t kMostIndexes = 64;

// The bytes of a revolution's stream read at once: half the flux work, its intervals in the
// other half and over the stream taken; a track's file is walked a chunk at a time, each
// chunk's start kept to load a revolution from.
constexpr std::int32_t kStreamRoom = sizeof mfm::FluxWork::flux / 2;
constexpr std::int32_t kWalkChunk = 32 * 1024;
constexpr std::int32_t kMostChunks = 512;

// The name's tail: two digits of cylinder, a dot, the head, ".raw" (any case).
constexpr std::int32_t kTailLength = 8;

// What a walk over a stream found.
struct StreamWalk {
    double sampleClock;
    std::int32_t blocks;
    bool wellFormed;  // every block one of the format's, of its size
    bool ended;       // a stream end or end-of-file block was reached
    std::int32_t indexes;
    std::int64_t indexAt[kMostIndexes];       // the stream positions of the index pulses
    std::int64_t indexBlockAt[kMostIndexes];  // where their blocks lie, from `base` on
    std::int64_t base;                        // where the bytes walked lie in the file
    // With room for intervals: those written, and where each revolution starts among them.
    std::int32_t intervals;
    std::int32_t starts[kMostIndexes];
    // Where the walk stands, for one that goes on over the next bytes.
    std::int64_t position;  // stream bytes so far: out-of-band blocks do not count
    std::int32_t nextIndex;
    std::int32_t overflowFrom;  // the first interval of 0 before the one they add to, or -1
    bool full;                  // an interval found no room
    // Loading one revolution: no interval kept before the first pulse given, none more than
    // `stopAfter` past the last.
    bool skipBeforeFirst;
    std::int32_t stopAfter;
    std::int32_t lastStart;
};

void startWalk(StreamWalk& walk) {
    walk = {};
    walk.sampleClock = kSampleClock;
    walk.wellFormed = true;
    walk.overflowFrom = -1;
}

// "sck=" in an info block's text, as a number of Hz within reason; 0 when none is there.
double sampleClockOf(const std::uint8_t* text, std::int32_t length) {
    static const char kKey[] = "sck=";
    for (std::int32_t at = 0; at + 4 <= length; ++at) {
        if (std::memcmp(text + at, kKey, 4) != 0) {
            continue;
        }
        double value = 0;
        double scale = 0;  // of the digits after the point
        for (std::int32_t k = at + 4; k < length; ++k) {
            const std::uint8_t c = text[k];
            if (c == '.' && scale == 0) {
                scale = 1;
            } else if (c >= '0' && c <= '9') {
                if (scale == 0) {
                    value = value * 10 + (c - '0');
                } else {
                    scale /= 10;
                    value += (c - '0') * scale;
                }
            } else {
                break;
            }
        }
        return value >= 1e6 && value <= 1e8 ? value : 0;
    }
    return 0;
}

// How many of the first `count` bytes are one-byte flux codes (0x0E-0xFF), before any other;
// with `to`, their intervals are written there as 16-bit big-endian values, each after the
// byte it comes from has been read (`to` may lie before `bytes` in the same buffer).
std::int32_t takeFlux1Run(const std::uint8_t* bytes, std::int32_t count, std::uint8_t* to) {
    // Eight bytes at a time: whether a word holds a byte under 0x0E, without finding which
    // (nor caring in which order the machine keeps a word's bytes).
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighBits = 0x8080808080808080;
    constexpr std::uint64_t kBelow = kOnes * (kOutOfBand + 1);
    std::int32_t run = 0;
    for (; run + 8 <= count; run += 8) {
        std::uint8_t eight[8];
        std::memcpy(eight, bytes + run, sizeof eight);
        std::uint64_t word = 0;
        std::memcpy(&word, eight, sizeof word);
        if (((word - kBelow) & ~word & kHighBits) != 0) {
            break;
        }
        if (to != nullptr) {
            std::uint8_t intervals[16];
            for (std::int32_t k = 0; k < 8; ++k) {
                intervals[2 * k] = 0;
                intervals[2 * k + 1] = eight[k];
            }
            std::memcpy(to + 2 * run, intervals, sizeof intervals);
        }
    }
    for (; run < count && bytes[run] > kOutOfBand; ++run) {
        if (to != nullptr) {
            to[2 * run] = 0;
            to[2 * run + 1] = bytes[run];
        }
    }
    return run;
}

// Walks `length` bytes of a stream on from where `walk` stands (startWalk: its start); returns
// the bytes taken, a code or block cut off by the end left for the walk over the next bytes.
// Counts the intervals (an overflow as an interval of 0) and, with `out`, writes them there as
// 16-bit big-endian values, at most `room` of them and no more bytes than `ahead` and the
// stream's bytes taken so far (so that the intervals may overwrite the stream they come from),
// and marks where each revolution starts: at the first interval at or past the stream position
// of each of the `indexes` pulses in `indexAt`.
std::int32_t walkStream(const std::uint8_t* bytes, std::int32_t length, StreamWalk& walk,
                        std::uint8_t* out = nullptr, std::int32_t room = 0, std::int64_t ahead = 0,
                        const std::int64_t* indexAt = nullptr, std::int32_t indexes = 0) {
    std::int64_t& position = walk.position;
    std::int32_t& nextIndex = walk.nextIndex;
    std::int32_t& overflowFrom = walk.overflowFrom;
    std::int32_t at = 0;
    auto put = [&](std::uint32_t value) {
        if (walk.skipBeforeFirst && nextIndex == 0) {
            return;
        }
        if (out == nullptr) {
            ++walk.intervals;
        } else if (walk.intervals < room && 2 * std::int64_t{walk.intervals} + 2 <= ahead + at) {
            out[2 * walk.intervals] = static_cast<std::uint8_t>(value >> 8);
            out[2 * walk.intervals + 1] = static_cast<std::uint8_t>(value);
            ++walk.intervals;
        } else {
            walk.full = true;
        }
    };
    while (at < length && !walk.ended && walk.wellFormed) {
        if (walk.stopAfter > 0 && indexes > 0 && nextIndex == indexes &&
            walk.intervals >= walk.lastStart + walk.stopAfter) {
            break;
        }
        // An index pulse at or before here starts a revolution, with the overflows that lead
        // to the interval it falls in.
        // Once the room is full, no revolution after is whole.
        while (!walk.full && nextIndex < indexes && position >= indexAt[nextIndex]) {
            walk.lastStart = overflowFrom >= 0 ? overflowFrom : walk.intervals;
            walk.starts[nextIndex++] = walk.lastStart;
        }
        const std::uint8_t code = bytes[at];
        // Most of a stream is one-byte flux codes: a run of them is taken at once, as far as
        // the next index pulse, the stop and the room let it go as the codes would one by one.
        if (code > kOutOfBand) {
            std::int64_t limit = length - at;
            if (!walk.full && nextIndex < indexes) {
                limit = std::min(limit, indexAt[nextIndex] - position);
            }
            const bool skipping = walk.skipBeforeFirst && nextIndex == 0;
            if (!skipping && walk.stopAfter > 0 && indexes > 0 && nextIndex == indexes) {
                limit =
                    std::min<std::int64_t>(limit, walk.lastStart + walk.stopAfter - walk.intervals);
            }
            if (!skipping && out != nullptr) {
                limit = std::min({limit, std::int64_t{room} - walk.intervals,
                                  ahead + at - 2 * std::int64_t{walk.intervals} - 1});
            }
            if (limit > 0) {
                std::uint8_t* to =
                    skipping || out == nullptr ? nullptr : out + 2 * std::int64_t{walk.intervals};
                const std::int32_t run =
                    takeFlux1Run(bytes + at, static_cast<std::int32_t>(limit), to);
                walk.intervals += skipping ? 0 : run;
                overflowFrom = -1;
                at += run;
                position += run;
                continue;
            }
        }
        std::int32_t size = 1;
        std::uint32_t interval = 0;
        if (code <= kLastFlux2) {
            size = 2;
            interval = at + 1 < length ? static_cast<std::uint32_t>(code) << 8 | bytes[at + 1] : 0;
        } else if (code <= kNop3) {  // Nop1 to Nop3
            size = 1 + code - kNop1;
        } else if (code == kFlux3) {
            size = 3;
            interval = at + 2 < length ? readBE16(bytes + at + 1) : 0;
        } else if (code == kOutOfBand) {
            if (at + kBlockHeader > length) {
                break;
            }
            const std::uint8_t type = bytes[at + 1];
            const std::int32_t blockSize = readLE16(bytes + at + 2);
            if (type == kEndOfFile) {
                ++walk.blocks;
                walk.ended = true;
                break;
            }
            const std::uint8_t* payload = bytes + at + kBlockHeader;
            const bool whole = at + kBlockHeader + blockSize <= length;
            if (!whole && at > 0) {
                break;  // read whole with the next bytes
            }
            ++walk.blocks;
            if ((type == kStreamInfo && blockSize != kStreamInfoSize) ||
                (type == kIndex && blockSize != kIndexSize) ||
                (type == kStreamEnd && blockSize != kStreamEndSize) ||
                (type != kStreamInfo && type != kIndex && type != kStreamEnd && type != kInfo)) {
                walk.wellFormed = false;
                break;
            }
            if (whole && (type == kStreamInfo || type == kStreamEnd) &&
                readLE32Unsigned(payload) != position) {
                walk.wellFormed = false;  // the stream and its own count disagree
                break;
            }
            if (type == kStreamEnd) {
                walk.ended = true;
            }
            if (whole && type == kIndex && walk.indexes < kMostIndexes) {
                walk.indexBlockAt[walk.indexes] = walk.base + at;
                walk.indexAt[walk.indexes++] = readLE32Unsigned(payload);
            }
            if (whole && type == kInfo) {
                const double clock = sampleClockOf(payload, blockSize);
                walk.sampleClock = clock > 0 ? clock : walk.sampleClock;
            }
            at = std::min(length, at + kBlockHeader + blockSize);
            continue;
        }
        if (at + size > length) {
            break;  // cut short inside a code
        }
        if (code == kOverflow16) {
            overflowFrom = overflowFrom >= 0 ? overflowFrom : walk.intervals;
            put(0);
        } else if (code <= kLastFlux2 || code == kFlux3 || code > kOutOfBand) {
            put(std::max<std::uint32_t>(1, code > kOutOfBand ? code : interval));
            overflowFrom = -1;
        }
        at += size;
        position += size;
    }
    // Pulses past the last interval start nothing.
    walk.indexes = indexes > 0 ? nextIndex : walk.indexes;
    return at;
}

// Whether `name` ends as a file of a set does: cc.h.raw.
bool isSetMember(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length < kTailLength) {
        return false;
    }
    const char* tail = name + length - kTailLength;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    return digit(tail[0]) && digit(tail[1]) && tail[2] == '.' &&
           (tail[3] == '0' || tail[3] == '1') && tail[4] == '.' && lower(tail[5]) == 'r' &&
           lower(tail[6]) == 'a' && lower(tail[7]) == 'w';
}

// The name of the file of `track` in the set of the open file (its prefix and extension kept);
// for a file whose name is no set's, the file itself as track 0. False when there is none.
bool trackFileName(const ByteSource& source, std::int32_t track,
                   char (&name)[ByteSource::kMaxPath]) {
    const char* opened = source.fileName();
    const std::size_t length = std::strlen(opened);
    if (length == 0 || length >= sizeof name) {
        return false;
    }
    std::memcpy(name, opened, length + 1);
    if (!isSetMember(opened)) {
        return track == 0;
    }
    const std::int32_t cylinder = track / 2;
    if (cylinder > 99) {
        return false;
    }
    char* tail = name + length - kTailLength;
    tail[0] = static_cast<char>('0' + cylinder / 10);
    tail[1] = static_cast<char>('0' + cylinder % 10);
    tail[3] = static_cast<char>('0' + track % 2);
    return true;
}

bool identifyKryoFlux(ByteSource& source, ContainerLayout& layout) {
    const std::uint8_t* bytes = nullptr;
    const std::int32_t got = source.at(0, ByteSource::kWindowSize, bytes);
    // No signature: a stream starts with an out-of-band block (index, stream info or text),
    // and its blocks are the format's, of their sizes, as far as the first window goes.
    if (got < kBlockHeader || bytes[0] != kOutOfBand) {
        return false;
    }
    const std::uint8_t firstType = bytes[1];
    const std::int32_t firstSize = readLE16(bytes + 2);
    if (!((firstType == kIndex && firstSize == kIndexSize) ||
          (firstType == kStreamInfo && firstSize == kStreamInfoSize) ||
          (firstType == kInfo && firstSize > 0 && kBlockHeader + firstSize <= got &&
           std::all_of(bytes + kBlockHeader, bytes + kBlockHeader + firstSize,
                       [](std::uint8_t c) { return c == 0 || (c >= 0x20 && c < 0x7F); })))) {
        return false;
    }
    // The cell from the intervals of this file's first window.
    constexpr std::int32_t kSample = 4096;
    std::uint8_t intervals[2 * kSample];
    StreamWalk sampled;
    startWalk(sampled);
    walkStream(bytes, got, sampled, intervals, kSample, sizeof intervals);
    if (!sampled.wellFormed) {
        return false;
    }
    // The clocks and index pulses of the whole file.
    StreamWalk walk;
    startWalk(walk);
    for (std::int64_t offset = 0; walk.wellFormed && !walk.ended;) {
        walk.base = offset;
        const std::int32_t length = source.at(offset, ByteSource::kWindowSize, bytes);
        const std::int32_t taken = walkStream(bytes, length, walk);
        if (taken <= 0) {
            break;
        }
        offset += taken;
    }
    const double tickNs = 1e9 / walk.sampleClock;
    const double peakNs = shortestFluxPeak(intervals, sampled.intervals, tickNs);
    const double cellNs = nearestCellNs(peakNs > 0 ? peakNs / 2 : 1000);
    layout.mediaType = cellNs < 1500 ? media::k2HD : media::k2DD;
    std::int32_t files = 0;
    for (std::int32_t t = 0; t < sector::kTrackCount; ++t) {
        char name[ByteSource::kMaxPath];
        std::uint8_t first = 0;
        if (trackFileName(source, t, name) && source.readSibling(name, 0, &first, 1) > 0) {
            layout.trackIds[t] = 0;
            ++files;
        }
    }
    // The revolutions between the index pulses of the file given (each file's own are read
    // with its track); the cell in ns, each file's own sample clock turns it into its ticks.
    layout.flux = {std::max(1, walk.indexes - 1), cellNs, 2, 0};
    addFact(layout, "track files", files, false);
    addFact(layout, "sample clock", std::llround(walk.sampleClock), false);
    addFact(layout, "index clock", std::llround(walk.sampleClock / kIndexClockDivisor), false);
    addFact(layout, "revolutions", layout.flux.revolutions, false);
    return true;
}

// A track's file: its index pulses, where the walk over it stood at each chunk's start, and
// the bytes it read last, left where a revolution is loaded from.
struct KryoFluxTrack {
    ByteSource* source;
    char name[ByteSource::kMaxPath];
    StreamWalk pulses;
    std::int32_t chunks;
    std::int64_t chunkAt[kMostChunks];
    std::int64_t chunkPosition[kMostChunks];
    bool buffered;  // the stream's room holds the file's bytes from bufferAt on
    std::int64_t bufferAt;
    std::int64_t bufferGot;  // kStreamRoom, or fewer where the file ends
};

// Walks the track's file a chunk at a time for its index pulses and clocks, reading it a
// stream's room at a time (most files at once).
bool walkTrackFile(KryoFluxTrack& track, mfm::FluxWork& work) {
    StreamWalk& walk = track.pulses;
    startWalk(walk);
    track.chunks = 0;
    track.buffered = false;
    track.bufferAt = 0;
    track.bufferGot = 0;
    std::uint8_t* buffer = work.flux + kStreamRoom;
    for (std::int64_t offset = 0; walk.wellFormed && !walk.ended;) {
        if (track.chunks < kMostChunks) {
            track.chunkAt[track.chunks] = offset;
            track.chunkPosition[track.chunks++] = walk.position;
        }
        const bool fileEnds = track.buffered && track.bufferGot < kStreamRoom;
        if (!fileEnds && offset + kWalkChunk > track.bufferAt + track.bufferGot) {
            track.buffered = false;
            const std::int64_t got =
                track.source->readSibling(track.name, offset, buffer, kStreamRoom);
            if (got <= 0) {
                return offset > 0;
            }
            track.buffered = true;
            track.bufferAt = offset;
            track.bufferGot = got;
        }
        const std::int64_t got =
            std::min<std::int64_t>(kWalkChunk, track.bufferAt + track.bufferGot - offset);
        if (got <= 0) {
            return offset > 0;
        }
        walk.base = offset;
        const std::int32_t taken =
            walkStream(buffer + (offset - track.bufferAt), static_cast<std::int32_t>(got), walk);
        if (taken <= 0) {
            break;
        }
        offset += taken;
    }
    return true;
}

// The file's `kStreamRoom` bytes from `offset` on (fewer where it ends) in the stream's room:
// those the walk left there, or read again. Loading a revolution overwrites them.
std::int64_t streamFrom(KryoFluxTrack& track, std::int64_t offset, std::uint8_t* stream) {
    const bool left = track.buffered && track.bufferAt == offset;
    track.buffered = false;
    return left ? track.bufferGot
                : track.source->readSibling(track.name, offset, stream, kStreamRoom);
}

// Loads the intervals from index pulse `revolution` to the next, and what follows.
bool loadKryoFluxRevolution(void* context, std::int32_t revolution, mfm::FluxWork& work,
                            LoadedRevolution& loaded) {
    KryoFluxTrack& track = *static_cast<KryoFluxTrack*>(context);
    const StreamWalk& pulses = track.pulses;
    if (revolution + 1 >= pulses.indexes) {
        return false;
    }
    const std::int64_t from = pulses.indexAt[revolution];
    std::int32_t chunk = 0;
    while (chunk + 1 < track.chunks && track.chunkPosition[chunk + 1] <= from) {
        ++chunk;
    }
    std::uint8_t* stream = work.flux + kStreamRoom;
    const std::int64_t got = streamFrom(track, track.chunkAt[chunk], stream);
    if (got <= 0) {
        return false;
    }
    StreamWalk walk;
    startWalk(walk);
    walk.position = track.chunkPosition[chunk];
    walk.skipBeforeFirst = true;
    walk.stopAfter = mfm::FluxWork::kNextIntervals;
    walkStream(stream, static_cast<std::int32_t>(got), walk, work.flux, kStreamRoom, kStreamRoom,
               pulses.indexAt + revolution, 2);
    if (walk.indexes < 2) {
        return false;  // the room or the file ended inside it
    }
    loaded = {work.flux, walk.starts[1], walk.intervals - walk.starts[1], false, 0};
    return true;
}

// A stream with fewer than two index pulses: the whole of it as one revolution, as far as
// the room holds it.
bool loadKryoFluxStream(void* context, std::int32_t revolution, mfm::FluxWork& work,
                        LoadedRevolution& loaded) {
    KryoFluxTrack& track = *static_cast<KryoFluxTrack*>(context);
    std::uint8_t* stream = work.flux + kStreamRoom;
    const std::int64_t got = revolution == 0 ? streamFrom(track, 0, stream) : 0;
    if (revolution != 0 || got <= 0) {
        return false;
    }
    StreamWalk walk;
    startWalk(walk);
    walkStream(stream, static_cast<std::int32_t>(got), walk, work.flux, kStreamRoom, kStreamRoom);
    loaded = {work.flux, walk.intervals, 0, false, 0};
    return walk.intervals > 0;
}

std::int32_t readKryoFluxTrack(ByteSource& source, const ContainerLayout& layout,
                               std::int32_t track, SectorRecord* records,
                               mfm::DecodedTrack& decoded, mfm::FluxWork& work) {
    static_assert(2 * std::int64_t{kStreamRoom} <= sizeof work.flux, "room for the stream");
    static_assert(kWalkChunk <= kStreamRoom, "a chunk fits");
    KryoFluxTrack file;
    file.source = &source;
    if (!trackFileName(source, track, file.name) || !walkTrackFile(file, work)) {
        return 0;
    }
    // Revolutions lie between index pulses.
    const double cell = layout.flux.cell * file.pulses.sampleClock / 1e9;
    if (file.pulses.indexes < 2) {
        return readFluxRevolutions(1, loadKryoFluxStream, &file, cell, records, decoded, work);
    }
    return readFluxRevolutions(file.pulses.indexes - 1, loadKryoFluxRevolution, &file, cell,
                               records, decoded, work);
}

constexpr TrackSteps kKryoFluxSteps = {decodeWholeTrack<readKryoFluxTrack>, finishWholeTrack, 4};

}  // namespace

extern const ContainerFormat kKryoFluxFormat = {
    "KryoFlux", identifyKryoFlux, readKryoFluxTrack, nullptr,
    nullptr,    nullptr,          nullptr,           &kKryoFluxSteps,
};
