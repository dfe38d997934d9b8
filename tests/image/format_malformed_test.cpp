// Damaged and hostile files of every format but D88 (which has a table of its own), one row per
// class of fault, each a test that names itself. Every row is a well-formed file from the
// format's writer with a few bytes patched or the file cut.
//
// Each row states what the file is read as: a header that no longer identifies as its format
// falls through to the next in the order NFD, DIM, FDI, DCP, well-formed D88, raw by exact size,
// and last the permissive D88 reading. Where a hostile header leaves the choice open, the row
// lists every name it may be read as and checks only reads whose result is the same under each.
// Every row also checks what holds for any file: no read writes past its length, every sector
// served is bytes of the file, and d88cut and d88ls end normally, d88cut writing only the
// title's files at their full lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "builders/conversion_check.h"
#include "builders/d88_builder.h"
#include "builders/flux_writers.h"
#include "builders/format_writers.h"
#include "builders/test_files.h"
#include "d88_file.h"

namespace {

using testd88::Bytes;
using testd88::Format;
using testd88::TitleDisk;

constexpr std::int32_t kSectorBytes = 1024;
constexpr std::int32_t kTrackBytes = 8 * kSectorBytes;  // of the 2HD geometry
constexpr std::int32_t kLastTrack = 153;

// One readSector call on image 0 and the count it must return; when `data` is set, the bytes
// it must deliver.
struct Read {
    std::int32_t track, c, h, r, n;
    std::int32_t expected;
    std::optional<Bytes> data;
};

// Sector R of track t with the track's own C and H and the title's size code.
Read sector(std::int32_t track, std::int32_t r, std::int32_t expected) {
    return {track, track / 2, track % 2, r, 3, expected, std::nullopt};
}
// The same, delivering the first `expected` bytes of the 2HD disk's sector (track, r) as
// its writer stored it.
Read sectorOf(std::int32_t track, std::int32_t r, std::int32_t expected,
              std::int32_t dataTrack = -1) {
    Bytes data = testd88::sectorData(TitleDisk::A2HD, 0, dataTrack < 0 ? track : dataTrack, r);
    data.resize(expected);
    return {track, track / 2, track % 2, r, 3, expected, data};
}
const Read kProbeAbsent = sector(50, 1, 0);
const Read kProbeWhole = sectorOf(50, 1, kSectorBytes);

struct Row {
    const char* name;  // letters, digits and underscores: it names the test
    std::function<Bytes()> make;
    std::vector<std::string> formats;  // the names it may be read as
    std::optional<std::int32_t> images;
    std::optional<std::int32_t> mediaType;  // of image 0
    std::vector<Read> reads;
    // A flux file: what it serves must be the data of one of the 2HD disk's sectors (as its
    // writer stored it, or with the bit a data CRC error flips), not bytes of the file.
    bool flux = false;
    // A format that stores a sector of one repeated byte as that byte (IMD, TD0): such a
    // sector may be served too.
    bool fills = false;
    // The IDs image 0's track 50 must list, when set.
    std::optional<std::int32_t> ids50 = std::nullopt;
    // A packed file (TD0 with advanced compression): damage in it unpacks to any bytes, so
    // only the lengths served are checked.
    bool packed = false;
    // A line d88ls must print of the file, when set.
    const char* listed = nullptr;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

Bytes written(Format format, TitleDisk disk = TitleDisk::A2HD) {
    auto bytes = testd88::writeImage(format, testd88::titleDisk(disk));
    return bytes ? *bytes : Bytes{};
}

// The 2HD disk without track `missing`, in a format with a track map.
Bytes sparse(Format format, std::int32_t missing) {
    testd88::Image image = testd88::titleDisk(TitleDisk::A2HD);
    image.tracks.erase(image.tracks.begin() + missing);
    auto bytes = testd88::writeImage(format, image);
    return bytes ? *bytes : Bytes{};
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
void put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}
std::uint32_t get32(const Bytes& bytes, std::size_t at) {
    return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
           static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// `format` of the 2HD disk with one LE32 field set.
std::function<Bytes()> with32(Format format, std::size_t at, std::uint32_t value) {
    return [=] {
        Bytes bytes = written(format);
        put32(bytes, at, value);
        return bytes;
    };
}
std::function<Bytes()> with8(Format format, std::size_t at, std::uint8_t value) {
    return [=] {
        Bytes bytes = written(format);
        bytes.at(at) = value;
        return bytes;
    };
}
// `format` of the disk with its last `bytes` cut off (or, when negative, that many zeros added).
std::function<Bytes()> cutBy(Format format, std::int64_t count, TitleDisk disk = TitleDisk::A2HD) {
    return [=] {
        Bytes bytes = written(format, disk);
        bytes.resize(static_cast<std::size_t>(static_cast<std::int64_t>(bytes.size()) - count));
        return bytes;
    };
}

// The file is no longer the format: the permissive D88 reading finds no sector in it.
const std::vector<std::string> kD88{"D88"};

// Raw images: the exact size is all that identifies them.
std::vector<Row> rawRows() {
    return {
        {"one_byte_short", cutBy(Format::Raw, 1), kD88, {}, {}, {}},
        {"one_byte_long", cutBy(Format::Raw, -1), kD88, {}, {}, {}},
        {"2DD_one_byte_short", cutBy(Format::Raw, 1, TitleDisk::A2DD), kD88, {}, {}, {}},
        // The first sector holds a D88 header whose image spans the file: a well-formed D88
        // file comes before the raw size.
        {"first_sector_a_well_formed_D88_header",
         [] {
             Bytes bytes = written(Format::Raw);
             std::fill(bytes.begin(), bytes.begin() + 0x2B0, 0);
             bytes[0] = 'X';
             bytes[0x1B] = 0x20;
             put32(bytes, 0x1C, static_cast<std::uint32_t>(bytes.size()));
             return bytes;
         },
         kD88,
         1,
         0x20,
         {kProbeAbsent}},
        // The same header with 17 name bytes and no NUL: no D88 writer makes that, so the
        // exact size decides.
        {"first_sector_a_D88_header_whose_name_has_no_NUL",
         [] {
             Bytes bytes = written(Format::Raw);
             std::fill(bytes.begin(), bytes.begin() + 0x2B0, 0);
             std::fill(bytes.begin(), bytes.begin() + 17, 'X');
             bytes[0x1B] = 0x20;
             put32(bytes, 0x1C, static_cast<std::uint32_t>(bytes.size()));
             return bytes;
         },
         {"raw"},
         1,
         0x20,
         {kProbeWhole}},
        // A signature outranks the size.
        {"first_sector_carries_the_DIM_signature",
         [] {
             Bytes bytes = written(Format::Raw);
             bytes[0] = 0x00;
             std::memcpy(bytes.data() + 0xAB, "DIFC HEADER  ", 14);
             return bytes;
         },
         {"DIM"},
         1,
         {},
         {}},
        {"first_sector_carries_the_NFD_signature",
         [] {
             Bytes bytes = written(Format::Raw);
             std::memcpy(bytes.data(), "T98FDDIMAGE.R0", 15);
             return bytes;
         },
         {"NFD r0", "raw"},
         {},
         {},
         {}},
    };
}

// FDI: the header's fields at 0x04 (fddtype), 0x08 (header size), 0x0C (data size),
// 0x10 (sector size), 0x14 (sectors), 0x18 (surfaces), 0x1C (cylinders).
std::vector<Row> fdiRows() {
    const auto geometry = [](std::uint32_t sectorSize, std::uint32_t sectors,
                             std::uint32_t surfaces, std::uint32_t cylinders) {
        return [=] {
            Bytes bytes = written(Format::FDI);
            put32(bytes, 0x10, sectorSize);
            put32(bytes, 0x14, sectors);
            put32(bytes, 0x18, surfaces);
            put32(bytes, 0x1C, cylinders);
            return bytes;
        };
    };
    const auto headerOf = [](std::size_t size) {
        return [=] {
            Bytes bytes = written(Format::FDI);
            Bytes header(bytes.begin(), bytes.begin() + 32);
            header.resize(size, 0);
            put32(header, 0x08, static_cast<std::uint32_t>(size));
            header.insert(header.end(), bytes.begin() + 4096, bytes.end());
            return header;
        };
    };
    const std::vector<std::string> fdiOrD88{"FDI", "D88"};
    return {
        // The header size may be any size from 32 bytes on.
        {"header_size_32", headerOf(32), {"FDI"}, 1, 0x20, {kProbeWhole, sectorOf(153, 8, 1024)}},
        {"header_size_8192",
         headerOf(8192),
         {"FDI"},
         1,
         0x20,
         {kProbeWhole, sectorOf(153, 8, 1024)}},
        {"header_size_0", with32(Format::FDI, 0x08, 0), kD88, {}, {}, {kProbeAbsent}},
        {"header_size_31", with32(Format::FDI, 0x08, 31), kD88, {}, {}, {kProbeAbsent}},
        {"header_size_past_the_end",
         with32(Format::FDI, 0x08, 0x7FFFFFFF),
         kD88,
         {},
         {},
         {kProbeAbsent}},
        {"header_size_negative",
         with32(Format::FDI, 0x08, 0xFFFFF000),
         kD88,
         {},
         {},
         {kProbeAbsent}},
        {"data_size_disagrees_with_the_geometry",
         with32(Format::FDI, 0x0C, 1261568 - 1024),
         kD88,
         {},
         {},
         {kProbeAbsent}},
        {"sector_size_0", geometry(0, 8, 2, 77), kD88, {}, {}, {kProbeAbsent}},
        {"sectors_0", geometry(1024, 0, 2, 77), kD88, {}, {}, {kProbeAbsent}},
        {"surfaces_0", geometry(1024, 8, 0, 77), kD88, {}, {}, {kProbeAbsent}},
        {"cylinders_0", geometry(1024, 8, 2, 0), kD88, {}, {}, {kProbeAbsent}},
        {"whole_geometry_and_data_size_0",
         [] {
             Bytes bytes = written(Format::FDI);
             for (std::size_t at = 0x0C; at < 0x20; at += 4) {
                 put32(bytes, at, 0);
             }
             return bytes;
         },
         kD88,
         {},
         {},
         {kProbeAbsent}},
        // Products that equal the data size only when taken modulo 2^32.
        {"cylinders_wrap_32_bits", geometry(1024, 8, 2, 77 + 262144), kD88, {}, {}, {kProbeAbsent}},
        {"sector_size_wraps_32_bits", geometry(0x80000400, 8, 2, 77), kD88, {}, {}, {kProbeAbsent}},
        // Negative surfaces and cylinders whose signed product is the data size.
        {"negative_surfaces_and_cylinders",
         geometry(1024, 8, 0xFFFFFFFE, 0xFFFFFFB3),
         fdiOrD88,
         {},
         {},
         {}},
        {"huge_sectors_per_track", geometry(1024, 0x7FFFFFFF, 2, 77), kD88, {}, {}, {kProbeAbsent}},
        // The same bytes cut into sectors of another size: no 1,024-byte sector is there.
        {"sector_size_512", geometry(512, 16, 2, 77), fdiOrD88, {}, {}, {kProbeAbsent}},
        {"sector_size_2048", geometry(2048, 4, 2, 77), fdiOrD88, {}, {}, {kProbeAbsent}},
        {"one_surface_of_154_cylinders", geometry(1024, 8, 1, 154), fdiOrD88, {}, {}, {}},
        // A type no writer uses: the bytes per track tell 2HD from 2DD.
        {"unknown_fddtype", with32(Format::FDI, 0x04, 0), {"FDI"}, 1, 0x20, {kProbeWhole}},
        {"2DD_unknown_fddtype",
         [] {
             Bytes bytes = written(Format::FDI, TitleDisk::A2DD);
             put32(bytes, 0x04, 0xE0);
             return bytes;
         },
         {"FDI"},
         1,
         0x10,
         {sector(159, 5, 1024)}},
        // A file cut short gives short reads, as a D88 file does.
        {"cut_short_inside_the_data",
         cutBy(Format::FDI, 300),
         {"FDI"},
         1,
         0x20,
         {kProbeWhole, sectorOf(kLastTrack, 7, 1024), sectorOf(kLastTrack, 8, 724)}},
    };
}

// DIM: media byte at 0, a flag per track from 1, the signature at 0xAB.
std::vector<Row> dimRows() {
    return {
        {"flags_for_tracks_past_the_file",
         [] {
             Bytes bytes = written(Format::DIM);
             std::fill(bytes.begin() + 1 + 154, bytes.begin() + 1 + 170, 1);
             return bytes;
         },
         {"DIM"},
         1,
         0x20,
         {kProbeWhole, sectorOf(kLastTrack, 8, 1024), sector(154, 1, 0), sector(163, 1, 0)}},
        // With the overtrack byte, tracks 154 to 163 are stored too: the flags of all 164, and
        // none past them.
        {"overtrack_to_track_163",
         [] {
             Bytes bytes = written(Format::DIM);
             bytes.at(0xFF) = 1;
             std::fill(bytes.begin() + 1 + 154, bytes.begin() + 1 + 170, 1);
             for (std::int32_t track = 154; track < 165; ++track) {
                 Bytes data(kTrackBytes, static_cast<std::uint8_t>(track));
                 bytes.insert(bytes.end(), data.begin(), data.end());
             }
             return bytes;
         },
         {"DIM"},
         1,
         0x20,
         {sectorOf(kLastTrack, 8, 1024),
          {163, 81, 1, 8, 3, 1024, Bytes(1024, 163)},
          {154, 77, 0, 1, 3, 1024, Bytes(1024, 154)},
          sector(164, 1, 0)}},
        {"flag_cleared_for_a_stored_track",
         with8(Format::DIM, 1 + kLastTrack, 0),
         {"DIM"},
         1,
         0x20,
         {kProbeWhole, sectorOf(152, 8, 1024), sector(kLastTrack, 1, 0)}},
        // Every track after the flagged one is read from its successor's place; the last one
        // lies past the end of the file.
        {"flag_set_for_a_track_not_stored",
         [] {
             Bytes bytes = sparse(Format::DIM, 6);
             bytes.at(1 + 6) = 1;
             return bytes;
         },
         {"DIM"},
         1,
         0x20,
         {sectorOf(5, 8, 1024), sectorOf(6, 1, 1024, 7), sector(kLastTrack, 1, 0)}},
        {"all_flags_zero",
         [] {
             Bytes bytes = written(Format::DIM);
             std::fill(bytes.begin() + 1, bytes.begin() + 1 + 170, 0);
             return bytes;
         },
         {"DIM"},
         1,
         0x20,
         {}},
        {"header_only_every_flag_set",
         [] {
             Bytes bytes = written(Format::DIM);
             bytes.resize(256);
             return bytes;
         },
         {"DIM"},
         1,
         0x20,
         {kProbeAbsent, sector(0, 1, 0)}},
        {"cut_short_inside_the_data",
         cutBy(Format::DIM, 300),
         {"DIM"},
         1,
         0x20,
         {kProbeWhole, sectorOf(kLastTrack, 7, 1024), sectorOf(kLastTrack, 8, 724)}},
        {"cut_inside_the_header", cutBy(Format::DIM, 1261824 - 200), kD88, 0, {}, {}},
        {"signature_broken", with8(Format::DIM, 0xAB, 'X'), kD88, {}, {}, {kProbeAbsent}},
        {"unknown_media_byte", with8(Format::DIM, 0, 0x7F), {"DIM", "D88"}, {}, {}, {}},
        // 2HS tracks hold R 10-18 but for the first sector of the disk: no R 1 at track 50.
        {"media_2HS", with8(Format::DIM, 0, 0x01), {"DIM", "D88"}, {}, {}, {kProbeAbsent}},
    };
}

// DCP: media byte at 0, a map byte per track from 1, the all-tracks flag at 0xA1.
std::vector<Row> dcpRows() {
    const std::vector<std::string> dcpOrD88{"DCP", "D88"};
    return {
        {"header_only_nothing_mapped",
         [] {
             Bytes bytes = written(Format::DCP);
             bytes.resize(0xA2);
             std::fill(bytes.begin() + 1, bytes.end(), 0);
             return bytes;
         },
         {"DCP"},
         1,
         0x20,
         {kProbeAbsent, sector(0, 1, 0)}},
        {"map_byte_2", with8(Format::DCP, 1 + 6, 2), kD88, {}, {}, {kProbeAbsent}},
        {"map_claims_a_track_not_stored",
         [] {
             Bytes bytes = sparse(Format::DCP, 6);
             bytes.at(1 + 6) = 1;
             return bytes;
         },
         kD88,
         {},
         {},
         {kProbeAbsent}},
        // The file holds every track, the map one fewer: the size fits the all-tracks count.
        {"map_misses_a_stored_track",
         [] {
             Bytes bytes = written(Format::DCP);
             bytes.at(1 + kLastTrack) = 0;
             bytes.at(0xA1) = 0;
             return bytes;
         },
         {"DCP"},
         1,
         0x20,
         {}},
        {"all_tracks_flag_on_a_sparse_file",
         [] {
             Bytes bytes = sparse(Format::DCP, 6);
             bytes.at(0xA1) = 1;
             return bytes;
         },
         dcpOrD88,
         {},
         {},
         {}},
        {"all_tracks_flag_with_a_track_missing",
         cutBy(Format::DCP, kTrackBytes),
         dcpOrD88,
         {},
         {},
         {}},
        {"cut_short_inside_the_data", cutBy(Format::DCP, 300), dcpOrD88, {}, {}, {}},
        {"unknown_media_byte", with8(Format::DCP, 0, 0x07), dcpOrD88, {}, {}, {}},
        // 80 cylinders of 9 sectors: the map's last entry is the only track stored.
        {"80_cylinders_last_track_only",
         [] {
             Bytes bytes(0xA2, 0);
             bytes[0] = 0x08;
             bytes[1 + 159] = 1;
             bytes.insert(bytes.end(), 9 * kSectorBytes, 159);
             return bytes;
         },
         {"DCP"},
         1,
         0x20,
         {{159, 79, 1, 9, 3, 1024, Bytes(1024, 159)}, sector(158, 1, 0)}},
    };
}

// NFD r0: header size at 0x110, si[163][26] of 16-byte IDs at 0x120 (N at +3).
constexpr std::size_t kR0Slot50 = 0x120 + 50 * 26 * 16;

std::vector<Row> nfdR0Rows() {
    const std::vector<std::string> r0OrD88{"NFD r0", "D88"};
    return {
        {"header_size_past_the_end",
         with32(Format::NFDr0, 0x110, 0x7FFFFFFF),
         r0OrD88,
         {},
         {},
         {kProbeAbsent}},
        {"header_size_negative",
         with32(Format::NFDr0, 0x110, 0xFFFFFFF0),
         r0OrD88,
         {},
         {},
         {kProbeAbsent}},
        {"header_size_0", with32(Format::NFDr0, 0x110, 0), r0OrD88, {}, {}, {}},
        {"header_size_inside_the_table", with32(Format::NFDr0, 0x110, 0x200), r0OrD88, {}, {}, {}},
        // Where data lies after a sector of no known size is not known: no later sector has
        // data, rather than bytes shifted from elsewhere.
        {"size_code_8",
         with8(Format::NFDr0, kR0Slot50 + 3, 8),
         r0OrD88,
         {},
         {},
         {kProbeAbsent, sector(50, 2, 0), sector(kLastTrack, 8, 0), sectorOf(49, 8, 1024)}},
        // The data may start right where the ID table ends, without the 16 reserved bytes.
        {"header_size_at_the_end_of_the_table",
         [] {
             Bytes bytes = written(Format::NFDr0);
             bytes.erase(bytes.begin() + 0x10A00, bytes.begin() + 0x10A10);
             put32(bytes, 0x110, 0x10A00);
             return bytes;
         },
         {"NFD r0"},
         1,
         0x20,
         {kProbeWhole, sectorOf(0, 1, 1024), sectorOf(kLastTrack, 8, 1024)}},
        {"cut_inside_the_fixed_header", cutBy(Format::NFDr0, 1329680 - 0x118), kD88, 0, {}, {}},
        {"size_code_255",
         with8(Format::NFDr0, kR0Slot50 + 3, 255),
         r0OrD88,
         {},
         {},
         {kProbeAbsent}},
        {"cut_inside_the_table",
         cutBy(Format::NFDr0, 1329680 - 0x1000),
         r0OrD88,
         {},
         {},
         {kProbeAbsent}},
        {"cut_short_inside_the_data",
         cutBy(Format::NFDr0, 300),
         {"NFD r0"},
         1,
         0x20,
         {kProbeWhole, sectorOf(kLastTrack, 7, 1024), sectorOf(kLastTrack, 8, 724)}},
        {"2DD_cut_short_inside_the_data",
         cutBy(Format::NFDr0, 300, TitleDisk::A2DD),
         {"NFD r0"},
         1,
         0x10,
         {sector(159, 4, 1024), sector(159, 5, 724)}},
    };
}

// NFD r1: header size at 0x110, a table offset per track at 0x120; each table is wSector
// and wDiag, 12 reserved bytes, then 16-byte IDs (N at +3, byRetry at +10).
std::size_t tableOf(const Bytes& bytes, std::int32_t track) {
    return get32(bytes, 0x120 + 4 * track);
}

std::function<Bytes()> r1Table(std::int32_t track, std::uint32_t offset) {
    return with32(Format::NFDr1, 0x120 + 4 * track, offset);
}

// Changes the byte at `at` of track 50's table.
std::function<Bytes()> r1Table50(std::size_t at, std::uint32_t value, bool sixteenBits) {
    return [=] {
        Bytes bytes = written(Format::NFDr1);
        const std::size_t table = tableOf(bytes, 50);
        if (sixteenBits) {
            put16(bytes, table + at, value);
        } else {
            bytes.at(table + at) = static_cast<std::uint8_t>(value);
        }
        return bytes;
    };
}

std::vector<Row> nfdR1Rows() {
    const std::vector<std::string> r1OrD88{"NFD r1", "D88"};
    return {
        {"table_offset_past_the_end", r1Table(50, 0x7FFFFFF0), r1OrD88, {}, {}, {kProbeAbsent}},
        {"table_offset_negative", r1Table(50, 0xFFFFFFF0), r1OrD88, {}, {}, {kProbeAbsent}},
        {"table_offset_below_0x3C0", r1Table(50, 0x100), r1OrD88, {}, {}, {kProbeAbsent}},
        {"table_offset_past_the_header_size",
         [] {
             Bytes bytes = written(Format::NFDr1);
             put32(bytes, 0x120 + 4 * 50, get32(bytes, 0x110));
             return bytes;
         },
         r1OrD88,
         {},
         {},
         {}},
        // Track 51 takes track 50's IDs, all of head 0.
        {"two_tracks_share_a_table",
         [] {
             Bytes bytes = written(Format::NFDr1);
             put32(bytes, 0x120 + 4 * 51, static_cast<std::uint32_t>(tableOf(bytes, 50)));
             return bytes;
         },
         r1OrD88,
         {},
         {},
         {sector(51, 1, 0)}},
        {"tables_overlap",
         [] {
             Bytes bytes = written(Format::NFDr1);
             put32(bytes, 0x120 + 4 * 51, static_cast<std::uint32_t>(tableOf(bytes, 50) + 40));
             return bytes;
         },
         r1OrD88,
         {},
         {},
         {}},
        {"sector_count_65535", r1Table50(0, 65535, true), r1OrD88, {}, {}, {}},
        {"diag_count_65535", r1Table50(2, 65535, true), r1OrD88, {}, {}, {}},
        {"size_code_8",
         r1Table50(16 + 3, 8, false),
         r1OrD88,
         {},
         {},
         {kProbeAbsent, sector(50, 2, 0), sector(kLastTrack, 8, 0), sectorOf(49, 8, 1024)}},
        {"cut_inside_the_fixed_header", cutBy(Format::NFDr1, 1284704 - 0x118), kD88, 0, {}, {}},
        {"size_code_255", r1Table50(16 + 3, 255, false), r1OrD88, {}, {}, {kProbeAbsent}},
        {"retry_copies_255", r1Table50(16 + 10, 255, false), r1OrD88, {}, {}, {}},
        {"header_size_past_the_end",
         with32(Format::NFDr1, 0x110, 0x7FFFFFFF),
         r1OrD88,
         {},
         {},
         {kProbeAbsent}},
        {"header_size_below_the_tables", with32(Format::NFDr1, 0x110, 0x3C0), r1OrD88, {}, {}, {}},
        {"cut_short_inside_the_data",
         cutBy(Format::NFDr1, 300),
         {"NFD r1"},
         1,
         0x20,
         {kProbeWhole, sectorOf(kLastTrack, 7, 1024), sectorOf(kLastTrack, 8, 724)}},
    };
}

// The disk's probe track alone, under media type `mediaType`.
testd88::Image probeTrackOnly(TitleDisk disk, std::uint8_t mediaType) {
    testd88::Image image = testd88::titleDisk(disk);
    image.tracks.erase(std::remove_if(image.tracks.begin(), image.tracks.end(),
                                      [](const auto& track) { return track.first != 50; }),
                       image.tracks.end());
    image.mediaType = mediaType;
    return image;
}

// D88 files that look like another format at a glance.
std::vector<Row> d88Rows() {
    return {
        {"raw_size_with_size_field_0",
         [] {
             testd88::Image image;
             image.sizeField = 0;
             Bytes bytes = testd88::build(image);
             bytes.resize(1261568, 0);
             return bytes;
         },
         {"raw"},
         1,
         0x20,
         {}},
        // A D88 file of exactly a raw image's size (a short dump padded, as some tools pad
        // them) is still D88.
        {"padded_to_the_2HD_raw_size",
         [] {
             Bytes bytes = testd88::build(probeTrackOnly(TitleDisk::A2HD, 0x20));
             bytes.resize(1261568, 0);
             return bytes;
         },
         {"D88"},
         2,  // the padding reads as an image of zeros
         0x20,
         {kProbeWhole}},
        {"padded_to_the_2DD_raw_size",
         [] {
             Bytes bytes = testd88::build(probeTrackOnly(TitleDisk::A2HD, 0x10));
             bytes.resize(819200, 0);
             return bytes;
         },
         {"D88"},
         2,  // the padding reads as an image of zeros
         0x10,
         {kProbeWhole}},
        // A name is free text: one that starts with another format's short signature must not
        // turn a D88 file into that format.
        {"named_like_an_SCP_file",
         [] {
             testd88::Image image = testd88::titleDisk(TitleDisk::A2HD);
             image.name = "SCP DISK";
             return testd88::build(image);
         },
         {"D88"},
         1,
         0x20,
         {kProbeWhole}},
        {"named_SCP_and_NULs",
         [] {
             testd88::Image image = testd88::titleDisk(TitleDisk::A2HD);
             image.name = "SCP";
             return testd88::build(image);
         },
         {"D88"},
         1,
         0x20,
         {kProbeWhole}},
        // A name whose bytes make a sensible SCP header (2 revolutions, tracks 10 to 10).
        {"named_as_a_sensible_SCP_header",
         [] {
             testd88::Image image = testd88::titleDisk(TitleDisk::A2HD);
             image.name = "SCP\x19\x80\x02\x0a\x0a\x01";
             return testd88::build(image);
         },
         {"D88"},
         1,
         0x20,
         {kProbeWhole}},
    };
}

// HFE and SCP files of a few tracks of the 2HD disk (the MUS files' 2-8 and the probe's 50),
// built from cells so that a row may replace one track's stream.
using TrackCells = std::map<std::int32_t, testd88::Cells>;
constexpr std::int32_t kHfeCells = 166664;
constexpr std::int32_t kScpCells = 166666;

TrackCells fluxTracks(std::int32_t cells) {
    testd88::Image image = testd88::titleDisk(TitleDisk::A2HD);
    image.tracks.erase(std::remove_if(image.tracks.begin(), image.tracks.end(),
                                      [](const auto& track) {
                                          return !(track.first >= 2 && track.first <= 8) &&
                                                 track.first != 50;
                                      }),
                       image.tracks.end());
    TrackCells tracks;
    const auto sectorsByTrack = testd88::fluxSectorsOf(image);
    for (const auto& [index, sectors] : *sectorsByTrack) {
        tracks[index] = *testd88::mfmTrack(sectors, cells);
    }
    return tracks;
}

// The HFE file with track 50's cells changed by `change`, or as written.
std::function<Bytes()> hfeOf(std::function<void(testd88::Cells&)> change = nullptr) {
    return [=] {
        TrackCells tracks = fluxTracks(kHfeCells);
        if (change) {
            change(tracks[50]);
        }
        return testd88::hfeFile(500, 26, tracks);
    };
}

std::function<Bytes()> scpOf(std::function<void(testd88::Cells&)> change = nullptr,
                             std::int32_t revolutions = 2) {
    return [=] {
        std::map<std::int32_t, std::vector<testd88::ScpRevolution>> flux;
        for (auto& [index, cells] : fluxTracks(kScpCells)) {
            if (change && index == 50) {
                change(cells);
            }
            flux[index] = testd88::fluxOf(std::vector<testd88::Cells>(revolutions, cells), 40.0,
                                          0.05, 7 + index);
        }
        return testd88::scpFile(flux, revolutions, 0x05);
    };
}

// An SCP file of track 50 alone in `revolutions` revolutions.
std::function<Bytes()> scpOfTrack50(std::int32_t revolutions) {
    return [=] {
        const testd88::Cells cells = fluxTracks(kScpCells).at(50);
        return testd88::scpFile(
            {{50, testd88::fluxOf(std::vector<testd88::Cells>(revolutions, cells), 40.0, 0.05, 7)}},
            revolutions, 0x05);
    };
}

std::function<Bytes()> patched(std::function<Bytes()> make, std::function<void(Bytes&)> patch,
                               bool fixChecksum = false) {
    return [=] {
        Bytes bytes = make();
        patch(bytes);
        if (fixChecksum) {
            testd88::fixScpChecksum(bytes);
        }
        return bytes;
    };
}

// Hostile streams for track 50, the same in both formats.
void noSync(testd88::Cells& cells) {
    testd88::MfmEncoder e;
    while (static_cast<std::int32_t>(e.cells().size()) < static_cast<std::int32_t>(cells.size())) {
        e.byte(0x00);
    }
    e.cells().resize(cells.size());
    cells = e.cells();
}
void syncEverywhere(testd88::Cells& cells) {
    testd88::MfmEncoder e;
    e.syncA1(static_cast<std::int32_t>(cells.size() / 16));
    e.cells().resize(cells.size(), 0);
    cells = e.cells();
}
void noTransitions(testd88::Cells& cells) {
    std::fill(cells.begin(), cells.end(), 0);
}
// A transition in every cell: every 16 cells the sync search reads are ones.
void everyCellATransition(testd88::Cells& cells) {
    std::fill(cells.begin(), cells.end(), 1);
}
// R1-8 with N 255 in their IDs, the data fields as for N 3.
void sizeCode255(testd88::Cells& cells) {
    std::vector<testd88::FluxSector> sectors;
    for (std::uint8_t r = 1; r <= 8; ++r) {
        testd88::FluxSector sector;
        sector.c = 25;
        sector.r = r;
        sector.n = 255;
        sector.data = testd88::sectorData(TitleDisk::A2HD, 0, 50, r);
        sectors.push_back(sector);
    }
    cells = *testd88::mfmTrack(sectors, static_cast<std::int32_t>(cells.size()));
}
// A thousand IDs of R1 back to back, no data field behind any.
void idsOnly(testd88::Cells& cells) {
    testd88::MfmEncoder e;
    for (int k = 0; k < 1000; ++k) {
        const Bytes id{0xA1, 0xA1, 0xA1, 0xFE, 25, 0, 1, 3};
        const std::uint16_t crc = testd88::crc16(id.data(), id.size());
        e.syncA1();
        e.bytes(Bytes(id.begin() + 3, id.end()));
        e.byte(static_cast<std::uint8_t>(crc >> 8));
        e.byte(static_cast<std::uint8_t>(crc));
    }
    e.cells().resize(cells.size(), 0);
    e.cells().back() = 0;
    cells = e.cells();
}
// A thousand IDs back to back, each of its own C and R, no data field behind any: wherever
// the track is cut into parts decoded apart, the cut falls inside an ID.
constexpr std::int32_t kFloodIds = 1000;
void idsFlooding(testd88::Cells& cells) {
    testd88::MfmEncoder e;
    for (int k = 0; k < kFloodIds; ++k) {
        const Bytes id{0xA1,
                       0xA1,
                       0xA1,
                       0xFE,
                       static_cast<std::uint8_t>(k / 250),
                       0,
                       static_cast<std::uint8_t>(k % 250 + 1),
                       3};
        const std::uint16_t crc = testd88::crc16(id.data(), id.size());
        e.syncA1();
        e.bytes(Bytes(id.begin() + 3, id.end()));
        e.byte(static_cast<std::uint8_t>(crc >> 8));
        e.byte(static_cast<std::uint8_t>(crc));
    }
    e.cells().resize(cells.size(), 0);
    e.cells().back() = 0;
    cells = e.cells();
}
// The track turned so that R1's data field straddles the index.
void sectorAcrossTheIndex(testd88::Cells& cells) {
    constexpr std::size_t kIntoR1Data = 16 * (146 + 12 + 10 + 22 + 12 + 500);
    std::rotate(cells.begin(), cells.begin() + kIntoR1Data, cells.end());
}

// Three gap bytes more, so that an HFE side is 8k + 7 bytes (20,839), then turned as above:
// the side's last bytes, fewer than a word of cells, hold R1's data.
void sideOf8kPlus7AcrossTheIndex(testd88::Cells& cells) {
    testd88::MfmEncoder e;
    e.byte(0x4E, 3);
    cells.insert(cells.end(), e.cells().begin(), e.cells().end());
    sectorAcrossTheIndex(cells);
}

const Read kMusWhole = sectorOf(5, 8, kSectorBytes);

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return get32(bytes, at);
}
std::size_t trkOf(const Bytes& scp, std::int32_t track) {
    return le32(scp, testd88::scp::kTlutOffset + 4 * track);
}
// Sets a field of track 50's revolution table, in every revolution.
std::function<void(Bytes&)> revField(std::size_t field, std::uint32_t value) {
    return [=](Bytes& bytes) {
        const std::size_t trk = trkOf(bytes, 50);
        for (std::size_t rev = 0; rev < 2; ++rev) {
            put32(bytes, trk + testd88::scp::kRevolutionTable + 12 * rev + field, value);
        }
    };
}
// Every flux value of track `track` set to `value`.
std::function<void(Bytes&)> fluxValues(std::uint16_t value, std::size_t track = 50) {
    return [=](Bytes& bytes) {
        const std::size_t trk = trkOf(bytes, track);
        for (std::size_t rev = 0; rev < 2; ++rev) {
            const std::size_t entry = trk + testd88::scp::kRevolutionTable + 12 * rev;
            const std::size_t at = trk + le32(bytes, entry + testd88::scp::kRevDataOffset);
            for (std::size_t k = 0; k < le32(bytes, entry + testd88::scp::kRevFluxCount); ++k) {
                bytes.at(at + 2 * k) = static_cast<std::uint8_t>(value >> 8);
                bytes.at(at + 2 * k + 1) = static_cast<std::uint8_t>(value);
            }
        }
    };
}

const std::vector<std::string> kHfeOrD88{"HFE", "D88"};
const std::vector<std::string> kScpOrD88{"SCP", "D88"};

// HFE: the header's fields at 0x08 (revision), 0x09 (cylinders), 0x0A (sides), 0x0C (bit
// rate), 0x12 (track list block); the list at block 1: per cylinder a block and a length.
std::vector<Row> hfeRows() {
    using namespace testd88::hfe;
    const auto header8 = [](std::size_t at, std::uint8_t value) {
        return patched(hfeOf(), [=](Bytes& bytes) { bytes.at(at) = value; });
    };
    const auto header16 = [](std::size_t at, std::uint32_t value) {
        return patched(hfeOf(), [=](Bytes& bytes) { put16(bytes, at, value); });
    };
    const auto list50 = [](std::size_t field, std::uint32_t value) {
        return patched(hfeOf(),
                       [=](Bytes& bytes) { put16(bytes, kBlock + 4 * 25 + field, value); });
    };
    const std::vector<Read> probeGone{kProbeAbsent, sector(5, 8, 0)};
    return {
        {"as_written", hfeOf(), {"HFE"}, 1, 0x20, {kProbeWhole, kMusWhole, sector(51, 1, 0)}, true},
        {"sides_0", header8(kSidesOffset, 0), kHfeOrD88, {}, {}, probeGone, true},
        {"sides_3", header8(kSidesOffset, 3), kHfeOrD88, {}, {}, probeGone, true},
        // One side: the second half of each block is not track.
        {"sides_1",
         header8(kSidesOffset, 1),
         kHfeOrD88,
         {},
         {},
         {kProbeWhole, sector(51, 1, 0)},
         true},
        {"cylinders_0", header8(kTracksOffset, 0), kHfeOrD88, {}, {}, probeGone, true},
        {"cylinders_255", header8(kTracksOffset, 255), kHfeOrD88, {}, {}, {}, true},
        {"revision_1", header8(kRevisionOffset, 1), kHfeOrD88, {}, {}, {}, true},
        {"revision_255", header8(kRevisionOffset, 255), kHfeOrD88, {}, {}, probeGone, true},
        {"bit_rate_0", header16(kBitRateOffset, 0), kHfeOrD88, {}, {}, {}, true},
        {"bit_rate_65535", header16(kBitRateOffset, 0xFFFF), kHfeOrD88, {}, {}, {}, true},
        {"track_list_past_the_end",
         header16(kTrackListOffset, 0xFFFF),
         kHfeOrD88,
         {},
         {},
         probeGone,
         true},
        {"track_list_in_the_header", header16(kTrackListOffset, 0), kHfeOrD88, {}, {}, {}, true},
        {"track_block_past_the_end",
         list50(0, 0xFFFF),
         kHfeOrD88,
         {},
         {},
         {kProbeAbsent, kMusWhole},
         true},
        {"track_block_0", list50(0, 0), kHfeOrD88, {}, {}, {kProbeAbsent, kMusWhole}, true},
        {"track_length_0", list50(2, 0), kHfeOrD88, {}, {}, {kProbeAbsent, kMusWhole}, true},
        {"track_length_odd", list50(2, 41667), kHfeOrD88, {}, {}, {kMusWhole}, true},
        {"track_length_past_the_end", list50(2, 0xFFFF), kHfeOrD88, {}, {}, {kMusWhole}, true},
        {"cut_inside_the_last_track",
         patched(hfeOf(), [](Bytes& bytes) { bytes.resize(bytes.size() - 20000); }),
         kHfeOrD88,
         {},
         {},
         {kMusWhole},
         true},
        {"cut_inside_the_track_list",
         patched(hfeOf(), [](Bytes& bytes) { bytes.resize(kBlock + 50); }),
         kHfeOrD88,
         {},
         {},
         {kProbeAbsent},
         true},
        {"no_sync", hfeOf(noSync), {"HFE"}, 1, 0x20, {kProbeAbsent, kMusWhole}, true},
        {"sync_everywhere",
         hfeOf(syncEverywhere),
         {"HFE"},
         1,
         0x20,
         {kProbeAbsent, kMusWhole},
         true},
        {"no_transitions", hfeOf(noTransitions), {"HFE"}, 1, 0x20, {kProbeAbsent, kMusWhole}, true},
        {"every_cell_a_transition",
         hfeOf(everyCellATransition),
         {"HFE"},
         1,
         0x20,
         {kProbeAbsent, kMusWhole},
         true},
        {"size_code_255",
         hfeOf(sizeCode255),
         {"HFE"},
         1,
         0x20,
         {kProbeAbsent, {50, 25, 0, 1, 255, 0, std::nullopt}},
         true},
        {"a_thousand_ids_without_data", hfeOf(idsOnly), {"HFE"}, 1, 0x20, {kProbeAbsent}, true},
        {"a_thousand_ids_flooding_the_track",
         hfeOf(idsFlooding),
         {"HFE"},
         1,
         0x20,
         {kProbeAbsent},
         true,
         false,
         kFloodIds},
        {"sector_across_the_index",
         hfeOf(sectorAcrossTheIndex),
         {"HFE"},
         1,
         0x20,
         {kProbeWhole, sectorOf(50, 8, kSectorBytes)},
         true},
        {"side_of_8k_plus_7_bytes_sector_across_the_index",
         hfeOf(sideOf8kPlus7AcrossTheIndex),
         {"HFE"},
         1,
         0x20,
         {kProbeWhole, sectorOf(50, 8, kSectorBytes)},
         true},
    };
}

// HFE v3: the same few tracks with opcodes among the cells; rows patch stored bytes of track
// 50's side 0, counted back from its end (gap4b: no sector lies there), or in R1's data.
std::function<Bytes()> hfeV3Of(
    std::function<void(Bytes&, const std::function<std::size_t(std::size_t)>&, std::size_t)> patch =
        nullptr) {
    return [=] {
        Bytes bytes = testd88::hfeFile(500, 26, fluxTracks(kHfeCells), 3);
        if (patch) {
            using namespace testd88::hfe;
            const std::size_t start =
                kBlock * (bytes.at(kBlock + 4 * 25) | bytes.at(kBlock + 4 * 25 + 1) << 8);
            const std::size_t sideBytes =
                (bytes.at(kBlock + 4 * 25 + 2) | bytes.at(kBlock + 4 * 25 + 3) << 8) / 2;
            const auto at = [start](std::size_t i) { return start + (i / 256) * kBlock + i % 256; };
            patch(bytes, at, sideBytes);
        }
        return bytes;
    };
}

// `stored` in place of the side's bytes from `back` before its end on.
std::function<Bytes()> hfeV3Gap(Bytes stored, std::size_t back) {
    return hfeV3Of([=](Bytes& bytes, const auto& at, std::size_t sideBytes) {
        for (std::size_t k = 0; k < stored.size(); ++k) {
            bytes.at(at(sideBytes - back + k)) = stored[k];
        }
    });
}

std::vector<Row> hfeV3Rows() {
    const std::vector<Read> whole{kProbeWhole, kMusWhole, sector(51, 1, 0)};
    // The stored bytes of the opcodes: the bit reversal of F0 to F4.
    constexpr std::uint8_t kNop = 0x0F, kIndex = 0x8F, kBitRate = 0x4F, kSkipBits = 0xCF,
                           kRandom = 0x2F;
    return {
        {"as_written", hfeV3Of(), {"HFE"}, 1, 0x20, whole, true},
        {"skip_bits_0", hfeV3Gap({kSkipBits, 0, 0x92}, 40), {"HFE"}, 1, 0x20, whole, true},
        {"skip_bits_8", hfeV3Gap({kSkipBits, 8, 0x92}, 40), {"HFE"}, 1, 0x20, whole, true},
        {"skip_bits_255", hfeV3Gap({kSkipBits, 255, 0x92}, 40), {"HFE"}, 1, 0x20, whole, true},
        {"bit_rate_0", hfeV3Gap({kBitRate, 0}, 40), {"HFE"}, 1, 0x20, whole, true},
        {"random_bits_in_the_gap",
         hfeV3Gap(Bytes(64, kRandom), 100),
         {"HFE"},
         1,
         0x20,
         whole,
         true},
        {"index_and_nops_in_the_gap",
         hfeV3Gap({kIndex, kNop, kNop, kIndex}, 40),
         {"HFE"},
         1,
         0x20,
         whole,
         true},
        // F5 to FF: no writer uses them.
        {"unknown_opcodes",
         hfeV3Gap({0xAF, 0x6F, 0xEF, 0x1F, 0x9F, 0x5F, 0xDF, 0x3F, 0xBF, 0x7F, 0xFF}, 40),
         {"HFE"},
         1,
         0x20,
         whole,
         true},
        {"skip_bits_cut_off_at_the_end",
         hfeV3Gap({kSkipBits, 3}, 2),
         {"HFE"},
         1,
         0x20,
         whole,
         true},
        {"bit_rate_cut_off_at_the_end", hfeV3Gap({kBitRate}, 1), {"HFE"}, 1, 0x20, whole, true},
        {"all_opcodes",
         hfeV3Of([](Bytes& bytes, const auto& at, std::size_t sideBytes) {
             for (std::size_t i = 0; i < sideBytes; ++i) {
                 bytes.at(at(i)) = kSkipBits;
             }
         }),
         {"HFE"},
         1,
         0x20,
         {kProbeAbsent, kMusWhole},
         true},
    };
}

// KryoFlux: a stream alone (not named as a set's file: read as track 0) of track 50's cells,
// two revolutions; out-of-band blocks are 0x0D, a type, a 16-bit size and the payload.
Bytes kryoFluxStreamOf(const testd88::Cells& cells) {
    return testd88::kryoFluxStream({cells, cells}, testd88::kKryoFluxSampleClock * 1e-6, 0.05, 7);
}
std::function<Bytes()> kryoFluxOf(std::function<void(Bytes&)> patch = nullptr) {
    return [=] {
        Bytes bytes = kryoFluxStreamOf(fluxTracks(kScpCells)[50]);
        if (patch) {
            patch(bytes);
        }
        return bytes;
    };
}
// Where each out-of-band block of `type` starts.
std::vector<std::size_t> blocksOf(const Bytes& bytes, std::uint8_t type) {
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k + 4 <= bytes.size();) {
        const std::uint8_t code = bytes[k];
        if (code == 0x0D) {
            if (bytes[k + 1] == 0x0D) {
                break;
            }
            if (bytes[k + 1] == type) {
                at.push_back(k);
            }
            k += 4 + (bytes[k + 2] | bytes[k + 3] << 8);
        } else {
            k += code <= 0x07 || code == 0x09 ? 2 : code == 0x0A || code == 0x0C ? 3 : 1;
        }
    }
    return at;
}
// Track 50's first sector, read on track 0 where a lone stream lies.
const Read kStreamProbe = {
    0, 25, 0, 1, 3, kSectorBytes, testd88::sectorData(TitleDisk::A2HD, 0, 50, 1)};
const Read kStreamProbeAbsent = {0, 25, 0, 1, 3, 0, std::nullopt};

std::vector<Row> kryoFluxRows() {
    const std::vector<std::string> kOrOther{"KryoFlux", "D88"};
    return {
        {"as_written", kryoFluxOf(), {"KryoFlux"}, 1, 0x20, {kStreamProbe}, true},
        {"no_index_blocks",
         kryoFluxOf([](Bytes& bytes) {
             const auto at = blocksOf(bytes, 2);
             for (auto it = at.rbegin(); it != at.rend(); ++it) {
                 bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(*it),
                             bytes.begin() + static_cast<std::ptrdiff_t>(*it + 16));
             }
         }),
         {"KryoFlux"},
         1,
         0x20,
         {kStreamProbe},
         true},
        {"index_positions_past_the_end",
         kryoFluxOf([](Bytes& bytes) {
             for (std::size_t at : blocksOf(bytes, 2)) {
                 put32(bytes, at + 4, 0xFFFFFFFF);
             }
         }),
         {"KryoFlux"},
         1,
         0x20,
         {},
         true},
        {"index_positions_backwards",
         kryoFluxOf([](Bytes& bytes) {
             std::uint32_t position = 0x7FFFFFFF;
             for (std::size_t at : blocksOf(bytes, 2)) {
                 put32(bytes, at + 4, position);
                 position /= 16;
             }
         }),
         {"KryoFlux"},
         1,
         0x20,
         {},
         true},
        {"stream_info_position_wrong",
         kryoFluxOf([](Bytes& bytes) { put32(bytes, blocksOf(bytes, 1).at(0) + 4, 1); }),
         kOrOther,
         {},
         {},
         {},
         true},
        {"unknown_block_type",
         kryoFluxOf([](Bytes& bytes) {
             bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(blocksOf(bytes, 2).at(0)),
                          {0x0D, 0x07, 0x00, 0x00});
         }),
         kOrOther,
         {},
         {},
         {},
         true},
        {"cut_inside_a_block",
         kryoFluxOf([](Bytes& bytes) { bytes.resize(blocksOf(bytes, 3).at(0) + 6); }),
         {"KryoFlux"},
         1,
         0x20,
         {kStreamProbe},
         true},
        {"cut_in_the_middle",
         kryoFluxOf([](Bytes& bytes) { bytes.resize(bytes.size() / 2); }),
         {"KryoFlux"},
         1,
         0x20,
         {},
         true},
        {"info_block_size_past_the_end",
         kryoFluxOf([](Bytes& bytes) {
             bytes.resize(bytes.size() - 4);  // the end-of-file block
             bytes.insert(bytes.end(), {0x0D, 0x04, 0xFF, 0xFF, 's', 'c', 'k', '='});
         }),
         {"KryoFlux"},
         1,
         0x20,
         {kStreamProbe},
         true},
        {"sample_clock_absurd",
         kryoFluxOf([](Bytes& bytes) {
             const std::string text = "sck=99999999999999999999";
             Bytes block{0x0D, 0x04, static_cast<std::uint8_t>(text.size()), 0x00};
             block.insert(block.end(), text.begin(), text.end());
             bytes.insert(bytes.begin(), block.begin(), block.end());
         }),
         {"KryoFlux"},
         1,
         0x20,
         {kStreamProbe},
         true},
        {"sample_clock_tiny",
         kryoFluxOf([](Bytes& bytes) {
             const std::string text = "sck=1000000";
             Bytes block{0x0D, 0x04, static_cast<std::uint8_t>(text.size()), 0x00};
             block.insert(block.end(), text.begin(), text.end());
             bytes.insert(bytes.begin(), block.begin(), block.end());
         }),
         {"KryoFlux"},
         1,
         {},
         {},
         true},
        {"all_overflows",
         [] {
             Bytes bytes{0x0D, 0x02, 0x0C, 0x00};
             bytes.resize(16, 0);
             bytes.insert(bytes.end(), 200000, 0x0B);
             const Bytes index{0x0D, 0x02, 0x0C, 0x00, 0x40, 0x0D, 0x03, 0x00};
             bytes.insert(bytes.end(), index.begin(), index.end());
             bytes.resize(bytes.size() + 8, 0);
             bytes.insert(bytes.end(), {0x30, 0x30, 0x0D, 0x0D, 0x0D, 0x0D});
             return bytes;
         },
         {"KryoFlux"},
         1,
         {},
         {kStreamProbeAbsent},
         true},
        {"flux2_zero_everywhere",
         [] {
             Bytes bytes{0x0D, 0x02, 0x0C, 0x00};
             bytes.resize(16, 0);
             bytes.insert(bytes.end(), 100000, 0x00);
             return bytes;
         },
         {"KryoFlux"},
         1,
         {},
         {kStreamProbeAbsent},
         true},
    };
}

