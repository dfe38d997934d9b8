// MFM as IBM-format floppy controllers write it: flux transitions become bit cells, cells
// become the sync words, address marks and fields of sectors, and each field is checked by
// its CRC. Everything works in fixed buffers: a track's decoded sectors and their data.
#pragma once

#include <array>
#include <cstdint>

#include "../sector.h"

namespace mfm {

constexpr std::array<std::uint16_t, 256> makeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        table[byte] = static_cast<std::uint16_t>(crc);
    }
    return table;
}
inline constexpr std::array<std::uint16_t, 256> kCrcTable = makeCrcTable();
// The CRC with one more byte.
constexpr std::uint16_t crcStep(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>(crc << 8) ^ kCrcTable[(crc >> 8) ^ byte];
}

// Three A1 sync bytes as MFM writes them, with the missing clock that makes them a sync.
// The earliest cell in the highest bit, as the patterns are written down.
constexpr std::uint64_t kSyncCells = 0x448944894489;

// CRC-16/CCITT as the controller computes it: polynomial 0x1021, from 0xFFFF, MSB first;
// eight bytes a step, for a sector's data.
std::uint16_t crc16(const std::uint8_t* bytes, std::int32_t length, std::uint16_t crc = 0xFFFF);

// The most sector copies one track's revolutions can give, and the data bytes they can hold;
// what a hostile stream finds past these is dropped.
constexpr std::int32_t kMaxCopies = 4096;
constexpr std::int32_t kMaxDataBytes = 1 << 19;
// Size codes past this read as 8: a controller's field length cannot grow beyond.
constexpr std::int32_t kLargestSizeCode = 8;

// One reading of a sector in one revolution.
struct SectorCopy {
    std::uint8_t id[4];  // C, H, R, N
    bool hasData;        // a data mark followed the ID in time
    bool dataCrcGood;
    bool deleted;             // the data mark was F8
    bool singleDensity;       // read as FM (fm.h)
    std::int32_t dataOffset;  // in DecodedTrack::data
    std::int32_t dataSize;
};

// What one track's stream holds: every copy found, in stream order, and their data.
struct DecodedTrack {
    SectorCopy copies[kMaxCopies];
    std::int32_t copyRevolution[kMaxCopies];
    // Where each copy's ID lies around the track: cells from its revolution's start.
    std::int64_t copyAngle[kMaxCopies];
    std::int32_t copyCount;
    std::uint8_t data[kMaxDataBytes];
    std::int32_t dataUsed;
    // Room to put the records in their order around the track.
    std::int64_t recordAngle[kMaxCopies];
    std::int32_t order[kMaxCopies];
    SectorRecord sorted[kMaxCopies];
};

// Finds sectors in a stream of MFM cells. The cells are gathered in a fixed buffer, 64 to a
// word with the earliest in the lowest bit, and decoded a buffer at a time: the sync search
// looks at windows of 16 cells, a field's bytes are taken 16 cells at a time.
class CellDecoder {
  public:
    // Where in `out` a decoder puts what it finds: copies from `firstCopy` up to `copyLimit`,
    // their data from `firstByte` up to `byteLimit`. Decoders of parts of one stream work
    // side by side in rooms apart.
    struct Room {
        std::int32_t firstCopy;
        std::int32_t copyLimit;
        std::int32_t firstByte;
        std::int32_t byteLimit;
    };
    static constexpr Room kWholeTrack = {0, kMaxCopies, 0, kMaxDataBytes};

    CellDecoder(DecodedTrack& out, Room room);
    // Where the copies found so far end, and their data.
    std::int32_t copyEnd() const { return copyEnd_; }
    std::int32_t byteEnd() const { return byteEnd_; }
    // The ID fields found whose CRC failed: sectors seen but not named.
    std::int32_t badIdCount() const { return badIds_; }

    // Starts revolution `revolution` here: the angles of its sectors count from here. A search
    // paused goes on.
    void setRevolution(std::int32_t revolution);
    // Until the next setRevolution, cells are kept only to look back at: a sync that begins
    // before it belongs to another decoder's part of the stream.
    void pauseSearch();
    // The cells the stream has given so far.
    std::int64_t position() const { return base_ + filled_; }
    // `count` bytes of cells, 8 to a byte, the earliest in the lowest bit (as HFE has them).
    void feedCells(const std::uint8_t* bytes, std::int32_t count);
    // Writes runs of cells (zero cells, then a one: the cells between two flux transitions)
    // straight into the buffer, for a loop that keeps it in its registers: up to kMaxRuns runs
    // of up to kLongestRun cells between takeWriter and giveBack.
    struct RunWriter {
        std::uint64_t* words;
        std::int32_t at;  // where the next cell goes
        std::int32_t wordIndex;
        std::uint64_t word;  // words[wordIndex] as written

        void put(std::int64_t cells) {
            at += static_cast<std::int32_t>(cells) - 1;
            const std::int32_t index = at >> 6;
            word = index == wordIndex ? word : 0;  // the words past the cells written are 0
            wordIndex = index;
            word |= std::uint64_t{1} << (at & 63);
            words[index] = word;
            ++at;
        }
    };
    static constexpr std::int32_t kMaxRuns = 256;
    static constexpr std::int32_t kLongestRun = 16;
    RunWriter takeWriter();
    void giveBack(const RunWriter& writer) { filled_ = writer.at; }
    // `zeros` zero cells, then a one cell, for a run of any length.
    void feed(std::int64_t zeros);
    // From here on the stream is the start of the track again: only a field already begun
    // (or a sync, or the data of an ID already found) is completed.
    void wrapAround();
    // Whether anything begun is still being read.
    bool pending();
    // Ends the stream: an ID whose data never came is recorded without data, unless the
    // stream was cut before its data could have come.
    void finish(bool streamCut);

