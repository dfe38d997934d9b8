/*
 * Turns a disk image description into flux-level files (HFE, SCP, KryoFlux streams and MFI), with
 * damage where the options ask for it. The writers share one path: fluxSectorsOf checks the
 * records and sorts them by track, revolutionCells applies the damage and lays the sectors out as
 * MFM or FM cells, and a format function packs those cells or times their transitions. HFE and MFI
 * take revolution 0, SCP and KryoFlux as many as the options state. A writer returns nullopt when
 * the image cannot be expressed this way. Noise and jitter come from seeded generators, so the
 * same input gives the same bytes.
 */
#include "builders/flux_writers.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace testd88 {
namespace {

constexpr std::uint8_t kMedia2HD = 0x20;
constexpr std::uint8_t kMedia2DD = 0x10;
constexpr std::int32_t kLastTrack = 171;  // 86 cylinders of 2 heads

// System 34 gaps and marks.
constexpr std::uint8_t kGapByte = 0x4E;
// Lengths in bytes, each of which becomes 16 cells: the 116 bytes of kGap3 take 1856 cells after
// each sector.
constexpr std::int32_t kGap4a = 80, kSyncZeros = 12, kGap1 = 50, kGap2 = 22, kGap3 = 116;
constexpr std::uint8_t kIndexMark = 0xFC, kIdMark = 0xFE, kDataMark = 0xFB, kDeletedMark = 0xF8;
constexpr std::uint8_t kSyncByte = 0xA1;
// Cells of A1 and C2 with one clock transition left out. By the normal rule A1 encodes to 0x44A9
// and C2 to 0x52A4, so these patterns stand apart from the same bytes met as data, which is how a
// decoder finds where bytes begin.
constexpr std::uint16_t kSyncA1Cells = 0x4489, kSyncC2Cells = 0x5224;

// 25 ns ticks: a 1 us cell at 500 kbit/s, 2 us at 250 kbit/s.
constexpr double kTicksPerCell2HD = 40.0, kTicksPerCell2DD = 80.0;

// `state` must not be 0: every step maps 0 to 0, so the sequence would be all zeros. The callers
// put 1 in its place. The state is advanced in place, so successive calls continue one sequence.
std::uint32_t nextRandom(std::uint32_t& state) {
    // xorshift32: the same sequence on every platform, unlike the standard distributions.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Gives each track its own sequence from one seed. Salt 0 is used for jitter and 1000 + revolution
// for noise, so the two do not run in step. The products wrap, which is well defined for unsigned
// values, and a sum of 0 becomes 1 for nextRandom's sake.
std::uint32_t seedOf(std::uint32_t seed, std::int32_t track, std::int32_t salt) {
    std::uint32_t state = seed * 0x9E3779B9u + static_cast<std::uint32_t>(track) * 0x85EBCA6Bu +
                          static_cast<std::uint32_t>(salt) * 0xC2B2AE35u;
    return state == 0 ? 1 : state;
}

// A track side holding just gap bytes. Whole bytes of 16 cells are written until there are enough,
// then the surplus is cut, so `cells` need not be a multiple of 16.
Cells gapCells(std::int32_t cells) {
    MfmEncoder encoder;
    while (static_cast<std::int32_t>(encoder.cells().size()) < cells) {
        encoder.byte(kGapByte);
    }
    encoder.cells().resize(cells);
    return encoder.cells();
}

// FM gaps and marks.
constexpr std::uint8_t kFmGapByte = 0xFF;
constexpr std::int32_t kFmGap4a = 40, kFmSyncZeros = 6, kFmGap1 = 26, kFmGap2 = 11, kFmGap3 = 27;
constexpr std::uint8_t kFmMarkClock = 0xC7, kFmIndexClock = 0xD7;

// Where a sector's fields begin: the first cell of the sync before each.
struct FieldCells {
    // Indexes into the track's cells, taken after the run of zero bytes, so they point at the
    // first A1 and not at the zeros.
    std::size_t id, data;
};
// Declared ahead because revolutionCells calls it while its body stands further down, after the
// encoder methods it uses.
std::optional<Cells> layTrack(const std::vector<FluxSector>& sectors, std::int32_t cells,
                              std::vector<FieldCells>* fields);

// The cells of `track`'s sectors in revolution `revolution`, with the damage that falls there.
std::optional<Cells> revolutionCells(std::int32_t track, std::vector<FluxSector> sectors,
                                     const FluxOptions& options, std::int32_t revolution,
                                     std::int32_t cells) {
    // A turn of the track is the disk's, the same in every revolution.
    const FluxDamage* turn = nullptr;
    // Entries are applied in list order to this call's own copy of the sectors, so damage to one
    // revolution does not leak into the next. If several turning faults name this track, the last
    // one counts; their revolution mask is not looked at.
    for (const FluxDamage& damage : options.damage) {
        const bool turns = damage.fault == FluxFault::AcrossTheIndex ||
                           damage.fault == FluxFault::IdSyncAcrossTheIndex ||
                           damage.fault == FluxFault::IdAcrossTheIndex;
        if (damage.track == track && turns) {
            turn = &damage;
        }
        // The revolutions field is a bit mask: 5 (binary 101) damages revolutions 0 and 2. It is
        // consulted for revolutions 0 to 31, which keeps the shift below 32; later ones stay
        // undamaged.
        if (damage.track != track || turns || revolution >= 32 ||
            (damage.revolutions >> revolution & 1) == 0) {
            continue;
        }
        // Noise replaces the whole track, so it returns at once and any other damage, a turn
        // included, has no effect. The revolution is part of the salt, so two noisy revolutions of
        // a track differ, as a reader comparing them would expect of noise.
        if (damage.fault == FluxFault::Noise) {
            return noiseCells(cells, seedOf(options.seed, track, 1000 + revolution));
        }
        // The search stops at the first sector with this R; a second sector with the same R keeps
        // its contents.
        for (FluxSector& sector : sectors) {
            if (sector.r != damage.r) {
                continue;
            }
            switch (damage.fault) {
                case FluxFault::DataCrc:
                    sector.flipDataBit = true;
                    break;
                case FluxFault::IdCrc:
                    sector.badIdCrc = true;
                    break;
                case FluxFault::NoDataMark:
                    sector.noDataField = true;
                    break;
                case FluxFault::DeletedMark:
                    sector.dataMark = kDeletedMark;
                    break;
                case FluxFault::OtherMark:
                    sector.dataMark = 0xFA;
                    break;
                case FluxFault::LongDropoutBeforeData:
                    sector.dropoutAfterId = 2000;
                    break;
                case FluxFault::DropoutAfterData:
                    sector.dropoutAfterData = 100;
                    break;
                // Noise has returned and the turns have been skipped above, so these cases are not
                // reached with work to do.
                case FluxFault::Noise:
                case FluxFault::AcrossTheIndex:
                case FluxFault::IdSyncAcrossTheIndex:
                case FluxFault::IdAcrossTheIndex:
                    break;
            }
            break;
        }
    }
    // The first sector decides for the whole track, which holds because fluxSectorsOf refuses a
    // track of mixed density. A track without sectors is laid out as MFM.
    const bool fm = !sectors.empty() && sectors.front().fm;
    // FM tracks leave here: fmTrack reports no field positions, and the turn below is reckoned in
    // MFM cells.
    if (fm) {
        return fmTrack(sectors, cells);
    }
    std::vector<FieldCells> fields;
    auto laid = layTrack(sectors, cells, &fields);
    // The turn has to wait until the track is laid, since only then are the field positions known.
    // `laid` is empty when the sectors did not fit, and that result is passed on.
    for (std::size_t k = 0; laid && turn != nullptr && k < sectors.size(); ++k) {
        if (sectors[k].r != turn->r) {
            continue;
        }
        // The cell the index falls on, from the start of the sync before the field.
        const std::size_t index =
            turn->fault == FluxFault::AcrossTheIndex         ? fields[k].data + 16 * (4 + 64)
            : turn->fault == FluxFault::IdSyncAcrossTheIndex ? fields[k].id + 24
                                                             : fields[k].id + 16 * (3 + 1 + 2);
        // The cell at `index` becomes the track's first and those before it move to the end, so
        // the length is unchanged. AcrossTheIndex cuts the data field 64 bytes in (16 * 68 = 1088
        // cells from its sync), IdSyncAcrossTheIndex halfway through the second A1, and
        // IdAcrossTheIndex between the H and R bytes.
        std::rotate(laid->begin(), laid->begin() + index, laid->end());
        break;
    }
    return laid;
}

// The cells of each of a track's revolutions, as the options have them.
std::optional<std::vector<Cells>> trackRevolutions(std::int32_t track,
                                                   const std::vector<FluxSector>& sectors,
                                                   const FluxOptions& options, std::int32_t cells) {
    std::vector<Cells> revolutions;
    for (std::int32_t rev = 0; rev < options.revolutions; ++rev) {
        // Each revolution is laid afresh from the undamaged sectors. One that does not fit gives
        // up the whole track, so a caller never gets fewer revolutions than it asked for.
        auto laid = revolutionCells(track, sectors, options, rev, cells);
        if (!laid) {
            return std::nullopt;
        }
        revolutions.push_back(std::move(*laid));
    }
    return revolutions;
}

}  // namespace

// CRC with polynomial 0x1021, high bit first, with no final inversion. `crc` is the running value,
// so a long field can be done in pieces by passing one call's result to the next.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc) {
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// Writes each data bit as two cells, clock then data. The clock cell is 1 only between two 0 data
// bits, so the last bit must be carried from byte to byte. After a 0 bit, 4E becomes 0x9254; after
// a 1 bit its first clock is dropped and it becomes 0x1254.
void MfmEncoder::byte(std::uint8_t value, std::int32_t count) {
    for (std::int32_t k = 0; k < count; ++k) {
        for (int bit = 7; bit >= 0; --bit) {
            const std::uint8_t data = value >> bit & 1;
            cells_.push_back(lastDataBit_ == 0 && data == 0 ? 1 : 0);
            cells_.push_back(data);
            lastDataBit_ = data;
        }
    }
}

void MfmEncoder::bytes(const Bytes& values) {
    for (std::uint8_t value : values) {
        byte(value);
    }
}

// Writes 16 cells as given, past the clock rule, which is how marks with a missing clock are made.
// The caller states the data bit the pattern ends in, because the next byte's first clock depends
// on it.
void MfmEncoder::pattern(std::uint16_t cells, std::uint8_t lastDataBit) {
    for (int bit = 15; bit >= 0; --bit) {
        cells_.push_back(cells >> bit & 1);
    }
    lastDataBit_ = lastDataBit;
}

void MfmEncoder::syncA1(std::int32_t count) {
    for (std::int32_t k = 0; k < count; ++k) {
        pattern(kSyncA1Cells, 1);  // A1 ends in a 1
    }
}

void MfmEncoder::syncC2(std::int32_t count) {
    for (std::int32_t k = 0; k < count; ++k) {
        pattern(kSyncC2Cells, 0);  // C2 ends in a 0
    }
}

// Each bit takes four cells: clock, 0, data, 0. A byte is thus 32 cells, twice its MFM length at
// the same cell time. Clock FF would give ordinary FM; C7 leaves out three clock transitions and
// D7 two, which sets marks apart from data.
void FmEncoder::mark(std::uint8_t clock, std::uint8_t value, std::int32_t count) {
    for (std::int32_t k = 0; k < count; ++k) {
        for (int bit = 7; bit >= 0; --bit) {
            cells_.push_back(clock >> bit & 1);
            cells_.push_back(0);
            cells_.push_back(value >> bit & 1);
            cells_.push_back(0);
        }
    }
}

void FmEncoder::bytes(const Bytes& values) {
    for (std::uint8_t value : values) {
        byte(value);
    }
}

// Changes one bit so that the data no longer match a CRC taken before the call. Data too short to
// hold byte kFlippedByte are left as they are.
void flipDataBit(Bytes& data) {
    if (data.size() > kFlippedByte) {
        data[kFlippedByte] ^= 0x01;
    }
}

// Returns 0 for other media types, which the writers take as a reason to refuse the image. The 2HD
// figure is 1/6 s in 1 us cells rounded down.
std::int32_t cellsPerRevolution(std::uint8_t mediaType) {
    if (mediaType == kMedia2HD) {
        return 166666;  // 1 us cells over 1/6 s
    }
    if (mediaType == kMedia2DD) {
        return 100000;  // 2 us cells over 1/5 s
    }
    return 0;
}

std::optional<Cells> mfmTrack(const std::vector<FluxSector>& sectors, std::int32_t cells) {
    return layTrack(sectors, cells, nullptr);
}

namespace {

// mfmTrack, noting where each sector's fields begin.
std::optional<Cells> layTrack(const std::vector<FluxSector>& sectors, std::int32_t cells,
                              std::vector<FieldCells>* fields) {
    MfmEncoder e;
    e.byte(kGapByte, kGap4a);
    e.byte(0x00, kSyncZeros);
    e.syncC2();
    e.byte(kIndexMark);
    e.byte(kGapByte, kGap1);
    for (const FluxSector& sector : sectors) {
        e.byte(0x00, kSyncZeros);
        const std::size_t idAt = e.cells().size();
        // The three A1 bytes belong to the CRC although they are written as raw sync patterns.
        // That is why they stand in `id` for crc16 and are left out again with begin() + 3 when
        // the ordinary bytes are written.
        Bytes id{kSyncByte, kSyncByte, kSyncByte, kIdMark, sector.c, sector.h, sector.r, sector.n};
        std::uint16_t crc = crc16(id.data(), id.size());
        if (sector.badIdCrc) {
            // Spoils just the stored CRC; C, H, R and N are still written as given.
            crc ^= 0x0001;
        }
        e.syncA1();
        e.bytes(Bytes(id.begin() + 3, id.end()));
        e.byte(static_cast<std::uint8_t>(crc >> 8));
        e.byte(static_cast<std::uint8_t>(crc));
        // Zero cells put in directly: a stretch without transitions, which no encoded byte would
        // give. 2000 of them last as long as 125 bytes. They lengthen the track, so they count
        // towards the fit test below.
        e.cells().insert(e.cells().end(), static_cast<std::size_t>(sector.dropoutAfterId), 0);
        e.byte(kGapByte, kGap2);
        e.byte(0x00, kSyncZeros);
        if (fields != nullptr) {
            fields->push_back({idAt, e.cells().size()});
        }
        if (sector.noDataField) {
            // Gap bytes in place of the field, of the same length: 4 for sync and mark, the data,
            // 2 for the CRC. For 256 data bytes that is 262, so the sectors after it stay where
            // they would have been.
            e.byte(kGapByte, static_cast<std::int32_t>(4 + sector.data.size() + 2));
        } else {
            Bytes field{kSyncByte, kSyncByte, kSyncByte, sector.dataMark};
            field.insert(field.end(), sector.data.begin(), sector.data.end());
            crc = crc16(field.data(), field.size());
            // Here the data stay right and the stored CRC is wrong, the reverse of flipDataBit
            // below.
            if (sector.badDataCrcBytes) {
                crc ^= 0x0001;
            }
            // `crc` was taken from the intact field, so a bit flipped in this copy leaves data
            // that disagree with the CRC written after them.
            Bytes stored(field.begin() + 4, field.end());
            if (sector.flipDataBit) {
                flipDataBit(stored);
            }
            e.syncA1();
            e.byte(sector.dataMark);
            e.bytes(stored);
            e.byte(static_cast<std::uint8_t>(crc >> 8));
            e.byte(static_cast<std::uint8_t>(crc));
        }
        e.cells().insert(e.cells().end(), static_cast<std::size_t>(sector.dropoutAfterData), 0);
        e.byte(kGapByte, kGap3);
    }
    Cells& out = e.cells();
    // Gap 3 after the last sector counts too. Sectors that do not fit give no track at all instead
    // of one cut off inside a field.
    if (static_cast<std::int32_t>(out.size()) > cells) {
        return std::nullopt;
    }
    // Whole gap bytes overshoot and the resize trims them. With 166666 cells and no dropouts,
    // 10416 bytes fill 166656 cells, and just 10 cells of the next byte are kept.
    while (static_cast<std::int32_t>(out.size()) < cells) {
        e.byte(kGapByte);  // gap4b
    }
    out.resize(cells);
    // The track starts with a transition (gap4a's first cell); two in a row at the index would
    // break the run-length rule the decoder may rely on.
    if (out.size() > 1 && out.back() == 1 && out.front() == 1) {
        out.back() = 0;
    }
    return out;
}

}  // namespace

// The FM counterpart of layTrack. There are no sync patterns: a mark is told by its missing
// clocks, so the CRC starts at the mark byte itself. Like layTrack it refuses sectors that do not
// fit and fills the rest with gap. The dropout fields of a sector are not read here.
std::optional<Cells> fmTrack(const std::vector<FluxSector>& sectors, std::int32_t cells) {
    FmEncoder e;
    e.byte(kFmGapByte, kFmGap4a);
    e.byte(0x00, kFmSyncZeros);
    e.mark(kFmIndexClock, kIndexMark);
    e.byte(kFmGapByte, kFmGap1);
    for (const FluxSector& sector : sectors) {
        e.byte(0x00, kFmSyncZeros);
        const Bytes id{kIdMark, sector.c, sector.h, sector.r, sector.n};
        std::uint16_t crc = crc16(id.data(), id.size());
        if (sector.badIdCrc) {
            crc ^= 0x0001;
        }
        e.mark(kFmMarkClock, kIdMark);
        e.bytes(Bytes(id.begin() + 1, id.end()));
        e.byte(static_cast<std::uint8_t>(crc >> 8));
        e.byte(static_cast<std::uint8_t>(crc));
        e.byte(kFmGapByte, kFmGap2);
        e.byte(0x00, kFmSyncZeros);
        if (sector.noDataField) {
            // As long as the field it replaces: 1 for the mark, the data, 2 for the CRC.
            e.byte(kFmGapByte, static_cast<std::int32_t>(1 + sector.data.size() + 2));
        } else {
            Bytes field{sector.dataMark};
            field.insert(field.end(), sector.data.begin(), sector.data.end());
            crc = crc16(field.data(), field.size());
            if (sector.badDataCrcBytes) {
                crc ^= 0x0001;
            }
            // A copy without the mark, flipped after the CRC has been taken, so that the two
            // disagree.
            Bytes stored(field.begin() + 1, field.end());
            if (sector.flipDataBit) {
                flipDataBit(stored);
            }
            e.mark(kFmMarkClock, sector.dataMark);
            e.bytes(stored);
            e.byte(static_cast<std::uint8_t>(crc >> 8));
            e.byte(static_cast<std::uint8_t>(crc));
        }
        e.byte(kFmGapByte, kFmGap3);
    }
    Cells& out = e.cells();
    if (static_cast<std::int32_t>(out.size()) > cells) {
        return std::nullopt;
    }
    while (static_cast<std::int32_t>(out.size()) < cells) {
        e.byte(kFmGapByte);  // gap4b
    }
    out.resize(cells);
    return out;
}

// Random cells with no regard for the clock rule, so transitions may stand next to each other.
// Each draw serves 32 cells, lowest bit first, and the inner bound cuts the last draw short when
// `cells` is not a multiple of 32.
Cells noiseCells(std::int32_t cells, std::uint32_t seed) {
    Cells out(cells);
    std::uint32_t state = seed == 0 ? 1 : seed;
    for (std::int32_t k = 0; k < cells; k += 32) {
        const std::uint32_t bits = nextRandom(state);
        for (std::int32_t b = 0; b < 32 && k + b < cells; ++b) {
            out[k + b] = bits >> b & 1;
        }
    }
    return out;
}

// Sorts the image's records into sectors by track index, or returns nullopt if anything in them
// could not be carried by a real track. Size fields and table entries set by hand exist only in
// the D88 container, so an image with either is refused.
std::optional<std::map<std::int32_t, std::vector<FluxSector>>> fluxSectorsOf(const Image& image) {
    if (image.sizeField || !image.trackEntryOverrides.empty()) {
        return std::nullopt;
    }
    std::map<std::int32_t, std::vector<FluxSector>> tracks;
    for (const auto& [index, track] : image.tracks) {
        // A repeated index is refused too: the map holds one list a track, and two tracks cannot
        // share one place on the disk.
        if (index < 0 || index > kLastTrack || tracks.count(index) != 0) {
            return std::nullopt;
        }
        // Made before the records are read, so a track without records still gets an entry. It is
        // then laid out with its index mark and gaps but no sectors.
        std::vector<FluxSector>& sectors = tracks[index];
        for (const Record& record : track.records) {
            const bool fm = record.density == 0x40;
            if (!sectors.empty() && sectors.front().fm != fm) {
                return std::nullopt;  // one density a track
            }
            // Three pairings of the deleted and status bytes are accepted: 10 with 10, 0 with 0,
            // and 0 with B0. Any other pair is refused, since no sector field below would express
            // it.
            const bool deletedRead = record.deleted == 0x10 && record.status == 0x10;
            const bool cleanRead = record.deleted == 0 && record.status == 0;
            const bool crcError = record.deleted == 0 && record.status == 0xB0;
            // The test on N comes before the shift, and || stops there, so the shift stays at 7 or
            // less. The data must be exactly 128 << N bytes: 256 for N = 1, 16384 for N = 7.
            if (record.count || record.dataSize || (record.density != 0 && !fm) || record.n > 7 ||
                record.data.size() != static_cast<std::size_t>(128) << record.n ||
                !(deletedRead || cleanRead || crcError)) {
                return std::nullopt;
            }
            FluxSector sector;
            sector.c = record.c;
            sector.h = record.h;
            sector.r = record.r;
            sector.n = record.n;
            sector.data = record.data;
            sector.dataMark = deletedRead ? kDeletedMark : kDataMark;
            // A record with a CRC error keeps its data as given; the error is made by storing a
            // wrong CRC instead of changing the data.
            sector.badDataCrcBytes = crcError;
            sector.fm = fm;
            sectors.push_back(sector);
        }
    }
    return tracks;
}

// Packs one side's cells into an HFE v3 stream, first cell in the lowest bit, and scatters NOP and
// SKIPBITS opcodes through it so that a reader has to handle them. `k` counts cells consumed and
// `stored` the groups written; the two part ways at each SKIPBITS group.
Bytes hfeV3Side(const Cells& cells, std::uint16_t bitRate) {
    // The stored bytes of the opcodes: the bit reversal of F0 to F3.
    constexpr std::uint8_t kNop = 0x0F, kIndex = 0x8F, kBitRate = 0x4F, kSkipBits = 0xCF;
    constexpr std::size_t kNopEvery = 1000, kSkipEvery = 3000, kSkip = 3;
    // The rate byte is 36 for 500 kbit/s and 72 for 250. The index opcode follows, ahead of the
    // first cell.
    Bytes out{kBitRate, static_cast<std::uint8_t>(36000 / (2 * bitRate)), kIndex};
    std::size_t k = 0;
    auto cellAt = [&cells](std::size_t at) -> std::uint8_t {
        return at < cells.size() ? cells[at] : 0;
    };
    for (std::size_t stored = 1; k < cells.size(); ++stored) {
        // With 3 cells left `skip` is 5, and the cells go to bits 5 to 7. `skip` is at least 1, so
        // bit 0 stays clear and the byte cannot be taken for an opcode.
        if (cells.size() - k < 8) {
            // The last cells, fewer than a byte: the side ends where the track does.
            const std::size_t skip = 8 - (cells.size() - k);
            std::uint8_t value = 0;
            for (std::size_t b = skip; b < 8; ++b) {
                value |= static_cast<std::uint8_t>(cellAt(k++) << b);
            }
            out.insert(out.end(), {kSkipBits, static_cast<std::uint8_t>(skip), value});
            continue;
        }
        // This group takes 5 cells instead of 8, so from here on the stored bytes no longer line
        // up with multiples of 8 cells. At least 8 cells remain, as the branch above has dealt
        // with fewer. The test precedes the NOP one, so group 3000 gets no NOP.
        if (stored % kSkipEvery == 0) {
            // Five cells in the last five bits of a byte.
            std::uint8_t value = 0;
            for (std::size_t b = kSkip; b < 8; ++b) {
                value |= static_cast<std::uint8_t>(cellAt(k++) << b);
            }
            out.insert(out.end(), {kSkipBits, static_cast<std::uint8_t>(kSkip), value});
            continue;
        }
        // A NOP carries no cells, so the byte for this group still follows it.
        if (stored % kNopEvery == 0) {
            out.push_back(kNop);
        }
        std::uint8_t value = 0;
        for (int b = 0; b < 8; ++b) {
            value |= static_cast<std::uint8_t>(cellAt(k + b) << b);
        }
        // The opcodes above all have F in the low four bits as stored, so four 1 cells in a row at
        // the start of a byte would be misread. BF is split into F0 and B0, each after a SKIPBITS
        // of 4, and neither ends in F.
        if ((value & 0x0F) == 0x0F) {
            // Cells that read as an opcode (only noise has four transitions in a row): each
            // half in a SKIPBITS of 4.
            out.insert(out.end(), {kSkipBits, 4, static_cast<std::uint8_t>(value << 4), kSkipBits,
                                   4, static_cast<std::uint8_t>(value & 0xF0)});
        } else {
            out.push_back(value);
        }
        k += 8;
    }
    return out;
}

Bytes hfeFile(std::uint16_t bitRate, std::int32_t cylinders,
              const std::map<std::int32_t, Cells>& tracks, std::int32_t version) {
    // The track list has 4 bytes a cylinder, rounded up to whole blocks, with one block even for
    // no cylinders. Tracks start after the header block and these.
    const std::size_t listBlocks = std::max<std::size_t>(
        1, (4 * static_cast<std::size_t>(cylinders) + hfe::kBlock - 1) / hfe::kBlock);
    Bytes out((1 + listBlocks) * hfe::kBlock, 0xFF);
    std::memcpy(out.data(), version == 3 ? "HXCHFEV3" : "HXCPICFE", 8);
    out[hfe::kRevisionOffset] = 0;
    out[hfe::kTracksOffset] = static_cast<std::uint8_t>(cylinders);
    out[hfe::kSidesOffset] = 2;
    out[hfe::kEncodingOffset] = 0;  // IBM MFM
    putLE16(out, hfe::kBitRateOffset, bitRate);
    putLE16(out, 0x0E, 0);  // rpm: informational
    out[0x10] = 0x07;       // interface: generic Shugart
    out[0x11] = 0x00;
    putLE16(out, hfe::kTrackListOffset, 1);
    const Cells none;
    for (std::int32_t cylinder = 0; cylinder < cylinders; ++cylinder) {
        const auto side0 = tracks.find(2 * cylinder);
        const auto side1 = tracks.find(2 * cylinder + 1);
        const Cells& cells0 = side0 != tracks.end() ? side0->second : none;
        const Cells& cells1 = side1 != tracks.end() ? side1->second : none;
        std::size_t cellCount = std::max(cells0.size(), cells1.size());
        // With neither side present the gap takes the length of the first track in the map, so
        // that the cylinder turns at the same speed. With no tracks at all it takes a fixed
        // length.
        if (cellCount == 0) {
            cellCount = tracks.empty() ? 8 * 20832 : tracks.begin()->second.size();
        }
        // Rounded up to whole bytes of 8 cells. An absent side is filled with this gap instead of
        // zeros, so it reads as a track with transitions but no sectors.
        const Cells gap = gapCells(static_cast<std::int32_t>((cellCount + 7) / 8 * 8));
        Bytes stored[2];
        for (int side = 0; side < 2; ++side) {
            const Cells& given = side == 0 ? cells0 : cells1;
            const Cells& cells = given.empty() ? gap : given;
            if (version == 3) {
                stored[side] = hfeV3Side(cells, bitRate);
                continue;
            }
            // In v1 both sides get the length of the longer one; a shorter side ends in zero
            // cells. The first cell goes into the lowest bit.
            stored[side].assign((cellCount + 7) / 8, 0);
            for (std::size_t k = 0; k < cells.size() && k / 8 < stored[side].size(); ++k) {
                stored[side][k / 8] |= static_cast<std::uint8_t>(cells[k] << (k % 8));
            }
        }
        // The sides share one length in the track list and are interleaved, so they must be
        // equally long. In v3 the opcodes can make them differ even for equal cell counts.
        const std::size_t sideBytes = std::max(stored[0].size(), stored[1].size());
        for (Bytes& side : stored) {
            side.resize(sideBytes, 0x0F);  // v3: NOPs; v1 sides are of one length
        }
        const std::size_t trackLen = 2 * sideBytes;
        const std::size_t start = out.size();
        const std::size_t blocks = (trackLen + hfe::kBlock - 1) / hfe::kBlock;
        // Two 16-bit values a cylinder: the start in blocks and the length in bytes of both sides
        // together. `out` is extended by whole blocks, so `start` divides without a remainder.
        putLE16(out, hfe::kBlock + 4 * cylinder, static_cast<std::uint32_t>(start / hfe::kBlock));
        putLE16(out, hfe::kBlock + 4 * cylinder + 2, static_cast<std::uint32_t>(trackLen));
        out.resize(start + blocks * hfe::kBlock, 0x88);
        for (int side = 0; side < 2; ++side) {
            for (std::size_t i = 0; i < sideBytes; ++i) {
                // Each block holds 256 bytes of side 0, then 256 of side 1. Byte 300 of side 1
                // lands in the track's second block at 256 + 44.
                out[start + (i / 256) * hfe::kBlock + side * 256 + i % 256] = stored[side][i];
            }
        }
    }
    return out;
}

// Writes the first revolution alone, so only damage whose mask has bit 0 set, or a turn, appears
// in the file.
std::optional<Bytes> writeHfe(const Image& image, const FluxOptions& options) {
    const std::int32_t nominal = cellsPerRevolution(image.mediaType);
    const auto tracks = fluxSectorsOf(image);
    if (nominal == 0 || !tracks) {
        return std::nullopt;
    }
    // 166666 cells become 166664, while 100000 stay as they are. The track is laid out to this
    // length, so no cells are cut off later.
    const std::int32_t cells = nominal / 8 * 8;  // a side is whole bytes
    std::map<std::int32_t, Cells> encoded;
    for (const auto& [index, sectors] : *tracks) {
        auto track = revolutionCells(index, sectors, options, 0, cells);
        if (!track) {
            return std::nullopt;
        }
        encoded[index] = std::move(*track);
    }
    // From the highest track index: 153 is side 1 of cylinder 76, giving 77 cylinders. Cylinders
    // below it without tracks are filled in by hfeFile.
    const std::int32_t cylinders = tracks->empty() ? 1 : tracks->rbegin()->first / 2 + 1;
    return hfeFile(image.mediaType == kMedia2HD ? 500 : 250, cylinders, encoded,
                   options.hfeVersion);
}

// Turns cells into intervals between transitions, in ticks. Time runs on through all the
// revolutions, so the first interval of a revolution reaches back over the index to the last
// transition of the one before.
std::vector<ScpRevolution> fluxOf(const std::vector<Cells>& revolutions, double ticksPerCell,
                                  double jitter, std::uint32_t seed) {
    std::vector<ScpRevolution> out(revolutions.size());
    std::uint32_t state = seed == 0 ? 1 : seed;
    std::int64_t firstCell = 0;
    std::int64_t lastTime = 0;
    for (std::size_t rev = 0; rev < revolutions.size(); ++rev) {
        const Cells& cells = revolutions[rev];
        // Both ends are rounded from absolute cell counts, not from the length of one revolution.
        // The end of one is therefore exactly the start of the next, and rounding errors do not
        // add up.
        const auto start = std::llround(static_cast<double>(firstCell) * ticksPerCell);
        const auto end = std::llround(static_cast<double>(firstCell + cells.size()) * ticksPerCell);
        out[rev].indexTime = static_cast<std::uint32_t>(end - start);
        for (std::size_t k = 0; k < cells.size(); ++k) {
            if (cells[k] == 0) {
                continue;
            }
            // Each transition off its ideal time by up to `jitter` of a cell, either way: no
            // drift builds up, as none does on a real disk read at a steady speed.
            const double offset = (nextRandom(state) / 4294967295.0 * 2.0 - 1.0) * jitter;
            std::int64_t time = std::llround(
                (static_cast<double>(firstCell + static_cast<std::int64_t>(k)) + 0.5 + offset) *
                ticksPerCell);
            // Keeps the times strictly rising, even if rounding or a large jitter would put a
            // transition at or before its predecessor.
            time = std::max(time, lastTime + 1);
            std::int64_t interval = time - lastTime;
            lastTime = time;
            // A stored 0 stands for 65536 ticks with no transition: 70000 becomes 0, 4464. If the
            // remainder is itself 0, as for 65536, it is stored as 1, because another 0 would read
            // as a further overflow.
            while (interval > 0xFFFF) {
                out[rev].flux.push_back(0);
                interval -= 0x10000;
            }
            out[rev].flux.push_back(
                static_cast<std::uint16_t>(std::max<std::int64_t>(interval, 1)));
        }
        firstCell += static_cast<std::int64_t>(cells.size());
    }
    return out;
}

// Builds the header, then for each track a TRK header, its table of revolutions and their flux.
// `revolutions` goes into the header as given, while each table is sized by its own list, so the
// caller must pass lists of that length.
Bytes scpFile(const std::map<std::int32_t, std::vector<ScpRevolution>>& tracks,
              std::int32_t revolutions, std::uint8_t flags, std::uint8_t resolution) {
    Bytes out(scp::kHeaderSize, 0);
    std::memcpy(out.data(), "SCP", 3);
    out[3] = 0x19;  // version 1.9
    out[4] = 0x80;  // disk type: other
    out[scp::kRevolutionsOffset] = static_cast<std::uint8_t>(revolutions);
    out[scp::kStartTrackOffset] =
        static_cast<std::uint8_t>(tracks.empty() ? 0 : tracks.begin()->first);
    out[scp::kEndTrackOffset] =
        static_cast<std::uint8_t>(tracks.empty() ? 0 : tracks.rbegin()->first);
    out[scp::kFlagsOffset] = flags;
    out[9] = 0;                                // 16-bit cells
    out[10] = 0;                               // both heads
    out[scp::kResolutionOffset] = resolution;  // ticks of 25 ns x (resolution + 1)
    for (const auto& [index, revs] : tracks) {
        // The track's start, which the header's track table points at and from which the offsets
        // in its own table are counted.
        const std::size_t trk = out.size();
        if (index >= 0 && index < scp::kTlutEntries) {
            putLE32(out, scp::kTlutOffset + 4 * index, static_cast<std::uint32_t>(trk));
        }
        const std::size_t table = scp::kRevolutionTable + 12 * revs.size();
        out.resize(trk + table, 0);
        std::memcpy(out.data() + trk, "TRK", 3);
        out[trk + scp::kTrackNumberOffset] = static_cast<std::uint8_t>(index);
        for (std::size_t rev = 0; rev < revs.size(); ++rev) {
            const std::size_t entry = trk + scp::kRevolutionTable + 12 * rev;
            putLE32(out, entry + scp::kRevIndexTime, revs[rev].indexTime);
            putLE32(out, entry + scp::kRevFluxCount,
                    static_cast<std::uint32_t>(revs[rev].flux.size()));
            // Must be set before the values are appended, while the end of `out` is still where
            // this revolution's flux will begin.
            putLE32(out, entry + scp::kRevDataOffset, static_cast<std::uint32_t>(out.size() - trk));
            for (std::uint16_t value : revs[rev].flux) {
                out.push_back(static_cast<std::uint8_t>(value >> 8));  // big-endian
                out.push_back(static_cast<std::uint8_t>(value));
            }
        }
    }
    // Last, because the sum covers the track table and everything after the fixed header fields.
    fixScpChecksum(out);
    return out;
}

namespace {

// Gives 0 for a read past the end, so an absent entry and one out of range look alike to the
// caller.
std::uint32_t le32At(const Bytes& bytes, std::size_t at) {
    return at + 4 > bytes.size()
               ? 0
               : static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                            static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Appends track `index`'s header with `revolutions` entries of one revolution whose `count`
// intervals lie at file offset `flux` (past the track's start); returns where it begins.
std::size_t appendSharingTrack(Bytes& out, std::int32_t index, std::int32_t revolutions,
                               std::uint32_t indexTime, std::uint32_t count, std::size_t flux) {
    const std::size_t trk = out.size();
    // `index` must be below scp::kTlutEntries, since the pointer is written straight into the
    // header's table without a test.
    putLE32(out, scp::kTlutOffset + 4 * static_cast<std::size_t>(index),
            static_cast<std::uint32_t>(trk));
    out.resize(trk + scp::kRevolutionTable + 12 * static_cast<std::size_t>(revolutions), 0);
    std::memcpy(out.data() + trk, "TRK", 3);
    out[trk + scp::kTrackNumberOffset] = static_cast<std::uint8_t>(index);
    for (std::int32_t rev = 0; rev < revolutions; ++rev) {
        const std::size_t entry = trk + scp::kRevolutionTable + 12 * static_cast<std::size_t>(rev);
        putLE32(out, entry + scp::kRevIndexTime, indexTime);
        putLE32(out, entry + scp::kRevFluxCount, count);
        // Every entry gets the same offset, so the revolutions share one stretch of flux. `flux`
        // is a position in the file, and taking `trk` off turns it into the offset from the track
        // that the format wants.
        putLE32(out, entry + scp::kRevDataOffset, static_cast<std::uint32_t>(flux - trk));
    }
    return trk;
}

}  // namespace

// Makes a small file that unfolds to a large one: every revolution of every track from `first` to
// `last` points at the same flux, stored once at the end.
Bytes scpSharedFlux(std::int32_t first, std::int32_t last, std::int32_t revolutions,
                    const ScpRevolution& flux) {
    Bytes out = scpFile({}, revolutions, 0x01);
    out[scp::kStartTrackOffset] = static_cast<std::uint8_t>(first);
    out[scp::kEndTrackOffset] = static_cast<std::uint8_t>(last);
    // The flux comes after all the tables, so its position has to be worked out before any is
    // written. Tracks 0 to 3 with 5 revolutions take 4 * (scp::kRevolutionTable + 60) bytes.
    const std::size_t tables = static_cast<std::size_t>(last - first + 1) *
                               (scp::kRevolutionTable + 12 * static_cast<std::size_t>(revolutions));
    const std::size_t block = out.size() + tables;
    for (std::int32_t index = first; index <= last; ++index) {
        appendSharingTrack(out, index, revolutions, flux.indexTime,
                           static_cast<std::uint32_t>(flux.flux.size()), block);
    }
    for (std::uint16_t value : flux.flux) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    }
    // scpFile summed a file without tracks, so the sum has to be made again.
    fixScpChecksum(out);
    return out;
}

// Rebuilds an SCP file so that each track's first revolution is listed `revolutions` times but
// stored once. The other revolutions of `scp` are dropped. The copied header brings its old track
// table along; appendSharingTrack overwrites the entries of present tracks and the zero ones stay.
Bytes scpRepeatedRevolutions(const Bytes& scp, std::int32_t revolutions) {
    Bytes out(scp.begin(), scp.begin() + static_cast<std::ptrdiff_t>(scp::kHeaderSize));
    out[scp::kRevolutionsOffset] = static_cast<std::uint8_t>(revolutions);
    for (std::int32_t index = 0; index < scp::kTlutEntries; ++index) {
        const std::size_t trk = le32At(scp, scp::kTlutOffset + 4 * static_cast<std::size_t>(index));
        if (trk == 0) {
            continue;
        }
        const std::size_t entry = trk + scp::kRevolutionTable;
        const std::uint32_t count = le32At(scp, entry + scp::kRevFluxCount);
        // An offset from the track's start made into a position in `scp`. The flux it points at
        // must lie inside `scp`, as the copy below takes it unchecked.
        const std::size_t from = trk + le32At(scp, entry + scp::kRevDataOffset);
        const std::size_t table =
            scp::kRevolutionTable + 12 * static_cast<std::size_t>(revolutions);
        // The new track's flux goes right after its own table, at the present end plus the table's
        // size. The argument is worked out before the call adds the table.
        appendSharingTrack(out, index, revolutions, le32At(scp, entry + scp::kRevIndexTime), count,
                           out.size() + table);
        // Two bytes for each interval, copied in the byte order they already have.
        out.insert(out.end(), scp.begin() + static_cast<std::ptrdiff_t>(from),
                   scp.begin() + static_cast<std::ptrdiff_t>(from + 2 * std::size_t{count}));
    }
    fixScpChecksum(out);
    return out;
}

// Adds up the bytes from the track table to the end, modulo 2^32. Call it after the last change to
// that range; the checksum field itself lies before it.
void fixScpChecksum(Bytes& scp) {
    std::uint32_t sum = 0;
    for (std::size_t i = scp::kTlutOffset; i < scp.size(); ++i) {
        sum += scp[i];
    }
    putLE32(scp, scp::kChecksumOffset, sum);
}

std::optional<Bytes> writeScp(const Image& image, const FluxOptions& options) {
    const std::int32_t cells = cellsPerRevolution(image.mediaType);
    const auto tracks = fluxSectorsOf(image);
    // The header keeps the number of revolutions in one byte, hence the limit of 255, and the
    // track table has a fixed number of entries.
    if (cells == 0 || !tracks || options.revolutions < 1 || options.revolutions > 255 ||
        (!tracks->empty() && tracks->rbegin()->first >= scp::kTlutEntries)) {
        return std::nullopt;
    }
    // A coarser resolution means fewer ticks for the same time: a 2DD cell is 80 ticks at
    // resolution 0 and 40 at resolution 1. A speed above 1 makes each cell last longer.
    const double ticksPerCell =
        (image.mediaType == kMedia2HD ? kTicksPerCell2HD : kTicksPerCell2DD) * options.speed /
        (options.resolution + 1);
    std::map<std::int32_t, std::vector<ScpRevolution>> flux;
    for (const auto& [index, sectors] : *tracks) {
        const auto revs = trackRevolutions(index, sectors, options, cells);
        if (!revs) {
            return std::nullopt;
        }
        // One generator runs through all revolutions of the track, so each gets its own jitter
        // even when the cells are the same.
        flux[index] = fluxOf(*revs, ticksPerCell, options.jitter, seedOf(options.seed, index, 0));
    }
    constexpr std::uint8_t kIndexCued = 0x01, k360Rpm = 0x04;
    return scpFile(flux, options.revolutions,
                   image.mediaType == kMedia2HD ? kIndexCued | k360Rpm : kIndexCued,
                   options.resolution);
}

namespace {

// Transition times of cells played one after the other, `perCell` units a cell, each off its
// ideal time by up to `jitter` of a cell either way; the times of the starts of each part.
std::vector<double> transitionTimes(const std::vector<Cells>& parts, double perCell, double jitter,
                                    std::uint32_t seed, std::vector<double>& starts) {
    std::vector<double> times;
    std::uint32_t state = seed == 0 ? 1 : seed;
    std::int64_t cell = 0;
    for (const Cells& part : parts) {
        // One start for each part, and after the loop the end of the last, so `starts` grows by
        // one more than there are parts. Pass it in empty.
        starts.push_back(static_cast<double>(cell) * perCell);
        for (std::size_t k = 0; k < part.size(); ++k, ++cell) {
            if (part[k] != 0) {
                const double offset = (nextRandom(state) / 4294967295.0 * 2.0 - 1.0) * jitter;
                // In the middle of the cell, then shifted. The times are neither rounded nor kept
                // in order here; the callers force them to rise.
                times.push_back((static_cast<double>(cell) + 0.5 + offset) * perCell);
            }
        }
    }
    starts.push_back(static_cast<double>(cell) * perCell);
    return times;
}

// Writes a KryoFlux out-of-band block: 0D, the type, a 16-bit length with the low byte first, then
// the payload. These bytes do not count in the stream positions that kryoFluxStream keeps.
void putOob(Bytes& out, std::uint8_t type, const Bytes& payload) {
    out.push_back(0x0D);
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(payload.size()));
    out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes le32s(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t value : values) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    return out;
}

}  // namespace

