// The flux writers against the bit-level facts they are written from, and read back by a plain
// scan of the cells (no clock recovery), so that a fault in a writer is not taken for one in
// the reader's decoder.
#include "builders/flux_writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using testd88::Bytes;
using testd88::Cells;
using testd88::TitleDisk;

// Packs 16 cells into a word with the earliest cell as the top bit, so it can be compared with
// patterns such as 0x4489. The index wraps at the end of the revolution, since a track is a
// circle.
std::uint16_t cellsAt(const Cells& cells, std::size_t at) {
    std::uint16_t word = 0;
    for (std::size_t k = 0; k < 16; ++k) {
        word = static_cast<std::uint16_t>(word << 1 | cells[(at + k) % cells.size()]);
    }
    return word;
}

// Takes the second cell of each of eight pairs, the data cell, and skips the clock cells. It needs
// `at` on a clock cell: from there 0x4489 reads as A1, while one cell off it would collect clocks
// instead.
std::uint8_t byteAt(const Cells& cells, std::size_t at) {
    std::uint8_t value = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        value = static_cast<std::uint8_t>(value << 1 | cells[(at + 2 * k + 1) % cells.size()]);
    }
    return value;
}

// One ID as scan() met it, kept even when its CRC fails. With no data field found, dataAt and mark
// stay 0, data stays empty and dataCrcGood stays false.
struct Found {
    std::uint8_t c, h, r, n;
    bool idCrcGood, dataCrcGood;
    std::uint8_t mark;
    Bytes data;
    std::size_t idAt, dataAt;  // cell of each field's first sync
};

// Every ID of one revolution with the data field behind it.
std::vector<Found> scan(const Cells& cells) {
    std::vector<Found> found;
    // Tries every cell offset, because nothing in a cell stream marks where a byte begins; the
    // three syncs set the alignment. The 64 cells tested are three syncs and the mark, 16 cells
    // each.
    for (std::size_t at = 0; at + 64 < cells.size(); ++at) {
        if (cellsAt(cells, at) != 0x4489 || cellsAt(cells, at + 16) != 0x4489 ||
            cellsAt(cells, at + 32) != 0x4489 || byteAt(cells, at + 48) != 0xFE) {
            continue;
        }
        // The CRC runs over the syncs and the mark too, so they go in front of the six bytes read
        // next: C, H, R, N and the two CRC bytes.
        Bytes id{0xA1, 0xA1, 0xA1, 0xFE};
        for (int k = 0; k < 6; ++k) {
            id.push_back(byteAt(cells, at + 64 + 16 * k));
        }
        // Running the CRC on over its own stored bytes leaves 0 when the field is intact, so no
        // separate comparison is needed.
        Found f{id[4], id[5], id[6], id[7], testd88::crc16(id.data(), id.size()) == 0,
                false, 0,     {},    at,    0};
        // The ID field is 10 bytes, or 160 cells, so the search starts right behind it. The limit
        // of 1000 cells keeps an ID without a data field from taking a field further along the
        // track.
        for (std::size_t d = at + 160; d < at + 160 + 1000 && d + 64 < cells.size(); ++d) {
            if (cellsAt(cells, d) == 0x4489 && cellsAt(cells, d + 16) == 0x4489 &&
                cellsAt(cells, d + 32) == 0x4489) {
                f.dataAt = d;
                f.mark = byteAt(cells, d + 48);
                Bytes field{0xA1, 0xA1, 0xA1, f.mark};
                // N = 3 gives 128 << 3 = 1024 data bytes, plus 2 of CRC. The mask bounds the shift
                // when a damaged ID holds a large N.
                const std::size_t size = (static_cast<std::size_t>(128) << (f.n & 7)) + 2;
                for (std::size_t k = 0; k < size; ++k) {
                    field.push_back(byteAt(cells, d + 64 + 16 * k));
                }
                f.dataCrcGood = testd88::crc16(field.data(), field.size()) == 0;
                f.data.assign(field.begin() + 4, field.end() - 2);
                break;
            }
        }
        found.push_back(f);
        // With the loop's own increment this steps 64 cells, past the syncs and mark just used.
        at += 63;
    }
    return found;
}