// MFI: the few tracks as MAME writes them (or the MESS layout), track 50's entry at 32 + 16 x 50.
std::function<Bytes()> mfiOf(bool old = false, std::function<void(Bytes&)> patch = nullptr,
                             std::function<void(std::vector<std::uint32_t>&)> values = nullptr) {
    return [=] {
        std::map<std::int32_t, std::vector<std::uint32_t>> tracks;
        for (const auto& [index, cells] : fluxTracks(kScpCells)) {
            tracks[index] = testd88::mfiTrackValues(cells, 200e6 / kScpCells, 0.05, 7, old);
            if (values && index == 50) {
                values(tracks[index]);
            }
        }
        Bytes bytes = testd88::mfiFile(tracks, 26, old, 0x44485344);
        if (patch) {
            patch(bytes);
        }
        return bytes;
    };
}

std::vector<Row> mfiRows() {
    constexpr std::size_t kEntry50 = 32 + 16 * 50;
    const auto header = [](std::size_t at, std::uint32_t value) {
        return mfiOf(false, [=](Bytes& bytes) { put32(bytes, at, value); });
    };
    const auto entry50 = [](std::size_t field, std::uint32_t value) {
        return mfiOf(false, [=](Bytes& bytes) { put32(bytes, kEntry50 + field, value); });
    };
    const std::vector<Read> whole{kProbeWhole, kMusWhole, sector(51, 1, 0)};
    return {
        {"as_written", mfiOf(), {"MFI"}, 1, 0x20, whole, true},
        {"mess_layout", mfiOf(true), {"MFI"}, 1, 0x20, whole, true},
        {"cylinders_0", header(16, 0), {"MFI"}, 1, {}, {kProbeAbsent}, true},
        {"cylinders_huge", header(16, 0x3FFFFFFF), {"MFI"}, 1, {}, {}, true},
        {"resolution_3", header(16, 0xC000001A), {"MFI"}, 1, {}, {kProbeAbsent}, true},
        {"quarter_tracks", header(16, 0x8000001A), {"MFI"}, 1, {}, {}, true},
        {"heads_0", header(20, 0), {"MFI"}, 1, {}, {kProbeAbsent}, true},
        {"heads_3", header(20, 3), {"MFI"}, 1, {}, {kProbeAbsent}, true},
        {"track_offset_past_the_end",
         entry50(0, 0xFFFFFFFF),
         {"MFI"},
         1,
         0x20,
         {kProbeAbsent, kMusWhole},
         true},
        {"track_offset_in_the_header", entry50(0, 8), {"MFI"}, 1, 0x20, {kMusWhole}, true},
        {"compressed_size_0", entry50(4, 0), {"MFI"}, 1, 0x20, {kProbeAbsent, kMusWhole}, true},
        {"compressed_size_huge", entry50(4, 0xFFFFFFFF), {"MFI"}, 1, 0x20, {kMusWhole}, true},
        {"uncompressed_size_0", entry50(8, 0), {"MFI"}, 1, 0x20, {kProbeAbsent, kMusWhole}, true},
        {"uncompressed_size_huge",
         entry50(8, 0xFFFFFFFF),
         {"MFI"},
         1,
         0x20,
         {kProbeWhole, kMusWhole},
         true},
        {"uncompressed_size_short", entry50(8, 4000), {"MFI"}, 1, 0x20, {kMusWhole}, true},
        {"zlib_stream_damaged",
         mfiOf(false,
               [](Bytes& bytes) {
                   const std::size_t at = get32(bytes, kEntry50) + get32(bytes, kEntry50 + 4) / 2;
                   for (std::size_t k = 0; k < 64; ++k) {
                       bytes.at(at + k) ^= 0x5A;
                   }
               }),
         {"MFI"},
         1,
         0x20,
         {kMusWhole},
         true},
        {"cut_inside_the_last_track",
         mfiOf(false, [](Bytes& bytes) { bytes.resize(bytes.size() - 500); }),
         {"MFI"},
         1,
         0x20,
         {kMusWhole},
         true},
        {"zones_only",
         mfiOf(false, nullptr,
               [](std::vector<std::uint32_t>& values) {
                   for (std::uint32_t& value : values) {
                       value = (value & 0x0FFFFFFF) | 0x10000000;
                   }
               }),
         {"MFI"},
         1,
         0x20,
         {kProbeAbsent, kMusWhole},
         true},
        {"times_at_their_largest",
         mfiOf(false, nullptr,
               [](std::vector<std::uint32_t>& values) {
                   for (std::uint32_t& value : values) {
                       value = 0x0FFFFFFF;
                   }
               }),
         {"MFI"},
         1,
         0x20,
         {kProbeAbsent, kMusWhole},
         true},
        {"inflates_past_its_room",
         mfiOf(false, nullptr,
               [](std::vector<std::uint32_t>& values) { values.resize(600000, 1200); }),
         {"MFI"},
         1,
         0x20,
         {kMusWhole},
         true},
    };
}