// Writes one track as a KryoFlux stream, with flux codes and out-of-band blocks mixed as they
// come. `revolutions` must not be empty, since its first entry is used at once.
Bytes kryoFluxStream(const std::vector<Cells>& revolutions, double samplesPerCell, double jitter,
                     std::uint32_t seed) {
    const Cells& first = revolutions.front();
    std::vector<Cells> parts;
    // A real capture starts and stops anywhere, so the stream opens with the last fifth of a
    // revolution and closes with a tenth. The closing part also supplies transitions after the
    // last index pulse, without which that pulse would not be written.
    parts.emplace_back(first.end() - static_cast<std::ptrdiff_t>(first.size() / 5), first.end());
    parts.insert(parts.end(), revolutions.begin(), revolutions.end());
    parts.emplace_back(first.begin(),
                       first.begin() + static_cast<std::ptrdiff_t>(first.size() / 10));
    // For 5 revolutions there are 7 parts and 8 starts. Dropping the first and last leaves 6
    // pulses, one at each end of every revolution.
    std::vector<double> starts;
    const std::vector<double> times = transitionTimes(parts, samplesPerCell, jitter, seed, starts);
    // The index pulses: at the start of each revolution and at the end of the last.
    std::vector<double> pulses(starts.begin() + 1, starts.end() - 1);

    Bytes out;
    const std::string host = "host_date=2026.12.26, host_time=02:30:00";
    putOob(out, 4, Bytes(host.begin(), host.end() + 1));
    const std::string clocks =
        "name=KryoFlux DiskSystem, version=3.00s, sck=24027428.5714285, "
        "ick=3003428.5714285625";
    putOob(out, 4, Bytes(clocks.begin(), clocks.end() + 1));
    // Counts the stream bytes written so far, out-of-band blocks left out. Index and info blocks
    // refer to it, so each code added below must advance it by its own length.
    std::uint32_t position = 0;
    std::uint32_t lastInfo = 0;
    std::size_t pulse = 0;
    std::int64_t last = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
        // Rounded to whole samples and kept above the last time, so that every interval is at
        // least 1.
        const auto time = std::max(last + 1, static_cast<std::int64_t>(std::llround(times[k])));
        std::int64_t interval = time - last;
        // The pulses that fall in this interval: noted at the position it is written at.
        while (pulse < pulses.size() && pulses[pulse] <= static_cast<double>(time)) {
            // Samples from the previous transition to the pulse. The third value is the pulse's
            // time on the index clock, which runs at an eighth of the sample clock, as the text
            // block above states.
            const auto into = static_cast<std::uint32_t>(
                std::max(0.0, pulses[pulse] - static_cast<double>(last)));
            putOob(out, 2,
                   le32s({position, into,
                          static_cast<std::uint32_t>(std::llround(pulses[pulse] / 8))}));
            ++pulse;
        }
        last = time;
        // A code without flux after every 1000 transitions or so, to be skipped by the reader; it
        // still takes up a stream position.
        if (k % 1000 == 999) {
            out.push_back(0x08);  // Nop1
            ++position;
        }
        // Each overflow code adds 65536 samples to the interval that follows. 0x10005 is written
        // as 0B 00 05.
        while (interval >= 0x10000) {
            out.push_back(0x0B);  // Ovl16
            ++position;
            interval -= 0x10000;
        }
        // The first byte tells how long a code is. 0x60 fits in one byte; 0x123 is written 01 23
        // and 0x900 as 0C 09 00. Intervals below 0x0E also take two bytes, such as 00 0A, because
        // as single bytes they would read as other codes.
        if (interval >= 0x800) {
            out.insert(out.end(), {0x0C, static_cast<std::uint8_t>(interval >> 8),
                                   static_cast<std::uint8_t>(interval)});
            position += 3;
        } else if (interval >= 0x0E && interval < 0x100) {
            out.push_back(static_cast<std::uint8_t>(interval));
            position += 1;
        } else {
            out.insert(out.end(), {static_cast<std::uint8_t>(interval >> 8),
                                   static_cast<std::uint8_t>(interval)});
            position += 2;
        }
        // A stream info block about every 32768 bytes, giving the position reached so that a
        // reader can check its own count.
        if (position - lastInfo >= 32768) {
            putOob(out, 1, le32s({position, 1000}));
            lastInfo = position;
        }
    }
    // The end block repeats the final position, followed by a result of 0.
    putOob(out, 3, le32s({position, 0}));
    out.insert(out.end(), {0x0D, 0x0D, 0x0D, 0x0D});  // end of file, its size 0x0D0D
    return out;
}

