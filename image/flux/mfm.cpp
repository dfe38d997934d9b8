#include "flux/mfm.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "io/byte_order.h"

namespace mfm {
namespace {

// Inlined into the loops over cells and flux: they run for every cell window and transition.
#if defined(__GNUC__)
#define MFM_HOT __attribute__((always_inline)) inline
#else
#define MFM_HOT inline
#endif

constexpr std::uint8_t kIdMark = 0xFE;
constexpr std::uint8_t kDataMark = 0xFB;
constexpr std::uint8_t kDeletedDataMark = 0xF8;
constexpr std::int32_t kIdFieldBytes = 6;  // C, H, R, N and the CRC
// A data mark belongs to the ID before it when it comes within this many cells of the ID's
// end: the controller's gap, with room for a drive's speed.
constexpr std::int64_t kDataWindow = 1100;

std::int32_t fieldLength(std::uint8_t sizeCode) {
    return 128 << std::min<std::int32_t>(sizeCode, kLargestSizeCode);
}

// kCrcSlices[k][b]: the CRC of byte b followed by k zero bytes, for eight bytes a step.
constexpr std::array<std::array<std::uint16_t, 256>, 8> makeCrcSlices() {
    std::array<std::array<std::uint16_t, 256>, 8> slices{};
    slices[0] = kCrcTable;
    for (std::size_t k = 1; k < slices.size(); ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            slices[k][byte] = crcStep(slices[k - 1][byte], 0);
        }
    }
    return slices;
}
constexpr std::array<std::array<std::uint16_t, 256>, 8> kCrcSlices = makeCrcSlices();
constexpr std::uint16_t kSyncCrc = crcStep(crcStep(crcStep(0xFFFF, 0xA1), 0xA1), 0xA1);

// The cells are kept in the order they came, the earliest in the lowest bit of a word, as
// HFE stores them: its tracks need no turning around, and a flux transition sets one bit.

constexpr std::uint64_t reversedBits(std::uint64_t value, int count) {
    std::uint64_t reversed = 0;
    for (int bit = 0; bit < count; ++bit) {
        reversed |= (value >> bit & 1) << (count - 1 - bit);
    }
    return reversed;
}
constexpr std::uint64_t kSyncInOrder = reversedBits(kSyncCells, 48);
constexpr std::uint32_t kSyncWordInOrder = static_cast<std::uint32_t>(kSyncInOrder & 0xFFFF);

// The 16 cells of a sync word from `turn` cells into it on.
constexpr std::uint32_t syncTurn(std::uint32_t turn) {
    return (kSyncWordInOrder >> turn | kSyncWordInOrder << ((16 - turn) & 15)) & 0xFFFF;
}

// The data bits of 8 cells (the second of each pair), as 4 bits, the earliest highest.
constexpr std::array<std::uint8_t, 256> makeDataBits() {
    std::array<std::uint8_t, 256> table{};
    for (std::uint32_t cells = 0; cells < 256; ++cells) {
        table[cells] = static_cast<std::uint8_t>((cells << 2 & 8) | (cells >> 1 & 4) |
                                                 (cells >> 4 & 2) | (cells >> 7 & 1));
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kDataBits = makeDataBits();

// Which 16-cell values occur inside a sync: the 16 turns of its pattern, a bit each.
constexpr std::array<std::uint64_t, 1024> makeSyncWindows() {
    std::array<std::uint64_t, 1024> table{};
    for (std::uint32_t turn = 0; turn < 16; ++turn) {
        const std::uint32_t value = syncTurn(turn);
        table[value >> 6] |= std::uint64_t{1} << (value & 63);
    }
    return table;
}
constexpr std::array<std::uint64_t, 1024> kSyncWindows = makeSyncWindows();

// 1 when 16 cells lie inside a sync, else 0.
MFM_HOT std::uint64_t syncWindowBit(std::uint64_t cells) {
    return kSyncWindows[cells >> 6] >> (cells & 63) & 1;
}

// Where cells run one, three zeros, one: every window inside a sync holds that, and the gap
// bytes MFM writes between fields (4E, 00) never do.
MFM_HOT std::uint64_t oneThreeZerosOne(std::uint64_t cells) {
    return cells & ~(cells >> 1) & ~(cells >> 2) & ~(cells >> 3) & cells >> 4;
}

// For a window inside a sync, how many cells past its end the pattern next ends: 0 to 15.
std::int32_t syncEndPast(std::uint64_t window) {
    for (std::uint32_t turn = 0; turn < 16; ++turn) {
        if (syncTurn(turn) == window) {
            return static_cast<std::int32_t>((16 - turn) & 15);
        }
    }
    return 0;
}

// Whether one of the windows at the bytes of `word` (the last reaching into `after`) is.
MFM_HOT bool anySyncWindow(std::uint64_t word, std::uint64_t after) {
    if ((oneThreeZerosOne(word) | oneThreeZerosOne(word >> 16 | after << 48)) == 0) {
        return false;
    }
    const std::uint64_t last = (word >> 56 | after << 8) & 0xFFFF;
    return (syncWindowBit(word & 0xFFFF) | syncWindowBit(word >> 8 & 0xFFFF) |
            syncWindowBit(word >> 16 & 0xFFFF) | syncWindowBit(word >> 24 & 0xFFFF) |
            syncWindowBit(word >> 32 & 0xFFFF) | syncWindowBit(word >> 40 & 0xFFFF) |
            syncWindowBit(word >> 48) | syncWindowBit(last)) != 0;
}

// 64 cells from bit `at` on.
MFM_HOT std::uint64_t cellsFrom(const std::uint64_t* words, std::int32_t at) {
    const std::uint64_t* word = words + (at >> 6);
    const std::int32_t shift = at & 63;
    return word[0] >> shift | (word[1] << 1) << (63 - shift);
}

// `count` cells (1 to 63) from bit `at` on.
MFM_HOT std::uint64_t cellsAt(const std::uint64_t* words, std::int32_t at, std::int32_t count) {
    return cellsFrom(words, at) & ((std::uint64_t{1} << count) - 1);
}

// The data bits of 64 cells, the second of each pair: four bytes, the first lowest.
MFM_HOT std::uint32_t dataBits(std::uint64_t cells) {
    cells = cells >> 1 & 0x5555555555555555;
    cells = (cells | cells >> 1) & 0x3333333333333333;
    cells = (cells | cells >> 2) & 0x0F0F0F0F0F0F0F0F;
    cells = (cells | cells >> 4) & 0x00FF00FF00FF00FF;
    cells = (cells | cells >> 8) & 0x0000FFFF0000FFFF;
    auto bits = static_cast<std::uint32_t>(cells | cells >> 16);
    // Each byte's earliest bit is its highest.
    bits = (bits >> 1 & 0x55555555) | (bits & 0x55555555) << 1;
    bits = (bits >> 2 & 0x33333333) | (bits & 0x33333333) << 2;
    return (bits >> 4 & 0x0F0F0F0F) | (bits & 0x0F0F0F0F) << 4;
}

// One store of four bytes, the lowest first.
MFM_HOT void storeLittleEndian32(std::uint8_t* to, std::uint32_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(to, &value, 4);
#else
    to[0] = static_cast<std::uint8_t>(value);
    to[1] = static_cast<std::uint8_t>(value >> 8);
    to[2] = static_cast<std::uint8_t>(value >> 16);
    to[3] = static_cast<std::uint8_t>(value >> 24);
#endif
}

// The byte of the lowest 16 cells.
MFM_HOT std::uint8_t dataByte(std::uint64_t cells) {
    return static_cast<std::uint8_t>(kDataBits[cells & 0xFF] << 4 | kDataBits[cells >> 8 & 0xFF]);
}

}  // namespace

std::uint16_t crc16(const std::uint8_t* bytes, std::int32_t length, std::uint16_t crc) {
    std::int32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const std::uint8_t* b = bytes + i;
        crc = kCrcSlices[7][b[0] ^ (crc >> 8)] ^ kCrcSlices[6][b[1] ^ (crc & 0xFF)] ^
              kCrcSlices[5][b[2]] ^ kCrcSlices[4][b[3]] ^ kCrcSlices[3][b[4]] ^
              kCrcSlices[2][b[5]] ^ kCrcSlices[1][b[6]] ^ kCrcSlices[0][b[7]];
    }
    for (; i < length; ++i) {
        crc = crcStep(crc, bytes[i]);
    }
    return crc;
}

CellDecoder::CellDecoder(DecodedTrack& out, Room room)
    : out_(out),
      room_(room),
      copyEnd_(room.firstCopy),
      byteEnd_(room.firstByte),
      badIds_(0),
      revolution_(0),
      revolutionStart_(0),
      searchStart_(0),
      wrapAt_(0),
      base_(-kLookBackBits),
      filled_(kLookBackBits),
      next_(kLookBackBits),
      state_(State::Search),
      fieldBytesLeft_(0),
      field_(),
      fieldLength_(0),
      crc_(0),
      wrapped_(false),
      paused_(false),
      syncPastEnd_(false),
      idPending_(false),
      pendingId_(),
      pendingIdEnd_(0),
      pendingRevolution_(0),
      pendingAngle_(0),
      pendingDeleted_(false),
      dataStart_(0),
      dataLength_(0),
      dataFits_(false),
      words_() {}

void CellDecoder::setRevolution(std::int32_t revolution) {
    decodeBuffered();
    if (paused_) {
        searchStart_ = position();
    }
    paused_ = false;
    revolution_ = revolution;
    revolutionStart_ = position();
}

void CellDecoder::pauseSearch() {
    decodeBuffered();
    paused_ = true;
}

void CellDecoder::wrapAround() {
    decodeBuffered();
    wrapped_ = true;
    wrapAt_ = position();
}

bool CellDecoder::pending() {
    decodeBuffered();
    // Past the end, a sync begun before it may not be complete yet.
    return idPending_ || state_ != State::Search || (wrapped_ && position() < wrapAt_ + kSyncBits);
}

void CellDecoder::makeRoom(std::int32_t bits) {
    if (filled_ + bits < kBufferBits) {
        return;
    }
    decodeBuffered();
    // Keep the look back before the next cell to decode, in whole words, and clear the rest.
    const std::int32_t first = (next_ - kLookBackBits) >> 6;
    const std::int32_t used = (filled_ + 63) >> 6;
    std::memmove(words_, words_ + first, static_cast<std::size_t>(used - first) * 8);
    std::fill(words_ + (used - first), words_ + used, 0);
    base_ += std::int64_t{64} * first;
    filled_ -= 64 * first;
    next_ -= 64 * first;
}

void CellDecoder::appendWord(std::uint64_t cells, std::int32_t count) {
    std::uint64_t* word = words_ + (filled_ >> 6);
    const std::int32_t shift = filled_ & 63;
    word[0] |= cells << shift;
    if (shift != 0) {
        word[1] |= cells >> (64 - shift);
    }
    filled_ += count;
}

void CellDecoder::feedCells(const std::uint8_t* bytes, std::int32_t count) {
    constexpr std::int32_t kChunk = 1024;
    for (std::int32_t done = 0; done < count;) {
        const std::int32_t chunk = std::min(count - done, kChunk);
        makeRoom(8 * chunk);
        const std::uint8_t* from = bytes + done;
        std::int32_t k = 0;
        if ((filled_ & 63) == 0) {
            // Whole words, as an HFE track gives them.
            std::uint64_t* to = words_ + (filled_ >> 6);
            for (; k + 8 <= chunk; k += 8) {
                *to++ = readLE64(from + k);
            }
            filled_ += 8 * k;
        }
        for (; k < chunk; ++k) {
            appendWord(from[k], 8);
        }
        done += chunk;
    }
}

CellDecoder::RunWriter CellDecoder::takeWriter() {
    makeRoom(kMaxRuns * kLongestRun);
    return {words_, filled_, filled_ >> 6, words_[filled_ >> 6]};
}

void CellDecoder::feed(std::int64_t zeros) {
    if (zeros <= 64) {
        makeRoom(static_cast<std::int32_t>(zeros) + 1);
        filled_ += static_cast<std::int32_t>(zeros);
        appendWord(1, 1);
        return;
    }
    // No MFM leaves so long a gap: whatever field was being read is lost in it, and the
    // cells after it start afresh. Its first cells are still cells: a field whose last cells
    // are zeros ends in them.
    constexpr std::int32_t kGapStart = 16;
    const std::int64_t end = base_ + filled_ + zeros;
    makeRoom(kGapStart);
    filled_ += kGapStart;
    decodeBuffered();
    if (state_ == State::DataField) {
        recordPendingId(false);
    }
    state_ = State::Search;
    std::fill(words_, words_ + (filled_ >> 6) + 1, 0);
    base_ = end - kLookBackBits;
    filled_ = kLookBackBits;
    next_ = kLookBackBits;
    appendWord(1, 1);
}

// Decodes the cells written so far, as far as they go: a field's byte waits for its 16 cells.
void CellDecoder::decodeBuffered() {
    for (;;) {
        if (state_ == State::Search) {
            if (!findSync()) {
                return;
            }
            continue;
        }
        const std::int32_t from = next_;
        if (filled_ - from < 16) {
            return;
        }
        if (state_ == State::DataField && fieldBytesLeft_ > 2) {
            // A sector's data, as many bytes as are here; its CRC once all are in.
            const std::int32_t count = std::min(fieldBytesLeft_ - 2, (filled_ - from) >> 4);
            if (dataFits_) {
                std::uint8_t* to = out_.data + dataStart_ + fieldLength_;
                // Four bytes a word of cells, all at the field's one offset in the words.
                const std::uint64_t* word = words_ + (from >> 6);
                const std::int32_t shift = from & 63;
                std::int32_t k = 0;
                for (; k + 4 <= count; k += 4, ++word) {
                    const std::uint64_t cells = word[0] >> shift | (word[1] << 1) << (63 - shift);
                    storeLittleEndian32(to + k, dataBits(cells));
                }
                for (; k < count; ++k) {
                    to[k] = dataByte(cellsFrom(words_, from + 16 * k));
                }
            }
            next_ = from + 16 * count;
            fieldLength_ += count;
            fieldBytesLeft_ -= count;
            if (fieldBytesLeft_ == 2 && dataFits_) {
                crc_ = crc16(out_.data + dataStart_, dataLength_, crc_);
            }
            continue;
        }
        next_ = from + 16;
        takeByte(dataByte(cellsFrom(words_, from)));
    }
}

// Looks for the first sync whose last cell is not decoded yet; when there is one, the mark
// byte is read next. Else every cell written is searched, and false. A sync belongs to the
// part of the stream it begins in: past the end only one begun before it counts, or the data
// mark of an ID found.
bool CellDecoder::findSync() {
    if (paused_ || (wrapped_ && !idPending_ && base_ + next_ >= wrapAt_ + kSyncBits)) {
        next_ = filled_;
        return false;
    }
    const std::int32_t from = next_;
    // Where a sync may begin: not before the search began (that is the part before's).
    const std::int64_t earliest = searchStart_ - base_ + kSyncBits;
    const std::int32_t filled = filled_;
    std::int32_t found = -1;
    // Every byte-aligned window of 16 cells inside a sync is a turn of its pattern, which
    // tells where the sync can end: a multiple of 16 cells on, within 32 cells of the window's
    // end. The search starts at the word of the first window that can lie in a sync ending
    // past `from`; the windows before it find only ends that do not count.
    for (std::int32_t window = (from - (kSyncBits - 8)) & ~63; found < 0 && window + 16 <= filled;
         window += 8) {
        if ((window & 63) == 0 && window + 80 <= filled &&
            !anySyncWindow(words_[window >> 6], words_[(window >> 6) + 1])) {
            window += 56;  // none of the word's eight windows
            continue;
        }
        const std::uint64_t cells = cellsAt(words_, window, 16);
        if (syncWindowBit(cells) == 0) {
            continue;
        }
        const std::int32_t last = std::min(filled, window + kSyncBits);
        for (std::int32_t end = window + 16 + syncEndPast(cells); end <= last; end += 16) {
            if (end <= from || end < earliest) {
                continue;
            }
            if (cellsAt(words_, end - kSyncBits, kSyncBits) == kSyncInOrder) {
                found = end;
                break;
            }
        }
    }
    if (idPending_ && base_ + (found >= 0 ? found : filled_) - pendingIdEnd_ > kDataWindow) {
        recordPendingId(false);
    }
    const bool pastEnd = found >= 0 && wrapped_ && base_ + found - kSyncBits >= wrapAt_;
    if (found < 0 || (pastEnd && !idPending_)) {
        next_ = filled_;
        return false;
    }
    syncPastEnd_ = pastEnd;
    next_ = found;
    state_ = State::Mark;
    crc_ = kSyncCrc;
    return true;
}

void CellDecoder::takeByte(std::uint8_t byte) {
    const std::int64_t here = base_ + next_;
    crc_ = crcStep(crc_, byte);
    switch (state_) {
        case State::Mark:
            if (byte == kIdMark) {
                fieldLength_ = 0;
                fieldBytesLeft_ = kIdFieldBytes;
                state_ = State::IdField;
            } else if ((byte == kDataMark || byte == kDeletedDataMark) && idPending_ &&
                       here - pendingIdEnd_ <= kDataWindow) {
                pendingDeleted_ = byte == kDeletedDataMark;
                dataLength_ = fieldLength(pendingId_[3]);
                dataStart_ = byteEnd_;
                dataFits_ = dataLength_ <= room_.byteLimit - byteEnd_;
                fieldLength_ = 0;
                fieldBytesLeft_ = dataLength_ + 2;
                state_ = State::DataField;
            } else {
                state_ = State::Search;  // an index mark, or data with no ID before it
            }
            return;
        case State::IdField:
            field_[fieldLength_++] = byte;
            if (--fieldBytesLeft_ > 0) {
                return;
            }
            state_ = State::Search;
            if (crc_ != 0) {
                badIds_ += syncPastEnd_ ? 0 : 1;
                return;  // an ID whose CRC fails names no sector
            }
            if (idPending_) {
                recordPendingId(false);
            }
            if (syncPastEnd_) {
                return;  // past the end a good ID only ends the one before: it is another's
            }
            std::memcpy(pendingId_, field_, 4);
            idPending_ = true;
            pendingIdEnd_ = here;
            pendingRevolution_ = revolution_;
            pendingAngle_ = here - revolutionStart_;
            return;
        case State::DataField:
            // The data went in bulk; these are the CRC's two bytes.
            if (--fieldBytesLeft_ > 0) {
                return;
            }
            state_ = State::Search;
            recordPendingId(dataFits_);
            return;
        case State::Search:
            return;
    }
}

void CellDecoder::recordPendingId(bool withData) {
    if (!idPending_) {
        return;
    }
    idPending_ = false;
    if (copyEnd_ == room_.copyLimit) {
        return;
    }
    SectorCopy& copy = out_.copies[copyEnd_];
    std::memcpy(copy.id, pendingId_, 4);
    copy.hasData = withData;
    copy.dataCrcGood = withData && crc_ == 0;
    copy.deleted = withData && pendingDeleted_;
    copy.singleDensity = false;
    copy.dataOffset = withData ? dataStart_ : 0;
    copy.dataSize = withData ? dataLength_ : 0;
    if (withData) {
        byteEnd_ += dataLength_;
    }
    out_.copyRevolution[copyEnd_] = pendingRevolution_;
    out_.copyAngle[copyEnd_] = pendingAngle_;
    ++copyEnd_;
}

void CellDecoder::finish(bool streamCut) {
    decodeBuffered();
    if (streamCut) {
        idPending_ = false;  // its data might have come after the end
    } else if (state_ != State::DataField) {
        recordPendingId(false);
    }
    state_ = State::Search;
}

namespace {

constexpr int kCellFraction = 32;
constexpr std::int64_t kHalfCell = std::int64_t{1} << (kCellFraction - 1);
// Intervals of 0 add up to this many cells at most: far past any gap MFM can hold.
constexpr std::int64_t kMostPhase = std::int64_t{1} << (24 + kCellFraction);

// One interval through the clock: the whole cells up to its transition, 0 when it is too
// short for a cell of its own (it joins the next).
MFM_HOT std::int64_t clockStep(FluxClock::State& state, const FluxClock::Bounds& bounds,
                               std::uint32_t ticks) {
    if (ticks == 0) {
        // The counter overflowed: the time goes to the next transition.
        state.phase = std::min(state.phase + 65536 * state.scale, kMostPhase);
        return 0;
    }
    state.phase += ticks * state.scale;
    const std::int64_t whole = state.phase >> kCellFraction;
    if (whole == 0) {
        return 0;
    }
    const std::int64_t error = static_cast<std::int64_t>(state.phase & 0xFFFFFFFF) - kHalfCell;
    // The period follows the phase error (1/16 of it) only within a few cells of a transition,
    // else it drifts back towards the nominal cell; the phase keeps 3/8 of its error.
    std::int64_t scale = whole <= 4 ? state.scale - ((state.scale * (error >> 8)) >> 28)
                                    : state.scale + ((bounds.nominal - state.scale) >> 4);
    if (scale < bounds.lowest || scale > bounds.highest) {
        scale = scale < bounds.lowest ? bounds.lowest : bounds.highest;
    }
    state.scale = scale;
    state.phase = ((error * 3) >> 3) + kHalfCell;
    return whole;
}

}  // namespace

FluxClock::FluxClock(double cell) : state_(), bounds_() {
    // Within what any header can make of a cell: from 1/16 of a tick to 65,536 ticks.
    const double cellsPerTick = 1.0 / std::min(std::max(cell, 1.0 / 16), 65536.0);
    const double scale = cellsPerTick * static_cast<double>(std::int64_t{1} << kCellFraction);
    // The period within 10 % of the nominal cell: the scale within 1/1.1 and 1/0.9 of its own.
    bounds_ = {static_cast<std::int64_t>(scale), static_cast<std::int64_t>(scale / 1.1),
               static_cast<std::int64_t>(scale / 0.9)};
    state_ = {bounds_.nominal, kHalfCell};
}

void FluxClock::pass(std::int64_t ticks) {
    const std::int64_t bounded = std::min<std::int64_t>(std::max<std::int64_t>(ticks, 0), 1 << 24);
    state_.phase = std::min(state_.phase + bounded * state_.scale, kMostPhase);
}

namespace {

// A 16-bit big-endian interval, loaded whole.
MFM_HOT std::uint32_t intervalAt(const std::uint8_t* intervals, std::int32_t i) {
    std::uint16_t value = 0;
    std::memcpy(&value, intervals + 2 * i, 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap16(value);
#elif !defined(__BYTE_ORDER__)
    value = static_cast<std::uint16_t>(intervals[2 * i] << 8 | intervals[2 * i + 1]);
#endif
    return value;
}

}  // namespace

std::int64_t FluxClock::feed(const std::uint8_t* intervals, std::int32_t count,
                             CellDecoder& decoder) {
    // The clock and the writer in locals: the cells' stores cannot touch them.
    State state = state_;
    const Bounds bounds = bounds_;
    std::int64_t cells = 0;
    for (std::int32_t done = 0; done < count;) {
        const std::int32_t batch = std::min(count - done, CellDecoder::kMaxRuns);
        CellDecoder::RunWriter writer = decoder.takeWriter();
        std::int64_t gap = 0;
        std::int32_t i = 0;
        while (i < batch && gap == 0) {
            const std::int64_t whole = clockStep(state, bounds, intervalAt(intervals, done + i));
            ++i;
            cells += whole;
            if (static_cast<std::uint64_t>(whole - 1) < CellDecoder::kLongestRun) {
                writer.put(whole);
            } else {
                gap = whole;  // none (0), or longer than MFM writes: to the decoder alone
            }
        }
        decoder.giveBack(writer);
        if (gap > 0) {
            decoder.feed(gap - 1);
        }
        done += i;
    }
    state_ = state;
    return cells;
}

namespace {

SectorRecord recordOf(const SectorCopy& copy, std::uint8_t status) {
    return {packSectorId(copy.id[0], copy.id[1], copy.id[2], copy.id[3]),
            copy.dataSize,
            copy.dataOffset,
            status,
            static_cast<std::uint8_t>(copy.deleted ? sector::kDeletedMark : 0),
            copy.singleDensity ? sector::kDensitySingle : sector::kDensityDouble,
            static_cast<std::uint8_t>(isMarkedBad(status) ? 0 : 1),
            0,
            true};
}

}  // namespace

std::int32_t assembleRecords(DecodedTrack& track, SectorRecord* records) {
    // Each R's records, chained in the order they were made, so that a copy is matched
    // against few and the first good copy of an ID stays its first record.
    std::int32_t firstWithSector[256];
    std::int32_t lastWithSector[256];
    std::int32_t next[kMaxCopies];
    std::fill(firstWithSector, firstWithSector + 256, -1);
    std::int32_t count = 0;
    auto add = [&](const SectorRecord& record, std::int64_t angle) {
        const std::uint32_t r = (record.id >> 8) & 0xFF;
        track.recordAngle[count] = angle;
        next[count] = -1;
        if (firstWithSector[r] < 0) {
            firstWithSector[r] = count;
        } else {
            next[lastWithSector[r]] = count;
        }
        lastWithSector[r] = count;
        records[count++] = record;
    };
    for (std::int32_t k = 0; k < track.copyCount; ++k) {
        const SectorCopy& copy = track.copies[k];
        const std::uint8_t status = !copy.hasData       ? sector::kStatusNoData
                                    : !copy.dataCrcGood ? sector::kStatusDataCrc
                                    : copy.deleted      ? sector::kStatusDeletedData
                                                        : sector::kStatusNormal;
        const SectorRecord made = recordOf(copy, status);
        SectorRecord* sameGood = nullptr;  // a good record of this ID with the same data
        SectorRecord* bad = nullptr;       // a record of this ID marked bad
        bool anyGood = false;
        for (std::int32_t i = firstWithSector[copy.id[2]]; i >= 0; i = next[i]) {
            SectorRecord& record = records[i];
            if (record.id != made.id) {
                continue;
            }
            if (isMarkedBad(record.status)) {
                bad = &record;
                continue;
            }
            anyGood = true;
            if (!isMarkedBad(status) && record.dataSize == copy.dataSize &&
                std::memcmp(track.data + record.dataOffset, track.data + copy.dataOffset,
                            static_cast<std::size_t>(copy.dataSize)) == 0) {
                sameGood = &record;
            }
        }
        if (!isMarkedBad(status)) {
            if (sameGood != nullptr) {
                sameGood->goodReads =
                    static_cast<std::uint8_t>(std::min(sameGood->goodReads + 1, 255));
            } else if (!anyGood && bad != nullptr) {
                *bad = made;  // the first good revolution takes the place of the bad copies
                track.recordAngle[bad - records] = track.copyAngle[k];
            } else if (count < kMaxCopies) {
                add(made, track.copyAngle[k]);  // the first copy, or a good one that differs
            }
        } else if (!anyGood) {
            if (bad == nullptr) {
                if (count < kMaxCopies) {
                    add(made, track.copyAngle[k]);
                }
            } else if (bad->status == sector::kStatusNoData && copy.hasData) {
                *bad = made;  // a copy with data, even a bad one, says more than none
                track.recordAngle[bad - records] = track.copyAngle[k];
            }
        }
    }
    // A sector first read good in a later revolution still lies where it lies on the disk.
    for (std::int32_t i = 0; i < count; ++i) {
        track.order[i] = i;
    }
    std::sort(track.order, track.order + count, [&track](std::int32_t a, std::int32_t b) {
        return track.recordAngle[a] != track.recordAngle[b]
                   ? track.recordAngle[a] < track.recordAngle[b]
                   : a < b;
    });
    for (std::int32_t i = 0; i < count; ++i) {
        track.sorted[i] = records[track.order[i]];
    }
    std::copy(track.sorted, track.sorted + count, records);
    return count;
}

}  // namespace mfm