// A weak area (RAND) inside a sector's data: the sector reads, marked bad.
TEST(HfeV3, RandomBitsMakeTheirSectorBad) {
    const Bytes file = hfeV3Of([](Bytes& bytes, const auto& at, std::size_t) {
        for (std::size_t i = 700; i < 708; ++i) {  // inside R1's data
            bytes.at(at(i)) = 0x2F;
        }
    })();
    testd88::TempDir dir;
    ASSERT_TRUE(testd88::writeFile(dir.file("disk"), file));
    const auto d88 = std::make_unique<D88File>();
    ASSERT_TRUE(d88->open(dir.file("disk").c_str()));
    ASSERT_TRUE(d88->selectImage(0));
    d88->setSectorRange(1, 8);
    std::vector<std::uint8_t> buffer(2 * kSectorBytes);
    EXPECT_EQ(d88->readSectors(50, 25, 0, 1, 3, buffer.data(), 2 * kSectorBytes), 2 * kSectorBytes);
    EXPECT_EQ(d88->lastRun().sectorsRead, 2);
    EXPECT_EQ(d88->lastRun().badSectors, 1);
    EXPECT_EQ(d88->lastRun().firstBad.r, 1);
    EXPECT_EQ(d88->lastRun().firstBadStatus, 0xB0);
}