// Makes one stream for each track, keyed by file name. If a single track does not fit, there is no
// result at all.
std::optional<std::map<std::string, Bytes>> writeKryoFlux(const Image& image,
                                                          const FluxOptions& options) {
    const std::int32_t cells = cellsPerRevolution(image.mediaType);
    const auto tracks = fluxSectorsOf(image);
    if (cells == 0 || !tracks || options.revolutions < 1) {
        return std::nullopt;
    }
    // Samples in one cell: the sample clock times 1 us for 2HD or 2 us for 2DD, stretched by the
    // speed.
    const double samplesPerCell =
        kKryoFluxSampleClock * (image.mediaType == kMedia2HD ? 1e-6 : 2e-6) * options.speed;
    std::map<std::string, Bytes> files;
    for (const auto& [index, sectors] : *tracks) {
        const auto revs = trackRevolutions(index, sectors, options, cells);
        if (!revs) {
            return std::nullopt;
        }
        char name[32];
        // The index is split into cylinder and side: 5 gives track02.1.raw.
        std::snprintf(name, sizeof name, "track%02d.%d.raw", index / 2, index % 2);
        files[name] =
            kryoFluxStream(*revs, samplesPerCell, options.jitter, seedOf(options.seed, index, 0));
    }
    return files;
}

