// Damaged and hostile D88 files: one row per class of malformed input, each with what the
// reader returns for it and what d88cut prints and writes. Every row but the sparse ones starts
// from the 2HD disk's probe track alone (track 50: C 25, H 0, R 1 to 8), so that a fault shows
// both in the reader's counts and in what the tool makes of them. Rows whose calls move between
// tracks or images check that what one read found never answers for another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "builders/conversion_check.h"
#include "builders/d88_builder.h"
#include "builders/test_files.h"
#include "d88_file.h"

namespace {

using testd88::Bytes;
using testd88::Image;
using testd88::Record;
using testd88::TitleDisk;

constexpr std::int32_t kHeader = 0x2B0;
constexpr std::int32_t kRecord = 16 + 1024;
constexpr std::int32_t kProbeTrack = 50;
constexpr std::int32_t kProgLength = 196608;
constexpr std::uint8_t kSignatureStart = 0xB8;  // of the 2HD signature, in sector 1

// Bytes placed at an offset of the file; the gaps are holes, so huge offsets cost nothing.
struct Piece {
    std::int64_t offset;
    Bytes bytes;
};

enum class Op { Select, ReadSector, ReadSectors, ReadTrackIds };

// One call and the count it must return (for Select: 1 for true, 0 for false).
struct Call {
    Op op;
    std::int32_t track, c, h, r, n, length;
    std::int32_t expected;
    std::int32_t firstByte = -1;  // of the data, when not -1
};

Call select(std::int32_t index, bool selects) {
    return {Op::Select, index, 0, 0, 0, 0, 0, selects ? 1 : 0};
}
// Sector R of the probe track, with size code n.
Call sector(std::int32_t r, std::int32_t n, std::int32_t maxLength, std::int32_t expected,
            std::int32_t firstByte = -1) {
    return {Op::ReadSector, kProbeTrack, 25, 0, r, n, maxLength, expected, firstByte};
}
Call run(std::int32_t r, std::int32_t length, std::int32_t expected) {
    return {Op::ReadSectors, kProbeTrack, 25, 0, r, 3, length, expected};
}
Call ids(std::int32_t maxBytes, std::int32_t expected) {
    return {Op::ReadTrackIds, kProbeTrack, 0, 0, 0, 0, maxBytes, expected};
}

// What d88cut makes of the file, run without a disk number.
struct Cut {
    bool recognised;
    std::int32_t progBytes;  // of PROG's 196,608 that the run delivered, when recognised
    // Bytes of the short sector the run stopped at, kept after them; the rest is zeros.
    std::int32_t partialBytes;
    bool pastImageLimit = false;  // the file holds more images than are read
};
const Cut kNoKnownDisk{false, 0, 0};
Cut recognised(std::int32_t progBytes, std::int32_t partialBytes = 0) {
    return {true, progBytes, partialBytes};
}
Cut noKnownDiskPastImageLimit() {
    Cut cut = kNoKnownDisk;
    cut.pastImageLimit = true;
    return cut;
}

struct MalformedCase {
    const char* what;
    std::vector<Piece> file;
    std::int32_t images;
    std::vector<Call> calls;  // on image 0, selected first when there is one
    std::optional<std::string> name;
    std::optional<Cut> cut;
};

// The 2HD disk reduced to its probe track, its records changed by `change`.
Image probeImage(const std::function<void(std::vector<Record>&)>& change = nullptr) {
    Image image = testd88::titleDisk(TitleDisk::A2HD);
    for (auto& track : image.tracks) {
        if (track.first == kProbeTrack) {
            Image reduced = image;
            reduced.tracks = {track};
            if (change) {
                change(reduced.tracks[0].second.records);
            }
            return reduced;
        }
    }
    return image;
}

std::vector<Piece> whole(const Bytes& bytes) {
    return {{0, bytes}};
}
std::vector<Piece> whole(const Image& image) {
    return whole(testd88::build(image));
}
std::vector<Piece> cutAt(const Image& image, std::size_t length) {
    Bytes bytes = testd88::build(image);
    bytes.resize(length);
    return whole(bytes);
}

Image withSize(std::int32_t size) {
    Image image = probeImage();
    image.sizeField = size;
    return image;
}
Image withProbeEntry(std::int32_t entry) {
    Image image = probeImage();
    image.trackEntryOverrides = {{kProbeTrack, entry}};
    return image;
}
Image named(const std::string& name) {
    Image image = probeImage();
    image.name = name;
    return image;
}

std::vector<MalformedCase> malformedCases() {
    const Bytes probe = testd88::build(probeImage());

    // A second image beyond 2 GiB whose track lies past the 32-bit range of file offsets.
    constexpr std::int32_t kFarImage = 0x7FFFFF00;
    Image first;
    first.sizeField = kFarImage;
    Image far;
    far.sizeField = 0x7FFFFFFF;
    Record farRecord;
    farRecord.data.assign(1024, 0x42);
    far.tracks = {{0, testd88::Track{{farRecord}}}};

    Image header;
    header.sizeField = kHeader;
    const std::vector<Image> manyImages(65, header);

    // The track starts exactly where the size field ends, so its bytes also count as the
    // header of a second image (of no known media type).
    Image atImageEnd = probeImage();
    atImageEnd.sizeField = kHeader;
    atImageEnd.trackEntryOverrides = {{kProbeTrack, kHeader}};
    Image pastImageEnd = atImageEnd;
    pastImageEnd.trackEntryOverrides = {{kProbeTrack, kHeader + 1}};

    // Counts that never end the walk let it run on into the next track's records.
    Image endlessCount = probeImage([](std::vector<Record>& records) {
        for (Record& record : records) {
            record.count = 65535;
        }
    });
    Record nextTrack;
    nextTrack.c = 25;
    nextTrack.h = 1;
    nextTrack.data.assign(1024, 0x51);
    endlessCount.tracks.push_back({kProbeTrack + 1, testd88::Track{{nextTrack}}});

    const std::size_t third = kHeader + 2 * kRecord;  // where sector 3's record starts

    // An image whose header starts at the largest offset the index takes.
    constexpr std::int32_t kLargest = 0x7FFFFFFF;
    Image beforeLargest;
    beforeLargest.sizeField = kLargest;

    // Two copies of the probe track whose sector 2 differs: a walk of one must not serve the
    // other.
    Image otherData =
        probeImage([](std::vector<Record>& records) { records[1].data.assign(1024, 0x5A); });

    // More records than the walk's table, the probe sector last; the next track holds only a
    // sector 2. A miss there must not go on scanning the long track.
    Image longTrack = probeImage([](std::vector<Record>& records) {
        const Record probeSector = records[0];
        records.clear();
        for (std::int32_t i = 0; i < 66000; ++i) {
            Record record;
            record.c = 25;
            record.r = static_cast<std::uint8_t>(9 + i % 200);
            record.count = i == 0 ? 5 : 1;  // no position equals its count less one
            records.push_back(record);
        }
        records.push_back(probeSector);
        records.back().count = 1;
    });
    Record secondSector;
    secondSector.c = 25;
    secondSector.r = 2;
    secondSector.data.assign(1024, 0x61);
    longTrack.tracks.push_back({kProbeTrack + 1, testd88::Track{{secondSector}}});
    auto onNextTrack = [](std::int32_t r, std::int32_t expected, std::int32_t firstByte = -1) {
        return Call{Op::ReadSector, kProbeTrack + 1, 25, 0, r, 3, 1024, expected, firstByte};
    };

    return {
        {"file shorter than a header", whole(Bytes(kHeader - 1, 0x20)), 0, {}, {}, kNoKnownDisk},
        {"a header cut short after a complete image",
         whole([&] {
             Bytes bytes = probe;
             bytes.insert(bytes.end(), kHeader - 1, 0x20);
             return bytes;
         }()),
         1,
         {select(1, false)},
         {},
         recognised(8192)},
        // A size field below the header's own size ends the index, and leaves every track
        // entry past the image's end.
        {"size field 0",
         whole(testd88::build({withSize(0), probeImage()})),
         1,
         {sector(1, 3, 1024, 0)},
         {},
         kNoKnownDisk},
        {"negative size field",
         whole(testd88::build({withSize(-kHeader), probeImage()})),
         1,
         {sector(1, 3, 1024, 0)},
         {},
         kNoKnownDisk},
        {"size field smaller than the header",
         whole(testd88::build({withSize(kHeader - 1), probeImage()})),
         1,
         {sector(1, 3, 1024, 0)},
         {},
         kNoKnownDisk},
        {"huge size field: every track entry lies inside",
         whole(withSize(0x7FFFFFFF)),
         1,
         {sector(1, 3, 1024, 1024)},
         {},
         recognised(8192)},
        {"running offset and track past the 32-bit range",
         {{0, testd88::build(first)}, {kFarImage, testd88::build(far)}},
         2,
         {select(1, true), {Op::ReadSector, 0, 0, 0, 1, 3, 1024, 1024, 0x42}},
         {},
         {}},
        {"more than 64 images: the first 64 are indexed",
         whole(testd88::build(manyImages)),
         64,
         {select(63, true), select(64, false)},
         {},
         noKnownDiskPastImageLimit()},
        {"track entry 0",
         whole(withProbeEntry(0)),
         1,
         {sector(1, 3, 1024, 0), ids(64, 0)},
         {},
         kNoKnownDisk},
        {"negative track entry",
         whole(withProbeEntry(-kHeader)),
         1,
         {sector(1, 3, 1024, 0), ids(64, 0)},
         {},
         kNoKnownDisk},
        {"track entry equal to the image size",
         whole(atImageEnd),
         2,
         {sector(1, 3, 1024, 1024), ids(64, 32)},
         {},
         recognised(8192)},
        {"track entry past the image size",
         whole(pastImageEnd),
         2,
         {sector(1, 3, 1024, 0), ids(64, 0)},
         {},
         kNoKnownDisk},
        {"record count 0 ends the search but not the listing",
         whole(probeImage([](std::vector<Record>& records) { records[0].count = 0; })),
         1,
         {sector(1, 3, 1024, 0), sector(2, 3, 1024, 0), ids(64, 32)},
         {},
         kNoKnownDisk},
        {"record count 1: only the first record is searched",
         whole(probeImage([](std::vector<Record>& records) {
             for (Record& record : records) {
                 record.count = 1;
             }
         })),
         1,
         {sector(1, 3, 1024, 1024), sector(2, 3, 1024, 0), ids(64, 4)},
         {},
         recognised(1024)},
        {"record count 65535: the walk runs on into the next track",
         whole(endlessCount),
         1,
         {{Op::ReadSector, kProbeTrack, 25, 1, 1, 3, 1024, 1024, 0x51}, ids(64, 36)},
         {},
         recognised(9216)},
        {"data size 0",
         whole(probeImage([](std::vector<Record>& records) { records[0].data.clear(); })),
         1,
         {sector(1, 3, 1024, 0), sector(2, 3, 1024, 1024), run(1, 1024, 0)},
         {},
         kNoKnownDisk},
        {"data smaller than the sector",
         whole(probeImage([](std::vector<Record>& records) { records[0].data.resize(256); })),
         1,
         {sector(1, 3, 1024, 256, kSignatureStart), run(1, 2048, 0)},
         {},
         kNoKnownDisk},
        {"data larger than the sector",
         whole(
             probeImage([](std::vector<Record>& records) { records[0].data.resize(2048, 0x33); })),
         1,
         {sector(1, 3, 4096, 2048, kSignatureStart), run(1, 2048, 2048)},
         {},
         recognised(8192)},
        {"data size 65535 past the end of the file",
         whole(probeImage([](std::vector<Record>& records) { records[7].dataSize = 65535; })),
         1,
         {sector(8, 3, 65535, 1024), run(1, 8192, 8192), ids(64, 32)},
         {},
         recognised(8192)},
        {"file ends inside a record header",
         cutAt(probeImage(), third + 8),
         1,
         {sector(3, 3, 1024, 0), sector(2, 3, 1024, 1024), ids(64, 8)},
         {},
         recognised(2048)},
        {"file ends inside sector data",
         cutAt(probeImage(), third + 16 + 300),
         1,
         {sector(3, 3, 1024, 300), run(1, 3072, 2048), ids(64, 12)},
         {},
         recognised(2048, 300)},
        {"duplicate IDs: the first record wins",
         whole(probeImage([](std::vector<Record>& records) {
             Record blank = records[0];
             blank.data.assign(1024, 0);
             records.insert(records.begin(), blank);
         })),
         1,
         {sector(1, 3, 1024, 1024, 0)},
         {},
         kNoKnownDisk},
        {"IDs that match C/H/R but not N",
         whole(probeImage([](std::vector<Record>& records) { records[0].n = 2; })),
         1,
         {sector(1, 3, 1024, 0), sector(1, 2, 1024, 1024, kSignatureStart)},
         {},
         kNoKnownDisk},
        {"a name with no NUL",
         whole(named("SIXTEEN CHARS!!!")),
         1,
         {},
         "SIXTEEN CHARS!!!",
         recognised(8192)},
        {"an image header at exactly 2^31 - 1",
         {{0, testd88::build(beforeLargest)}, {kLargest, probe}},
         2,
         {select(1, true), sector(1, 3, 1024, 1024, kSignatureStart)},
         {},
         {}},
        {"a walk of another image's track of the same index does not answer",
         whole(testd88::build({probeImage(), otherData})),
         2,
         {sector(2, 3, 1024, 1024, -1), select(1, true), sector(2, 3, 1024, 1024, 0x5A),
          select(0, true), sector(1, 3, 1024, 1024, kSignatureStart)},
         {},
         {}},
        {"a miss after a track past the table does not scan the old track",
         whole(longTrack),
         1,
         {sector(1, 3, 1024, 1024, kSignatureStart), onNextTrack(1, 0), onNextTrack(2, 1024, 0x61),
          sector(1, 3, 1024, 1024, kSignatureStart)},
         {},
         recognised(2048)},  // past the table the search runs on into the next track
        {"an absent track is not searched with the last walk's records",
         whole(probeImage()),
         1,
         {sector(1, 3, 1024, 1024, kSignatureStart), onNextTrack(1, 0), ids(64, 32)},
         {},
         recognised(8192)},
        {"a name with control bytes",
         whole(named(std::string("\x1b[2J\x07\x01\x7f\xff\0XY", 11))),
         1,
         {},
         "\x1b[2J\x07\x01\x7f\xff",
         recognised(8192)},
    };
}

void writePieces(const std::string& path, const std::vector<Piece>& pieces) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (const Piece& piece : pieces) {
        ASSERT_EQ(fseeko(out, piece.offset, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(piece.bytes.data(), 1, piece.bytes.size(), out), piece.bytes.size());
    }
    ASSERT_EQ(std::fclose(out), 0);
}

std::int32_t perform(D88File& d88, const Call& call, Bytes& dest) {
    dest.assign(65536 + 16, 0xEE);
    switch (call.op) {
        case Op::Select:
            return d88.selectImage(call.track) ? 1 : 0;
        case Op::ReadSector:
            return d88.readSector(call.track, call.c, call.h, call.r, call.n, dest.data(),
                                  call.length);
        case Op::ReadSectors:
            return d88.readSectors(call.track, call.c, call.h, call.r, call.n, dest.data(),
                                   call.length);
        case Op::ReadTrackIds:
            return d88.readTrackIds(call.track, dest.data(), call.length);
    }
    return -1;
}

std::string vdLines() {
    std::string lines;
    for (int k = 0; k < 14; ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "cutting ... VD%03d\n", k);
        lines += line;
    }
    return lines;
}

