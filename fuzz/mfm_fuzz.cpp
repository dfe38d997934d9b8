// The flux codecs themselves, MFM and FM, with no container around them: a stream of bit
// cells, 8 to a byte with the earliest in the lowest bit (as HFE stores them), or of 16-bit
// big-endian flux intervals through the codec's clock (as SCP stores them). The input's first two
// bytes say how it is fed (see Setup); the rest is the stream. Besides the sanitizers' checks it
// asserts what the decoder promises: what it finds stays in the room it was given (the memory
// outside it is poisoned), each copy's data lies in that room and is as long as its size code says,
// the records made of the copies are in their order around the track, and the stream decodes the
// same whether it comes whole or in pieces of any length.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flux/fm.h"
#include "flux/mfm.h"
#include "scratch.h"

namespace {

using mfm::CellDecoder;

void expect(bool holds, const char* what) {
    if (!holds) {
        fuzzd88::fail(what);
    }
}

// The cell lengths of flux dumps, in 25 ns ticks: 500, 250 and 300 kbit/s, and 500 kbit/s in
// 50 ns ticks (a resolution byte of 1).
constexpr double kCells[] = {40.0, 80.0, 66.68, 20.0};
// The whole track; one with room for a single 1,024-byte field and two copies; one inside the
// track (as a part of a split stream has it); one with no room for data at all. Their bounds
// fall on the sanitizer's 8-byte granules, so that the poisoning around them is exact.
constexpr CellDecoder::Room kRooms[] = {
    CellDecoder::kWholeTrack,
    {0, 2, 0, 1024 + 128},
    {4, 8, 4096, 4096 + 512 + 64},
    {0, 64, 0, 0},
};
// Past the stream's end it is read again from its start while a field is pending, at most this
// many cells, a few units at a time (as a track read as a circle).
constexpr std::int64_t kReadOnCells = 40000;
constexpr std::int32_t kReadOnStep = 64;

// Bits of the input's first byte, then of its second.
struct Setup {
    bool intervals;          // bit 0: flux intervals, else cells
    double cell;             // bits 1-2: the nominal cell, for intervals
    CellDecoder::Room room;  // bits 3-4
    bool readOn;             // bit 5: past the end, on into the start
    bool warmUp;             // bit 6: the first quarter only sets the clock and the look back
    bool twoRevolutions;     // bit 7: a second revolution starts halfway
    std::int32_t piece;      // second byte, bits 0-5: the units a piece in the second decoding
    bool fm;                 // bit 6: the FM decoder (which has no look back), else MFM
    bool cut;                // bit 7: the stream was cut short
};

Setup setupOf(std::uint8_t first, std::uint8_t second) {
    Setup setup{};
    setup.intervals = (first & 1) != 0;
    setup.cell = kCells[first >> 1 & 3];
    setup.room = kRooms[first >> 3 & 3];
    setup.readOn = (first & 0x20) != 0;
    setup.fm = (second & 0x40) != 0;
    setup.warmUp = (first & 0x40) != 0 && !setup.fm;
    setup.twoRevolutions = (first & 0x80) != 0;
    setup.piece = (second & 0x3F) * 6 + 1;
    setup.cut = (second & 0x80) != 0;
    return setup;
}

// 4 MB: static, never on the stack.
mfm::DecodedTrack g_track;
SectorRecord g_records[mfm::kMaxCopies];

// Poisons the elements of the track just outside the room, where a bound off by a few would
// write: a guard on each side of each array the decoder writes. (Poisoning all of the 4 MB
// would cost more than the decoding.)
constexpr std::int32_t kGuardCopies = 64;
constexpr std::int32_t kGuardBytes = 4096;

template <typename T, std::size_t N>
void guard(T (&array)[N], std::int32_t first, std::int32_t limit, std::int32_t width, bool poison) {
    const auto mark = [&array, poison](std::int32_t from, std::int32_t to) {
        from = std::max(from, 0);
        to = std::min(to, static_cast<std::int32_t>(N));
        if (from >= to) {
            return;
        }
        const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(to - from);
        if (poison) {
            ASAN_POISON_MEMORY_REGION(array + from, bytes);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(array + from, bytes);
        }
    };
    mark(first - width, first);
    mark(limit, limit + width);
}

void poisonOutside(const CellDecoder::Room& room, bool poison) {
    mfm::DecodedTrack& t = g_track;
    guard(t.copies, room.firstCopy, room.copyLimit, kGuardCopies, poison);
    guard(t.copyRevolution, room.firstCopy, room.copyLimit, kGuardCopies, poison);
    guard(t.copyAngle, room.firstCopy, room.copyLimit, kGuardCopies, poison);
    guard(t.data, room.firstByte, room.byteLimit, kGuardBytes, poison);
}

// The two codecs behind one face: a decoder of cells and the clock that feeds it flux.
struct MfmCodec {
    using Decoder = CellDecoder;
    using Clock = mfm::FluxClock;
    static void pause(Decoder& decoder) { decoder.pauseSearch(); }
};
struct FmCodec {
    using Decoder = fm::FmDecoder;
    using Clock = fm::FmClock;
    static void pause(Decoder&) {}  // never asked: FM has no look back
};

class Stream {
  public:
    Stream(const Setup& setup, const std::uint8_t* units, std::int32_t count)
        : setup_(setup), units_(units), count_(count), unit_(setup.intervals ? 2 : 1) {}