// SCP: revolutions at 5, start and end track at 6 and 7, the TLUT at 0x10; each TRK holds its
// number at 3, then per revolution the index time, flux count and data offset.
std::vector<Row> scpRows() {
    using namespace testd88::scp;
    const auto header8 = [](std::size_t at, std::uint8_t value) {
        return patched(
            scpOf(), [=](Bytes& bytes) { bytes.at(at) = value; }, true);
    };
    const auto tlut50 = [](std::uint32_t value) {
        return patched(
            scpOf(), [=](Bytes& bytes) { put32(bytes, kTlutOffset + 4 * 50, value); }, true);
    };
    const auto rev = [](std::size_t field, std::uint32_t value) {
        return patched(scpOf(), revField(field, value), true);
    };
    const std::vector<Read> probeGone{kProbeAbsent, sector(5, 8, 0)};
    return {
        {"as_written", scpOf(), {"SCP"}, 1, 0x20, {kProbeWhole, kMusWhole, sector(51, 1, 0)}, true},
        {"revolutions_0", header8(kRevolutionsOffset, 0), kScpOrD88, {}, {}, probeGone, true},
        {"revolutions_255", header8(kRevolutionsOffset, 255), kScpOrD88, {}, {}, {}, true},
        {"revolutions_1",
         header8(kRevolutionsOffset, 1),
         kScpOrD88,
         {},
         {},
         {kProbeWhole, kMusWhole},
         true},
        {"end_before_start",
         patched(
             scpOf(),
             [](Bytes& bytes) {
                 bytes.at(kStartTrackOffset) = 50;
                 bytes.at(kEndTrackOffset) = 2;
             },
             true),
         kScpOrD88,
         {},
         {},
         probeGone,
         true},
        {"end_168", header8(kEndTrackOffset, 168), kScpOrD88, {}, {}, {}, true},
        // The last entry of the table: 168 offsets are read.
        {"end_167",
         header8(kEndTrackOffset, 167),
         {"SCP"},
         1,
         0x20,
         {kProbeWhole, kMusWhole},
         true},
        {"end_255", header8(kEndTrackOffset, 255), kScpOrD88, {}, {}, {}, true},
        // Entries outside start..end are not tracks, whatever they hold.
        {"end_before_the_probe",
         header8(kEndTrackOffset, 49),
         kScpOrD88,
         {},
         {},
         {kProbeAbsent, kMusWhole},
         true},
        {"tlut_entry_past_the_end",
         tlut50(0x7FFFFFF0),
         kScpOrD88,
         {},
         {},
         {kProbeAbsent, kMusWhole},
         true},
        {"tlut_entry_into_the_header",
         tlut50(0x20),
         kScpOrD88,
         {},
         {},
         {kProbeAbsent, kMusWhole},
         true},
        {"tlut_entry_3_bytes_before_the_end",
         patched(
             scpOf(),
             [](Bytes& bytes) {
                 put32(bytes, kTlutOffset + 4 * 50, static_cast<std::uint32_t>(bytes.size() - 3));
             },
             true),
         kScpOrD88,
         {},
         {},
         {kProbeAbsent, kMusWhole},
         true},
        {"no_TRK",
         patched(
             scpOf(), [](Bytes& bytes) { bytes.at(trkOf(bytes, 50)) = 'X'; }, true),
         kScpOrD88,
         {},
         {},
         {kProbeAbsent, kMusWhole},
         true},
        {"wrong_track_byte",
         patched(
             scpOf(), [](Bytes& bytes) { bytes.at(trkOf(bytes, 50) + kTrackNumberOffset) = 51; },
             true),
         kScpOrD88,
         {},
         {},
         {kProbeAbsent, sector(51, 1, 0), kMusWhole},
         true},
        {"flux_count_0", rev(kRevFluxCount, 0), kScpOrD88, {}, {}, {kProbeAbsent, kMusWhole}, true},
        {"flux_count_huge", rev(kRevFluxCount, 0xFFFFFFFF), kScpOrD88, {}, {}, {kMusWhole}, true},
        {"flux_count_doubled_wraps_32_bits",
         rev(kRevFluxCount, 0x80000001),
         kScpOrD88,
         {},
         {},
         {kMusWhole},
         true},
        {"data_offset_past_the_end",
         rev(kRevDataOffset, 0x7FFFFFF0),
         kScpOrD88,
         {},
         {},
         {kProbeAbsent, kMusWhole},
         true},
        {"data_offset_into_the_TRK_header",
         rev(kRevDataOffset, 0),
         kScpOrD88,
         {},
         {},
         {kMusWhole},
         true},
        {"index_time_0", rev(kRevIndexTime, 0), kScpOrD88, {}, {}, {kMusWhole}, true},
        {"flux_all_zero_overflow_only",
         patched(scpOf(), fluxValues(0x0000), true),
         kScpOrD88,
         {},
         {},
         {kProbeAbsent, kMusWhole},
         true},
        {"flux_all_1_tick",
         patched(scpOf(), fluxValues(0x0001), true),
         kScpOrD88,
         {},
         {},
         {kProbeAbsent, kMusWhole},
         true},
        // The data rate comes from the first track's intervals: 16 us and more are past the
        // histogram's last bucket but one.
        // 166,666 intervals a revolution: more than are read of one, in every part the
        // decoder has room for.
        {"every_cell_a_transition",
         scpOf(everyCellATransition),
         {"SCP"},
         1,
         0x20,
         {kProbeAbsent, kMusWhole},
         true},
        {"flux_all_one_cell",
         patched(scpOf(), fluxValues(40), true),
         {"SCP"},
         1,
         0x20,
         {kProbeAbsent, kMusWhole},
         true},
        {"first_track_flux_all_16_us",
         patched(scpOf(), fluxValues(640, 2), true),
         {"SCP"},
         1,
         {},
         {kProbeAbsent, sector(5, 8, 0)},
         true},
        {"first_track_flux_all_65535_ticks",
         patched(scpOf(), fluxValues(0xFFFF, 2), true),
         {"SCP"},
         1,
         {},
         {sector(5, 8, 0)},
         true},
        {"flux_all_65535_ticks",
         patched(scpOf(), fluxValues(0xFFFF), true),
         kScpOrD88,
         {},
         {},
         {kProbeAbsent, kMusWhole},
         true},
        // A wrong checksum is no reason not to read.
        {"checksum_wrong",
         patched(scpOf(), [](Bytes& bytes) { bytes.at(kChecksumOffset) ^= 1; }),
         {"SCP"},
         1,
         0x20,
         {kProbeWhole, kMusWhole},
         true},
        {"cut_inside_the_last_track",
         patched(
             scpOf(), [](Bytes& bytes) { bytes.resize(bytes.size() - 100000); }, true),
         kScpOrD88,
         {},
         {},
         {kMusWhole},
         true},
        {"no_sync", scpOf(noSync), {"SCP"}, 1, 0x20, {kProbeAbsent, kMusWhole}, true},
        {"sync_everywhere",
         scpOf(syncEverywhere),
         {"SCP"},
         1,
         0x20,
         {kProbeAbsent, kMusWhole},
         true},
        {"size_code_255",
         scpOf(sizeCode255),
         {"SCP"},
         1,
         0x20,
         {kProbeAbsent, {50, 25, 0, 1, 255, 0, std::nullopt}},
         true},
        {"a_thousand_ids_without_data", scpOf(idsOnly), {"SCP"}, 1, 0x20, {kProbeAbsent}, true},
        // More data than a track's room holds (8 KiB a revolution in 72): what is read of it
        // (the revolutions within the budget) stays within the room.
        {"more_data_than_the_room_holds",
         scpOfTrack50(72),
         {"SCP"},
         1,
         0x20,
         {kProbeWhole, sectorOf(50, 8, kSectorBytes), sector(5, 8, 0)},
         true},
        // More copies than a track's room holds: 1,000 IDs in each of 5 and of 9 revolutions.
        {"a_thousand_ids_flooding_the_track_in_5_revolutions",
         scpOf(idsFlooding, 5),
         {"SCP"},
         1,
         0x20,
         {kProbeAbsent},
         true,
         false,
         kFloodIds},
        {"a_thousand_ids_flooding_the_track_in_9_revolutions",
         scpOf(idsFlooding, 9),
         {"SCP"},
         1,
         0x20,
         {kProbeAbsent},
         true,
         false,
         kFloodIds},
        {"sector_across_the_index",
         scpOf(sectorAcrossTheIndex),
         {"SCP"},
         1,
         0x20,
         {kProbeWhole, sectorOf(50, 8, kSectorBytes)},
         true},
    };
}