  private:
    enum class State { Search, Mark, IdField, DataField };
    static constexpr std::int32_t kBufferWords = 1024;
    static constexpr std::int32_t kBufferBits = 64 * kBufferWords;
    static constexpr std::int32_t kLookBackBits = 64;  // a sync's 48 and more
    static constexpr std::int32_t kSyncBits = 48;

    void makeRoom(std::int32_t bits);
    void appendWord(std::uint64_t cells, std::int32_t count);
    void decodeBuffered();
    bool findSync();
    void takeByte(std::uint8_t byte);
    void recordPendingId(bool withData);

    DecodedTrack& out_;
    Room room_;
    std::int32_t copyEnd_;
    std::int32_t byteEnd_;
    std::int32_t badIds_;
    std::int32_t revolution_;
    std::int64_t revolutionStart_;  // the cell position where it began
    std::int64_t searchStart_;      // where the search began: the end of a paused start
    std::int64_t wrapAt_;           // where the stream wrapped around
    // Cells from stream position base_ on (in words_, below), filled_ of them written and those
    // before next_ decoded; the cells before next_ are kept for a sync that began there.
    std::int64_t base_;
    std::int32_t filled_;
    std::int32_t next_;
    State state_;
    std::int32_t fieldBytesLeft_;
    std::uint8_t field_[8];  // an ID field: C, H, R, N, CRC
    std::int32_t fieldLength_;
    std::uint16_t crc_;
    bool wrapped_;
    bool paused_;
    bool syncPastEnd_;  // the field being read began past the end
    // The last ID with a good CRC whose data has not come yet.
    bool idPending_;
    std::uint8_t pendingId_[4];
    std::int64_t pendingIdEnd_;  // cell position where the ID field ended
    std::int32_t pendingRevolution_;
    std::int64_t pendingAngle_;
    bool pendingDeleted_;
    std::int32_t dataStart_;  // of the data field being read, in out_.data
    std::int32_t dataLength_;
    bool dataFits_;
    // Every cell past filled_ is zero, and a word past the end spares the reads a check. Last,
    // so that a bound missed leaves the object, where a sanitizer sees it.
    std::uint64_t words_[kBufferWords + 1];
};

// Turns flux intervals into cells with a phase-locked clock that follows the drive's speed:
// the phase error left after each transition pulls the clock's period and phase towards it.
// The clock counts in cells (32 bits of fraction) and turns ticks into cells by its current
// cells per tick, so that a multiplication and a shift give an interval's whole cells, with
// no branch on the data in the common case: the loop runs once per transition read.
class FluxClock {
  public:
    // `cell` is the nominal cell length in the intervals' unit.
    explicit FluxClock(double cell);
    // Feeds `count` intervals, 16-bit big-endian, into the decoder as cells; an interval of 0
    // adds 65,536 to the next. Returns the cells fed.
    std::int64_t feed(const std::uint8_t* intervals, std::int32_t count, CellDecoder& decoder);
    // `ticks` pass with no transition: they go to the next interval fed.
    void pass(std::int64_t ticks);
    // What one clock carries from interval to interval.
    struct State {
        std::int64_t scale;  // cells per tick, 32 bits of fraction: one over the period
        std::int64_t phase;  // cells since the last transition, plus half a cell
    };
    // The bounds of its scale: the period within 10 % of the nominal cell.
    struct Bounds {
        std::int64_t nominal;
        std::int64_t lowest;
        std::int64_t highest;
    };

  private:
    State state_;
    Bounds bounds_;
};

// Room for the flux of one revolution of a track, followed by the start of the next; the parts
// it is cut into decode side by side. And what the revolutions read so far showed of the
// track's sector IDs, to tell when it is read.
struct FluxWork {
    // A revolution's intervals past this are not read: twice what a drive turning at 300 rpm
    // gives a high-density track.
    static constexpr std::int32_t kMostIntervals = 1 << 17;
    // The longest revolution is cut into this many parts at most, of a quarter of it each.
    static constexpr std::int32_t kParts = 4;
    // Of the next revolution, read on past a revolution's end for a sector across the index.
    static constexpr std::int32_t kNextIntervals = 40000;
    static constexpr std::int32_t kRevolutionBytes = 2 * (kMostIntervals + kNextIntervals);
    // An HFE track (at most 65,535 bytes, so a cylinder of 256 blocks) is read whole into the
    // flux from here, and its side gathered at the start.
    static constexpr std::int32_t kHfeCylinderAt = 1 << 17;
    // The IDs seen, hashed: twice the copies a track can hold, so that probes stay short.
    static constexpr std::int32_t kIdSlots = 2 * kMaxCopies;

    std::uint8_t flux[kRevolutionBytes];
    std::uint32_t seenId[kIdSlots];
    std::int32_t seenIn[kIdSlots];  // 1 + the last revolution that showed it; 0: a free slot
    bool seenGood[kIdSlots];        // a copy of it was read good
};

// The records of the sector layer from a track's copies: for each ID, the first copy whose
// data CRC is good, counting the revolutions that agree with it (good copies that differ are
// kept as records of their own); when none is good, the first copy with data, marked bad
// (0xB0), else one marked as having no data (0xF0). The records come in their order around
// the track. Returns how many.
std::int32_t assembleRecords(DecodedTrack& track, SectorRecord* records);

}  // namespace mfm