// 0x29B1 is the well-known check value of the CRC with polynomial 0x1021 started at 0xFFFF. 0xCDB4
// is the state after three A1 bytes, from which every MFM field's CRC goes on.
TEST(FluxWriters, CrcCheckValues) {
    const char text[] = "123456789";
    EXPECT_EQ(testd88::crc16(reinterpret_cast<const std::uint8_t*>(text), 9), 0x29B1);
    const Bytes syncs{0xA1, 0xA1, 0xA1};
    EXPECT_EQ(testd88::crc16(syncs.data(), syncs.size()), 0xCDB4);
    const Bytes id{0xA1, 0xA1, 0xA1, 0xFE, 0, 0, 1, 3};
    EXPECT_EQ(testd88::crc16(id.data(), id.size()), 0xDA4E);
}

// The order of the calls matters, as the first clock cell of a byte depends on the last data bit
// before it. The two sync patterns each lack a clock cell that normal encoding would write: A1
// would be 0x44A9 and C2 0x5254.
TEST(FluxWriters, MfmPatterns) {
    testd88::MfmEncoder encoder;
    encoder.byte(0x4E);
    encoder.byte(0x00);
    encoder.syncA1(1);
    encoder.byte(0x00);
    encoder.syncC2(1);
    const Cells& cells = encoder.cells();
    EXPECT_EQ(cellsAt(cells, 0), 0x9254);
    EXPECT_EQ(cellsAt(cells, 16), 0xAAAA);  // 00 after a 0
    EXPECT_EQ(cellsAt(cells, 32), 0x4489);
    EXPECT_EQ(cellsAt(cells, 48), 0x2AAA);  // 00 after A1's final 1: no clock first
    EXPECT_EQ(cellsAt(cells, 64), 0x5224);
}

// FM at the MFM cell rate: per bit clock, a cell between, data, a cell between. The ID mark
// FE with clock C7 leaves out the clock cells of bits 5, 4 and 3.
TEST(FluxWriters, FmPatterns) {
    testd88::FmEncoder encoder;
    encoder.byte(0x00);
    encoder.mark(0xC7, 0xFE);
    const Cells& cells = encoder.cells();
    // A bit takes four cells here, so a byte fills 32 cells and is checked as two words.
    ASSERT_EQ(cells.size(), 64u);
    EXPECT_EQ(cellsAt(cells, 0), 0x8888);  // clock FF, data 00
    EXPECT_EQ(cellsAt(cells, 16), 0x8888);
    // C7 / FE: clock 1 1 0 0 | 0 1 1 1, data 1 1 1 1 | 1 1 1 0.
    EXPECT_EQ(cellsAt(cells, 32), 0xAA22);
    // Bit 3 has data but no clock, 0010; bits 2 and 1 have both, 1010 each; bit 0 has a clock and
    // no data, 1000.
    EXPECT_EQ(cellsAt(cells, 48), 0x2AA8);
}

