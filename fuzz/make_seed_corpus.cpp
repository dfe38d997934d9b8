// Writes the fuzz targets' seed corpus into a folder: the title's three disks complete, cut
// down to the tracks the tool reads, and reduced to their probe track, then damaged variants
// of each, each disk in every image format that can hold it, flux dumps of a few tracks, and
// dumps with sectors marked bad, repeated or deleted, so that fuzzing starts from inputs that
// reach every part of the reader and tool.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/flux_writers.h"
#include "builders/format_writers.h"

using testd88::Bytes;
using testd88::Image;
using testd88::Record;
using testd88::TitleDisk;

namespace {

constexpr std::int32_t kHeaderSize = 0x2B0;
constexpr std::int32_t kRecordSize = 16 + 1024;

struct DiskSeeds {
    const char* name;
    TitleDisk disk;
    std::int32_t probeTrack;
    // The tracks the tool reads from this disk, as inclusive ranges.
    std::vector<std::pair<std::int32_t, std::int32_t>> readTracks;
    std::int32_t midRunTrack;  // a track in the middle of one of its files
};

const DiskSeeds kDisks[] = {
    {"2hd", TitleDisk::A2HD, 50, {{2, 9}, {50, 73}}, 60},
    {"2dd-a", TitleDisk::A2DD, 71, {{2, 13}, {71, 71}}, 7},
    {"2dd-b", TitleDisk::B2DD, 71, {{71, 109}}, 90},
};

Image keepTracks(Image image, const std::vector<std::pair<std::int32_t, std::int32_t>>& ranges) {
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

Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
}

Bytes concat(const Bytes& first, const Bytes& second) {
    Bytes out = first;
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

Image withProbe(Image image, std::int32_t probeTrack, const std::function<void(Record&)>& change) {
    Record* probe = testd88::findRecord(image, probeTrack, 1);
    if (probe != nullptr) {
        change(*probe);
    }
    return image;
}

// Damage confined to the probe track: small files that the tool still recognises or just
// fails to recognise, and that exercise every bound of the reader.
std::vector<std::pair<std::string, Bytes>> probeVariants(const DiskSeeds& seeds) {
    const Image probe =
        keepTracks(testd88::titleDisk(seeds.disk), {{seeds.probeTrack, seeds.probeTrack}});
    const std::int32_t track = seeds.probeTrack;
    auto probeWith = [&](const std::function<void(Record&)>& change) {
        return testd88::build(withProbe(probe, track, change));
    };
    Image missing = probe;
    testd88::removeSector(missing, track, 1);
    Image duplicate = probe;
    for (auto& [index, t] : duplicate.tracks) {
        if (index == track) {
            Record bogus = t.records.front();
            bogus.data.assign(bogus.data.size(), 0);
            t.records.insert(t.records.begin(), bogus);
        }
    }
    auto withSize = [&](std::int32_t size) {
        Image image = probe;
        image.sizeField = size;
        return testd88::build(image);
    };
    auto withEntry = [&](std::int32_t entry) {
        Image image = probe;
        image.trackEntryOverrides = {{track, entry}};
        return testd88::build(image);
    };
    const std::int32_t probeSize = static_cast<std::int32_t>(testd88::build(probe).size());
    Image noNul = probe;
    noNul.name = "\x1b[2J\x07NAME\x01\x02\x7f\x80\xff!!!";  // 16 bytes, no NUL
    const Bytes full = testd88::build(probe);
    const std::size_t secondRecord = kHeaderSize + kRecordSize;

    return {
        {"probe", full},
        {"probe-missing", testd88::build(missing)},
        {"probe-wrong-n", probeWith([](Record& r) { r.n = 2; })},
        {"probe-duplicate-id", testd88::build(duplicate)},
        {"data-size-0", probeWith([](Record& r) { r.dataSize = 0; })},
        {"data-short", probeWith([](Record& r) { r.data.resize(256); })},
        {"data-long", probeWith([](Record& r) { r.data.resize(2048, 0x5A); })},
        {"data-size-65535", probeWith([](Record& r) { r.dataSize = 65535; })},
        {"count-0", probeWith([](Record& r) { r.count = 0; })},
        {"count-1", probeWith([](Record& r) { r.count = 1; })},
        {"count-65535", probeWith([](Record& r) { r.count = 65535; })},
        {"entry-negative", withEntry(-16)},
        {"entry-image-size", withEntry(probeSize)},
        {"entry-past-size", withEntry(probeSize + 1)},
        {"size-0", withSize(0)},
        {"size-negative", withSize(-kHeaderSize)},
        {"size-below-header", withSize(kHeaderSize - 1)},
        {"size-huge", withSize(0x7FFFFFFF)},
        {"name-without-nul", testd88::build(noNul)},
        {"cut-in-header", cut(full, secondRecord + 8)},
        {"cut-in-data", cut(full, secondRecord + 16 + 500)},
        {"then-partial-header", concat(full, Bytes(kHeaderSize - 1, 0))},
        {"then-size-huge", concat(full, withSize(0x7FFFFFFF))},
    };
}

// Damage in the middle of a file the tool cuts.
std::vector<std::pair<std::string, Bytes>> runVariants(const DiskSeeds& seeds) {
    const Image trimmed = keepTracks(testd88::titleDisk(seeds.disk), seeds.readTracks);
    Image missing = trimmed;
    testd88::removeSector(missing, seeds.midRunTrack, 2);
    Image shortSector = trimmed;
    if (Record* record = testd88::findRecord(shortSector, seeds.midRunTrack, 3)) {
        record->data.resize(300);
    }
    const Bytes bytes = testd88::build(trimmed);
    return {
        {"complete", testd88::build(testd88::titleDisk(seeds.disk))},
        {"trimmed", bytes},
        {"sector-missing", testd88::build(missing)},
        {"sector-short", testd88::build(shortSector)},
        {"cut-mid-run", cut(bytes, bytes.size() / 2 + 123)},
    };
}

// Inputs of no particular disk: several images, and records of every small size code.
std::vector<std::pair<std::string, Bytes>> otherSeeds() {
    const Image a = keepTracks(testd88::titleDisk(TitleDisk::A2DD), kDisks[1].readTracks);
    const Image b = keepTracks(testd88::titleDisk(TitleDisk::B2DD), kDisks[2].readTracks);
    Image header;
    header.sizeField = kHeaderSize;
    std::vector<Image> many(65, header);
    Image mixed;
    mixed.mediaType = 0x10;
    for (std::int32_t t = 0; t < 4; ++t) {
        testd88::Track track;
        for (std::uint8_t r = 1; r <= 3; ++r) {
            Record record;
            record.c = static_cast<std::uint8_t>(t / 2);
            record.h = static_cast<std::uint8_t>(t % 2);
            record.r = r;
            record.n = static_cast<std::uint8_t>(r - 1);
            record.data.assign(static_cast<std::size_t>(128) << record.n, r);
            track.records.push_back(record);
        }
        mixed.tracks.emplace_back(t, track);
    }
    // More records on the probe track than the reader's table holds, the probe sector last:
    // no record's count ends the walk (the first says 5, the others 1).
    Image endless;
    testd88::Track longTrack;
    for (std::int32_t i = 0; i < 66000; ++i) {
        Record record;
        record.c = 25;
        record.r = static_cast<std::uint8_t>(9 + i % 200);
        record.count = i == 0 ? 5 : 1;
        longTrack.records.push_back(record);
    }
    Image hd = testd88::titleDisk(TitleDisk::A2HD);
    longTrack.records.push_back(*testd88::findRecord(hd, kDisks[0].probeTrack, 1));
    longTrack.records.back().count = 1;
    endless.tracks = {{kDisks[0].probeTrack, longTrack}};
    return {
        {"2hd-probe-past-the-table", testd88::build(endless)},
        {"2dd-pair", testd88::build({a, b})},
        {"2dd-pair-reversed", testd88::build({b, a})},
        {"65-images", testd88::build(many)},
        {"mixed-size-codes", testd88::build(mixed)},
        {"header-only", testd88::build(Image{})},
        {"short-of-a-header", Bytes(kHeaderSize - 1, 0)},
    };
}

// Each disk in every other format that can hold it: complete, trimmed to the tracks the tool
// reads, with a sector missing, and cut short.
std::vector<std::pair<std::string, Bytes>> formatSeeds() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const DiskSeeds& disk : kDisks) {
        const Image complete = testd88::titleDisk(disk.disk);
        Image missing = keepTracks(complete, disk.readTracks);
        testd88::removeSector(missing, disk.midRunTrack, 2);
        const std::pair<const char*, Image> shapes[] = {
            {"complete", complete},
            {"trimmed", keepTracks(complete, disk.readTracks)},
            {"sector-missing", missing},
        };
        for (const testd88::Format format : testd88::kAllFormats) {
            if (format == testd88::Format::D88) {
                continue;  // the D88 seeds above
            }
            const std::string prefix =
                std::string(disk.name) + "-" + testd88::formatTag(format) + "-";
            for (const auto& [shape, image] : shapes) {
                const auto bytes = testd88::writeImage(format, image);
                if (!bytes.has_value()) {
                    continue;
                }
                seeds.emplace_back(prefix + shape, *bytes);
                if (std::string(shape) == "complete") {
                    seeds.emplace_back(prefix + "cut-mid-run", cut(*bytes, bytes->size() / 2 + 77));
                    seeds.emplace_back(prefix + "header-only", cut(*bytes, 0x3C0));
                }
            }
        }
    }
    return seeds;
}