// The title's file names and their lengths: all d88cut may write.
std::map<std::string, std::size_t> titleFiles() {
    const std::size_t mus[26] = {2048, 2048, 1024, 1024, 1024, 1024, 1024, 2048, 2048,
                                 2048, 1024, 1024, 1024, 2048, 1024, 2048, 2048, 2048,
                                 2048, 2048, 3072, 2048, 2048, 5120, 7168, 2048};
    std::map<std::string, std::size_t> files{{"PROG", 196608}};
    char name[8];
    for (int k = 0; k < 26; ++k) {
        std::snprintf(name, sizeof name, "MUS%02d", k);
        files[name] = mus[k];
    }
    for (int k = 0; k < 14; ++k) {
        std::snprintf(name, sizeof name, "VD%03d", k);
        files[name] = 512;
    }
    return files;
}

// IMD: the text header ends at 0x1A (42 bytes for the 2HD disk); each track then takes its
// 5-byte header, the R map and 8 records of a type byte and 1,024 data bytes.
constexpr std::size_t kImdHeader = 31 + 10 + 1;
constexpr std::size_t kImdTrackBytes = 5 + 8 + 8 * (1 + kSectorBytes);
constexpr std::size_t imdTrack(std::int32_t track) {
    return kImdHeader + track * kImdTrackBytes;
}
// The type byte of sector R (1-8) of a track.
constexpr std::size_t imdRecord(std::int32_t track, std::int32_t r) {
    return imdTrack(track) + 5 + 8 + (r - 1) * (1 + kSectorBytes);
}