// An HFE v3 side, its opcodes followed as the document has them (bit 0 of each stored byte
// first; 4F v: bit rate; CF n b: the last 8 - n cells of b; 0F, 8F: none), gives the cells back.
TEST(FluxWriters, HfeV3SideHoldsTheCells) {
    // Gap bytes give a regular stream; noise brings in cell runs that encoded bytes would not,
    // among them ones that could look like opcodes.
    for (const bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "noise" : "gap bytes");
        Cells cells = noise ? testd88::noiseCells(80000, 3) : Cells(80000, 0);
        if (!noise) {
            testd88::MfmEncoder encoder;
            for (int k = 0; k < 5000; ++k) {
                encoder.byte(0x4E);
            }
            cells = encoder.cells();
        }
        const Bytes side = testd88::hfeV3Side(cells, 250);
        ASSERT_GE(side.size(), 3u);
        EXPECT_EQ(side[0], 0x4F);
        EXPECT_EQ(side[1], 72);  // 36 MHz ticks of a 2 us cell
        EXPECT_EQ(side[2], 0x8F);
        Cells back;
        for (std::size_t at = 3; at < side.size();) {
            const std::uint8_t byte = side[at];
            if (byte == 0xCF) {
                ASSERT_LT(at + 2, side.size());
                // Bit 0 is first in time, so skipping n cells means starting at bit n: n = 3
                // yields five cells, from bits 3 to 7.
                for (int bit = side[at + 1]; bit < 8; ++bit) {
                    back.push_back(side[at + 2] >> bit & 1);
                }
                at += 3;
            } else if (byte == 0x0F || byte == 0x8F) {
                ++at;
            } else {
                // A low nibble of F marks an opcode, so four set cells at the start of a stored
                // byte must not reach the stream as plain data.
                ASSERT_NE(byte & 0x0F, 0x0F) << "an unescaped opcode value at " << at;
                for (int bit = 0; bit < 8; ++bit) {
                    back.push_back(byte >> bit & 1);
                }
                ++at;
            }
        }
        // Drops whatever the side holds beyond the source's length, so that the comparison covers
        // just the cells asked for.
        back.resize(cells.size());
        EXPECT_TRUE(back == cells);
    }
}

