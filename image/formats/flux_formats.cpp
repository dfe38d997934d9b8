// HFE and SCP: what a flux reader saw of each track, as MFM cells (HFE) or as the time between
// flux transitions over several revolutions (SCP). A track is decoded when a sector of it is
// first searched: its cells go through the MFM decoder, and the copies it finds become records.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "flux/fm.h"
#include "flux/workers.h"
#include "formats/flux_stream.h"
#include "formats/formats.h"
#include "io/byte_order.h"
#include "media.h"

namespace {

// HFE v1: a 512-byte header, a list of cylinders, and per cylinder blocks of 512 bytes whose
// first half holds side 0's cells and second half side 1's, the earliest cell in bit 0. HFE v3
// has the same layout, with opcodes among the cells.
constexpr char kHfeSignature[] = "HXCPICFE";
constexpr char kHfeV3Signature[] = "HXCHFEV3";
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
constexpr std::int32_t kScpTrackHeaderSize = 4;    // "TRK" and the track number
constexpr std::int32_t kScpRevolutionEntry = 12;   // index time, flux count, data offset
constexpr std::int32_t kScpMostRevolutions = 255;  // a header's byte
constexpr double kScpTickNs = 25.0;
// The flux intervals reading a track may load, whatever the file claims (a small file may claim
// 255 revolutions, each pointing at the same intervals): those of the revolutions read and of
// the next ones' starts that they read on into. About nine revolutions of a high-density
// track, where dumping tools write a handful; revolutions past it are left unread.
constexpr std::int64_t kTrackIntervalBudget = 1 << 20;
// The nominal cells of the data rates a flux dump of these disks can have, in ns.
constexpr double kCellNs[] = {1000.0, 1667.0, 2000.0};  // 500, 300 and 250 kbit/s
// Intervals enough to find the cell length by.
constexpr std::int32_t kPeakSample = 4096;

// How far past the end of a track's stream its start is read again, for a sector that
// crosses the index.
constexpr std::int64_t kWrapCells = 40000;

// HFE v3's opcodes, as stored (each the bit reversal of F0 to F4): a byte of cells never
// takes these values, a writer escapes it with a skip.
// No-op (0x0F) and index (0x8F) carry no cells.
constexpr std::uint8_t kHfeBitRate = 0x4F;   // then the cell time in 36 MHz ticks
constexpr std::uint8_t kHfeSkipBits = 0xCF;  // then n, then a byte of which the last 8 - n count
constexpr std::uint8_t kHfeRandom = 0x2F;    // 8 cells of a weak area
// Stored bytes with these four low bits (opcode values F0 to FF) are opcodes; the unknown
// ones are skipped, as HxC does.
constexpr std::uint8_t kHfeOpcodeBits = 0x0F;

// Turns the `count` stored bytes of an HFE v3 side into plain cells, in place (no opcode
// gives more cells than it takes bytes), 8 a byte, the earliest in bit 0; returns how many
// bytes of cells there are (the last may be part filled with zeros). A weak area gets cells
// that change from one weak byte to the next, so that its sector's CRC fails.
std::int32_t expandHfeOpcodes(std::uint8_t* bytes, std::int32_t count) {
    // The cells not yet stored, the earliest in bit 0: a byte is stored once it is whole, never
    // past the byte being read.
    std::uint32_t pending = 0;
    std::int32_t pendingBits = 0;
    std::int32_t stored = 0;  // bytes of cells
    std::uint32_t weak = 0x2545F491;
    auto put = [&](std::uint32_t cells, std::int32_t length) {
        pending |= (cells & ((1U << length) - 1)) << pendingBits;
        pendingBits += length;
        if (pendingBits >= 8) {
            bytes[stored++] = static_cast<std::uint8_t>(pending);
            pending >>= 8;
            pendingBits -= 8;
        }
    };
    for (std::int32_t at = 0; at < count;) {
        const std::uint8_t byte = bytes[at];
        if ((byte & kHfeOpcodeBits) != kHfeOpcodeBits) {
            if (pendingBits == 0) {
                bytes[stored++] = byte;  // in step with the bytes: the cells as stored
            } else {
                put(byte, 8);
            }
            ++at;
        } else if (byte == kHfeBitRate) {
            at += 2;
        } else if (byte == kHfeSkipBits) {
            if (at + 2 >= count) {
                break;  // cut off
            }
            const std::int32_t skip = bytes[at + 1];
            const std::uint8_t cells = bytes[at + 2];
            if (skip > 0 && skip < 8) {
                put(static_cast<std::uint32_t>(cells) >> skip, 8 - skip);
            }
            at += 3;
        } else if (byte == kHfeRandom) {
            weak ^= weak << 13;
            weak ^= weak >> 17;
            weak ^= weak << 5;
            put(weak & 0x2A, 8);  // MFM-legal cells, no sync among them
            ++at;
        } else {
            ++at;  // no-op, index, or an opcode no writer uses
        }
    }
    if (pendingBits > 0) {
        bytes[stored++] = static_cast<std::uint8_t>(pending);  // the rest of it zeros
    }
    return stored;
}

// One side of an HFE cylinder: `sideBytes` bytes spread over the cylinder's blocks, gathered
// into `to` from the cylinder read whole into `cylinder`. Returns how many the file holds.
std::int32_t gatherHfeSide(ByteSource& source, std::int64_t base, std::int32_t side,
                           std::int32_t sideBytes, std::uint8_t* cylinder, std::uint8_t* to) {
    static_assert(mfm::FluxWork::kHfeCylinderAt >= 65536 / 2 &&
                      mfm::FluxWork::kHfeCylinderAt + 65536 <= sizeof(mfm::FluxWork::flux),
                  "room for a side and its cylinder");
    const std::int32_t blocks = (sideBytes + kHfeSideBytes - 1) / kHfeSideBytes;
    const auto got = static_cast<std::int32_t>(
        source.readInto(base, cylinder, std::int64_t{blocks} * kHfeBlock));
    std::int32_t done = 0;
    for (std::int32_t block = 0; block < blocks; ++block) {
        const std::int32_t at = block * kHfeBlock + side * kHfeSideBytes;
        const std::int32_t length =
            std::min({kHfeSideBytes, sideBytes - done, std::max(0, got - at)});
        std::memcpy(to + done, cylinder + at, static_cast<std::size_t>(length));
        done += length;
        if (length < kHfeSideBytes) {
            break;
        }
    }
    return done;
}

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

// Every record of a decoded track tells how many revolutions were read.
std::int32_t withRevolutionsRead(SectorRecord* records, std::int32_t count, std::int32_t read) {
    for (std::int32_t i = 0; i < count; ++i) {
        records[i].revolutionsRead = static_cast<std::uint8_t>(read);
    }
    return count;
}

// A side whose cells hold no MFM sector, read again as FM: one revolution, read as a circle.
void decodeFmCells(const std::uint8_t* cells, std::int32_t count, std::int32_t wrapCount, bool cut,
                   mfm::DecodedTrack& decoded) {
    fm::FmDecoder decoder(decoded, mfm::CellDecoder::kWholeTrack);
    decoder.feedCells(cells, count);
    if (!cut) {
        decoder.wrapAround();
        constexpr std::int32_t kStep = 64;
        for (std::int32_t at = 0; at < wrapCount && decoder.pending(); at += kStep) {
            decoder.feedCells(cells + at, std::min(kStep, wrapCount - at));
        }
    }
    decoder.finish(cut);
    decoded.copyCount = decoder.copyEnd();
    decoded.dataUsed = decoder.byteEnd();
}

}  // namespace

