// Writes a logical disk, a testd88::Image, as the drive head would meet it: MFM bit cells of
// every track (HFE v1) or the flux intervals of several revolutions (SCP). The encoder lays
// out each track with gaps, address marks and CRCs on its own, apart from the reader's
// decoder, so that the tests can hold the decoder's results against it. Damage is added per
// sector and per revolution, as a weak or worn disk gives it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builders/d88_builder.h"

namespace testd88 {

// MFM cells in time order, one a byte: 1 a flux transition, 0 none.
using Cells = std::vector<std::uint8_t>;

// CRC-16/CCITT-FALSE (poly 0x1021, MSB first, no final XOR), continued from `crc`.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc = 0xFFFF);

// Appends MFM cells: data bytes with the clock rule, and the two sync marks that break it.
class MfmEncoder {
  public:
    void byte(std::uint8_t value, std::int32_t count = 1);
    void bytes(const Bytes& values);
    void syncA1(std::int32_t count = 3);  // 0x4489 each
    void syncC2(std::int32_t count = 3);  // 0x5224 each
    Cells& cells() { return cells_; }

  private:
    void pattern(std::uint16_t cells, std::uint8_t lastDataBit);
    Cells cells_;
    std::uint8_t lastDataBit_ = 0;
};

// Appends FM cells at the MFM cell rate of the same drive: per data bit its clock cell, a cell
// between, the data cell, a cell between (so an FM cell is two MFM cells, as HFE stores FM).
class FmEncoder {
  public:
    void byte(std::uint8_t value, std::int32_t count = 1) { mark(0xFF, value, count); }
    void bytes(const Bytes& values);
    // A byte with its own clock: address marks leave clock cells out.
    void mark(std::uint8_t clock, std::uint8_t value, std::int32_t count = 1);
    Cells& cells() { return cells_; }

