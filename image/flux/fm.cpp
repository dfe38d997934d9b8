#include "flux/fm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fm {
namespace {

// 32 cells of one FM byte at the MFM cell rate, the earliest highest: per bit its clock cell,
// a cell between, its data cell, a cell between.
constexpr std::uint32_t fmCells(std::uint8_t clock, std::uint8_t data) {
    std::uint32_t cells = 0;
    for (int bit = 7; bit >= 0; --bit) {
        cells = cells << 4 | static_cast<std::uint32_t>(clock >> bit & 1) << 3 |
                static_cast<std::uint32_t>(data >> bit & 1) << 1;
    }
    return cells;
}

// The data bits of 32 cells as fmCells lays them out.
std::uint8_t dataOf(std::uint32_t cells) {
    std::uint32_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
        byte |= (cells >> (4 * bit + 1) & 1) << bit;
    }
    return static_cast<std::uint8_t>(byte);
}

// Address marks carry clock C7 (the index mark D7); the gap before a mark ends in 00 bytes,
// clocked FF.
constexpr std::uint8_t kMarkClock = 0xC7;
constexpr std::uint32_t kZeroCells = fmCells(0xFF, 0x00);
constexpr std::uint8_t kIdMark = 0xFE;
// F8 to FB are data marks; those with bit 1 clear say the data is deleted.
constexpr std::uint8_t kFirstDataMark = 0xF8;
constexpr std::uint8_t kLastDataMark = 0xFB;
constexpr std::uint8_t kDeletedBit = 0x02;
constexpr std::int32_t kCellsPerByte = 32;
constexpr std::int32_t kIdFieldBytes = 6;  // C, H, R, N and the CRC
// A data mark belongs to the ID before it when it comes within this many cells of the ID's
// end: as many bytes as the MFM decoder allows, at twice the cells a byte.
constexpr std::int64_t kDataWindow = 2200;
// No FM run is this long: the field being read is lost in it.
constexpr std::int64_t kLongestRun = 64;

std::int32_t fieldLength(std::uint8_t sizeCode) {
    return 128 << std::min<std::int32_t>(sizeCode, mfm::kLargestSizeCode);
}

}  // namespace

FmDecoder::FmDecoder(mfm::DecodedTrack& out, mfm::CellDecoder::Room room)
    : out_(out),
      room_(room),
      copyEnd_(room.firstCopy),
      byteEnd_(room.firstByte),
      revolution_(0),
      revolutionStart_(0),
      position_(0),
      recent_(0),
      state_(State::Search),
      cellsToByte_(0),
      fieldBytesLeft_(0),
      fieldLength_(0),
      field_(),
      crc_(0),
      wrapped_(false),
      idPending_(false),
      pendingId_(),
      pendingIdEnd_(0),
      pendingRevolution_(0),
      pendingAngle_(0),
      pendingDeleted_(false),
      dataStart_(0),
      dataLength_(0),
      dataFits_(false) {}

void FmDecoder::setRevolution(std::int32_t revolution) {
    revolution_ = revolution;
    revolutionStart_ = position_;
}

void FmDecoder::feedCells(const std::uint8_t* bytes, std::int32_t count) {
    for (std::int32_t k = 0; k < count; ++k) {
        for (int bit = 0; bit < 8; ++bit) {
            feedCell(bytes[k] >> bit & 1U);
        }
    }
}

void FmDecoder::feedRun(std::int64_t cells) {
    if (cells > kLongestRun) {
        if (state_ == State::DataField) {
            recordPendingId(false);
        }
        state_ = State::Search;
        recent_ = 0;
        position_ += cells - 1;
        feedCell(1);
        return;
    }
    for (std::int64_t k = 1; k < cells; ++k) {
        feedCell(0);
    }
    feedCell(1);
}

void FmDecoder::feedCell(std::uint32_t cell) {
    recent_ = recent_ << 1 | cell;
    ++position_;
    if (state_ != State::Search) {
        if (--cellsToByte_ == 0) {
            cellsToByte_ = kCellsPerByte;
            takeByte(dataOf(static_cast<std::uint32_t>(recent_)));
        }
        return;
    }
    if (idPending_ && position_ - pendingIdEnd_ > kDataWindow) {
        recordPendingId(false);
    }
    if ((wrapped_ && !idPending_) || static_cast<std::uint32_t>(recent_ >> 32) != kZeroCells) {
        return;
    }
    const auto cells = static_cast<std::uint32_t>(recent_);
    const std::uint8_t mark = dataOf(cells);
    if (cells == fmCells(kMarkClock, mark) &&
        (mark == kIdMark || (mark >= kFirstDataMark && mark <= kLastDataMark))) {
        startField(mark);
    }
}

