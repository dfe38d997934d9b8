// The title's disks as the fuzz seeds and the tool targets' files hold them: whole, trimmed to
// the tracks the tools read, or reduced to the probe track. Made by the tests' image builder.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "builders/d88_builder.h"

namespace fuzzd88 {

using TrackRanges = std::vector<std::pair<std::int32_t, std::int32_t>>;

struct TitleTracks {
    const char* name;
    testd88::TitleDisk disk;
    std::int32_t probeTrack;
    TrackRanges readTracks;    // the tracks the tool reads from this disk, as inclusive ranges
    std::int32_t midRunTrack;  // a track in the middle of one of its files
};

inline const TitleTracks kTitleDisks[] = {
    {"2hd", testd88::TitleDisk::A2HD, 50, {{2, 9}, {50, 73}}, 60},
    {"2dd-a", testd88::TitleDisk::A2DD, 71, {{2, 13}, {71, 71}}, 7},
    {"2dd-b", testd88::TitleDisk::B2DD, 71, {{71, 109}}, 90},
};

inline testd88::Image keepTracks(testd88::Image image, const TrackRanges& ranges) {
    std::vector<std::pair<std::int32_t, testd88::Track>> kept;
    for (auto& track : image.tracks) {
        for (const auto& [first, last] : ranges) {
            if (track.first >= first && track.first <= last) {
                kept.push_back(std::move(track));
                break;
            }
        }
    }
    image.tracks = std::move(kept);
    return image;
}

inline testd88::Image trimmedDisk(const TitleTracks& disk) {
    return keepTracks(testd88::titleDisk(disk.disk), disk.readTracks);
}

inline testd88::Image probeDisk(const TitleTracks& disk) {
    return keepTracks(testd88::titleDisk(disk.disk), {{disk.probeTrack, disk.probeTrack}});
}

}  // namespace fuzzd88