bool identifyHfe(ByteSource& source, ContainerLayout& layout) {
    const std::uint8_t* header = nullptr;
    if (source.at(0, kHfeHeaderSize, header) < kHfeHeaderSize) {
        return false;
    }
    const bool version3 = std::memcmp(header, kHfeV3Signature, kHfeSignatureLength) == 0;
    if (!version3 && std::memcmp(header, kHfeSignature, kHfeSignatureLength) != 0) {
        return false;
    }
    const std::int32_t revision = header[kHfeRevisionOffset];
    const std::int32_t cylinders = header[kHfeCylindersOffset];
    const std::int32_t sides = header[kHfeSidesOffset];
    const std::int32_t bitRate = readLE16(header + kHfeBitRateOffset);
    const std::int64_t list = std::int64_t{readLE16(header + kHfeTrackListOffset)} * kHfeBlock;
    addFact(layout, "version", version3 ? 3 : 1, false);
    addFact(layout, "revision", revision, false);
    addFact(layout, "cylinders", cylinders, false);
    addFact(layout, "sides", sides, false);
    addFact(layout, "bit rate", bitRate, false);
    layout.mediaType = bitRate >= kHighDensityRate ? media::k2HD : media::k2DD;
    layout.flux = {1, 1.0, sides, version3 ? 3 : 1};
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

namespace {

// Gathers the side of track `track` into the start of the flux work; returns how many bytes
// the file holds of it, and whether it is cut short.
std::int32_t loadHfeSide(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                         mfm::FluxWork& work, bool& cut) {
    const auto sideBytes = static_cast<std::int32_t>(layout.trackData[track] / 2);
    const std::int32_t stored = gatherHfeSide(source, layout.trackIds[track], track % 2, sideBytes,
                                              work.flux + mfm::FluxWork::kHfeCylinderAt, work.flux);
    cut = stored < sideBytes;
    return stored;
}

// Decodes a side's `stored` bytes in `flux` (HFE 3's opcodes among them turned into cells in
// place) into records.
std::int32_t decodeHfeSide(std::uint8_t* flux, std::int32_t stored, bool cut, bool opcodes,
                           mfm::DecodedTrack& decoded, SectorRecord* records) {
    const std::int32_t count = opcodes ? expandHfeOpcodes(flux, stored) : stored;
    // One revolution, read as a circle: a sector may cross the index. A side cut short by
    // the end of the file is read as far as it goes.
    LoadedStream side = {};
    side.units = flux;
    side.count = count;
    side.cut = cut;
    side.next = flux;
    side.nextCount = cut ? 0 : std::min(count, static_cast<std::int32_t>(kWrapCells / 8));
    StreamPart whole = {};
    whole.stream = &side;
    whole.end = count;
    whole.cut = cut;
    whole.track = &decoded;
    whole.room = mfm::CellDecoder::kWholeTrack;
    // In one part: a side decodes in less time than helpers take to wake.
    decodePart(&whole);
    decoded.copyCount = whole.copyEnd;
    decoded.dataUsed = whole.byteEnd;
    if (decoded.copyCount == 0) {
        decodeFmCells(flux, count, side.nextCount, cut, decoded);
    }
    return withRevolutionsRead(records, mfm::assembleRecords(decoded, records), 1);
}

}  // namespace

std::int32_t readHfeTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded, mfm::FluxWork& work) {
    bool cut = false;
    const std::int32_t stored = loadHfeSide(source, layout, track, work, cut);
    return decodeHfeSide(work.flux, stored, cut, layout.flux.version == 3, decoded, records);
}

