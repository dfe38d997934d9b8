// How much of a flux dump is read: a track's revolutions in order until every sector seen on it
// has a good copy, all of them for a track never read good, and never more flux than the
// budget per track, whatever the file claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/flux_writers.h"
#include "builders/test_files.h"
#include "d88_file.h"

namespace {

using testd88::Bytes;
using testd88::FluxFault;

// Track 6 of the 2HD disk alone, as an SCP file: enough to hold a track's revolutions.
constexpr std::int32_t kTrack = 6;

testd88::Image oneTrack() {
    testd88::Image image = testd88::titleDisk(testd88::TitleDisk::A2HD);
    image.tracks.erase(std::remove_if(image.tracks.begin(), image.tracks.end(),
                                      [](const auto& track) { return track.first != kTrack; }),
                       image.tracks.end());
    return image;
}

// The records of track 6 of an SCP file, as the reader gives them.
std::vector<SectorRecord> trackRecords(const Bytes& scp, const testd88::TempDir& dir) {
    const std::string path = dir.file("disk.scp");
    EXPECT_TRUE(testd88::writeFile(path, scp));
    const auto file = std::make_unique<D88File>();  // over 1 MiB: off the stack
    EXPECT_TRUE(file->open(path.c_str()));
    EXPECT_STREQ(file->formatName(), "SCP");
    if (!file->selectImage(0)) {
        ADD_FAILURE() << "no image";
        return {};
    }
    const SectorRecord* records = nullptr;
    const std::int32_t count = file->trackRecords(kTrack, records);
    return {records, records + count};
}

struct StopRow {
    const char* name;
    FluxFault fault;
    std::uint32_t damaged;   // the revolutions of the fault, bit 0 the first
    std::int32_t read;       // revolutions read of the 5
    std::int32_t goodReads;  // of R3
    std::uint8_t status;     // of R3
};

TEST(FluxRevolutions, ReadUntilEverySectorIsGood) {
    const StopRow rows[] = {
        {"clean", FluxFault::DataCrc, 0, 1, 1, 0x00},
        {"bad in the first revolution only", FluxFault::DataCrc, 0b00001, 2, 1, 0x00},
        {"bad in the last revolution only", FluxFault::DataCrc, 0b10000, 1, 1, 0x00},
        {"good in the last revolution only", FluxFault::DataCrc, 0b01111, 5, 1, 0x00},
        {"never read good", FluxFault::DataCrc, 0b11111, 5, 0, 0xB0},
        {"no data mark in the first revolution", FluxFault::NoDataMark, 0b00001, 2, 1, 0x00},
        // An ID whose CRC fails is a sector seen but not named: another revolution may name it.
        {"ID CRC error in the first revolution", FluxFault::IdCrc, 0b00001, 2, 1, 0x00},
        {"ID CRC error in every revolution", FluxFault::IdCrc, 0b11111, 5, -1, 0},
        // A revolution that shows no sector at all is not a track read.
        {"noise in the first revolution", FluxFault::Noise, 0b00001, 2, 1, 0x00},
    };
    const testd88::TempDir dir;
    for (const StopRow& row : rows) {
        SCOPED_TRACE(row.name);
        testd88::FluxOptions options;
        options.revolutions = 5;
        if (row.damaged != 0) {
            options.damage = {{kTrack, 3, row.fault, row.damaged}};
        }
        const auto scp = testd88::writeScp(oneTrack(), options);
        ASSERT_TRUE(scp);
        const std::vector<SectorRecord> records = trackRecords(*scp, dir);
        EXPECT_EQ(records.size(), row.goodReads < 0 ? 7u : 8u);
        bool sawR3 = false;
        for (const SectorRecord& record : records) {
            const auto r = static_cast<std::int32_t>((record.id >> 8) & 0xFF);
            SCOPED_TRACE("R" + std::to_string(r));
            EXPECT_EQ(record.revolutionsRead, row.read);
            if (r == 3) {
                sawR3 = true;
                EXPECT_EQ(record.goodReads, row.goodReads);
                EXPECT_EQ(record.status, row.status);
            } else {
                // The same data in every revolution read, but for a track of noise.
                EXPECT_EQ(record.status, 0x00);
                EXPECT_EQ(record.goodReads, row.fault == FluxFault::Noise ? 1 : row.read);
            }
        }
        EXPECT_EQ(sawR3, row.goodReads >= 0);
    }
}

// d88ls says of how many revolutions read a weak sector was good, beside the file's count.
TEST(FluxRevolutions, D88lsTellsTheRevolutionsRead) {
    testd88::FluxOptions options;
    options.revolutions = 5;
    options.damage = {{kTrack, 3, FluxFault::DataCrc, 0b00011}};
    const auto scp = testd88::writeScp(oneTrack(), options);
    ASSERT_TRUE(scp);
    const testd88::TempDir dir;
    ASSERT_TRUE(testd88::writeFile(dir.file("disk.scp"), *scp));
    const testd88::RunResult text =
        testd88::runProgram(D88LS_EXE, {"d88ls", "-t", "disk.scp"}, dir.path());
    EXPECT_NE(text.out.find("  record track 6 C3 H0 R3 N3: good in 1 of 3 revolutions read, 5 in "
                            "the file (status 0x00)\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("field revolutions 5\n"), std::string::npos);

    // Read to the last revolution, a weak sector is good in some of all the file holds.
    options.damage = {{kTrack, 3, FluxFault::DataCrc, 0b01111}};
    const auto lastOnly = testd88::writeScp(oneTrack(), options);
    ASSERT_TRUE(lastOnly);
    ASSERT_TRUE(testd88::writeFile(dir.file("disk.scp"), *lastOnly));
    const testd88::RunResult all =
        testd88::runProgram(D88LS_EXE, {"d88ls", "-t", "disk.scp"}, dir.path());
    EXPECT_NE(all.out.find("  record track 6 C3 H0 R3 N3: good in 1 of 5 revolutions (status "
                           "0x00)\n"),
              std::string::npos)
        << all.out;
}

// A small file may claim 255 revolutions of every track, each pointing at the same 131,072
// intervals: the budget reads a few of each and leaves the rest, read good or not.
TEST(FluxRevolutions, BudgetPerTrack) {
    constexpr std::int32_t kRevolutions = 255;
    constexpr std::uint32_t kIntervals = 131072;
    constexpr std::int32_t kTracks = 3;
    // The revolutions the budget of 2^20 intervals holds: each loads its 131,072 and 40,000
    // of the next.
    constexpr std::int32_t kRead = (1 << 20) / (131072 + 40000);
    for (const bool good : {true, false}) {
        SCOPED_TRACE(good ? "read good" : "R3 never read good");
        // One revolution of track 6, padded to 131,072 intervals.
        std::vector<testd88::FluxSector> sectors =
            testd88::fluxSectorsOf(oneTrack()).value().at(kTrack);
        sectors[2].flipDataBit = !good;
        const std::vector<testd88::Cells> cells = {testd88::mfmTrack(sectors, 166666).value()};
        std::vector<testd88::ScpRevolution> flux = testd88::fluxOf(cells, 40.0, 0.05, 1);
        flux[0].flux.resize(kIntervals, 80);
        const Bytes scp =
            testd88::scpSharedFlux(kTrack, kTrack + kTracks - 1, kRevolutions, flux[0]);
        const testd88::TempDir dir;
        ASSERT_TRUE(testd88::writeFile(dir.file("disk.scp"), scp));
        const auto file = std::make_unique<D88File>();
        ASSERT_TRUE(file->open(dir.file("disk.scp").c_str()));
        ASSERT_TRUE(file->selectImage(0));
        EXPECT_EQ(file->revolutions(), kRevolutions);
        for (std::int32_t t = 0; t < kTracks; ++t) {
            SCOPED_TRACE("track " + std::to_string(kTrack + t));
            const SectorRecord* records = nullptr;
            const std::int32_t count = file->trackRecords(kTrack + t, records);
            EXPECT_EQ(count, 8);
            for (std::int32_t i = 0; i < count; ++i) {
                const bool r3 = ((records[i].id >> 8) & 0xFF) == 3;
                EXPECT_EQ(records[i].revolutionsRead, good ? 1 : kRead);
                EXPECT_EQ(records[i].status, r3 && !good ? 0xB0 : 0x00);
            }
        }
        // What the budget is and what it leaves, among the format's facts.
        std::int64_t budget = -1;
        std::int64_t left = -1;
        for (std::int32_t i = 0; i < file->formatFactCount(); ++i) {
            const std::string label = file->formatFact(i).label;
            budget = label == "flux budget" ? file->formatFact(i).value : budget;
            left = label == "revolutions left" ? file->formatFact(i).value : left;
        }
        EXPECT_EQ(budget, 1 << 20);
        EXPECT_EQ(left, kTracks * (kRevolutions - kRead));
    }
}

}  // namespace