std::vector<Row> imdRows() {
    const std::vector<std::string> imd{"IMD"};
    const Read before = sectorOf(49, 8, kSectorBytes);
    std::vector<Row> rows = {
        {"cut_inside_the_text_header",
         cutBy(Format::IMD, 1264802 + kImdHeader - 20),
         kD88,
         {},
         {},
         {kProbeAbsent}},
        {"no_end_of_comment", with8(Format::IMD, kImdHeader - 1, 'x'), {"IMD", "D88"}, 1, {}, {}},
        {"signature_broken", with8(Format::IMD, 0, 'J'), kD88, {}, {}, {kProbeAbsent}},
        // A track header no writer makes: nothing from it on can be located.
        {"mode_6_on_track_0",
         with8(Format::IMD, imdTrack(0), 6),
         imd,
         1,
         {},
         {sector(0, 1, 0), kProbeAbsent}},
        {"mode_6_on_track_50",
         with8(Format::IMD, imdTrack(50), 6),
         imd,
         1,
         0x20,
         {before, kProbeAbsent, sector(51, 1, 0)}},
        {"head_2_on_track_50",
         with8(Format::IMD, imdTrack(50) + 2, 2),
         imd,
         1,
         0x20,
         {before, kProbeAbsent, sector(51, 1, 0)}},
        {"size_code_7_on_track_50",
         with8(Format::IMD, imdTrack(50) + 4, 7),
         imd,
         1,
         0x20,
         {before, kProbeAbsent, sector(51, 1, 0)}},
        {"record_type_9",
         with8(Format::IMD, imdRecord(50, 1), 9),
         imd,
         1,
         0x20,
         {before, kProbeAbsent, sector(51, 1, 0)}},
        // Headers that still parse but put the records elsewhere: only bytes of the file.
        {"size_table_without_table",
         with8(Format::IMD, imdTrack(50) + 4, 0xFF),
         imd,
         1,
         0x20,
         {before}},
        {"cylinder_map_flag_without_map",
         with8(Format::IMD, imdTrack(50) + 2, 0x80),
         imd,
         1,
         0x20,
         {before}},
        {"head_map_flag_without_map",
         with8(Format::IMD, imdTrack(50) + 2, 0x40),
         imd,
         1,
         0x20,
         {before}},
        {"sector_count_255", with8(Format::IMD, imdTrack(50) + 3, 255), imd, 1, 0x20, {before}},
        {"sector_count_0", with8(Format::IMD, imdTrack(50) + 3, 0), imd, 1, 0x20, {before}},
        // The probe's first record says it has no data: the record is there, its data not, and
        // the next record's type is read from the data.
        {"record_without_data",
         with8(Format::IMD, imdRecord(50, 1), 0),
         imd,
         1,
         0x20,
         {before, kProbeAbsent}},
        {"record_compressed", with8(Format::IMD, imdRecord(50, 1), 2), imd, 1, 0x20, {before}},
        // A cylinder past the sector model's 86: the track is passed over, the next one read.
        {"cylinder_200",
         with8(Format::IMD, imdTrack(50) + 1, 200),
         imd,
         1,
         0x20,
         {before, kProbeAbsent, sectorOf(51, 1, kSectorBytes)}},
        // Track 51 stored as a second copy of track 50: the first copy counts.
        {"track_stored_twice",
         with8(Format::IMD, imdTrack(51) + 2, 0),
         imd,
         1,
         0x20,
         {kProbeWhole, sector(51, 1, 0), sectorOf(52, 1, kSectorBytes)}},
        {"cut_inside_the_last_sector",
         cutBy(Format::IMD, 300),
         imd,
         1,
         0x20,
         {sectorOf(153, 7, kSectorBytes), sectorOf(153, 8, kSectorBytes - 300)}},
        {"cut_inside_a_type_byte",
         cutBy(Format::IMD, kSectorBytes + 1),
         imd,
         1,
         0x20,
         {sectorOf(153, 7, kSectorBytes), sector(153, 8, 0)}},
        {"cut_inside_the_last_track_header",
         cutBy(Format::IMD, kImdTrackBytes - 3),
         imd,
         1,
         0x20,
         {sectorOf(152, 8, kSectorBytes), sector(153, 1, 0)}},
        {"2DD_cut_inside_the_data", cutBy(Format::IMD, 5000, TitleDisk::A2DD), imd, 1, 0x10, {}},
    };
    for (Row& row : rows) {
        row.fills = true;
    }
    return rows;
}