void FmDecoder::startField(std::uint8_t mark) {
    crc_ = mfm::crcStep(0xFFFF, mark);
    cellsToByte_ = kCellsPerByte;
    fieldLength_ = 0;
    if (mark == kIdMark) {
        if (!wrapped_) {
            fieldBytesLeft_ = kIdFieldBytes;
            state_ = State::IdField;
        }
        return;
    }
    if (!idPending_) {
        return;  // data with no ID before it
    }
    pendingDeleted_ = (mark & kDeletedBit) == 0;
    dataLength_ = fieldLength(pendingId_[3]);
    dataStart_ = byteEnd_;
    dataFits_ = dataLength_ <= room_.byteLimit - byteEnd_;
    fieldBytesLeft_ = dataLength_ + 2;
    state_ = State::DataField;
}

void FmDecoder::takeByte(std::uint8_t byte) {
    crc_ = mfm::crcStep(crc_, byte);
    --fieldBytesLeft_;
    if (state_ == State::IdField) {
        field_[fieldLength_++] = byte;
        if (fieldBytesLeft_ > 0) {
            return;
        }
        state_ = State::Search;
        if (crc_ != 0) {
            return;  // an ID whose CRC fails names no sector
        }
        recordPendingId(false);
        std::memcpy(pendingId_, field_, 4);
        idPending_ = true;
        pendingIdEnd_ = position_;
        pendingRevolution_ = revolution_;
        pendingAngle_ = position_ - revolutionStart_;
        return;
    }
    if (fieldLength_ < dataLength_) {
        if (dataFits_) {
            out_.data[dataStart_ + fieldLength_] = byte;
        }
        ++fieldLength_;
    }
    if (fieldBytesLeft_ == 0) {
        state_ = State::Search;
        recordPendingId(dataFits_);
    }
}

void FmDecoder::recordPendingId(bool withData) {
    if (!idPending_) {
        return;
    }
    idPending_ = false;
    if (copyEnd_ == room_.copyLimit) {
        return;
    }
    mfm::SectorCopy& copy = out_.copies[copyEnd_];
    std::memcpy(copy.id, pendingId_, 4);
    copy.hasData = withData;
    copy.dataCrcGood = withData && crc_ == 0;
    copy.deleted = withData && pendingDeleted_;
    copy.singleDensity = true;
    copy.dataOffset = withData ? dataStart_ : 0;
    copy.dataSize = withData ? dataLength_ : 0;
    if (withData) {
        byteEnd_ += dataLength_;
    }
    out_.copyRevolution[copyEnd_] = pendingRevolution_;
    out_.copyAngle[copyEnd_] = pendingAngle_;
    ++copyEnd_;
}

void FmDecoder::finish(bool streamCut) {
    if (streamCut) {
        idPending_ = false;  // its data might have come after the end
    } else if (state_ != State::DataField) {
        recordPendingId(false);
    }
    state_ = State::Search;
}

FmClock::FmClock(double cell)
    : nominal_(std::min(std::max(cell, 1.0 / 16), 65536.0)),
      period_(nominal_),
      phase_(0),
      carried_(0) {}

std::int64_t FmClock::feed(const std::uint8_t* intervals, std::int32_t count, FmDecoder& decoder) {
    constexpr double kPeriodAdjust = 0.05;
    constexpr double kPhaseKept = 0.4;
    // Past this many cells an interval is a gap: counted, not walked cell by cell.
    constexpr double kMostCells = 1 << 24;
    std::int64_t fed = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t ticks =
            static_cast<std::uint32_t>(intervals[2 * i]) << 8 | intervals[2 * i + 1];
        if (ticks == 0) {
            carried_ = std::min(carried_ + 65536, kMostCells * nominal_);
            continue;
        }
        phase_ += carried_ + ticks;
        carried_ = 0;
        if (phase_ < period_ / 2) {
            continue;  // too short for a cell of its own: it joins the next
        }
        const double whole = std::min(std::floor(phase_ / period_ + 0.5), kMostCells);
        phase_ = std::max(phase_ - whole * period_, -period_ / 2);
        const auto cells = static_cast<std::int64_t>(whole);
        decoder.feedRun(cells);
        fed += cells;
        period_ += cells <= 4 ? phase_ * kPeriodAdjust : (nominal_ - period_) * kPeriodAdjust;
        period_ = std::min(std::max(period_, nominal_ * 0.9), nominal_ * 1.1);
        phase_ *= kPhaseKept;
    }
    return fed;
}

}  // namespace fm
