// HFE: what a flux reader saw of each track, as MFM cells. A track is decoded when a sector of
// it is first searched: its cells go through the MFM decoder (or the FM one, where MFM finds
// no sector), and the copies it finds become records.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "flux/fm.h"
#include "flux/mfm.h"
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
    // In one part: a side decodes in less time than helpers take to wake.
    decodeWholeStream(side, decoded);
    if (decoded.copyCount == 0) {
        decodeFmCells(flux, count, side.nextCount, cut, decoded);
    }
    return withRevolutionsRead(records, mfm::assembleRecords(decoded, records), 1);
}

std::int32_t readHfeTrack(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& decoded, mfm::FluxWork& work) {
    bool cut = false;
    const std::int32_t stored = loadHfeSide(source, layout, track, work, cut);
    return decodeHfeSide(work.flux, stored, cut, layout.flux.version == 3, decoded, records);
}

}  // namespace

// HFE sides decode faster than a helper wakes: they are read one at a time.
extern const ContainerFormat kHfeFormat = {
    "HFE", identifyHfe, readHfeTrack, nullptr, nullptr, nullptr, nullptr,
};