// TD0 as stored: the 12-byte header, the comment block (10 bytes and "DISK A 2HD" with its
// NUL), then per track a 4-byte header and 8 sectors of a 6-byte header, a 2-byte length and
// a raw block of the method byte and 1,024 data bytes; the end mark last.
constexpr std::size_t kTd0Tracks = 12 + 10 + 11;
constexpr std::size_t kTd0SectorBytes = 6 + 2 + 1 + kSectorBytes;
constexpr std::size_t kTd0TrackBytes = 4 + 8 * kTd0SectorBytes;
constexpr std::size_t td0Track(std::int32_t track) {
    return kTd0Tracks + track * kTd0TrackBytes;
}
constexpr std::size_t td0Sector(std::int32_t track, std::int32_t r) {
    return td0Track(track) + 4 + (r - 1) * kTd0SectorBytes;
}
constexpr std::size_t kTd0Size = kTd0Tracks + 154 * kTd0TrackBytes + 1;

// A 16 KiB sector of a 6-byte pattern (which the data encodings leave as it is), its own
// for each track and R.
Bytes bigSector(std::int32_t track, std::int32_t r) {
    Bytes data(16384);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(track * 16 + r + 41 * (i % 6));
    }
    return data;
}

std::function<Bytes()> td0With(std::size_t at, std::uint8_t value) {
    return with8(Format::TD0, at, value);
}

std::vector<Row> td0Rows() {
    const std::vector<std::string> td0{"TD0"};
    const Read before = sectorOf(49, 8, kSectorBytes);
    std::vector<Row> rows = {
        // A header whose CRC fails is still read when its fields are Teledisk's.
        {"header_crc_broken", td0With(10, 0x00), td0, 1, 0x20, {kProbeWhole}},
        {"sequence_1_and_header_crc_broken", td0With(2, 1), kD88, {}, {}, {kProbeAbsent}},
        {"signature_broken", td0With(0, 'X'), kD88, {}, {}, {kProbeAbsent}},
        {"cut_inside_the_header", cutBy(Format::TD0, kTd0Size - 11), kD88, {}, {}, {}},
        // A CRC of the file failing marks what it covers, and the rest reads on.
        {"track_header_crc_broken", td0With(td0Track(50) + 3, 0x00), td0, 1, 0x20, {kProbeWhole}},
        {"sector_crc_broken", td0With(td0Sector(50, 1) + 5, 0x00), td0, 1, 0x20, {kProbeWhole}},
        {"comment_crc_broken", td0With(12, 0x00), td0, 1, 0x20, {kProbeWhole}},
        {"comment_length_past_the_file", td0With(15, 0xFF), td0, 1, 0x20, {kProbeAbsent}},
        {"comment_length_0",
         [] {
             Bytes bytes = written(Format::TD0);
             put16(bytes, 14, 0);
             return bytes;
         },
         td0,
         1,
         0x20,
         {}},
        // Sector headers that change what follows them: only bytes of the file.
        {"flags_no_data",
         td0With(td0Sector(50, 1) + 4, 0x20),
         td0,
         1,
         0x20,
         {before, kProbeAbsent}},
        {"size_code_8", td0With(td0Sector(50, 1) + 3, 8), td0, 1, 0x20, {before, kProbeAbsent}},
        {"block_length_0",
         [] {
             Bytes bytes = written(Format::TD0);
             put16(bytes, td0Sector(50, 1) + 6, 0);
             return bytes;
         },
         td0,
         1,
         0x20,
         {before, kProbeAbsent}},
        {"block_length_65535",
         [] {
             Bytes bytes = written(Format::TD0);
             put16(bytes, td0Sector(50, 1) + 6, 0xFFFF);
             return bytes;
         },
         td0,
         1,
         0x20,
         {before, kProbeWhole}},
        {"unknown_method_3",
         td0With(td0Sector(50, 1) + 8, 3),
         td0,
         1,
         0x20,
         {kProbeAbsent, sectorOf(50, 2, kSectorBytes)}},
        {"pattern_method_on_raw_data",
         td0With(td0Sector(50, 1) + 8, 1),
         td0,
         1,
         0x20,
         {sectorOf(50, 2, kSectorBytes)}},
        {"run_length_method_on_raw_data",
         td0With(td0Sector(50, 1) + 8, 2),
         td0,
         1,
         0x20,
         {sectorOf(50, 2, kSectorBytes)}},
        // Track headers.
        {"sector_count_255_ends_the_image",
         td0With(td0Track(50), 255),
         td0,
         1,
         0x20,
         {before, kProbeAbsent, sector(51, 1, 0)}},
        {"sector_count_0", td0With(td0Track(50), 0), td0, 1, 0x20, {before, kProbeAbsent}},
        {"cylinder_200",
         td0With(td0Track(50) + 1, 200),
         td0,
         1,
         0x20,
         {before, kProbeAbsent, sectorOf(51, 1, kSectorBytes)}},
        {"track_stored_twice",
         td0With(td0Track(51) + 2, 0),
         td0,
         1,
         0x20,
         {kProbeWhole, sector(51, 1, 0), sectorOf(52, 1, kSectorBytes)}},
        {"no_end_mark", cutBy(Format::TD0, 1), td0, 1, 0x20, {sectorOf(153, 8, kSectorBytes)}},
        {"cut_inside_the_last_sector",
         cutBy(Format::TD0, 301),
         td0,
         1,
         0x20,
         {sectorOf(153, 7, kSectorBytes), sectorOf(153, 8, kSectorBytes - 300)}},
        {"cut_inside_a_sector_header",
         cutBy(Format::TD0, 1 + kTd0SectorBytes - 3),
         td0,
         1,
         0x20,
         {sectorOf(153, 7, kSectorBytes), sector(153, 8, 0)}},
        {"2DD_cut_inside_the_data", cutBy(Format::TD0, 5000, TitleDisk::A2DD), td0, 1, 0x10, {}},
    };
    for (Row& row : rows) {
        row.fills = true;
        // Raw data taken as a pattern or as runs expands to bytes of no sector.
        row.packed = std::string(row.name).find("method_on_raw") != std::string::npos;
    }
    // Packed: the tracks unpack from the start on.
    const std::size_t packedSize = written(Format::TD0Packed).size();
    std::vector<Row> packed = {
        {"packed_whole",
         cutBy(Format::TD0Packed, 0),
         td0,
         1,
         0x20,
         {kProbeWhole, sectorOf(153, 8, kSectorBytes)}},
        {"packed_cut_in_half",
         cutBy(Format::TD0Packed, packedSize / 2),
         td0,
         1,
         0x20,
         {sectorOf(20, 1, kSectorBytes), sector(120, 1, 0)}},
        {"packed_byte_changed_in_the_middle",
         [] {
             Bytes bytes = written(Format::TD0Packed);
             bytes[bytes.size() / 2] ^= 0x5A;
             return bytes;
         },
         td0,
         1,
         0x20,
         {sectorOf(20, 1, kSectorBytes)}},
        {"packed_all_ones_after_the_header",
         [] {
             Bytes bytes = written(Format::TD0Packed);
             std::fill(bytes.begin() + 12, bytes.end(), 0xFF);
             return bytes;
         },
         td0,
         1,
         0x20,
         {}},
        {"packed_zeros_after_the_header",
         [] {
             Bytes bytes = written(Format::TD0Packed);
             std::fill(bytes.begin() + 12, bytes.end(), 0x00);
             return bytes;
         },
         td0,
         1,
         0x20,
         {}},
        // Advanced compression of Teledisk 1.x (LZW) is not unpacked: no track is found.
        {"packed_version_13", with8(Format::TD0Packed, 4, 13), td0, 1, 0x20, {kProbeAbsent}},
    };
    for (Row& row : packed) {
        row.packed = true;
        rows.push_back(row);
    }
    // Packed files whose stream is whole: the sectors read are the disk's.
    const Read bigFirst = {154, 77, 0, 1, 7, 16384, bigSector(154, 1)};
    std::vector<Row> whole = {
        // Reads that go back in the stream, as tracks stored last to first make them.
        {"packed_tracks_stored_backwards",
         [] {
             const Bytes stored = written(Format::TD0);
             Bytes backwards(stored.begin(), stored.begin() + kTd0Tracks);
             for (std::int32_t track = kLastTrack; track >= 0; --track) {
                 backwards.insert(backwards.end(), stored.begin() + td0Track(track),
                                  stored.begin() + td0Track(track + 1));
             }
             backwards.push_back(stored.back());
             return testd88::packTd0(backwards);
         },
         td0,
         1,
         0x20,
         {kProbeWhole, sectorOf(153, 8, kSectorBytes), sectorOf(0, 1, kSectorBytes),
          sectorOf(100, 3, kSectorBytes), sectorOf(51, 8, kSectorBytes)}},
        // A stream longer than the reader unpacks: the tracks before its limit read whole,
        // those past it are absent, and d88ls says where it stopped.
        {"packed_stream_past_the_limit",
         [] {
             testd88::Image image = testd88::titleDisk(TitleDisk::A2HD);
             for (std::int32_t track = 154; track < 172; ++track) {
                 image.tracks.emplace_back(
                     track, testd88::numberedTrack(track, 16, 7, [track](std::int32_t r) {
                         return bigSector(track, r);
                     }));
             }
             auto bytes = testd88::writeImage(Format::TD0Packed, image);
             return bytes ? *bytes : Bytes{};
         },
         td0,
         1,
         0x20,
         {kProbeWhole,
          sectorOf(153, 8, kSectorBytes),
          bigFirst,
          {164, 82, 0, 16, 7, 16384, bigSector(164, 16)},
          {170, 85, 0, 1, 7, 0, std::nullopt},
          {171, 85, 1, 16, 7, 0, std::nullopt}},
         false,
         true,
         std::nullopt,
         true,
         "field unpack limit 4194304\n"},
        // A small file whose blocks claim megabytes of zeros: it is unpacked up to the limit.
        {"packed_blocks_claiming_megabytes",
         [] {
             const Bytes stored = written(Format::TD0);
             Bytes claims(stored.begin(), stored.begin() + kTd0Tracks);
             for (const auto& [track, sectors] : {std::pair{0, 40}, {1, 40}, {2, 1}}) {
                 claims.insert(claims.end(), {static_cast<std::uint8_t>(sectors),
                                              static_cast<std::uint8_t>(track / 2),
                                              static_cast<std::uint8_t>(track % 2), 0});
                 for (std::int32_t r = 1; r <= sectors; ++r) {
                     claims.insert(claims.end(), {0, 0, static_cast<std::uint8_t>(r), 7, 0, 0});
                     claims.insert(claims.end(), {0xFF, 0xFF});  // 65,535 bytes: raw, zeros
                     claims.insert(claims.end(), 0xFFFF, 0);
                 }
             }
             claims.push_back(0xFF);
             return testd88::packTd0(claims);
         },
         td0,
         1,
         0x20,
         {{0, 0, 0, 1, 7, 16384, Bytes(16384, 0)}, {2, 1, 0, 1, 7, 0, std::nullopt}},
         false,
         true,
         std::nullopt,
         true,
         "field unpack limit 4194304\n"},
    };
    for (Row& row : whole) {
        row.fills = true;
        row.packed = true;
        rows.push_back(row);
    }
    return rows;
}