// Turns one revolution into 32-bit values with a type in the top four bits and a time below. With
// transitions at 100 and 250 in a turn of 400, the new layout gives 100, 150. The old one gives
// three cells, 100, 150 and 150, of orientation 0, 1 and 0.
std::vector<std::uint32_t> mfiTrackValues(const Cells& cells, double unitsPerCell, double jitter,
                                          std::uint32_t seed, bool old) {
    std::vector<double> starts;
    const std::vector<double> times = transitionTimes({cells}, unitsPerCell, jitter, seed, starts);
    // `starts` holds the start and the end of the single part, so its last entry is the length of
    // the turn.
    const auto turn = static_cast<std::int64_t>(std::llround(starts.back()));
    std::vector<std::uint32_t> values;
    std::int64_t last = 0;
    std::uint32_t orientation = 0;  // old layout: A (0) up to the first transition
    for (double at : times) {
        const std::int64_t time = std::max(last + 1, static_cast<std::int64_t>(std::llround(at)));
        // A transition (type 0) and the time since the one before; old: a cell of the
        // orientation before it, that long.
        values.push_back((old ? orientation << 28 : 0) | static_cast<std::uint32_t>(time - last));
        orientation ^= 1;
        last = time;
    }
    // Old values are stretches of track, so a last one fills the turn up to the index. There is
    // none if jitter or rounding has put the last transition at the end already.
    if (old && last < turn) {
        values.push_back(orientation << 28 | static_cast<std::uint32_t>(turn - last));
    }
    return values;
}