// What dumps say of sectors: each status class, repeated copies that agree or differ, deleted
// and single-density records, a table of 160 entries, and a 2HD disk under the 2DD media byte.
std::vector<std::pair<std::string, Bytes>> qualitySeeds() {
    const Image trimmed = keepTracks(testd88::titleDisk(TitleDisk::A2HD), kDisks[0].readTracks);
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const std::uint8_t status : {0x10, 0xA0, 0xB0, 0xE0, 0xF0, 0x30}) {
        Image image = trimmed;
        testd88::findRecord(image, 50, 1)->status = status;  // the probe, and PROG's start
        testd88::findRecord(image, 6, 2)->status = status;   // inside MUS20
        testd88::findRecord(image, 9, 1)->status = status;   // inside the VD block
        char name[32];
        std::snprintf(name, sizeof name, "2hd-status-%02x", static_cast<unsigned>(status));
        seeds.emplace_back(name, testd88::build(image));
        const auto nfd = testd88::writeImage(testd88::Format::NFDr1, image);
        if (nfd.has_value()) {
            seeds.emplace_back(std::string(name) + "-NFDr1", *nfd);
        }
    }
    auto withCopy = [&](std::int32_t track, std::int32_t r, std::uint8_t firstStatus,
                        std::uint8_t fill) {
        Image image = trimmed;
        for (auto& [index, t] : image.tracks) {
            if (index != track) {
                continue;
            }
            for (std::size_t k = 0; k < t.records.size(); ++k) {
                if (t.records[k].r == r) {
                    Record copy = t.records[k];
                    t.records[k].status = firstStatus;
                    if (fill != 0) {
                        copy.data.assign(copy.data.size(), fill);
                    }
                    t.records.insert(t.records.begin() + static_cast<std::ptrdiff_t>(k) + 1, copy);
                    break;
                }
            }
        }
        return testd88::build(image);
    };
    seeds.emplace_back("2hd-copies-bad-then-good", withCopy(6, 2, 0xB0, 0));
    seeds.emplace_back("2hd-copies-differ", withCopy(6, 2, 0x00, 0x5A));
    seeds.emplace_back("2hd-copies-same", withCopy(50, 1, 0x00, 0));
    Image marks = trimmed;
    testd88::findRecord(marks, 6, 3)->deleted = 0x10;
    testd88::findRecord(marks, 6, 4)->density = 0x40;
    seeds.emplace_back("2hd-deleted-and-fm", testd88::build(marks));
    Image wrongMedia = trimmed;
    wrongMedia.mediaType = 0x10;
    seeds.emplace_back("2hd-under-2dd-media", testd88::build(wrongMedia));
    // A 672-byte header: the first track starts where 160 entries end.
    Bytes shortTable = testd88::build(trimmed);
    constexpr std::int32_t kShortHeader = 0x2A0;
    shortTable.erase(shortTable.begin() + kShortHeader, shortTable.begin() + kHeaderSize);
    for (std::int32_t t = 0; t < 160; ++t) {
        const std::size_t at = 0x20 + 4 * static_cast<std::size_t>(t);
        std::uint32_t entry = shortTable[at] | shortTable[at + 1] << 8 | shortTable[at + 2] << 16 |
                              static_cast<std::uint32_t>(shortTable[at + 3]) << 24;
        entry = entry == 0 ? 0 : entry - (kHeaderSize - kShortHeader);
        for (int i = 0; i < 4; ++i) {
            shortTable[at + i] = static_cast<std::uint8_t>(entry >> (8 * i));
        }
    }
    const std::uint32_t size = static_cast<std::uint32_t>(shortTable.size());
    for (int i = 0; i < 4; ++i) {
        shortTable[0x1C + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    seeds.emplace_back("2hd-160-track-table", shortTable);
    return seeds;
}

// Flux dumps of a few tracks (an SCP track of two revolutions is ~250 KB): the probe track,
// and MUS20's tracks clean, with a data CRC error in one revolution and in every one, an ID
// whose CRC fails, no data mark, a deleted mark and a track of noise.
std::vector<std::pair<std::string, Bytes>> fluxSeeds() {
    const Image hd = testd88::titleDisk(TitleDisk::A2HD);
    const Image probe = keepTracks(hd, {{50, 50}});
    const Image mus = keepTracks(hd, {{5, 6}, {50, 50}});
    const Image dd = keepTracks(testd88::titleDisk(TitleDisk::B2DD), {{71, 71}});
    using testd88::FluxDamage;
    using testd88::FluxFault;
    const std::pair<const char*, std::vector<FluxDamage>> damages[] = {
        {"clean", {}},
        {"crc-in-one-revolution", {{6, 2, FluxFault::DataCrc, 1u}}},
        {"crc-in-every-revolution", {{6, 2, FluxFault::DataCrc}}},
        {"id-crc", {{6, 3, FluxFault::IdCrc}}},
        {"no-data-mark", {{6, 4, FluxFault::NoDataMark}}},
        {"deleted-mark", {{6, 5, FluxFault::DeletedMark}}},
        {"noise", {{5, 0, FluxFault::Noise}}},
    };
    std::vector<std::pair<std::string, Bytes>> seeds;
    auto addSeed = [&seeds](const std::string& name, const std::optional<Bytes>& bytes) {
        if (bytes.has_value()) {
            seeds.emplace_back(name, *bytes);
        }
    };
    for (const auto& [name, damage] : damages) {
        testd88::FluxOptions options;
        options.damage = damage;
        addSeed(std::string("2hd-mus-SCP-") + name, testd88::writeScp(mus, options));
        addSeed(std::string("2hd-mus-HFE-") + name, testd88::writeHfe(mus, options));
    }
    addSeed("2hd-probe-SCP", testd88::writeScp(probe));
    addSeed("2hd-probe-HFE", testd88::writeHfe(probe));
    addSeed("2dd-b-probe-SCP", testd88::writeScp(dd));
    testd88::FluxOptions three;
    three.revolutions = 3;
    three.speed = 1.02;
    addSeed("2hd-probe-SCP-3-revolutions-fast", testd88::writeScp(probe, three));
    addSeed("2hd-trimmed-HFE", testd88::writeHfe(keepTracks(hd, kDisks[0].readTracks)));
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    std::vector<std::pair<std::string, Bytes>> seeds = otherSeeds();
    for (auto& seed : formatSeeds()) {
        seeds.push_back(std::move(seed));
    }
    for (auto& seed : qualitySeeds()) {
        seeds.push_back(std::move(seed));
    }
    for (auto& seed : fluxSeeds()) {
        seeds.push_back(std::move(seed));
    }
    // The trimmed 2HD disk with each of d88cut_fuzz's run variants picked by byte 0x1A (a D88
    // file's write-protect flag, which no tool reads): -n, -C, two inputs, --any-media.
    const Bytes trimmed =
        testd88::build(keepTracks(testd88::titleDisk(TitleDisk::A2HD), kDisks[0].readTracks));
    for (const std::uint8_t variant : {0x04, 0x08, 0x0C, 0x10, 0x1D}) {
        Bytes bytes = trimmed;
        bytes[0x1A] = variant;
        char name[40];
        std::snprintf(name, sizeof name, "2hd-trimmed-variant-%02x",
                      static_cast<unsigned>(variant));
        seeds.emplace_back(name, std::move(bytes));
    }
    for (const DiskSeeds& disk : kDisks) {
        std::vector<std::pair<std::string, Bytes>> variants = probeVariants(disk);
        for (auto& variant : runVariants(disk)) {
            variants.push_back(std::move(variant));
        }
        for (auto& [name, bytes] : variants) {
            seeds.emplace_back(std::string(disk.name) + "-" + name, std::move(bytes));
        }
    }
    for (const auto& [name, bytes] : seeds) {
        // The extension is only for people: the tools tell the format by its content.
        const std::string path = (folder / (name + ".img")).string();
        if (!testd88::writeFile(path, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