    // Decodes the stream into g_track, in pieces of `piece` units; returns where the copies
    // and their data end.
    void decode(std::int32_t piece, std::int32_t& copyEnd, std::int32_t& byteEnd) const {
        if (setup_.fm) {
            decodeWith<FmCodec>(piece, copyEnd, byteEnd);
        } else {
            decodeWith<MfmCodec>(piece, copyEnd, byteEnd);
        }
    }

  private:
    template <typename Codec>
    void decodeWith(std::int32_t piece, std::int32_t& copyEnd, std::int32_t& byteEnd) const {
        typename Codec::Decoder decoder(g_track, setup_.room);
        typename Codec::Clock clock(setup_.cell);
        const std::int32_t warmEnd = setup_.warmUp ? count_ / 4 : 0;
        if (setup_.warmUp) {
            Codec::pause(decoder);
            feed(decoder, clock, 0, warmEnd, piece);
        }
        decoder.setRevolution(0);
        const std::int32_t half = setup_.twoRevolutions ? (warmEnd + count_) / 2 : count_;
        feed(decoder, clock, warmEnd, half, piece);
        if (setup_.twoRevolutions) {
            decoder.setRevolution(1);
            feed(decoder, clock, half, count_, piece);
        }
        if (setup_.readOn && !setup_.cut) {
            decoder.wrapAround();
            const std::int64_t end = decoder.position();
            for (std::int32_t at = 0;
                 at < count_ && decoder.pending() && decoder.position() - end <= kReadOnCells;
                 at += kReadOnStep) {
                feed(decoder, clock, at, std::min(count_, at + kReadOnStep), piece);
            }
        }
        decoder.finish(setup_.cut);
        copyEnd = decoder.copyEnd();
        byteEnd = decoder.byteEnd();
    }

    template <typename Decoder, typename Clock>
    void feed(Decoder& decoder, Clock& clock, std::int32_t from, std::int32_t to,
              std::int32_t piece) const {
        for (std::int32_t at = from; at < to; at += piece) {
            const std::int32_t count = std::min(piece, to - at);
            if (setup_.intervals) {
                clock.feed(units_ + unit_ * at, count, decoder);
            } else {
                decoder.feedCells(units_ + at, count);
            }
        }
    }

