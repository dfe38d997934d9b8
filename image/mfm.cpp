#include "mfm.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mfm {
namespace {

constexpr std::uint8_t kIdMark = 0xFE;
constexpr std::uint8_t kDataMark = 0xFB;
constexpr std::uint8_t kDeletedDataMark = 0xF8;
// The status of a sector whose ID was read but whose data mark never came.
constexpr std::uint8_t kStatusNoData = 0xF0;
constexpr std::int32_t kIdFieldBytes = 6;  // C, H, R, N and the CRC
// A data mark belongs to the ID before it when it comes within this many cells of the ID's
// end: the controller's gap, with room for a drive's speed.
constexpr std::int64_t kDataWindow = 1100;

constexpr std::uint8_t kSyncBytes[] = {0xA1, 0xA1, 0xA1};

std::int32_t fieldLength(std::uint8_t sizeCode) {
    return 128 << std::min<std::int32_t>(sizeCode, kLargestSizeCode);
}

}  // namespace

std::uint16_t crc16(const std::uint8_t* bytes, std::int32_t length, std::uint16_t crc) {
    for (std::int32_t i = 0; i < length; ++i) {
        crc = crcStep(crc, bytes[i]);
    }
    return crc;
}

CellDecoder::CellDecoder(DecodedTrack& out, bool append)
    : out_(out),
      revolution_(0),
      revolutionStart_(0),
      cells_(0),
      position_(0),
      state_(State::Search),
      cellsInByte_(0),
      fieldBytesLeft_(0),
      field_(),
      fieldLength_(0),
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
      dataFits_(false) {
    if (!append) {
        out_.copyCount = 0;
        out_.dataUsed = 0;
    }
}

void CellDecoder::expirePendingId() {
    if (position_ - pendingIdEnd_ > kDataWindow) {
        recordPendingId(false);
    }
}

void CellDecoder::feedRuns(const std::uint8_t* zeros, std::int32_t count) {
    // push for runs that end in a one, with the cells and counters in locals for the loop:
    // they go back to the members only around the calls that need them (a sync to look at
    // closely, a byte of a field).
    std::uint64_t cells = cells_;
    std::int64_t position = position_;
    std::int32_t cellsInByte = cellsInByte_;
    auto save = [&] {
        cells_ = cells;
        position_ = position;
        cellsInByte_ = cellsInByte;
    };
    auto load = [&] {
        cells = cells_;
        position = position_;
        cellsInByte = cellsInByte_;
    };
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t run = zeros[i] + 1;
        cells = cells << run | 1u;
        position += run;
        if (state_ == State::Search) {
            // Most runs end in no sync; searchSync tells the rest.
            if (idPending_ || wrapped_ || (cells & kSyncMask) == kSyncCells) {
                save();
                searchSync(1u);
                load();
            }
            continue;
        }
        cellsInByte += run;
        if (cellsInByte >= 16) {
            cellsInByte -= 16;
            save();
            takeCellByte();
            load();
        }
    }
    save();
}

void CellDecoder::startMark(int cellsPast) {
    state_ = State::Mark;
    cellsInByte_ = cellsPast;  // cells of the mark byte already pushed
    crc_ = crc16(kSyncBytes, 3);
}