// Runs d88cut on the row's file in a folder of its own and compares all it prints and leaves.
void expectCut(const std::string& input, const Cut& cut) {
    const std::string recognisedTail =
        "\x82\xf0\x94\x46\x8e\xaf\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x2e\x0a";
    testd88::TempDir dir;
    std::filesystem::copy_file(input, dir.file("in.d88"));
    const testd88::RunResult result =
        testd88::runProgram(D88CUT_EXE, {"d88cut", "in.d88"}, dir.path());
    EXPECT_EQ(result.status, 0);

    std::vector<std::string> files;
    std::string out;
    std::string err;
    if (cut.pastImageLimit) {
        err = "warning: in.d88 holds more than 64 images; only the first 64 are read\n";
    }
    if (!cut.recognised) {
        err += "no known disk found in in.d88\n";
    } else {
        err += "Disk A(2HD)" + recognisedTail;
        if (cut.progBytes > 0) {
            files.push_back("PROG");
            out += "cutting ... PROG\n";
        } else {
            err += "warning: PROG: nothing could be read; no file written\n";
        }
        if (cut.progBytes > 0 && cut.progBytes < kProgLength) {
            err += "warning: PROG: only " + std::to_string(cut.progBytes) +
                   " of 196608 bytes could be read\n";
        }
        // The MUS tracks and the VD block's track are absent.
        for (int k = 0; k < 26; ++k) {
            char name[8];
            std::snprintf(name, sizeof name, "MUS%02d", k);
            err += "warning: " + std::string(name) + ": nothing could be read; no file written\n";
        }
        out += "read error = 0805\n" + vdLines();
        for (int k = 0; k < 14; ++k) {
            char name[8];
            std::snprintf(name, sizeof name, "VD%03d", k);
            files.push_back(name);
        }
    }
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);

    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename() != "in.d88") {
            found.push_back(entry.path().filename().string());
        }
    }
    std::sort(found.begin(), found.end());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(found, files);
    for (const std::string& name : files) {
        Bytes bytes;
        ASSERT_TRUE(testd88::readFile(dir.file(name), bytes));
        const bool isProg = name == "PROG";
        ASSERT_EQ(bytes.size(), isProg ? 196608u : 512u) << name;
        // What could not be read is zeros: all of the VD records, PROG past its read part.
        const std::size_t readPart =
            isProg ? static_cast<std::size_t>(cut.progBytes + cut.partialBytes) : 0;
        EXPECT_EQ(std::count(bytes.begin() + readPart, bytes.end(), 0),
                  static_cast<std::ptrdiff_t>(bytes.size() - readPart))
            << name;
        if (isProg) {
            EXPECT_EQ(bytes[0], kSignatureStart);
        }
    }
}

