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

// The bytes of a track's file read: half the flux work, the intervals in the other half.
constexpr std::int32_t kStreamRoom = sizeof mfm::FluxWork::flux / 2;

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
        // An index pulse at or before here starts a revolution, with the overflows that lead
        // to the interval it falls in.
        // Once the room is full, no revolution after is whole.
        while (!walk.full && nextIndex < indexes && position >= indexAt[nextIndex]) {
            walk.starts[nextIndex++] = overflowFrom >= 0 ? overflowFrom : walk.intervals;
        }
        const std::uint8_t code = bytes[at];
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
        if (trackFileName(source, t, name) && source.readSibling(name, &first, 1) > 0) {
            layout.trackIds[t] = 0;
            ++files;
        }
    }
    // The revolutions: between index pulses, as far as a track's room holds the file (the
    // same for every file of the set); the cell in ns, each file's own sample clock turns it
    // into its ticks.
    std::int32_t pulses = 0;
    while (pulses < walk.indexes && walk.indexBlockAt[pulses] < kStreamRoom) {
        ++pulses;
    }
    layout.flux = {std::max(1, pulses - 1), cellNs, 2, 0};
    addFact(layout, "track files", files, false);
    addFact(layout, "sample clock", std::llround(walk.sampleClock), false);
    addFact(layout, "index clock", std::llround(walk.sampleClock / kIndexClockDivisor), false);
    addFact(layout, "revolutions", layout.flux.revolutions, false);
    return true;
}

std::int32_t readKryoFluxTrack(ByteSource& source, const ContainerLayout& layout,
                               std::int32_t track, SectorRecord* records,
                               mfm::DecodedTrack& decoded, mfm::FluxWork& work) {
    // The file in the upper half of the work, its intervals written from the start: they
    // never reach the bytes still to be read.
    constexpr std::int32_t kHalf = kStreamRoom;
    static_assert(2 * std::int64_t{kStreamRoom} <= sizeof work.flux, "room for the stream");
    char name[ByteSource::kMaxPath];
    if (!trackFileName(source, track, name)) {
        return 0;
    }
    std::uint8_t* stream = work.flux + kHalf;
    const auto length = static_cast<std::int32_t>(source.readSibling(name, stream, kHalf));
    if (length <= 0) {
        return 0;
    }
    StreamWalk indexes;
    startWalk(indexes);
    walkStream(stream, length, indexes);
    StreamWalk walk;
    startWalk(walk);
    walkStream(stream, length, walk, work.flux, kHalf, kHalf, indexes.indexAt, indexes.indexes);
    // Revolutions lie between index pulses, as far as the room held them (a stream with fewer
    // than two pulses is one revolution).
    std::int32_t* starts = walk.starts;
    std::int32_t revolutions = walk.indexes - 1;
    std::int32_t whole[2] = {0, walk.intervals};
    if (revolutions < 1) {
        starts = whole;
        revolutions = 1;
    }
    const FluxRevolutions flux = {work.flux, walk.intervals, starts, revolutions};
    return readFluxRevolutions(flux, layout.flux.cell * walk.sampleClock / 1e9, records, decoded,
                               work);
}

}  // namespace

extern const ContainerFormat kKryoFluxFormat = {
    "KryoFlux", identifyKryoFlux, readKryoFluxTrack, nullptr, nullptr, nullptr, nullptr,
};
