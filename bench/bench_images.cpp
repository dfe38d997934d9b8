#include "bench_images.h"

#include <vector>

namespace bench {

testd88::Bytes standard2hd() {
    return testd88::build(testd88::titleDisk(testd88::TitleDisk::A2HD));
}

testd88::Bytes standard2hdAs(testd88::Format format) {
    return testd88::writeImage(format, testd88::titleDisk(testd88::TitleDisk::A2HD)).value();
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
            records[i].r = static_cast<std::uint8_t>(0x80 + i % 0x80);
        }
        records.insert(records.end(), track.records.begin(), track.records.end());
        track.records = std::move(records);
    }
    return testd88::build(image);
}

}  // namespace bench