// Both writers hold every sector of the 2HD and 2DD disks, each where System 34 puts it.
TEST(FluxWriters, EveryTrackScansBack) {
    for (TitleDisk disk : {TitleDisk::A2HD, TitleDisk::B2DD}) {
        testd88::Image image = testd88::titleDisk(disk);
        image.tracks.resize(6);  // a few tracks tell as much as all
        const bool hd = disk == TitleDisk::A2HD;
        const std::int32_t sectors = hd ? 8 : 5;

        const auto hfe = testd88::writeHfe(image);
        ASSERT_TRUE(hfe.has_value());
        EXPECT_EQ(std::string(hfe->begin(), hfe->begin() + 8), "HXCPICFE");
        EXPECT_EQ((*hfe)[testd88::hfe::kTracksOffset], 3);
        // The low byte of the rate in kbit/s: 500 is 0x01F4 and 250 is 0x00FA.
        EXPECT_EQ((*hfe)[testd88::hfe::kBitRateOffset], hd ? 0xF4 : 0xFA);
        // A revolution's cells over eight: 166666 / 8 is 20833 whole bytes, and 100000 / 8 is
        // 12500.
        const std::size_t sideBytes = hd ? 20833 : 12500;
        // Undoes the HFE layout for one side. The list at byte 512 has four bytes per cylinder:
        // the start in 512-byte blocks, then the length of both sides together.
        const auto sideOf = [&](std::int32_t track) {
            const std::size_t list = 512 + 4 * (track / 2);
            const std::size_t start = 512 * ((*hfe)[list] | (*hfe)[list + 1] << 8);
            EXPECT_EQ(static_cast<std::size_t>((*hfe)[list + 2] | (*hfe)[list + 3] << 8),
                      2 * sideBytes);
            Cells cells;
            for (std::size_t i = 0; i < sideBytes; ++i) {
                // Each 512-byte block holds 256 bytes of side 0, then 256 of side 1. Byte 300 of
                // side 1 is therefore at 512 + 256 + 44 = 812 from the start.
                const std::uint8_t value =
                    (*hfe)[start + (i / 256) * 512 + (track % 2) * 256 + i % 256];
                for (int b = 0; b < 8; ++b) {
                    cells.push_back(value >> b & 1);
                }
            }
            return cells;
        };
        EXPECT_EQ((*hfe)[1024], 0x49);  // 4E, bit 0 first in time
        EXPECT_EQ((*hfe)[1025], 0x2A);

        const auto scpBytes = testd88::writeScp(image);
        ASSERT_TRUE(scpBytes.has_value());
        const Bytes& scp = *scpBytes;
        const auto le32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(scp[at] | scp[at + 1] << 8 | scp[at + 2] << 16 |
                                              static_cast<std::uint32_t>(scp[at + 3]) << 24);
        };
        // The SCP checksum is the 32-bit sum of all bytes behind the 16-byte header, which holds
        // the sum itself at byte 12.
        std::uint32_t sum = 0;
        for (std::size_t i = 0x10; i < scp.size(); ++i) {
            sum += scp[i];
        }
        EXPECT_EQ(le32(12), sum);
        EXPECT_EQ(scp[5], 2);
        EXPECT_EQ(scp[6], 0);
        EXPECT_EQ(scp[7], 5);
        // SCP counts ticks of 25 ns, so a 1 us cell is 40 ticks and a 2 us cell 80.
        const double cell = hd ? 40.0 : 80.0;
        const auto revolutionsOf = [&](std::int32_t track) {
            const std::size_t trk = le32(0x10 + 4 * track);
            EXPECT_EQ(std::string(scp.begin() + trk, scp.begin() + trk + 3), "TRK");
            EXPECT_EQ(scp[trk + 3], track);
            std::vector<Cells> revs;
            // A revolution's entry is 12 bytes: its duration in ticks, its number of intervals,
            // and the offset of its flux counted from the TRK header, not from the file's start.
            for (std::size_t rev = 0; rev < 2; ++rev) {
                const std::size_t entry = trk + 4 + 12 * rev;
                EXPECT_NEAR(le32(entry), (hd ? 166666 : 100000) * cell, 2.0);
                const std::size_t at = trk + le32(entry + 8);
                Cells cells;
                for (std::size_t k = 0; k < le32(entry + 4); ++k) {
                    // Flux intervals are stored high byte first, unlike the little-endian header
                    // fields.
                    const int ticks = scp[at + 2 * k] << 8 | scp[at + 2 * k + 1];
                    // Rounding to whole cells absorbs the jitter: 121 ticks at 40 a cell give 3,
                    // stored as cells 0 0 1. The minimum of 1 keeps n - 1 from going below zero.
                    // MFM leaves 2 to 4 cells between transitions, which the next check relies on.
                    const long n = std::max(1L, std::lround(ticks / cell));
                    // The first interval of all is from the index to gap4a's first transition.
                    EXPECT_TRUE((n >= 2 && n <= 4) || (rev == 0 && k == 0)) << ticks << " ticks";
                    cells.insert(cells.end(), static_cast<std::size_t>(n - 1), 0);
                    cells.push_back(1);
                }
                revs.push_back(cells);
            }
            return revs;
        };

        for (std::int32_t track = 0; track < 6; ++track) {
            SCOPED_TRACE("track " + std::to_string(track) + (hd ? " 2HD" : " 2DD"));
            std::vector<Cells> streams = revolutionsOf(track);
            // The HFE side joins the two SCP revolutions, so all three pass through the same scan
            // and the same checks.
            streams.insert(streams.begin(), sideOf(track));
            for (const Cells& cells : streams) {
                const auto found = scan(cells);
                ASSERT_EQ(found.size(), static_cast<std::size_t>(sectors));
                for (std::int32_t k = 0; k < sectors; ++k) {
                    const Found& f = found[k];
                    EXPECT_EQ(f.c, track / 2);
                    EXPECT_EQ(f.h, track % 2);
                    EXPECT_EQ(f.r, k + 1);
                    EXPECT_EQ(f.n, 3);
                    EXPECT_TRUE(f.idCrcGood);
                    EXPECT_TRUE(f.dataCrcGood);
                    EXPECT_EQ(f.mark, 0xFB);
                    // From the first ID sync to the first data sync are 10 bytes of ID field, 22
                    // of gap and 12 of zeros: 44 bytes of 16 cells.
                    EXPECT_EQ(f.dataAt - f.idAt, 704u);
                    EXPECT_TRUE(f.data == testd88::sectorData(disk, 0, track, k + 1));
                }
            }
        }
    }
}