class Malformed : public ::testing::TestWithParam<Row> {
  protected:
    Bytes file;
    bool flux = false;
    bool fills = false;
    bool packed = false;

    static bool servedByDisk(const std::uint8_t* data, std::int32_t length) {
        for (std::int32_t track = 0; track < 154; ++track) {
            for (std::int32_t r = 1; r <= 8; ++r) {
                Bytes sector = testd88::sectorData(TitleDisk::A2HD, 0, track, r);
                for (int flipped = 0; flipped < 2; ++flipped) {
                    if (static_cast<std::size_t>(length) <= sector.size() &&
                        std::equal(data, data + length, sector.begin())) {
                        return true;
                    }
                    testd88::flipDataBit(sector);
                }
            }
        }
        return false;
    }

    bool inFile(const std::uint8_t* data, std::int32_t length) const {
        const std::boyer_moore_horspool_searcher searcher(data, data + length);
        return std::search(file.begin(), file.end(), searcher) != file.end();
    }

    // A read that returns `got` bytes into `buffer` (sentinel 0xEE past `limit`) is safe.
    void expectSafe(const std::string& what, std::int32_t got, const Bytes& buffer,
                    std::int32_t limit, bool sectorData) const {
        EXPECT_GE(got, 0) << what;
        EXPECT_LE(got, limit) << what;
        EXPECT_EQ(buffer[limit], 0xEE) << what << ": written past the length given";
        if (sectorData && !packed && got > 0 && got <= limit) {
            const bool filled =
                fills && std::all_of(buffer.begin(), buffer.begin() + got,
                                     [&](std::uint8_t b) { return b == buffer[0]; });
            EXPECT_TRUE(filled ||
                        (flux ? servedByDisk(buffer.data(), got) : inFile(buffer.data(), got)))
                << what << ": data the file does not hold";
        }
    }
};

TEST_P(Malformed, ReadsOnlyWhatTheFileHolds) {
    const Row& row = GetParam();
    file = row.make();
    flux = row.flux;
    fills = row.fills;
    packed = row.packed;
    ASSERT_FALSE(file.empty());
    testd88::TempDir dir;
    const std::string path = dir.file("disk");
    ASSERT_TRUE(testd88::writeFile(path, file));

    const auto d88 = std::make_unique<D88File>();  // over 1 MiB: off the stack
    ASSERT_TRUE(d88->open(path.c_str()));
    // Read as D88, a file whose D88 header does not hold up either is named unknown.
    const std::string named = d88->formatName();
    const std::string format = &d88->format() == &kUnknownFormat ? "D88" : named;
    EXPECT_TRUE(std::find(row.formats.begin(), row.formats.end(), format) != row.formats.end())
        << "read as " << named;
    if (row.images) {
        EXPECT_EQ(d88->imageCount(), *row.images);
    }
    if (d88->imageCount() > 0) {
        ASSERT_TRUE(d88->selectImage(0));
        if (row.mediaType) {
            EXPECT_EQ(d88->mediaType(), *row.mediaType);
        }
        d88->setSectorRange(1, d88->mediaType() == 0x10 ? 5 : 8);
        Bytes buffer;
        for (const Read& read : row.reads) {
            const std::string what = "track " + std::to_string(read.track) + " R" +
                                     std::to_string(read.r) + " N" + std::to_string(read.n);
            buffer.assign(16384 + 16, 0xEE);
            const std::int32_t got =
                d88->readSector(read.track, read.c, read.h, read.r, read.n, buffer.data(), 16384);
            EXPECT_EQ(got, read.expected) << what;
            if (read.data && got == read.expected) {
                EXPECT_TRUE(std::equal(read.data->begin(), read.data->end(), buffer.begin()))
                    << what << ": other data";
            }
        }
        // Any address, the title's and absurd ones: what comes back is the file's.
        for (std::int32_t track : {-1, 0, 6, 50, 51, 73, 152, 153, 154, 159, 163, 164, 100000}) {
            for (std::int32_t r : {0, 1, 2, 8, 9, 255}) {
                for (std::int32_t n : {0, 2, 3, 7, 8, 255}) {
                    buffer.assign(16384 + 16, 0xEE);
                    const std::int32_t got =
                        d88->readSector(track, track / 2, track % 2, r, n, buffer.data(), 16384);
                    expectSafe("track " + std::to_string(track) + " R" + std::to_string(r) + " N" +
                                   std::to_string(n),
                               got, buffer, 16384, true);
                }
            }
            buffer.assign(4096 + 16, 0xEE);
            expectSafe("ids of track " + std::to_string(track),
                       d88->readTrackIds(track, buffer.data(), 4096), buffer, 4096, false);
        }
        if (row.ids50) {
            buffer.assign(4 * 1024 + 16, 0xEE);
            EXPECT_EQ(d88->readTrackIds(50, buffer.data(), 4 * 1024), 4 * *row.ids50)
                << "IDs of track 50";
        }
        buffer.assign(196608 + 16, 0xEE);
        expectSafe("PROG's run", d88->readSectors(50, 25, 0, 1, 3, buffer.data(), 196608), buffer,
                   196608, false);
    }
    d88->close();

    const auto names = titleFiles();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"d88cut", "disk"},
                                                 {"d88cut", "disk", "1"},
                                                 {"d88cut", "disk", "2"}}) {
        SCOPED_TRACE(args.back());
        testd88::TempDir work;
        ASSERT_TRUE(testd88::writeFile(work.file("disk"), file));
        const auto result = testd88::runProgram(D88CUT_EXE, args, work.path());
        EXPECT_EQ(result.status, 0) << result.err;
        for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
            const std::string name = entry.path().filename().string();
            if (name == "disk") {
                continue;
            }
            ASSERT_EQ(names.count(name), 1u) << "d88cut wrote " << name;
            EXPECT_EQ(std::filesystem::file_size(entry.path()), names.at(name)) << name;
        }
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"d88ls", "disk"}, {"d88ls", "-t", "disk"}}) {
        SCOPED_TRACE(args[1]);
        const auto result = testd88::runProgram(D88LS_EXE, args, dir.path());
        // A damaged dump lists with status 3, never as an error.
        EXPECT_TRUE(result.status == 0 || result.status == 3) << result.err;
        EXPECT_NE(result.out.find("format " + named + "\n"), std::string::npos)
            << "d88ls names the format the reader found";
        if (row.listed != nullptr) {
            EXPECT_NE(result.out.find(row.listed), std::string::npos) << result.out.substr(0, 400);
        }
    }
    // Whatever the file holds, d88conv converts it or says why, and what it writes is sound.
    testd88::expectConvertsSafely(dir.path(), "disk");
    // Whatever the file holds, d88ls --json prints one line that parses.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"d88ls", "--json", "disk"}, {"d88ls", "--json", "-t", "disk"}}) {
        SCOPED_TRACE(args[2]);
        const auto result = testd88::runProgram(D88LS_EXE, args, dir.path());
        EXPECT_TRUE(result.status == 0 || result.status == 3) << result.err;
        ASSERT_FALSE(result.out.empty());
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line";
        const nlohmann::json listed = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_FALSE(listed.is_discarded()) << result.out.substr(0, 200);
        EXPECT_EQ(listed["format"], named);
        EXPECT_EQ(listed["status"], result.status);
        for (const auto& image : listed["images"]) {
            if (!image.contains("tracks_detail")) {
                continue;
            }
            for (const auto& track : image["tracks_detail"]) {
                for (const auto& record : track["records"]) {
                    EXPECT_GE(record["size"], 0) << "track " << track["track"];
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Raw, Malformed, ::testing::ValuesIn(rawRows()), rowName);
INSTANTIATE_TEST_SUITE_P(FDI, Malformed, ::testing::ValuesIn(fdiRows()), rowName);
INSTANTIATE_TEST_SUITE_P(DIM, Malformed, ::testing::ValuesIn(dimRows()), rowName);
INSTANTIATE_TEST_SUITE_P(DCP, Malformed, ::testing::ValuesIn(dcpRows()), rowName);
INSTANTIATE_TEST_SUITE_P(NFDr0, Malformed, ::testing::ValuesIn(nfdR0Rows()), rowName);
INSTANTIATE_TEST_SUITE_P(NFDr1, Malformed, ::testing::ValuesIn(nfdR1Rows()), rowName);
INSTANTIATE_TEST_SUITE_P(D88, Malformed, ::testing::ValuesIn(d88Rows()), rowName);
INSTANTIATE_TEST_SUITE_P(HFE, Malformed, ::testing::ValuesIn(hfeRows()), rowName);
INSTANTIATE_TEST_SUITE_P(HFEv3, Malformed, ::testing::ValuesIn(hfeV3Rows()), rowName);
INSTANTIATE_TEST_SUITE_P(KryoFlux, Malformed, ::testing::ValuesIn(kryoFluxRows()), rowName);
INSTANTIATE_TEST_SUITE_P(MFI, Malformed, ::testing::ValuesIn(mfiRows()), rowName);
INSTANTIATE_TEST_SUITE_P(SCP, Malformed, ::testing::ValuesIn(scpRows()), rowName);
INSTANTIATE_TEST_SUITE_P(IMD, Malformed, ::testing::ValuesIn(imdRows()), rowName);
INSTANTIATE_TEST_SUITE_P(TD0, Malformed, ::testing::ValuesIn(td0Rows()), rowName);

}  // namespace