TEST(MalformedInput, EveryClassHasADefinedResult) {
    const auto d88 = std::make_unique<D88File>();  // 1 MiB of table: off the stack
    testd88::TempDir dir;
    const std::string path = dir.file("malformed.d88");
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.what);
        writePieces(path, c.file);
        ASSERT_TRUE(d88->open(path.c_str()));
        ASSERT_EQ(d88->imageCount(), c.images);
        if (c.images > 0) {
            ASSERT_TRUE(d88->selectImage(0));
        }
        d88->setSectorRange(1, 8);
        if (c.name) {
            EXPECT_EQ(std::string(d88->name()), *c.name);
        }
        Bytes dest;
        for (const Call& call : c.calls) {
            SCOPED_TRACE("call on track " + std::to_string(call.track) + ", R " +
                         std::to_string(call.r) + ", length " + std::to_string(call.length));
            const std::int32_t got = perform(*d88, call, dest);
            EXPECT_EQ(got, call.expected);
            if (call.op == Op::Select) {
                continue;
            }
            if (call.firstByte >= 0 && got > 0) {
                EXPECT_EQ(dest[0], call.firstByte);
            }
            const std::size_t limit = static_cast<std::size_t>(std::max(call.length, 0));
            EXPECT_EQ(dest[limit], 0xEE) << "nothing is written past the length given";
        }
        d88->close();
        if (c.cut) {
            expectCut(path, *c.cut);
        }
        // d88conv converts the row or says why, and what it writes is sound.
        testd88::expectConvertsSafely(dir.path(), "malformed.d88");
        // d88ls --json prints one line that parses, whatever the row holds.
        const auto listed =
            testd88::runProgram(D88LS_EXE, {"d88ls", "--json", "-t", path}, dir.path());
        EXPECT_EQ(listed.out.find('\n'), listed.out.size() - 1) << "one line";
        const nlohmann::json object = nlohmann::json::parse(listed.out, nullptr, false);
        EXPECT_FALSE(object.is_discarded()) << listed.out.substr(0, 200);
        EXPECT_EQ(object["images"].size(), static_cast<std::size_t>(c.images));
    }
}

}  // namespace
