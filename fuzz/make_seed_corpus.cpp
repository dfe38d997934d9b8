// Writes each fuzz target's seeds into a folder of its own (FOLDER/TARGET): small inputs that
// reach every part of what the target feeds, so that fuzzing starts from all of it and each
// run stays cheap.
//   sector_fuzz  the title's disks reduced to a few tracks, damaged in every way the reader
//                bounds, and in every sector format (raw and FDI whole, as they must be)
//   flux_fuzz    HFE, SCP, KryoFlux and MFI dumps of one or two short tracks (a few thousand
//                transitions a revolution), clean and damaged as worn disks are; a KryoFlux
//                stream alone, which is read as track 0 of a set of one file
//   mfm_fuzz     cells and flux intervals of a few sectors, with each way of feeding them
//   d88cut_fuzz, d88ls_fuzz  command lines over the title's disks and small files
//   d88conv_fuzz  the seeds of sector_fuzz and flux_fuzz together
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
#include "title_images.h"

using fuzzd88::keepTracks;
using fuzzd88::kTitleDisks;
using fuzzd88::TitleTracks;
using testd88::Bytes;
using testd88::Cells;
using testd88::FluxSector;
using testd88::Image;
using testd88::Record;
using testd88::TitleDisk;

namespace {

using Seeds = std::vector<std::pair<std::string, Bytes>>;

constexpr std::int32_t kHeaderSize = 0x2B0;
constexpr std::int32_t kRecordSize = 16 + 1024;

Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
}

