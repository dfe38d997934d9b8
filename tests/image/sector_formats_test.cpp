// What the sector formats that keep a dump's findings per sector (IMD, TD0) say of each
// sector: its status and deleted mark from the record's type or flags, the file's own CRCs,
// and a disk written by the formats' usual writers with its sectors in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/format_writers.h"
#include "builders/test_files.h"
#include "d88_file.h"

namespace {

using testd88::Bytes;
using testd88::Format;

// One track of sectors R 1.. with the given status and deleted mark, in `format`.
struct Marked {
    std::uint8_t status;
    std::uint8_t deleted;
};

testd88::Image markedTrack(const std::vector<Marked>& marks) {
    testd88::Image image;
    image.name = "MARKS";
    testd88::Track track;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        testd88::Record record;
        record.r = static_cast<std::uint8_t>(i + 1);
        record.n = 1;
        record.status = marks[i].status;
        record.deleted = marks[i].deleted;
        if (marks[i].status != 0xF0) {
            record.data.assign(256, static_cast<std::uint8_t>(0x40 + i));
            record.data[7] = 0;  // not one repeated byte: stored whole
        }
        track.records.push_back(record);
    }
    image.tracks.emplace_back(0, track);
    return image;
}

class SectorMarks : public ::testing::TestWithParam<Format> {};

// Every combination the formats can state: a clean read, deleted data, a data error, both, and
// an ID without data.
TEST_P(SectorMarks, EachSectorKeepsItsStatusAndMark) {
    const std::vector<Marked> marks = {
        {0x00, 0x00}, {0x10, 0x10}, {0xB0, 0x00}, {0xB0, 0x10}, {0xF0, 0x00}};
    const auto bytes = testd88::writeImage(GetParam(), markedTrack(marks));
    ASSERT_TRUE(bytes.has_value());
    testd88::TempDir dir;
    const std::string path = dir.file("marks");
    ASSERT_TRUE(testd88::writeFile(path, *bytes));
    const auto d88 = std::make_unique<D88File>();
    ASSERT_TRUE(d88->open(path.c_str()));
    EXPECT_STREQ(d88->formatName(), testd88::formatName(GetParam()));
    ASSERT_TRUE(d88->selectImage(0));
    EXPECT_STREQ(d88->name(), "MARKS");
    const SectorRecord* records = nullptr;
    ASSERT_EQ(d88->trackRecords(0, records), static_cast<std::int32_t>(marks.size()));
    for (std::size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE("R" + std::to_string(i + 1));
        EXPECT_EQ(records[i].status, marks[i].status);
        EXPECT_EQ(records[i].deleted, marks[i].deleted);
        EXPECT_EQ(records[i].dataSize, marks[i].status == 0xF0 ? 0 : 256);
    }
    std::uint8_t data[256];
    EXPECT_EQ(d88->readSector(0, 0, 0, 3, 1, data, 256), 256);
    EXPECT_EQ(d88->lastRun().badSectors, 1);
    EXPECT_EQ(d88->lastRun().firstBadStatus, 0xB0);
    EXPECT_EQ(d88->readSector(0, 0, 0, 5, 1, data, 256), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, SectorMarks,
                         ::testing::Values(Format::D88, Format::IMD, Format::TD0,
                                           Format::TD0Packed),
                         [](const auto& param) { return testd88::formatTag(param.param); });

// The facts d88ls shows, by label.
std::int64_t fact(const D88File& d88, const std::string& label) {
    for (std::int32_t i = 0; i < d88.formatFactCount(); ++i) {
        if (label == d88.formatFact(i).label) {
            return d88.formatFact(i).value;
        }
    }
    ADD_FAILURE() << "no fact " << label;
    return -1;
}

// TD0's CRCs are the file's own: the header's, the comment's and each track header's are
// counted among the facts; a sector whose data fails its CRC is served marked bad.
TEST(Td0Crc, FailuresAreCountedAndMarked) {
    const auto whole = testd88::writeImage(Format::TD0, markedTrack({{0, 0}, {0, 0}}));
    ASSERT_TRUE(whole.has_value());
    // 12 header bytes, the comment's 10 and "MARKS" with its NUL, then the track header.
    constexpr std::size_t kTrack = 12 + 10 + 6;
    constexpr std::size_t kFirstData = kTrack + 4 + 6 + 2 + 1;
    const struct {
        const char* name;
        std::size_t at;
        std::int64_t crcErrors;
        std::uint8_t firstStatus;
    } cases[] = {
        {"intact", 0, 0, 0x00},
        {"header", 10, 1, 0x00},
        {"comment", 12, 1, 0x00},
        {"comment text", 12 + 10, 1, 0x00},
        {"track header", kTrack + 3, 1, 0x00},
        {"sector data", kFirstData + 5, 0, 0xB0},
    };
    testd88::TempDir dir;
    const auto d88 = std::make_unique<D88File>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = *whole;
        if (c.at != 0) {
            bytes[c.at] ^= 0x01;
        }
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(testd88::writeFile(path, bytes));
        ASSERT_TRUE(d88->open(path.c_str()));
        EXPECT_STREQ(d88->formatName(), "TD0");
        EXPECT_EQ(fact(*d88, "CRC errors"), c.crcErrors);
        ASSERT_TRUE(d88->selectImage(0));
        const SectorRecord* records = nullptr;
        ASSERT_EQ(d88->trackRecords(0, records), 2);
        EXPECT_EQ(records[0].status, c.firstStatus);
        EXPECT_EQ(records[1].status, 0x00);
    }
}