void CellDecoder::takeByte(std::uint8_t byte) {
    crc_ = crcStep(crc_, byte);
    switch (state_) {
        case State::Mark:
            if (byte == kIdMark && !wrapped_) {
                fieldLength_ = 0;
                fieldBytesLeft_ = kIdFieldBytes;
                state_ = State::IdField;
            } else if ((byte == kDataMark || byte == kDeletedDataMark) && idPending_ &&
                       position_ - pendingIdEnd_ <= kDataWindow) {
                pendingDeleted_ = byte == kDeletedDataMark;
                dataLength_ = fieldLength(pendingId_[3]);
                dataStart_ = out_.dataUsed;
                dataFits_ = dataLength_ <= kMaxDataBytes - out_.dataUsed;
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
                return;  // an ID whose CRC fails names no sector
            }
            if (idPending_) {
                recordPendingId(false);
            }
            std::memcpy(pendingId_, field_, 4);
            idPending_ = true;
            pendingIdEnd_ = position_;
            pendingRevolution_ = revolution_;
            pendingAngle_ = position_ - revolutionStart_;
            return;
        case State::DataField:
            if (dataFits_ && fieldLength_ < dataLength_) {
                out_.data[dataStart_ + fieldLength_] = byte;
            }
            ++fieldLength_;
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
    if (out_.copyCount == kMaxCopies) {
        return;
    }
    SectorCopy& copy = out_.copies[out_.copyCount];
    std::memcpy(copy.id, pendingId_, 4);
    copy.hasData = withData;
    copy.dataCrcGood = withData && crc_ == 0;
    copy.deleted = withData && pendingDeleted_;
    copy.dataOffset = withData ? dataStart_ : 0;
    copy.dataSize = withData ? dataLength_ : 0;
    if (withData) {
        out_.dataUsed += dataLength_;
    }
    out_.copyRevolution[out_.copyCount] = pendingRevolution_;
    out_.copyAngle[out_.copyCount] = pendingAngle_;
    ++out_.copyCount;
}

void CellDecoder::finish(bool streamCut) {
    if (streamCut) {
        idPending_ = false;  // its data might have come after the end
    } else if (state_ != State::DataField) {
        recordPendingId(false);
    }
    state_ = State::Search;
}

FluxClock::FluxClock(double cell)
    : nominal_(static_cast<std::int64_t>(cell * (1 << kFraction))),
      clock_(nominal_),
      residual_(0),
      carried_(0),
      lowest_(nominal_ - nominal_ / 10),
      highest_(nominal_ + nominal_ / 10) {}

// One clock's state in locals for a loop (the decoder's stores cannot touch them), with the
// runs of cells it has not handed to its decoder yet.
struct FluxClock::Loop {
    static constexpr std::int32_t kBatch = 256;

    FluxClock& owner;
    CellDecoder& decoder;
    std::int64_t clock;
    std::int64_t residual;
    std::int64_t carried;
    std::int64_t cells;
    std::int32_t batched;
    std::uint8_t runs[kBatch];

    Loop(FluxClock& clockToRun, CellDecoder& decoderToFeed)
        : owner(clockToRun),
          decoder(decoderToFeed),
          clock(clockToRun.clock_),
          residual(clockToRun.residual_),
          carried(clockToRun.carried_),
          cells(0),
          batched(0),
          runs() {}
    ~Loop() {
        decoder.feedRuns(runs, batched);
        owner.clock_ = clock;
        owner.residual_ = residual;
        owner.carried_ = carried;
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    MFM_HOT void step(const std::uint8_t* interval) {
        const std::int64_t ticks = interval[0] << 8 | interval[1];
        if (ticks == 0) {
            carried += std::int64_t{65536} << kFraction;
            return;
        }
        residual += carried + (ticks << kFraction);
        carried = 0;
        const std::int64_t half = clock >> 1;
        if (residual < half) {
            return;  // too short for a cell of its own: it joins the next interval
        }
        // Whole cells up to the transition: counted without branching for the two to four
        // that MFM writes.
        std::int64_t whole;
        const std::int64_t threeHalves = clock + half;
        if (residual < 4 * clock + half) {
            whole = 1 + (residual >= threeHalves) + (residual >= threeHalves + clock) +
                    (residual >= threeHalves + 2 * clock);
        } else {
            whole = (residual + half) / clock;  // a long gap, past what MFM allows
        }
        residual -= whole * clock;
        // The period follows the phase error (1/16 of it) only within a few cells of a
        // transition; the phase keeps 3/8 of its error.
        clock += whole <= 4 ? residual >> 4 : (owner.nominal_ - clock) >> 4;
        clock = clock < owner.lowest_    ? owner.lowest_
                : clock > owner.highest_ ? owner.highest_
                                         : clock;
        residual = (residual * 3) >> 3;
        cells += whole;
        if (whole <= 16) {
            runs[batched++] = static_cast<std::uint8_t>(whole - 1);
            if (batched == kBatch) {
                decoder.feedRuns(runs, batched);
                batched = 0;
            }
        } else {
            // A gap longer than MFM allows goes to the decoder alone.
            decoder.feedRuns(runs, batched);
            batched = 0;
            decoder.feed(whole - 1);
        }
    }
};

std::int64_t FluxClock::feed(const std::uint8_t* intervals, std::int32_t count,
                             CellDecoder& decoder) {
    Loop loop(*this, decoder);
    for (std::int32_t i = 0; i < count; ++i) {
        loop.step(intervals + 2 * i);
    }
    return loop.cells;
}

void FluxClock::feedPair(FluxClock& first, const std::uint8_t* firstIntervals,
                         CellDecoder& firstDecoder, FluxClock& second,
                         const std::uint8_t* secondIntervals, CellDecoder& secondDecoder,
                         std::int32_t count) {
    Loop one(first, firstDecoder);
    Loop two(second, secondDecoder);
    for (std::int32_t i = 0; i < count; ++i) {
        one.step(firstIntervals + 2 * i);
        two.step(secondIntervals + 2 * i);
    }
}

void appendCopies(DecodedTrack& into, const DecodedTrack& from) {
    for (std::int32_t k = 0; k < from.copyCount && into.copyCount < kMaxCopies; ++k) {
        SectorCopy copy = from.copies[k];
        if (copy.hasData) {
            if (copy.dataSize > kMaxDataBytes - into.dataUsed) {
                continue;  // no room: as if the stream held no more
            }
            std::memcpy(into.data + into.dataUsed, from.data + copy.dataOffset,
                        static_cast<std::size_t>(copy.dataSize));
            copy.dataOffset = into.dataUsed;
            into.dataUsed += copy.dataSize;
        }
        into.copies[into.copyCount] = copy;
        into.copyRevolution[into.copyCount] = from.copyRevolution[k];
        into.copyAngle[into.copyCount] = from.copyAngle[k];
        ++into.copyCount;
    }
}

namespace {

SectorRecord recordOf(const SectorCopy& copy, std::uint8_t status) {
    return {packSectorId(copy.id[0], copy.id[1], copy.id[2], copy.id[3]),
            copy.dataSize,
            copy.dataOffset,
            status,
            static_cast<std::uint8_t>(copy.deleted ? sector::kDeletedMark : 0),
            sector::kDensityDouble,
            static_cast<std::uint8_t>(isMarkedBad(status) ? 0 : 1),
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
        const std::uint8_t status = !copy.hasData       ? kStatusNoData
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
            } else if (bad->status == kStatusNoData && copy.hasData) {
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