Bytes concat(const Bytes& first, const Bytes& second) {
    Bytes out = first;
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

void add(Seeds& seeds, const std::string& name, const std::optional<Bytes>& bytes) {
    if (bytes.has_value()) {
        seeds.emplace_back(name, *bytes);
    }
}

// ---- sector_fuzz

Image withProbe(Image image, std::int32_t probeTrack, const std::function<void(Record&)>& change) {
    Record* probe = testd88::findRecord(image, probeTrack, 1);
    if (probe != nullptr) {
        change(*probe);
    }
    return image;
}

// Damage confined to the probe track: small files that the tool still recognises or just
// fails to recognise, and that exercise every bound of the reader.
Seeds probeVariants(const TitleTracks& disk) {
    const Image probe = fuzzd88::probeDisk(disk);
    const std::int32_t track = disk.probeTrack;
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

// Three tracks around one in the middle of a file the tool cuts, and the probe track.
Image aroundRun(const TitleTracks& disk) {
    return keepTracks(testd88::titleDisk(disk.disk), {{disk.midRunTrack - 1, disk.midRunTrack + 1},
                                                      {disk.probeTrack, disk.probeTrack}});
}

// Damage in the middle of a run of sectors.
Seeds runVariants(const TitleTracks& disk) {
    const Image around = aroundRun(disk);
    Image missing = around;
    testd88::removeSector(missing, disk.midRunTrack, 2);
    Image shortSector = around;
    if (Record* record = testd88::findRecord(shortSector, disk.midRunTrack, 3)) {
        record->data.resize(300);
    }
    const Bytes bytes = testd88::build(around);
    return {
        {"around-run", bytes},
        {"sector-missing", testd88::build(missing)},
        {"sector-short", testd88::build(shortSector)},
        {"cut-mid-run", cut(bytes, bytes.size() / 2 + 123)},
    };
}

// Inputs of no particular disk: several images, and records of every small size code. (A track
// of more records than the reader's table holds is 1 MB, and each run of it as long as 50 of
// the others: the malformed tables have it.)
Seeds otherSeeds() {
    const Image a = fuzzd88::probeDisk(kTitleDisks[1]);
    const Image b = fuzzd88::probeDisk(kTitleDisks[2]);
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
    return {
        {"2dd-pair", testd88::build({a, b})},     {"2dd-pair-reversed", testd88::build({b, a})},
        {"65-images", testd88::build(many)},      {"mixed-size-codes", testd88::build(mixed)},
        {"header-only", testd88::build(Image{})}, {"short-of-a-header", Bytes(kHeaderSize - 1, 0)},
    };
}

// FDI's header fields, for a small image made from a whole one.
constexpr std::size_t kFdiDataSizeOffset = 0x0C;
constexpr std::size_t kFdiCylindersOffset = 0x1C;
constexpr std::size_t kFdiHeaderSizeOffset = 0x08;

std::uint32_t readLE32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Each disk in every other sector format that can hold it. Raw and FDI images hold every
// track, so they are few: raw by its exact size (both geometries), FDI also cut down to two
// cylinders by its header. The others hold the probe track alone, or the tracks around a run
// with a sector missing.
Seeds formatSeeds() {
    Seeds seeds;
    for (const TitleTracks& disk : kTitleDisks) {
        const Image complete = testd88::titleDisk(disk.disk);
        Image missing = aroundRun(disk);
        testd88::removeSector(missing, disk.midRunTrack, 2);
        const std::pair<const char*, Image> shapes[] = {
            {"probe", fuzzd88::probeDisk(disk)},
            {"sector-missing", missing},
        };
        for (const testd88::Format format : testd88::kAllFormats) {
            const std::string prefix =
                std::string(disk.name) + "-" + testd88::formatTag(format) + "-";
            if (format == testd88::Format::D88) {
                continue;  // the D88 seeds above
            }
            if (format == testd88::Format::Raw || format == testd88::Format::FDI) {
                if (disk.disk == TitleDisk::B2DD) {
                    continue;  // one of each geometry is enough
                }
                const auto bytes = testd88::writeImage(format, complete);
                if (!bytes.has_value()) {
                    continue;
                }
                if (format == testd88::Format::Raw) {
                    seeds.emplace_back(prefix + "complete", *bytes);
                    continue;
                }
                // Two cylinders: the data size follows, the rest is cut.
                Bytes small = *bytes;
                const std::uint32_t cylinders = readLE32(small, kFdiCylindersOffset);
                const std::uint32_t data = readLE32(small, kFdiDataSizeOffset) / cylinders * 2;
                testd88::putLE32(small, kFdiCylindersOffset, 2);
                testd88::putLE32(small, kFdiDataSizeOffset, data);
                small.resize(readLE32(small, kFdiHeaderSizeOffset) + data);
                seeds.emplace_back(prefix + "2-cylinders", small);
                seeds.emplace_back(prefix + "2-cylinders-cut", cut(small, small.size() / 2 + 77));
                continue;
            }
            for (const auto& [shape, image] : shapes) {
                const auto bytes = testd88::writeImage(format, image);
                if (!bytes.has_value()) {
                    continue;
                }
                seeds.emplace_back(prefix + shape, *bytes);
                if (std::string(shape) == "probe") {
                    seeds.emplace_back(prefix + "cut", cut(*bytes, bytes->size() / 2 + 77));
                    seeds.emplace_back(prefix + "header-only", cut(*bytes, 0x3C0));
                }
            }
        }
    }
    return seeds;
}

// What dumps say of sectors: each status class, repeated copies that agree or differ, deleted
// and single-density records, a table of 160 entries, and a 2HD disk under the 2DD media byte.
Seeds qualitySeeds() {
    const Image small = keepTracks(testd88::titleDisk(TitleDisk::A2HD), {{6, 6}, {9, 9}, {50, 50}});
    Seeds seeds;
    for (const std::uint8_t status : {0x10, 0xA0, 0xB0, 0xE0, 0xF0, 0x30}) {
        Image image = small;
        testd88::findRecord(image, 50, 1)->status = status;  // the probe, and PROG's start
        testd88::findRecord(image, 6, 2)->status = status;   // inside MUS20
        testd88::findRecord(image, 9, 1)->status = status;   // inside the VD block
        char name[32];
        std::snprintf(name, sizeof name, "2hd-status-%02x", static_cast<unsigned>(status));
        seeds.emplace_back(name, testd88::build(image));
        add(seeds, std::string(name) + "-NFDr1",
            testd88::writeImage(testd88::Format::NFDr1, image));
    }
    auto withCopy = [&](std::int32_t track, std::int32_t r, std::uint8_t firstStatus,
                        std::uint8_t fill) {
        Image image = small;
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
        return image;
    };
    seeds.emplace_back("2hd-copies-bad-then-good", testd88::build(withCopy(6, 2, 0xB0, 0)));
    seeds.emplace_back("2hd-copies-differ", testd88::build(withCopy(6, 2, 0x00, 0x5A)));
    seeds.emplace_back("2hd-copies-same", testd88::build(withCopy(50, 1, 0x00, 0)));
    add(seeds, "2hd-copies-bad-then-good-NFDr1",
        testd88::writeImage(testd88::Format::NFDr1, withCopy(6, 2, 0xB0, 0)));
    Image marks = small;
    testd88::findRecord(marks, 6, 3)->deleted = 0x10;
    testd88::findRecord(marks, 6, 4)->density = 0x40;
    seeds.emplace_back("2hd-deleted-and-fm", testd88::build(marks));
    Image wrongMedia = small;
    wrongMedia.mediaType = 0x10;
    seeds.emplace_back("2hd-under-2dd-media", testd88::build(wrongMedia));
    // A 672-byte header: the first track starts where 160 entries end.
    Bytes shortTable = testd88::build(small);
    constexpr std::int32_t kShortHeader = 0x2A0;
    shortTable.erase(shortTable.begin() + kShortHeader, shortTable.begin() + kHeaderSize);
    for (std::int32_t t = 0; t < 160; ++t) {
        const std::size_t at = 0x20 + 4 * static_cast<std::size_t>(t);
        std::uint32_t entry = readLE32(shortTable, at);
        entry = entry == 0 ? 0 : entry - (kHeaderSize - kShortHeader);
        testd88::putLE32(shortTable, at, entry);
    }
    testd88::putLE32(shortTable, 0x1C, static_cast<std::uint32_t>(shortTable.size()));
    seeds.emplace_back("2hd-160-track-table", shortTable);
    // What the formats that keep a dump's findings per sector store: a data error, deleted
    // data, an ID without data, a sector of one byte (IMD's compressed record, TD0's pattern)
    // and one of runs (TD0's run-length blocks); as IMD, TD0 and packed TD0.
    Image findings = small;
    testd88::findRecord(findings, 50, 1)->status = 0xB0;
    testd88::findRecord(findings, 6, 3)->deleted = 0x10;
    testd88::findRecord(findings, 6, 3)->status = 0x10;
    testd88::findRecord(findings, 6, 2)->status = 0xF0;
    testd88::findRecord(findings, 6, 2)->data.clear();
    testd88::findRecord(findings, 9, 1)->data.assign(1024, 0xE5);
    Bytes& runs = testd88::findRecord(findings, 9, 2)->data;
    std::fill(runs.begin() + 64, runs.begin() + 960, 0x4E);
    for (const auto format :
         {testd88::Format::IMD, testd88::Format::TD0, testd88::Format::TD0Packed}) {
        add(seeds, std::string("2hd-findings-") + testd88::formatTag(format),
            testd88::writeImage(format, findings));
    }
    // A track past the 80th cylinder, where 84-cylinder dumps end.
    Image far = keepTracks(testd88::titleDisk(TitleDisk::B2DD), {{71, 71}});
    far.tracks.front().first = 167;
    for (Record& record : far.tracks.front().second.records) {
        record.c = 83;
    }
    add(seeds, "2dd-track-167-IMD", testd88::writeImage(testd88::Format::IMD, far));
    // The smallest raw size: 160 KB, one side of 40 cylinders of 8 sectors of 512 bytes.
    seeds.emplace_back("raw-160k", Bytes(40 * 8 * 512, 0xE5));
    return seeds;
}

Seeds sectorSeeds() {
    Seeds seeds = otherSeeds();
    for (auto* part : {formatSeeds, qualitySeeds}) {
        for (auto& seed : part()) {
            seeds.push_back(std::move(seed));
        }
    }
    for (const TitleTracks& disk : kTitleDisks) {
        Seeds variants = probeVariants(disk);
        for (auto& variant : runVariants(disk)) {
            variants.push_back(std::move(variant));
        }
        for (auto& [name, bytes] : variants) {
            seeds.emplace_back(std::string(disk.name) + "-" + name, std::move(bytes));
        }
    }
    return seeds;
}

// ---- flux_fuzz and mfm_fuzz

// The shortest track that holds the sectors, with the encoder's gaps: MFM, or FM when the
// first sector says so.
Cells shortTrack(const std::vector<FluxSector>& sectors) {
    for (std::int32_t cells = 2000;; cells += 250) {
        if (auto track = sectors.front().fm ? testd88::fmTrack(sectors, cells)
                                            : testd88::mfmTrack(sectors, cells)) {
            return *track;
        }
    }
}

Bytes sectorData(std::int32_t bytes, std::uint8_t seed) {
    Bytes data(static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return data;
}

FluxSector sector(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n, bool fm = false) {
    FluxSector s;
    s.fm = fm;
    s.c = c;
    s.h = h;
    s.r = r;
    s.n = n;
    s.data = sectorData(128 << n, r);
    return s;
}

// A short track of track index `track`: two sectors of 128 bytes, the second changed by
// `change`; or only the first.
Cells smallTrack(std::int32_t track, const std::function<void(FluxSector&)>& change = {},
                 bool oneSector = false) {
    const auto c = static_cast<std::uint8_t>(track / 2);
    const auto h = static_cast<std::uint8_t>(track % 2);
    std::vector<FluxSector> sectors = {sector(c, h, 1, 0), sector(c, h, 2, 0)};
    if (change) {
        change(sectors[1]);
    }
    if (oneSector) {
        sectors.pop_back();
    }
    return shortTrack(sectors);
}

// The cells turned so that the track's first sector crosses the end of the stream.
Cells acrossTheIndex(Cells cells) {
    std::rotate(cells.begin(), cells.begin() + 1200, cells.end());
    return cells;
}

// MFM cells 8 to a byte, the earliest in the lowest bit, as HFE stores them.
Bytes packedCells(const Cells& cells) {
    Bytes bytes((cells.size() + 7) / 8, 0);
    for (std::size_t k = 0; k < cells.size(); ++k) {
        bytes[k / 8] |= static_cast<std::uint8_t>((cells[k] & 1) << (k % 8));
    }
    return bytes;
}

// Flux intervals, 16-bit big-endian, as SCP stores them.
Bytes bigEndian(const std::vector<std::uint16_t>& flux) {
    Bytes bytes;
    for (const std::uint16_t interval : flux) {
        bytes.push_back(static_cast<std::uint8_t>(interval >> 8));
        bytes.push_back(static_cast<std::uint8_t>(interval));
    }
    return bytes;
}

// 500 kbit/s in 25 ns ticks (a 2HD disk), and 250 kbit/s (2DD).
constexpr double kTicks2HD = 40.0;
constexpr double kTicks2DD = 80.0;

std::vector<testd88::ScpRevolution> revolutionsOf(const Cells& cells, std::int32_t count,
                                                  double ticksPerCell = kTicks2HD) {
    return testd88::fluxOf(std::vector<Cells>(static_cast<std::size_t>(count), cells), ticksPerCell,
                           0.05, 7);
}

// One MFI track's values of a short track's cells, `unitsPerCell` of MAME's 1/200,000,000 of a
// turn each, then a zone without flux to the turn's end, as the reader takes a track for a
// whole turn (its cell from the turn's cells).
std::vector<std::uint32_t> mfiTurn(const Cells& cells, double unitsPerCell, bool old) {
    constexpr std::uint32_t kTurn = 200000000;
    constexpr std::uint32_t kTimeMask = 0x0FFFFFFF;
    std::vector<std::uint32_t> values = testd88::mfiTrackValues(cells, unitsPerCell, 0.05, 7, old);
    std::uint32_t time = 0;
    for (const std::uint32_t value : values) {
        time += value & kTimeMask;
    }
    // A zone: the current layout's start (1) and end (3), the old layout's cell of no flux (2).
    if (old) {
        values.push_back(2u << 28 | (kTurn - time));
    } else {
        values.insert(values.end(), {1u << 28 | (kTurn - time - 1), 3u << 28 | 1});
    }
    return values;
}

// A KryoFlux stream without its out-of-band blocks of `type`, found by walking its codes.
constexpr std::uint8_t kKryoFluxIndex = 2;
Bytes withoutKryoFluxBlocks(const Bytes& stream, std::uint8_t type) {
    constexpr std::uint8_t kOutOfBand = 0x0D;
    constexpr std::uint8_t kEndOfFile = 0x0D;
    Bytes out;
    for (std::size_t at = 0; at < stream.size();) {
        const std::uint8_t code = stream[at];
        std::size_t size = code <= 0x07                   ? 2
                           : code == 0x09                 ? 2
                           : code == 0x0A || code == 0x0C ? 3
                                                          : 1;
        if (code == kOutOfBand && at + 4 <= stream.size()) {
            size = stream[at + 1] == kEndOfFile
                       ? stream.size() - at
                       : 4 + static_cast<std::size_t>(stream[at + 2] | stream[at + 3] << 8);
        }
        size = std::min(size, stream.size() - at);
        if (code != kOutOfBand || stream[at + 1] != type) {
            out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(at + size));
        }
        at += size;
    }
    return out;
}

Seeds fluxSeeds() {
    const std::pair<const char*, std::function<void(FluxSector&)>> damages[] = {
        {"clean", {}},
        {"id-crc", [](FluxSector& s) { s.badIdCrc = true; }},
        {"data-crc", [](FluxSector& s) { s.flipDataBit = true; }},
        {"stored-crc", [](FluxSector& s) { s.badDataCrcBytes = true; }},
        {"no-data-field", [](FluxSector& s) { s.noDataField = true; }},
        {"deleted", [](FluxSector& s) { s.dataMark = 0xF8; }},
        {"mark-fa", [](FluxSector& s) { s.dataMark = 0xFA; }},
        {"same-r-other-c",
         [](FluxSector& s) {
             s.r = 1;
             s.c = 9;
         }},
        {"n-7-short-data", [](FluxSector& s) { s.n = 7; }},
        {"n-255", [](FluxSector& s) { s.n = 255; }},
    };
    Seeds seeds;
    constexpr std::int32_t kTrack = 10;
    for (const auto& [name, damage] : damages) {
        const Cells cells = smallTrack(kTrack, damage);
        seeds.emplace_back(std::string("scp-") + name,
                           testd88::scpFile({{kTrack, revolutionsOf(cells, 2)}}, 2, 0x01));
        seeds.emplace_back(std::string("hfe-") + name,
                           testd88::hfeFile(500, kTrack / 2 + 1, {{kTrack, cells}}));
    }
    const Cells clean = smallTrack(kTrack);
    const Cells single = smallTrack(kTrack, {}, true);
    const Cells other = smallTrack(kTrack + 1, {}, true);
    // A data CRC error in one revolution of two.
    auto damaged = smallTrack(kTrack, [](FluxSector& s) { s.flipDataBit = true; });
    std::vector<testd88::ScpRevolution> mixed =
        testd88::fluxOf({clean, damaged}, kTicks2HD, 0.05, 3);
    seeds.emplace_back("scp-crc-in-one-revolution", testd88::scpFile({{kTrack, mixed}}, 2, 0x01));
    seeds.emplace_back("scp-one-revolution",
                       testd88::scpFile({{kTrack, revolutionsOf(clean, 1)}}, 1, 0x01));
    seeds.emplace_back("scp-5-revolutions",
                       testd88::scpFile({{kTrack, revolutionsOf(single, 5)}}, 5, 0x01));
    seeds.emplace_back(
        "scp-across-the-index",
        testd88::scpFile({{kTrack, revolutionsOf(acrossTheIndex(clean), 2)}}, 2, 0x01));
    seeds.emplace_back("scp-two-sides", testd88::scpFile({{kTrack, revolutionsOf(single, 2)},
                                                          {kTrack + 1, revolutionsOf(other, 2)}},
                                                         2, 0x01));
    seeds.emplace_back("scp-2dd",
                       testd88::scpFile({{kTrack, revolutionsOf(clean, 2, kTicks2DD)}}, 2, 0x01));
    seeds.emplace_back(
        "scp-noise",
        testd88::scpFile({{kTrack, revolutionsOf(testd88::noiseCells(6000, 5), 2)}}, 2, 0x01));
    // Ticks of 50 ns: the resolution byte 1, the intervals halved.
    seeds.emplace_back(
        "scp-resolution-1",
        testd88::scpFile({{kTrack, revolutionsOf(clean, 2, kTicks2HD / 2)}}, 2, 0x01, 1));
    seeds.emplace_back("hfe-across-the-index",
                       testd88::hfeFile(500, kTrack / 2 + 1, {{kTrack, acrossTheIndex(clean)}}));
    seeds.emplace_back("hfe-two-sides", testd88::hfeFile(500, kTrack / 2 + 1,
                                                         {{kTrack, clean}, {kTrack + 1, other}}));
    seeds.emplace_back("hfe-2dd", testd88::hfeFile(250, kTrack / 2 + 1, {{kTrack, clean}}));
    // Single density: a track of FM sectors, with a deleted one.
    const Cells fmCells = shortTrack({sector(5, 0, 1, 0, true), [] {
                                          FluxSector s = sector(5, 0, 2, 0, true);
                                          s.dataMark = 0xF8;
                                          return s;
                                      }()});
    seeds.emplace_back("scp-fm", testd88::scpFile({{kTrack, revolutionsOf(fmCells, 2)}}, 2, 0x01));
    seeds.emplace_back("hfe-fm", testd88::hfeFile(500, kTrack / 2 + 1, {{kTrack, fmCells}}));
    // HFE v3: opcodes among the cells.
    seeds.emplace_back("hfe-v3", testd88::hfeFile(500, kTrack / 2 + 1, {{kTrack, clean}}, 3));
    seeds.emplace_back("hfe-v3-fm", testd88::hfeFile(500, kTrack / 2 + 1, {{kTrack, fmCells}}, 3));
    // KryoFlux streams (a file alone: read as track 0) and MFI files, each a track or two.
    constexpr double kSamples2HD = testd88::kKryoFluxSampleClock * 1e-6;
    seeds.emplace_back("kryoflux-clean",
                       testd88::kryoFluxStream({clean, clean}, kSamples2HD, 0.05, 7));
    seeds.emplace_back("kryoflux-fm", testd88::kryoFluxStream({fmCells}, kSamples2HD, 0.05, 7));
    seeds.emplace_back("kryoflux-2dd", testd88::kryoFluxStream({clean}, 2 * kSamples2HD, 0.05, 7));
    constexpr double kMfiUnits = 200e6 / 166667;        // a 1 us cell of a 2HD turn at 360 rpm
    constexpr double kMfiUnits2DD = 200e6 / 100000;     // a 2 us cell of a 2DD turn
    constexpr std::uint32_t kHighDensity = 0x44485344;  // "DSHD"
    for (const bool old : {false, true}) {
        const std::string layout = old ? "mfi-old-" : "mfi-";
        seeds.emplace_back(layout + "clean",
                           testd88::mfiFile({{kTrack, mfiTurn(clean, kMfiUnits, old)}},
                                            kTrack / 2 + 1, old, kHighDensity));
        seeds.emplace_back(layout + "fm",
                           testd88::mfiFile({{kTrack, mfiTurn(fmCells, kMfiUnits, old)},
                                             {kTrack + 1, mfiTurn(other, kMfiUnits, old)}},
                                            kTrack / 2 + 1, old, kHighDensity));
    }
    // A dropout after an ID: the cells before it still end the field.
    const Cells dropout = smallTrack(kTrack, [](FluxSector& s) { s.dropoutAfterId = 200; });
    seeds.emplace_back("scp-dropout",
                       testd88::scpFile({{kTrack, revolutionsOf(dropout, 2)}}, 2, 0x01));
    seeds.emplace_back("hfe-dropout", testd88::hfeFile(500, kTrack / 2 + 1, {{kTrack, dropout}}));
    // KryoFlux: a stream with no index block (the whole of it one revolution), one cut short
    // in its second revolution, and a dropout long enough for 3-byte codes and overflows.
    const Bytes stream = testd88::kryoFluxStream({clean, clean}, kSamples2HD, 0.05, 7);
    seeds.emplace_back("kryoflux-no-index", withoutKryoFluxBlocks(stream, kKryoFluxIndex));
    seeds.emplace_back("kryoflux-cut", cut(stream, stream.size() * 3 / 5));
    const Cells gap = smallTrack(kTrack, [](FluxSector& s) { s.dropoutAfterId = 3000; });
    seeds.emplace_back("kryoflux-dropout", testd88::kryoFluxStream({gap}, kSamples2HD, 0.05, 7));
    // MFI: a track in the ns one converter writes (a turn at 360 rpm, no zone), and cut inside
    // its stream; a 2DD disk.
    const Bytes mfiNs =
        testd88::mfiFile({{kTrack, testd88::mfiTrackValues(clean, 1000, 0.05, 7, false)}},
                         kTrack / 2 + 1, false, kHighDensity);
    seeds.emplace_back("mfi-ns", mfiNs);
    seeds.emplace_back("mfi-ns-cut", cut(mfiNs, mfiNs.size() * 3 / 5));
    seeds.emplace_back("mfi-2dd", testd88::mfiFile({{kTrack, mfiTurn(clean, kMfiUnits2DD, false)}},
                                                   kTrack / 2 + 1, false, 0x44445344));
    // An HFE track of 8k+7 bytes a side: the last word of cells partly filled.
    Cells odd = clean;
    odd.resize((odd.size() / 64 + 1) * 64 + 56, 0);
    seeds.emplace_back("hfe-8k-plus-7", testd88::hfeFile(500, kTrack / 2 + 1, {{kTrack, odd}}));
    return seeds;
}

// The first two bytes of an mfm_fuzz input (see Setup there), then the stream. The second
// decoding of most seeds takes its stream 64 units a piece (0x15).
Bytes mfmInput(std::uint8_t first, std::uint8_t second, const Bytes& stream) {
    Bytes bytes = {first, second};
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

Seeds mfmSeeds() {
    constexpr std::uint8_t kIntervals = 0x01;
    constexpr std::uint8_t kCell2DD = 0x02;
    constexpr std::uint8_t kCellCoarse = 0x06;
    constexpr std::uint8_t kTightRoom = 0x08;
    constexpr std::uint8_t kInnerRoom = 0x10;
    constexpr std::uint8_t kNoDataRoom = 0x18;
    constexpr std::uint8_t kReadOn = 0x20;
    constexpr std::uint8_t kWarmUp = 0x40;
    constexpr std::uint8_t kTwoRevolutions = 0x80;
    constexpr std::uint8_t kCut = 0x80;
    constexpr std::uint8_t kPieces64 = 0x0B;
    constexpr std::uint8_t kFm = 0x40;
    const std::vector<FluxSector> sectors = {sector(0, 0, 1, 0), sector(0, 0, 2, 1)};
    const Cells clean = shortTrack(sectors);
    std::vector<FluxSector> damaged = sectors;
    damaged[0].badIdCrc = true;
    damaged[1].dataMark = 0xF8;
    damaged.push_back(sector(0, 0, 3, 0));
    damaged[2].flipDataBit = true;
    const Cells faults = shortTrack(damaged);
    std::vector<FluxSector> odd = {sector(0, 0, 1, 1), sector(1, 0, 1, 0), sector(0, 0, 4, 9)};
    odd[2].data.resize(600);  // a field longer than any room
    const Cells oddCells = shortTrack(odd);
    std::vector<FluxSector> noData = sectors;
    noData[1].noDataField = true;
    noData.push_back(sector(0, 0, 3, 0));
    noData[2].dataMark = 0xFA;
    const Cells noDataCells = shortTrack(noData);
    auto intervals = [](const Cells& cells, double ticks) {
        return bigEndian(testd88::fluxOf({cells}, ticks, 0.05, 11)[0].flux);
    };
    // A dropout: a stretch of more than 64 cells with no flux after an ID, and after data.
    std::vector<FluxSector> dropped = sectors;
    dropped[0].dropoutAfterId = 90;
    dropped[1].dropoutAfterData = 300;
    const Cells dropout = shortTrack(dropped);
    std::vector<FluxSector> fmSectors = {sector(0, 0, 1, 0, true), sector(0, 0, 2, 1, true)};
    fmSectors[1].dataMark = 0xF8;
    const Cells fmCells = shortTrack(fmSectors);
    fmSectors[0].badIdCrc = true;
    fmSectors[1].flipDataBit = true;
    const Cells fmFaults = shortTrack(fmSectors);
    // An interval of 0 (the counter overflowed) inside a gap.
    Bytes overflow = intervals(clean, kTicks2HD);
    overflow.insert(overflow.begin() + static_cast<std::ptrdiff_t>(overflow.size() / 2 & ~1u),
                    {0, 0, 0, 40});
    Cells twoRevolutions = shortTrack({sector(0, 0, 1, 0)});
    const Cells second = shortTrack({sector(0, 0, 1, 1)});
    twoRevolutions.insert(twoRevolutions.end(), second.begin(), second.end());
    return {
        {"cells", mfmInput(0, kPieces64, packedCells(clean))},
        {"cells-faults", mfmInput(0, kPieces64, packedCells(faults))},
        {"cells-same-r-n-9", mfmInput(0, kPieces64, packedCells(oddCells))},
        {"cells-no-data", mfmInput(0, kPieces64, packedCells(noDataCells))},
        {"cells-tight-room", mfmInput(kTightRoom, 0x05, packedCells(oddCells))},
        {"cells-inner-room", mfmInput(kInnerRoom, 0x21, packedCells(clean))},
        {"cells-no-data-room", mfmInput(kNoDataRoom, kPieces64, packedCells(clean))},
        {"cells-across-the-index", mfmInput(kReadOn, 0x10, packedCells(acrossTheIndex(clean)))},
        {"cells-warm-up-two-revolutions",
         mfmInput(kWarmUp | kTwoRevolutions, 0x3F, packedCells(twoRevolutions))},
        {"cells-dropout", mfmInput(0, 0x02, packedCells(dropout))},
        {"cells-cut",
         mfmInput(0, kCut | kPieces64, cut(packedCells(clean), packedCells(clean).size() - 40))},
        {"intervals", mfmInput(kIntervals, kPieces64, intervals(clean, kTicks2HD))},
        {"intervals-faults", mfmInput(kIntervals, 0x03, intervals(faults, kTicks2HD))},
        {"intervals-2dd", mfmInput(kIntervals | kCell2DD, 0, intervals(oddCells, kTicks2DD))},
        {"intervals-coarse", mfmInput(kIntervals | kCellCoarse, 0x11, intervals(clean, 20.0))},
        {"intervals-no-data", mfmInput(kIntervals, 0x05, intervals(noDataCells, kTicks2HD))},
        {"intervals-across-the-index",
         mfmInput(kIntervals | kReadOn, kPieces64, intervals(acrossTheIndex(clean), kTicks2HD))},
        {"intervals-two-revolutions", mfmInput(kIntervals | kTwoRevolutions | kWarmUp, 0x09,
                                               intervals(twoRevolutions, kTicks2HD))},
        {"intervals-dropout", mfmInput(kIntervals, kPieces64, intervals(dropout, kTicks2HD))},
        {"intervals-overflow", mfmInput(kIntervals, 0x01, overflow)},
        {"intervals-tight-room",
         mfmInput(kIntervals | kTightRoom, kPieces64, intervals(oddCells, kTicks2HD))},
        {"fm-cells", mfmInput(0, kFm | kPieces64, packedCells(fmCells))},
        {"fm-cells-faults", mfmInput(kReadOn, kFm | 0x02, packedCells(acrossTheIndex(fmFaults)))},
        {"fm-intervals", mfmInput(kIntervals, kFm | kPieces64, intervals(fmCells, kTicks2HD))},
        {"fm-intervals-2dd-tight-room",
         mfmInput(kIntervals | kCell2DD | kTightRoom | kTwoRevolutions, kFm,
                  intervals(fmFaults, kTicks2DD))},
        {"intervals-noise",
         mfmInput(kIntervals, kPieces64, intervals(testd88::noiseCells(4000, 9), kTicks2HD))},
    };
}

// ---- d88cut_fuzz and d88ls_fuzz

// A command line as tool_inputs.h reads it, and the bytes of @f after it.
Bytes commandLine(const std::string& lines, const Bytes& file = {}) {
    Bytes bytes(lines.begin(), lines.end());
    if (!file.empty()) {
        bytes.push_back(0);
        bytes.insert(bytes.end(), file.begin(), file.end());
    }
    return bytes;
}

// Small files for @f: a probe track in several formats, a name that needs escaping or
// converting, and a short flux dump (an NFD r0 header alone is past the targets' longest input).
std::vector<std::pair<std::string, Bytes>> toolFiles() {
    Image probeA = fuzzd88::probeDisk(kTitleDisks[1]);
    Image named = fuzzd88::probeDisk(kTitleDisks[2]);
    named.name = "\x83\x5e\x81\x40\x82\xde\x1b[0m\n\xfc\x40";  // タ　む, ESC, newline, FC 40
    Image wrongMedia = probeA;
    wrongMedia.mediaType = 0x20;
    std::vector<std::pair<std::string, Bytes>> files = {
        {"2dd-a-probe", testd88::build(probeA)},
        {"2dd-b-named", testd88::build(named)},
        {"2dd-a-under-2hd-media", testd88::build(wrongMedia)},
        {"scp", testd88::scpFile({{100, revolutionsOf(smallTrack(100, {}, true), 2)}}, 2, 0x01)},
    };
    for (const auto format : {testd88::Format::NFDr1, testd88::Format::IMD, testd88::Format::DIM,
                              testd88::Format::DCP}) {
        if (auto bytes = testd88::writeImage(format, fuzzd88::probeDisk(kTitleDisks[0]))) {
            files.emplace_back(std::string("2hd-probe-") + testd88::formatTag(format), *bytes);
        }
    }
    return files;
}

Seeds toolSeeds(const std::vector<std::string>& lines, const std::vector<std::string>& withFile) {
    Seeds seeds;
    std::int32_t serial = 0;
    auto name = [&serial] {
        char text[16];
        std::snprintf(text, sizeof text, "run-%02d", static_cast<int>(serial++));
        return std::string(text);
    };
    for (const std::string& line : lines) {
        seeds.emplace_back(name(), commandLine(line));
    }
    for (const auto& [file, bytes] : toolFiles()) {
        for (const std::string& line : withFile) {
            seeds.emplace_back(name() + "-" + file, commandLine(line, bytes));
        }
    }
    return seeds;
}

Seeds d88cutSeeds() {
    return toolSeeds(
        {
            "@h\n",
            "@a\n",
            "@b\n",
            "@a\n@b\n",
            "-d\n2\n@b\n",
            "@b\n2\n",
            "@a\n1x\n",
            "-n\n-C\n@d\n@h\n",
            "--directory\n@d\n--no-clobber\n@a\n",
            "-C\n..\n@a\n",
            "--any-media\n@a\n",
            "-d\n1\n@b\n@a\n",
            "@p\n",
            "@h\n@h\n",
            "@h\n@m\n@a\n",
            "--help\n",
            "-h\n",
            "--version\n",
            "--help\n@h\n",
            "-x\n@h\n",
            "--bogus=1\n@h\n",
            "--any-media=1\n@h\n",
            "-C\n",
            "--directory\n",
            "-d\n3\n@h\n",
            "@m\n",
            "@e\n",
            "@n\n",
            "@d\n",
            "-C\n@m\n@h\n",
            "-C\n@h\n@a\n",
            "--\n-n\n",
            "-nC\n@d\n@b\n",
            "\n",
            "@h\n3\n",
        },
        {"@f\n", "--any-media\n@f\n", "-d\n2\n@f\n", "@f\n@f\n"});
}

Seeds d88lsSeeds() {
    return toolSeeds(
        {
            "@h\n",
            "-t\n@h\n",
            "--json\n@h\n@a\n",
            "--sums\n@a\n@b\n",
            "--map\n@h\n",
            "--json\n-t\n@p\n",
            "-d\n2\n@b\n",
            "--disk=1\n--json\n@a\n",
            "--help\n",
            "--version\n",
            "-h\n@h\n",
            "--json\n@m\n@e\n@n\n@d\n",
            "--json\n--map\n@h\n",
            "--map\n--map\n@a\n",
            "-x\n",
            "--tracks=1\n@h\n",
            "-d\n",
            "--\n--json\n",
            "%utf8\n@p\n",
            "--sums\n",
            "@h\n--json\n",
        },
        {"@f\n", "-t\n@f\n", "--json\n-t\n@f\n", "--map\n@f\n", "%utf8\n@f\n@f\n",
         "--json\n%utf8\n@f\n", "--sums\n@f\n@h\n"});
}

bool writeSeeds(const std::filesystem::path& folder, const Seeds& seeds) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : seeds) {
        // The extension is only for people: the tools tell the format by its content.
        const std::string path = (folder / (name + ".seed")).string();
        if (!testd88::writeFile(path, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- d88conv_fuzz: the reader's seeds, sector images and flux dumps alike.

Seeds d88convSeeds() {
    Seeds seeds = sectorSeeds();
    for (auto& seed : fluxSeeds()) {
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    const std::pair<const char*, Seeds (*)()> targets[] = {
        {"sector_fuzz", sectorSeeds}, {"flux_fuzz", fluxSeeds},   {"mfm_fuzz", mfmSeeds},
        {"d88cut_fuzz", d88cutSeeds}, {"d88ls_fuzz", d88lsSeeds}, {"d88conv_fuzz", d88convSeeds},
    };
    for (const auto& [target, seeds] : targets) {
        if (!writeSeeds(folder / target, seeds())) {
            return 1;
        }
    }
    return 0;
}