// IMD's record types, byte for byte: each stored whole (1, 3, 5, 7) or as its fill byte (2, 4,
// 6, 8), onto status and deleted mark.
TEST(ImdRecordTypes, EveryTypeOntoStatusAndMark) {
    const std::string text = "IMD 1.18: 26/12/2026 02:00:00\r\n";
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0x1A);
    // Mode 5 (MFM, 250 kbit/s), cylinder 0, head 0, 9 sectors of 128 bytes, R 1-9.
    bytes.insert(bytes.end(), {5, 0, 0, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (std::uint8_t type = 0; type <= 8; ++type) {
        bytes.push_back(type);
        if (type == 0) {
            continue;
        }
        if (type % 2 == 0) {
            bytes.push_back(type);  // the fill byte
        } else {
            bytes.insert(bytes.end(), 128, type);
        }
    }
    testd88::TempDir dir;
    const std::string path = dir.file("types");
    ASSERT_TRUE(testd88::writeFile(path, bytes));
    const auto d88 = std::make_unique<D88File>();
    ASSERT_TRUE(d88->open(path.c_str()));
    ASSERT_STREQ(d88->formatName(), "IMD");
    ASSERT_TRUE(d88->selectImage(0));
    EXPECT_EQ(d88->mediaType(), 0x10);
    const SectorRecord* records = nullptr;
    ASSERT_EQ(d88->trackRecords(0, records), 9);
    const struct {
        std::uint8_t status, deleted;
    } expected[] = {{0xF0, 0}, {0x00, 0}, {0x00, 0},    {0x10, 0x10}, {0x10, 0x10},
                    {0xB0, 0}, {0xB0, 0}, {0xB0, 0x10}, {0xB0, 0x10}};
    for (std::int32_t type = 0; type <= 8; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        EXPECT_EQ(records[type].status, expected[type].status);
        EXPECT_EQ(records[type].deleted, expected[type].deleted);
        EXPECT_EQ(records[type].id, packSectorId(0, 0, static_cast<std::uint32_t>(type + 1), 0));
        std::uint8_t data[128] = {};
        const std::int32_t got = d88->readSector(0, 0, 0, type + 1, 0, data, 128);
        EXPECT_EQ(got, type == 0 ? 0 : 128);
        if (got == 128) {
            EXPECT_EQ(std::count(data, data + 128, type), 128);
        }
    }
}

}  // namespace