  private:
    Cells cells_;
};

// One sector as the encoder writes it. `data` is written as it is, whatever N says.
struct FluxSector {
    std::uint8_t c = 0, h = 0, r = 1, n = 3;
    Bytes data;
    std::uint8_t dataMark = 0xFB;  // 0xF8: deleted data
    bool badIdCrc = false;
    // Cells with no flux at all (a dropout) put in after the ID field, before gap2, or after
    // the data field, before gap3.
    std::int32_t dropoutAfterId = 0;
    std::int32_t dropoutAfterData = 0;
    bool noDataField = false;      // gap bytes where the data field would be
    bool flipDataBit = false;      // a data bit flipped after the CRC was taken
    bool badDataCrcBytes = false;  // the stored CRC wrong, the data intact
    bool fm = false;               // single density (the whole track is then FM)
};

// The data bit a data CRC error flips: the low bit of byte 100.
constexpr std::size_t kFlippedByte = 100;
void flipDataBit(Bytes& data);

// Cells per revolution: 2HD (media 0x20, 500 kbit/s at 360 rpm) 166,666; 2DD (0x10, 250 kbit/s
// at 300 rpm) 100,000; 0 for another media type.
std::int32_t cellsPerRevolution(std::uint8_t mediaType);

// One revolution of a System 34 track: gap4a 80 x 4E, 12 x 00, index mark C2C2C2 FC, gap1
// 50 x 4E; per sector 12 x 00, A1A1A1 FE C H R N CRC, gap2 22 x 4E, 12 x 00, A1A1A1 FB/F8 data
// CRC, gap3 116 x 4E; gap4b 4E to the index. Exactly `cells` long, its last cell kept clear of
// the first so that the stream may wrap; nullopt when the sectors do not fit.
std::optional<Cells> mfmTrack(const std::vector<FluxSector>& sectors, std::int32_t cells);
// One revolution of an IBM FM track (System 3740): gap4a 40 x FF, 6 x 00, index mark FC
// (clock D7), gap1 26 x FF; per sector 6 x 00, FE (clock C7) C H R N CRC, gap2 11 x FF, 6 x 00,
// FB/F8 (clock C7) data CRC, gap3 27 x FF; gap4b FF to the index. The CRCs run from the mark.
std::optional<Cells> fmTrack(const std::vector<FluxSector>& sectors, std::int32_t cells);
// Random cells, a transition in about every second one: a track never formatted.
Cells noiseCells(std::int32_t cells, std::uint32_t seed);

// What a damaged dump shows of one sector (or, for Noise, its whole track) in the revolutions
// whose bit is set in `revolutions` (bit 0: the first; HFE has only the first).
enum class FluxFault {
    DataCrc,      // a data bit flipped after the CRC was taken
    IdCrc,        // the ID's CRC wrong
    NoDataMark,   // gap bytes in place of the data field
    DeletedMark,  // F8 for FB
    OtherMark,    // FA for FB: a mark of no data field
    // 2,000 cells with no flux between the ID and its data (more than the 65,536 ticks of 25 ns
    // one SCP interval holds at 500 kbit/s): the data comes too late to be the ID's.
    LongDropoutBeforeData,
    DropoutAfterData,  // 100 cells with no flux after the data field
    Noise,             // the track is random cells (`r` unused)
    // The track turned so that the index falls 64 bytes into the sector's data field: the
    // bit a DataCrc fault flips (byte 100) lies past the index, at the next revolution's start.
    AcrossTheIndex,
    IdSyncAcrossTheIndex,  // the index 24 cells into the sync before the ID
    IdAcrossTheIndex,      // the index after the ID's C and H
};
struct FluxDamage {
    std::int32_t track;
    std::int32_t r;
    FluxFault fault;
    std::uint32_t revolutions = ~0u;
};

struct FluxOptions {
    std::vector<FluxDamage> damage;
    std::int32_t revolutions = 2;  // SCP only
    std::uint32_t seed = 1;        // of the flux jitter
    double jitter = 0.05;          // of a cell, either way, per transition
    double speed = 1.0;            // the drive's cell length against the nominal
    std::int32_t hfeVersion = 1;   // 3: HXCHFEV3, with opcodes among the cells
    std::uint8_t resolution = 0;   // SCP: ticks of 25 ns x (resolution + 1)
};

// The image's tracks as flux-level sectors, or nullopt when a record cannot be written as MFM
// or FM: a track that mixes densities, data other than 128 << N bytes, a status other than a clean
// read, a deleted read (status 0x10 with the deleted mark) or a data CRC error (0xB0: written with
// a wrong stored CRC), or a D88-only field.
std::optional<std::map<std::int32_t, std::vector<FluxSector>>> fluxSectorsOf(const Image& image);

// HFE v1: "HXCPICFE", revision 0, cylinders up to the image's last track, 2 sides, encoding 0
// (IBM MFM), bit rate 500 or 250; the track list at block 1, tracks from block 2, each side's
// cells (a whole number of bytes: 166,664 or 100,000) in 256-byte halves of each 512-byte
// block, bit 0 of each byte first in time. A track the image leaves out is gap bytes only.
std::optional<Bytes> writeHfe(const Image& image, const FluxOptions& options = {});

// SCP: `revolutions` revolutions of every track the image holds (TLUT 2C+H, absent 0), 25 ns
// ticks (times the resolution byte + 1), transitions at their cell's time plus a seeded
// jitter, big-endian u16 intervals, the revolutions contiguous in time, the checksum over 0x10
// to the end.
std::optional<Bytes> writeScp(const Image& image, const FluxOptions& options = {});

// A KryoFlux stream set, one file a track the image holds, named track<cc>.<h>.raw, as the
// drive's own software writes it: an info block (host date) and one with the clocks (sck =
// 24,027,428.5714285 Hz), a lead-in (the last fifth of a revolution) before the first index
// pulse, `revolutions` revolutions, each starting at an index block (stream position of the
// interval the pulse falls in, the samples into it, the index clock), a tenth of a revolution
// after the last pulse; Flux1, Flux2, Flux3 and Ovl16 codes as each interval needs, a Nop1
// every 1,000 intervals, a stream info block every 32 KiB of stream; a stream end block, then
// the end-of-file block (its size field 0x0D0D, as one writer leaves it).
std::optional<std::map<std::string, Bytes>> writeKryoFlux(const Image& image,
                                                          const FluxOptions& options = {});
// One track's stream from its revolutions of cells (the lead-in and the tail taken from the
// first), `samplesPerCell` sample clocks a cell.
Bytes kryoFluxStream(const std::vector<Cells>& revolutions, double samplesPerCell, double jitter,
                     std::uint32_t seed);
constexpr double kKryoFluxSampleClock = 24027428.5714285;

// MFI ("MAMEFLOPPYIMAGE", or with `old` the "MESSFLOPPYIMAGE" layout): cylinders up to the
// image's last track, 2 heads, form factor "35  " and variant "DSHD" or "DSDD", a table of
// (offset, compressed size, uncompressed size, write splice) per cylinder and head, each track
// zlib-compressed: 32-bit values, type in the top 4 bits (0: a flux transition), the time since
// the one before in the low 28, in units of 1/200,000,000 of a turn (`nanoseconds`: in ns, as
// one converter writes them). Old layout: the values are cells of orientation A (0) and B (1)
// with their lengths, a transition between cells of the two. The first revolution only.
std::optional<Bytes> writeMfi(const Image& image, const FluxOptions& options = {}, bool old = false,
                              bool nanoseconds = false);
// One MFI track's values before compression, from one revolution of cells.
std::vector<std::uint32_t> mfiTrackValues(const Cells& cells, double unitsPerCell, double jitter,
                                          std::uint32_t seed, bool old);
// The MFI container from tracks of values (by index 2C+H), compressed with zlib.
Bytes mfiFile(const std::map<std::int32_t, std::vector<std::uint32_t>>& tracks,
              std::int32_t cylinders, bool old, std::uint32_t variant);

// The containers from cells and flux, for hostile streams.
// `tracks` by index (2C+H); a cylinder's side missing there is gap bytes.
// Version 3: each side starts with SETBITRATE (cell time in 36 MHz ticks) and SETINDEX, a NOP
// follows every 1,000 bytes of cells and a SKIPBITS of 3 (five cells) every 3,000; a side
// shorter than the other is filled with NOPs.
Bytes hfeFile(std::uint16_t bitRate, std::int32_t cylinders,
              const std::map<std::int32_t, Cells>& tracks, std::int32_t version = 1);
// The stored bytes of one HFE v3 side, as hfeFile writes them.
Bytes hfeV3Side(const Cells& cells, std::uint16_t bitRate);
struct ScpRevolution {
    std::uint32_t indexTime = 0;
    std::vector<std::uint16_t> flux;  // 0: 65,536 ticks and no transition
};
// One TRK per entry, with as many revolutions as each has; the header states `revolutions`.
Bytes scpFile(const std::map<std::int32_t, std::vector<ScpRevolution>>& tracks,
              std::int32_t revolutions, std::uint8_t flags, std::uint8_t resolution = 0);
// The flux of revolutions of cells played one after the other, `ticksPerCell` ticks a cell.
std::vector<ScpRevolution> fluxOf(const std::vector<Cells>& revolutions, double ticksPerCell,
                                  double jitter, std::uint32_t seed);
// Small files that claim much flux. Tracks `first` to `last` each claim `revolutions`
// revolutions, every one the same `flux`, stored once after the last track's table.
Bytes scpSharedFlux(std::int32_t first, std::int32_t last, std::int32_t revolutions,
                    const ScpRevolution& flux);
// `scp`, as writeScp writes it, with each track claiming `revolutions` revolutions, every one
// its first revolution's flux (stored once).
Bytes scpRepeatedRevolutions(const Bytes& scp, std::int32_t revolutions);
// Sets the checksum after bytes were patched.
void fixScpChecksum(Bytes& scp);

// Where the fields of a written SCP file lie, for patching.
namespace scp {
constexpr std::size_t kRevolutionsOffset = 5;
constexpr std::size_t kStartTrackOffset = 6;
constexpr std::size_t kEndTrackOffset = 7;
constexpr std::size_t kFlagsOffset = 8;
constexpr std::size_t kResolutionOffset = 11;
constexpr std::size_t kChecksumOffset = 12;
constexpr std::size_t kTlutOffset = 0x10;
constexpr std::int32_t kTlutEntries = 168;
constexpr std::size_t kHeaderSize = kTlutOffset + 4 * kTlutEntries;
constexpr std::size_t kTrackNumberOffset = 3;  // in a TRK
constexpr std::size_t kRevolutionTable = 4;    // in a TRK: 12 bytes a revolution
constexpr std::size_t kRevIndexTime = 0, kRevFluxCount = 4, kRevDataOffset = 8;
}  // namespace scp
namespace hfe {
constexpr std::size_t kBlock = 512;
constexpr std::size_t kRevisionOffset = 0x08;
constexpr std::size_t kTracksOffset = 0x09;
constexpr std::size_t kSidesOffset = 0x0A;
constexpr std::size_t kEncodingOffset = 0x0B;
constexpr std::size_t kBitRateOffset = 0x0C;
constexpr std::size_t kTrackListOffset = 0x12;
}  // namespace hfe

}  // namespace testd88