namespace {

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

// Starts the reading of a track's revolutions: nothing decoded, no ID seen.
void startReading(mfm::DecodedTrack& decoded, mfm::FluxWork& work, TrackReading& reading) {
    decoded.copyCount = 0;
    decoded.dataUsed = 0;
    std::fill(work.seenIn, work.seenIn + mfm::FluxWork::kIdSlots, 0);
    reading = {0, false, 0, 0, true, {}};
}

// Decodes one loaded revolution, split into parts (side by side, or one after the other, with
// the same results), and adds what it gave; true once the track is read. shortOfNext: the
// stream was loaded with less of what follows it than the file holds, and needed all of it. Each
// part reads on past its end, the last into what the stream goes on into, so that a sector crossing
// the index is read whole and counted in the revolution its ID lies in.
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

constexpr TrackSteps kScpSteps = {decodeScpTrack, finishScpTrack, 10};
// HFE sides decode faster than a helper wakes: they are read one at a time.
extern const ContainerFormat kHfeFormat = {
    "HFE", identifyHfe, readHfeTrack, nullptr, nullptr, nullptr, nullptr,
};
extern const ContainerFormat kScpFormat = {
    "SCP", identifyScp, readScpTrack, nullptr, nullptr, nullptr, nullptr, &kScpSteps,
};