namespace {

// Raw images of the common sizes, each told by its exact size: media type, geometry facts,
// the tracks present and where each sector lies.
TEST(RawSizes, EachCommonSizeHasItsGeometry) {
    const struct {
        const char* name;
        std::int32_t mediaType, cylinders, heads, sectors, sectorBytes;
    } cases[] = {
        {"160K", 0x30, 40, 1, 8, 512},       {"180K", 0x30, 40, 1, 9, 512},
        {"320K", 0x00, 40, 2, 8, 512},       {"360K", 0x00, 40, 2, 9, 512},
        {"640K", 0x10, 80, 2, 8, 512},       {"720K", 0x10, 80, 2, 9, 512},
        {"1200K", 0x20, 80, 2, 15, 512},     {"1440K", 0x20, 80, 2, 18, 512},
        {"2880K", 0x20, 80, 2, 36, 512},     {"title_2HD", 0x20, 77, 2, 8, 1024},
        {"title_2DD", 0x10, 80, 2, 5, 1024},
    };
    testd88::TempDir dir;
    const auto d88 = std::make_unique<D88File>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t trackBytes = c.sectors * c.sectorBytes;
        Bytes bytes(static_cast<std::size_t>(c.cylinders) * c.heads * trackBytes, 0xE5);
        // Each sector starts with its cylinder, head and R; a D88-looking start with a size
        // field past the end of the file must not make it D88.
        for (std::int32_t t = 0; t < c.cylinders * c.heads; ++t) {
            for (std::int32_t r = 1; r <= c.sectors; ++r) {
                const std::size_t at = (static_cast<std::size_t>(t) * c.sectors + r - 1) *
                                       static_cast<std::size_t>(c.sectorBytes);
                bytes[at] = static_cast<std::uint8_t>(t / c.heads);
                bytes[at + 1] = static_cast<std::uint8_t>(t % c.heads);
                bytes[at + 2] = static_cast<std::uint8_t>(r);
            }
        }
        bytes[0x1B] = 0x20;
        testd88::putLE32(bytes, 0x1C, 0x7FFFFFFF);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(testd88::writeFile(path, bytes));
        ASSERT_TRUE(d88->open(path.c_str()));
        EXPECT_STREQ(d88->formatName(), "raw");
        EXPECT_EQ(fact(*d88, "cylinders"), c.cylinders);
        EXPECT_EQ(fact(*d88, "heads"), c.heads);
        EXPECT_EQ(fact(*d88, "sectors"), c.sectors);
        EXPECT_EQ(fact(*d88, "sector size"), c.sectorBytes);
        ASSERT_TRUE(d88->selectImage(0));
        EXPECT_EQ(d88->mediaType(), c.mediaType);
        const std::int32_t n = c.sectorBytes == 512 ? 2 : 3;
        for (std::int32_t track = 0; track < sector::kTrackCount; ++track) {
            const std::int32_t cylinder = track / 2;
            const std::int32_t head = track % 2;
            const bool present = cylinder < c.cylinders && head < c.heads;
            ASSERT_EQ(d88->hasTrack(track), present) << "track " << track;
            if (!present) {
                continue;
            }
            std::uint8_t data[1024] = {};
            ASSERT_EQ(d88->readSector(track, cylinder, head, c.sectors, n, data, c.sectorBytes),
                      c.sectorBytes)
                << "track " << track;
            EXPECT_EQ(data[0], cylinder);
            EXPECT_EQ(data[1], head);
            EXPECT_EQ(data[2], c.sectors);
        }
        // One byte more or less is no raw image.
        bytes.push_back(0);
        ASSERT_TRUE(testd88::writeFile(path, bytes));
        ASSERT_TRUE(d88->open(path.c_str()));
        EXPECT_STRNE(d88->formatName(), "raw");
    }
}

}  // namespace