    const Setup& setup_;
    const std::uint8_t* units_;
    std::int32_t count_;
    std::int32_t unit_;
};

void checkCopies(const Setup& setup, std::int32_t copyEnd, std::int32_t byteEnd) {
    const CellDecoder::Room& room = setup.room;
    expect(copyEnd >= room.firstCopy && copyEnd <= room.copyLimit, "the copies stay in the room");
    expect(byteEnd >= room.firstByte && byteEnd <= room.byteLimit, "the data stays in the room");
    for (std::int32_t k = room.firstCopy; k < copyEnd; ++k) {
        const mfm::SectorCopy& copy = g_track.copies[k];
        if (copy.hasData) {
            const std::int32_t sizeCode = std::min<std::int32_t>(copy.id[3], mfm::kLargestSizeCode);
            expect(copy.dataSize == 128 << sizeCode, "a copy's data is as long as its N says");
            expect(copy.dataOffset >= room.firstByte && copy.dataOffset + copy.dataSize <= byteEnd,
                   "a copy's data lies in the room's data");
        } else {
            expect(copy.dataSize == 0 && !copy.dataCrcGood && !copy.deleted,
                   "a copy without data has no data state");
        }
        const std::int32_t revolution = g_track.copyRevolution[k];
        expect(revolution == 0 || (setup.twoRevolutions && revolution == 1),
               "a copy counts in a revolution fed");
        expect(g_track.copyAngle[k] >= 0, "a copy lies after its revolution's start");
    }
}

// What one decoding found, kept for the next to be held against.
struct Found {
    std::int32_t copyEnd;
    std::int32_t byteEnd;
    mfm::SectorCopy copies[mfm::kMaxCopies];
    std::int32_t revolutions[mfm::kMaxCopies];
    std::int64_t angles[mfm::kMaxCopies];
    std::uint8_t data[mfm::kMaxDataBytes];
};
Found g_whole;

void keep(const CellDecoder::Room& room, std::int32_t copyEnd, std::int32_t byteEnd) {
    g_whole.copyEnd = copyEnd;
    g_whole.byteEnd = byteEnd;
    const std::int32_t first = room.firstCopy;
    std::copy(g_track.copies + first, g_track.copies + copyEnd, g_whole.copies + first);
    std::copy(g_track.copyRevolution + first, g_track.copyRevolution + copyEnd,
              g_whole.revolutions + first);
    std::copy(g_track.copyAngle + first, g_track.copyAngle + copyEnd, g_whole.angles + first);
    std::copy(g_track.data + room.firstByte, g_track.data + byteEnd, g_whole.data + room.firstByte);
}

bool sameAsWhole(const CellDecoder::Room& room, std::int32_t copyEnd, std::int32_t byteEnd) {
    if (copyEnd != g_whole.copyEnd || byteEnd != g_whole.byteEnd) {
        return false;
    }
    for (std::int32_t k = room.firstCopy; k < copyEnd; ++k) {
        const mfm::SectorCopy& a = g_track.copies[k];
        const mfm::SectorCopy& b = g_whole.copies[k];
        if (std::memcmp(a.id, b.id, 4) != 0 || a.hasData != b.hasData ||
            a.dataCrcGood != b.dataCrcGood || a.deleted != b.deleted ||
            a.dataOffset != b.dataOffset || a.dataSize != b.dataSize ||
            g_track.copyRevolution[k] != g_whole.revolutions[k] ||
            g_track.copyAngle[k] != g_whole.angles[k]) {
            return false;
        }
    }
    return std::equal(g_track.data + room.firstByte, g_track.data + byteEnd,
                      g_whole.data + room.firstByte);
}

// The records of the copies found, as a flux format makes them.
void checkRecords(const CellDecoder::Room& room, std::int32_t copyEnd, std::int32_t byteEnd) {
    // The copies before the room's are none the decoder made: IDs without data.
    for (std::int32_t k = 0; k < room.firstCopy; ++k) {
        g_track.copies[k] = {};
        g_track.copyRevolution[k] = 0;
        g_track.copyAngle[k] = 0;
    }
    g_track.copyCount = copyEnd;
    g_track.dataUsed = byteEnd;
    const std::int32_t count = mfm::assembleRecords(g_track, g_records);
    expect(count >= 0 && count <= copyEnd, "no more records than copies");
    for (std::int32_t i = 0; i < count; ++i) {
        const SectorRecord& record = g_records[i];
        expect(record.decoded, "a record of flux lies in the decoded track");
        expect(record.dataSize >= 0 && record.dataOffset >= 0 &&
                   record.dataOffset + record.dataSize <= byteEnd,
               "a record's data lies in the decoded data");
        expect(isMarkedBad(record.status) == (record.goodReads == 0),
               "a record read good counts the revolutions that agree");
        if (i > 0) {
            expect(
                g_track.recordAngle[g_track.order[i - 1]] <= g_track.recordAngle[g_track.order[i]],
                "the records come in their order around the track");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kSetupBytes = 2;
    if (size < kSetupBytes) {
        return 0;
    }
    const Setup setup = setupOf(data[0], data[1]);
    const std::size_t unit = setup.intervals ? 2 : 1;
    const auto count = static_cast<std::int32_t>((size - kSetupBytes) / unit);
    const Stream stream(setup, data + kSetupBytes, count);
    std::int32_t copyEnd = 0;
    std::int32_t byteEnd = 0;
    poisonOutside(setup.room, true);
    stream.decode(std::max(count, 1), copyEnd, byteEnd);
    poisonOutside(setup.room, false);
    checkCopies(setup, copyEnd, byteEnd);
    keep(setup.room, copyEnd, byteEnd);

    poisonOutside(setup.room, true);
    stream.decode(setup.piece, copyEnd, byteEnd);
    poisonOutside(setup.room, false);
    expect(sameAsWhole(setup.room, copyEnd, byteEnd),
           "the stream decodes the same whole and in pieces");
    checkRecords(setup.room, copyEnd, byteEnd);
    return 0;
}
