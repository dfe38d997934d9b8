// FM (single density) as IBM-format controllers write it: a clock cell before every data
// cell, address marks told by clock cells left out, each field checked by its CRC from the
// mark on. The decoder takes the cells at the MFM cell rate of the same drive, two to each FM
// cell, so that one cell stream (an HFE track, or flux through a clock) serves both codecs.
#pragma once

#include <cstdint>

#include "mfm.h"

namespace fm {

// Finds FM sectors in a stream of cells and puts their copies, marked single density, in a
// decoded track, as the MFM decoder does.
class FmDecoder {
  public:
    FmDecoder(mfm::DecodedTrack& out, mfm::CellDecoder::Room room);
    std::int32_t copyEnd() const { return copyEnd_; }
    std::int32_t byteEnd() const { return byteEnd_; }
    std::int64_t position() const { return position_; }

    // Starts revolution `revolution` here: the angles of its sectors count from here.
    void setRevolution(std::int32_t revolution);
    // `count` bytes of cells, 8 to a byte, the earliest in the lowest bit (as HFE has them).
    void feedCells(const std::uint8_t* bytes, std::int32_t count);
    // `cells` cells between two flux transitions: that many less one zero cells, then a one.
    void feedRun(std::int64_t cells);
    // From here on the stream is the start of the track again: only a field already begun (or
    // the data of an ID already found) is completed.
    void wrapAround() { wrapped_ = true; }
    bool pending() const { return idPending_ || state_ != State::Search; }
    // Ends the stream: an ID whose data never came is recorded without data, unless the
    // stream was cut before its data could have come.
    void finish(bool streamCut);

  private:
    enum class State { Search, IdField, DataField };

    void feedCell(std::uint32_t cell);
    void takeByte(std::uint8_t byte);
    void startField(std::uint8_t mark);
    void recordPendingId(bool withData);

    mfm::DecodedTrack& out_;
    mfm::CellDecoder::Room room_;
    std::int32_t copyEnd_;
    std::int32_t byteEnd_;
    std::int32_t revolution_;
    std::int64_t revolutionStart_;
    std::int64_t position_;  // cells the stream has given
    std::uint64_t recent_;   // the latest 64 cells, the latest in the lowest bit
    State state_;
    std::int32_t cellsToByte_;  // of the field's next byte
    std::int32_t fieldBytesLeft_;
    std::int32_t fieldLength_;
    std::uint8_t field_[6];  // an ID field: C, H, R, N, CRC
    std::uint16_t crc_;
    bool wrapped_;
    bool idPending_;
    std::uint8_t pendingId_[4];
    std::int64_t pendingIdEnd_;
    std::int32_t pendingRevolution_;
    std::int64_t pendingAngle_;
    bool pendingDeleted_;
    std::int32_t dataStart_;
    std::int32_t dataLength_;
    bool dataFits_;
};

// Turns flux intervals into cells for the FM decoder with the usual phase-locked clock
// (period 5 %, phase 60 % of each transition's error, the period within 10 % of the nominal
// cell). FM is read only where MFM finds nothing, so the plain clock serves.
class FmClock {
  public:
    // `cell` is the nominal MFM cell length in the intervals' unit.
    explicit FmClock(double cell);
    // Feeds `count` intervals, 16-bit big-endian, an interval of 0 adding 65,536 to the next.
    // Returns the cells fed.
    std::int64_t feed(const std::uint8_t* intervals, std::int32_t count, FmDecoder& decoder);

  private:
    double nominal_;
    double period_;
    double phase_;
    double carried_;
};

}  // namespace fm