// Each fault shows in the revolutions chosen and nowhere else.
TEST(FluxWriters, DamageFallsWhereAsked) {
    testd88::Image image = testd88::titleDisk(TitleDisk::A2HD);
    image.tracks.resize(4);
    // This damage comes from the image's own record and not from the options, so it takes the path
    // through fluxSectorsOf(), where R4 is index 3.
    testd88::findRecord(image, 1, 4)->status = 0xB0;
    testd88::FluxOptions options;
    options.revolutions = 3;
    options.jitter = 0;
    // A row gives track, R, fault and a mask of revolutions with bit 0 the first, so 0b010 hits
    // the second alone. The row without a mask is expected in every revolution.
    options.damage = {{2, 3, testd88::FluxFault::DataCrc, 0b010},
                      {2, 5, testd88::FluxFault::IdCrc, 0b001},
                      {2, 6, testd88::FluxFault::NoDataMark, 0b100},
                      {2, 7, testd88::FluxFault::DeletedMark},
                      {3, 0, testd88::FluxFault::Noise, 0b001}};
    auto tracks = testd88::fluxSectorsOf(image);
    ASSERT_TRUE(tracks.has_value());
    ASSERT_TRUE(tracks->at(1)[3].badDataCrcBytes);
    const auto scp = testd88::writeScp(image, options);
    ASSERT_TRUE(scp.has_value());
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>((*scp)[at] | (*scp)[at + 1] << 8 | (*scp)[at + 2] << 16 |
                                          static_cast<std::uint32_t>((*scp)[at + 3]) << 24);
    };
    const auto cellsOf = [&](std::int32_t track, std::size_t rev) {
        const std::size_t trk = le32(0x10 + 4 * track);
        const std::size_t entry = trk + 4 + 12 * rev;
        const std::size_t at = trk + le32(entry + 8);
        Cells cells;
        for (std::size_t k = 0; k < le32(entry + 4); ++k) {
            const int ticks = (*scp)[at + 2 * k] << 8 | (*scp)[at + 2 * k + 1];
            cells.insert(cells.end(),
                         static_cast<std::size_t>(std::max(1L, std::lround(ticks / 40.0)) - 1), 0);
            cells.push_back(1);
        }
        return cells;
    };
    const auto track1 = scan(cellsOf(1, 0));
    ASSERT_EQ(track1.size(), 8u);
    EXPECT_FALSE(track1[3].dataCrcGood);
    // The data still matches although its CRC fails: the damage lies in the CRC bytes, not in the
    // sector's contents.
    EXPECT_TRUE(track1[3].data == testd88::sectorData(TitleDisk::A2HD, 0, 1, 4));
    for (std::size_t rev = 0; rev < 3; ++rev) {
        SCOPED_TRACE("revolution " + std::to_string(rev));
        const auto found = scan(cellsOf(2, rev));
        // All eight IDs are found even where one has a bad CRC, so index R - 1 holds in every
        // revolution.
        ASSERT_EQ(found.size(), 8u);
        EXPECT_EQ(found[2].dataCrcGood, rev != 1);
        EXPECT_EQ(found[4].idCrcGood, rev != 0);
        EXPECT_EQ(found[5].dataAt == 0, rev == 2);
        EXPECT_EQ(found[6].mark, 0xF8);
        // The CRC covers the mark, so it must have been computed over F8 and not over FB.
        EXPECT_TRUE(found[6].dataCrcGood);
        EXPECT_EQ(scan(cellsOf(3, rev)).size(), rev == 0 ? 0u : 8u);
    }
}

}  // namespace
