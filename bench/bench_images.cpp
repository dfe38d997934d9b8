/*
 * Builds the benchmarks' disk images in memory and returns them as bytes. The usual start is the
 * 2HD title disk, written out in some format as it is, or first given a bad sector or dummy
 * records. The two hostile builders make small files that unfold into far more work than their
 * size suggests. scpTransitions goes the other way and adds up the counts an SCP file states.
 */
#include "bench_images.h"

#include <vector>

#include "builders/flux_writers.h"

namespace bench {

testd88::Bytes standard2hd() {
    return testd88::build(testd88::titleDisk(testd88::TitleDisk::A2HD));
}

testd88::Bytes standard2hdAs(testd88::Format format) {
    return testd88::writeImage(format, testd88::titleDisk(testd88::TitleDisk::A2HD)).value();
}

std::map<std::string, testd88::Bytes> standard2hdKryoFlux(const std::string& prefix) {
    // The writer names the files track<cc>.<h>.raw.
    constexpr std::size_t kWriterPrefix = 5;
    const auto written = testd88::writeImageFiles(testd88::Format::KryoFlux,
                                                  testd88::titleDisk(testd88::TitleDisk::A2HD));
    std::map<std::string, testd88::Bytes> files;
    for (const auto& [name, bytes] : written.value().files) {
        // Puts the prefix in the place of "track": with standard_2hd, track00.0.raw becomes
        // standard_2hd00.0.raw.
        files.emplace(prefix + name.substr(kWriterPrefix), bytes);
    }
    return files;
}

testd88::Bytes standard2hdScpRevolutions(std::int32_t revolutions) {
    return testd88::scpRepeatedRevolutions(standard2hdAs(testd88::Format::SCP), revolutions);
}

testd88::Bytes hostileScp() {
    constexpr std::size_t kIntervals = 131072;
    constexpr double kTicksPerCell = 40;  // 1 µs cells of 25 ns ticks
    std::vector<testd88::FluxSector> sectors =
        testd88::fluxSectorsOf(testd88::titleDisk(testd88::TitleDisk::A2HD)).value().at(0);
    sectors[2].flipDataBit = true;
    const std::vector<testd88::Cells> cells = {testd88::mfmTrack(sectors, 166666).value()};
    std::vector<testd88::ScpRevolution> flux = testd88::fluxOf(cells, kTicksPerCell, 0.05, 1);
    // Brings the revolution to exactly kIntervals, whatever length fluxOf gave; intervals added
    // are 80 ticks, two cells.
    flux[0].flux.resize(kIntervals, 2 * kTicksPerCell);
    // One stored revolution is claimed 160 * 255 = 40,800 times, about 5.3 billion intervals in
    // all.
    return testd88::scpSharedFlux(0, 159, 255, flux[0]);
}

testd88::Bytes hostileMfi() {
    constexpr std::int32_t kCylinders = 84;
    constexpr std::size_t kValues = 520448 / 4;
    constexpr std::uint32_t kLongestTime = 0x0FFFFFFF;  // a flux transition after it
    std::map<std::int32_t, std::vector<std::uint32_t>> tracks;
    // Two tracks a cylinder make 168, about 83 MiB once inflated.
    for (std::int32_t t = 0; t < 2 * kCylinders; ++t) {
        tracks.emplace(t, std::vector<std::uint32_t>(kValues, kLongestTime));
    }
    constexpr std::uint32_t kHighDensity = 0x44485344;  // "DSHD"
    return testd88::mfiFile(tracks, kCylinders, false, kHighDensity);
}

std::int64_t scpTransitions(const testd88::Bytes& scp) {
    // A little-endian word, or 0 where it would run past the end, so a cut-off file is never read
    // out of bounds.
    auto le32 = [&scp](std::size_t at) {
        return at + 4 > scp.size()
                   ? 0u
                   : static_cast<std::uint32_t>(scp[at] | scp[at + 1] << 8 | scp[at + 2] << 16 |
                                                static_cast<std::uint32_t>(scp[at + 3]) << 24);
    };
    // Bytes 5 to 7 are read below without le32's bounds check.
    if (scp.size() < 16) {
        return 0;
    }
    const std::int32_t revolutions = scp[5];
    // 64 bits, as the claims of hostileScp alone exceed 32.
    std::int64_t transitions = 0;
    for (std::int32_t t = scp[6]; t <= scp[7]; ++t) {
        // An offset of 0 marks an absent track, which adds nothing.
        const std::uint32_t track = le32(0x10 + 4 * static_cast<std::size_t>(t));
        for (std::int32_t r = 0; track != 0 && r < revolutions; ++r) {
            // A revolution's entry is 12 bytes, its count in the second word: for r = 1, at track
            // + 20.
            transitions += le32(track + 4 + 12 * static_cast<std::size_t>(r) + 4);
        }
    }
    return transitions;
}

testd88::Bytes pair2dd() {
    return testd88::build({testd88::titleDisk(testd88::TitleDisk::A2DD),
                           testd88::titleDisk(testd88::TitleDisk::B2DD)});
}

testd88::Bytes crafted2hd() {
    testd88::Image image = testd88::titleDisk(testd88::TitleDisk::A2HD);
    for (auto& [index, track] : image.tracks) {
        std::vector<testd88::Record> records(kDummyRecordsPerTrack);
        for (std::int32_t i = 0; i < kDummyRecordsPerTrack; ++i) {
            // The track's own C, H and N, but sector numbers from 0x80 on, which no plan reads.
            records[i].c = static_cast<std::uint8_t>(index / 2);
            records[i].h = static_cast<std::uint8_t>(index % 2);
            // Runs from 0x80 to 0xFF and starts over, 32 times in 4,096 records.
            records[i].r = static_cast<std::uint8_t>(0x80 + i % 0x80);
        }
        // The real records go last, so a search from the front passes every dummy first.
        records.insert(records.end(), track.records.begin(), track.records.end());
        track.records = std::move(records);
    }
    return testd88::build(image);
}

}  // namespace bench