// Writes the header, a table with one entry a track side, then the zlib-packed tracks. Indexes
// must be below 2 * cylinders, or an entry would be written past the table. Entries of absent
// tracks stay zero.
Bytes mfiFile(const std::map<std::int32_t, std::vector<std::uint32_t>>& tracks,
              std::int32_t cylinders, bool old, std::uint32_t variant) {
    constexpr std::size_t kHeader = 32, kEntry = 16;
    Bytes out(kHeader + kEntry * 2 * static_cast<std::size_t>(cylinders), 0);
    // The 16 bytes are the 15 letters and the terminating zero.
    std::memcpy(out.data(), old ? "MESSFLOPPYIMAGE" : "MAMEFLOPPYIMAGE", 16);
    putLE32(out, 16, static_cast<std::uint32_t>(cylinders));
    putLE32(out, 20, 2);
    putLE32(out, 24, 0x20203533);  // "35  ": 3.5 inch
    putLE32(out, 28, variant);
    for (const auto& [index, values] : tracks) {
        Bytes raw;
        for (std::uint32_t value : values) {
            for (int i = 0; i < 4; ++i) {
                raw.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
        }
        // Passed to compress2 as the room available and set by it to the length used, hence the
        // resize afterwards. If packing fails, the whole file comes back empty.
        uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
        Bytes packed(packedSize);
        // Any level makes the same stream to a reader; the fastest keeps the tests quick.
        if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                      Z_BEST_SPEED) != Z_OK) {
            return {};
        }
        packed.resize(packedSize);
        const std::size_t entry = kHeader + kEntry * static_cast<std::size_t>(index);
        // Where the packed data will start, so it must be taken before they are appended. The
        // packed and unpacked lengths follow it.
        putLE32(out, entry, static_cast<std::uint32_t>(out.size()));
        putLE32(out, entry + 4, static_cast<std::uint32_t>(packed.size()));
        putLE32(out, entry + 8, static_cast<std::uint32_t>(raw.size()));
        putLE32(out, entry + 12, 0);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

std::optional<Bytes> writeMfi(const Image& image, const FluxOptions& options, bool old,
                              bool nanoseconds) {
    const std::int32_t cells = cellsPerRevolution(image.mediaType);
    const auto tracks = fluxSectorsOf(image);
    if (cells == 0 || !tracks) {
        return std::nullopt;
    }
    // A turn is 200,000,000 units; in ns, 1/6 s at 360 rpm (2HD) or 1/5 s at 300 rpm (2DD).
    const bool hd = image.mediaType == kMedia2HD;
    // The unit alone changes here. For 2DD both choices give 2000 units a cell at speed 1; for 2HD
    // a cell is about 1200 units, or about 1000 in nanoseconds.
    const double turn = nanoseconds ? (hd ? 1e9 / 6 : 2e8) : 2e8;
    std::map<std::int32_t, std::vector<std::uint32_t>> values;
    for (const auto& [index, sectors] : *tracks) {
        auto track = revolutionCells(index, sectors, options, 0, cells);
        if (!track) {
            return std::nullopt;
        }
        values[index] = mfiTrackValues(*track, turn / cells * options.speed, options.jitter,
                                       seedOf(options.seed, index, 0), old);
    }
    const std::int32_t cylinders = tracks->empty() ? 1 : tracks->rbegin()->first / 2 + 1;
    return mfiFile(values, cylinders, old, hd ? 0x44485344 : 0x44445344);  // "DSHD", "DSDD"
}

}  // namespace testd88
