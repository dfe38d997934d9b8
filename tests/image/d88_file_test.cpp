// D88File: indexing, selection and sector reads, each case on an image built for it.
#include "d88_file.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <cstdio>
#else
#include <sys/resource.h>
#endif

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/test_files.h"

namespace {

using testd88::Bytes;
using testd88::Image;
using testd88::Record;
using testd88::Track;

constexpr std::int32_t kHeader = 0x2B0;

Bytes filled(std::size_t size, std::uint8_t first) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(first + i);
    }
    return data;
}

Record sector(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::size_t size = 1024,
              std::uint8_t n = 3) {
    Record record;
    record.c = c;
    record.h = h;
    record.r = r;
    record.n = n;
    record.data = filled(size, r);
    return record;
}

// A small record whose data starts with `marker`, so that a read shows which record it found.
Record marked(std::uint8_t c, std::uint8_t h, std::uint8_t r, std::uint8_t n, std::uint8_t marker) {
    Record record = sector(c, h, r, 64, n);
    record.data = filled(64, marker);
    return record;
}

Image imageWith(std::vector<std::pair<std::int32_t, Track>> tracks, std::uint8_t media = 0x20) {
    Image image;
    image.mediaType = media;
    image.tracks = std::move(tracks);
    return image;
}

// D88File holds its buffers within itself (about 8 MiB), so tests keep it off the stack.
class D88FileTest : public ::testing::Test {
  protected:
    std::unique_ptr<D88File> d88 = std::make_unique<D88File>();
    testd88::TempDir dir;

    void openBytes(const Bytes& bytes) {
        const std::string path = dir.file("test.d88");
        ASSERT_TRUE(testd88::writeFile(path, bytes));
        ASSERT_TRUE(d88->open(path.c_str()));
    }
    void openImage(const Image& image) {
        openBytes(testd88::build(image));
        ASSERT_TRUE(d88->selectImage(0));
    }
};

TEST(LittleEndian, AssemblesBytesLowFirst) {
    const std::uint8_t bytes[] = {0x34, 0x12, 0xFF, 0xFF};
    EXPECT_EQ(readLE16(bytes), 0x1234);
    EXPECT_EQ(readLE16(bytes + 2), 65535);
    EXPECT_EQ(readLE32(bytes), static_cast<std::int32_t>(0xFFFF1234u));
}

TEST_F(D88FileTest, ConstructedEmpty) {
    EXPECT_EQ(d88->imageCount(), 0);
    EXPECT_EQ(d88->mediaType(), -1);
    EXPECT_STREQ(d88->name(), "");
    EXPECT_FALSE(d88->selectImage(0));
    std::uint8_t buffer[16];
    EXPECT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 16), 0);
}

struct IndexCase {
    const char* what;
    Bytes file;
    std::vector<std::int32_t> offsets;
};

Bytes headerWithSize(std::int32_t size) {
    Image image;
    image.sizeField = size;
    return testd88::build(image);
}

Bytes concat(std::vector<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<IndexCase> indexCases() {
    const Bytes one = testd88::build(imageWith({{0, Track{{sector(0, 0, 1)}}}}));
    const std::int32_t oneSize = static_cast<std::int32_t>(one.size());
    std::vector<Bytes> many(65, headerWithSize(kHeader));
    std::vector<std::int32_t> manyOffsets;
    for (std::int32_t i = 0; i < 64; ++i) {
        manyOffsets.push_back(i * kHeader);
    }
    return {
        {"empty file", {}, {}},
        {"shorter than a header", Bytes(kHeader - 1, 0), {}},
        {"one image and a partial header", concat({one, Bytes(kHeader - 1, 0)}), {0}},
        {"two images", concat({one, one}), {0, oneSize}},
        {"size field 0 is counted once", concat({headerWithSize(0), one}), {0}},
        {"size field below the header", concat({headerWithSize(kHeader - 1), one}), {0}},
        {"negative size field", concat({one, headerWithSize(-kHeader), one}), {0, oneSize}},
        {"only 64 images are indexed", concat(many), manyOffsets},
    };
}

TEST_F(D88FileTest, IndexesImagesInFileOrder) {
    for (const IndexCase& c : indexCases()) {
        SCOPED_TRACE(c.what);
        openBytes(c.file);
        ASSERT_EQ(d88->imageCount(), static_cast<std::int32_t>(c.offsets.size()));
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            ASSERT_TRUE(d88->selectImage(static_cast<std::int32_t>(i)));
            EXPECT_EQ(d88->imageOffset(), c.offsets[i]);
        }
    }
}

// The running offset must stop at the 32-bit limit instead of wrapping to a negative value.
TEST_F(D88FileTest, StopsIndexingPastTheLargestOffset) {
    const std::int32_t firstSize = 0x7FFFFD00;
    const std::string path = dir.file("sparse.d88");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const Bytes first = headerWithSize(firstSize);
    const Bytes second = headerWithSize(0x7FFFFFFF);
    std::fwrite(first.data(), 1, first.size(), out);
    ASSERT_EQ(fseeko(out, firstSize, SEEK_SET), 0);
    std::fwrite(second.data(), 1, second.size(), out);
    std::fwrite(first.data(), 1, first.size(), out);
    ASSERT_EQ(std::fclose(out), 0);
    ASSERT_TRUE(d88->open(path.c_str()));
    EXPECT_EQ(d88->imageCount(), 2);
    ASSERT_TRUE(d88->selectImage(1));
    EXPECT_EQ(d88->imageOffset(), firstSize);
}

TEST_F(D88FileTest, SelectsImageHeaderFields) {
    Image first = imageWith({{3, Track{{sector(1, 1, 1)}}}}, 0x10);
    first.name = "GAME DISK";
    Image second = imageWith({}, 0x40);
    second.name = "SIXTEEN CHARS!!!";  // no NUL in the header
    openBytes(testd88::build({first, second}));

    ASSERT_TRUE(d88->selectImage(0));
    EXPECT_EQ(d88->mediaType(), 0x10);
    EXPECT_STREQ(d88->name(), "GAME DISK");
    EXPECT_TRUE(d88->hasTrack(3));
    EXPECT_FALSE(d88->hasTrack(2));

    ASSERT_TRUE(d88->selectImage(1));
    EXPECT_EQ(d88->mediaType(), 0x40);
    EXPECT_STREQ(d88->name(), "SIXTEEN CHARS!!!");
    EXPECT_EQ(d88->imageSize(), kHeader);

    for (std::int32_t bad : {-1, 2}) {
        EXPECT_FALSE(d88->selectImage(bad));
        EXPECT_EQ(d88->mediaType(), -1);
        EXPECT_EQ(d88->imageSize(), 0);
        EXPECT_STREQ(d88->name(), "");
    }
    std::uint8_t buffer[1024];
    EXPECT_EQ(d88->readSector(3, 1, 1, 1, 3, buffer, 1024), 0) << "no image is selected";
}

TEST_F(D88FileTest, OpenAndClose) {
    EXPECT_FALSE(d88->open(dir.file("missing.d88").c_str()));
    EXPECT_EQ(d88->imageCount(), 0);

    const Bytes oneSector = testd88::build(imageWith({{0, Track{{sector(0, 0, 1)}}}}));
    openBytes(testd88::build({imageWith({}), imageWith({})}));
    EXPECT_EQ(d88->imageCount(), 2);
    // Opening another file replaces the first one, and its selection with it.
    openBytes(oneSector);
    EXPECT_EQ(d88->imageCount(), 1);
    ASSERT_TRUE(d88->selectImage(0));
    openBytes(oneSector);
    std::uint8_t buffer[1024];
    EXPECT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 1024), 0) << "no image is selected yet";
    ASSERT_TRUE(d88->selectImage(0));
    EXPECT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 1024), 1024);

    d88->close();
    EXPECT_EQ(d88->imageCount(), 0);
    EXPECT_EQ(d88->mediaType(), -1);
    EXPECT_FALSE(d88->selectImage(0));
    EXPECT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 1024), 0);
    EXPECT_TRUE(d88->open(nullptr));

    // Nothing of a closed file shows through, neither after close nor in the next file: no
    // selection, no track, no sector from the walk of its last track. The name alone stays:
    // it is the last selected image's, as the facade always gave it.
    Image named = imageWith({{0, Track{{sector(0, 0, 1)}}}}, 0x10);
    named.name = "OLD FILE";
    const Bytes old = testd88::build(named);
    const Bytes headerOnly = testd88::build(imageWith({}));
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "another file opened" : "closed");
        openBytes(old);
        ASSERT_TRUE(d88->selectImage(0));
        ASSERT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 1024), 1024);
        if (reopen) {
            openBytes(headerOnly);
        } else {
            d88->close();
        }
        EXPECT_EQ(d88->mediaType(), -1);
        EXPECT_EQ(d88->imageOffset(), -1);
        EXPECT_EQ(d88->imageSize(), 0);
        EXPECT_STREQ(d88->name(), "OLD FILE") << "the last selected image's name";
        EXPECT_FALSE(d88->hasTrack(0));
        EXPECT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 1024), 0);
        EXPECT_EQ(d88->readSectors(0, 0, 0, 1, 3, buffer, 1024), 0);
        EXPECT_EQ(d88->readTrackIds(0, buffer, 1024), 0);
        if (reopen) {
            ASSERT_TRUE(d88->selectImage(0));
            EXPECT_STREQ(d88->name(), "") << "the next file's selection has its own name";
        }
    }
}

// Every open must give its descriptor back on close, or a long run runs out of them.
TEST_F(D88FileTest, CloseReleasesTheFile) {
    openBytes(testd88::build(imageWith({{0, Track{{sector(0, 0, 1)}}}})));
    const std::string path = dir.file("test.d88");
#ifdef _WIN32
    // The C runtime's limit on open streams stands in for RLIMIT_NOFILE.
    const int saved = _getmaxstdio();
    ASSERT_EQ(_setmaxstdio(32), 32);
#else
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
#endif
    std::int32_t opened = 0;
    for (int i = 0; i < 300; ++i) {
        opened += d88->open(path.c_str()) ? 1 : 0;  // open closes the file before
        if (i % 2 == 0) {
            d88->close();
        }
    }
#ifdef _WIN32
    ASSERT_EQ(_setmaxstdio(saved), saved);
#else
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
#endif
    EXPECT_EQ(opened, 300);
}

struct SectorCase {
    const char* what;
    Image image;
    std::int32_t track, c, h, r, n, maxLength;
    std::int32_t expected;   // bytes returned
    std::uint8_t firstByte;  // of the data, when expected > 0
};

std::vector<SectorCase> sectorCases() {
    const Track plain{{sector(0, 0, 1), sector(0, 0, 2), sector(0, 0, 3)}};
    Image plainImage = imageWith({{0, plain}});

    Image entryAtSize = imageWith({{0, plain}});
    entryAtSize.sizeField = kHeader;  // the track starts exactly at the image's end
    entryAtSize.trackEntryOverrides = {{0, kHeader}};

    Image entryPastSize = entryAtSize;
    entryPastSize.trackEntryOverrides = {{0, kHeader + 1}};
    Image negativeEntry = imageWith({{0, plain}});
    negativeEntry.trackEntryOverrides = {{0, -16}};

    Track countTwo = plain;
    for (Record& record : countTwo.records) {
        record.count = 2;
    }
    Track countZero = plain;
    countZero.records[0].count = 0;
    // Counts that disagree: the walk ends at the record whose position is its count less one.
    Track disagreeing = plain;
    disagreeing.records[0].count = 5;
    disagreeing.records[1].count = 2;

    Track shortData{{sector(0, 0, 1, 256)}};
    Track longData{{sector(0, 0, 1, 2048)}};
    Track duplicates{{sector(0, 0, 1), sector(0, 0, 1)}};
    duplicates.records[1].data = filled(1024, 0x80);
    Track wrongN{{sector(0, 0, 1, 1024, 2)}};
    Track otherCH{{sector(7, 1, 1)}};
    Track unordered{{sector(0, 0, 3), sector(0, 0, 1), sector(0, 0, 2)}};
    // Each pair of IDs below packs to one value when a shift of C, H or R is off by one bit
    // (C by 23 or 25, H by 15 or 17, R by 7 or 9); the one read is always the later.
    Image highIds = imageWith({{0, Track{{
                                       marked(0, 0, 0, 3, 10),
                                       marked(0x80, 0, 0, 3, 11),
                                       marked(1, 0, 0, 3, 12),
                                       marked(0, 0x80, 0, 3, 13),
                                       marked(0, 0, 0x80, 3, 14),
                                       marked(0, 1, 0, 3, 15),
                                       marked(0, 0, 0, 0x80, 16),
                                       marked(0, 0, 1, 0, 17),
                                       marked(0xFF, 0xFF, 0xFF, 0xFF, 18),
                                   }}}});
    Track oneByte{{sector(0, 0, 1, 1)}};
    // A track entry of 1 points into the header: the name's bytes are read as a record with
    // C0 H0 R1 N3, a count of 1 and 1 data byte, the reserved 0 after the name.
    Image entryOne = imageWith({});
    entryOne.name =
        std::string("X\x00\x00\x01\x03\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 16);
    entryOne.trackEntryOverrides = {{0, 1}};

    return {
        {"first record", plainImage, 0, 0, 0, 1, 3, 1024, 1024, 1},
        {"last record", plainImage, 0, 0, 0, 3, 3, 1024, 1024, 3},
        {"absent R", plainImage, 0, 0, 0, 4, 3, 1024, 0, 0},
        {"matching C/H/R but not N", imageWith({{0, wrongN}}), 0, 0, 0, 1, 3, 1024, 0, 0},
        {"C/H as the record states them", imageWith({{0, otherCH}}), 0, 7, 1, 1, 3, 1024, 1024, 1},
        {"sectors out of order", imageWith({{0, unordered}}), 0, 0, 0, 1, 3, 1024, 1024, 1},
        {"maxLength below the data size", plainImage, 0, 0, 0, 2, 3, 100, 100, 2},
        {"data smaller than the sector", imageWith({{0, shortData}}), 0, 0, 0, 1, 3, 1024, 256, 1},
        {"data larger than the sector", imageWith({{0, longData}}), 0, 0, 0, 1, 3, 4096, 2048, 1},
        {"duplicate IDs: the first wins", imageWith({{0, duplicates}}), 0, 0, 0, 1, 3, 1024, 1024,
         1},
        {"track index 164", plainImage, 164, 0, 0, 1, 3, 1024, 0, 0},
        {"track index -1", plainImage, -1, 0, 0, 1, 3, 1024, 0, 0},
        {"track entry 0", plainImage, 1, 0, 0, 1, 3, 1024, 0, 0},
        {"track entry equal to the image size", entryAtSize, 0, 0, 0, 1, 3, 1024, 1024, 1},
        {"track entry past the image size", entryPastSize, 0, 0, 0, 1, 3, 1024, 0, 0},
        {"negative track entry", negativeEntry, 0, 0, 0, 1, 3, 1024, 0, 0},
        {"record count ends the search", imageWith({{0, countTwo}}), 0, 0, 0, 3, 3, 1024, 0, 0},
        {"record count 0 in the first record", imageWith({{0, countZero}}), 0, 0, 0, 1, 3, 1024, 0,
         0},
        {"disagreeing counts: the second record ends it", imageWith({{0, disagreeing}}), 0, 0, 0, 2,
         3, 1024, 1024, 2},
        {"disagreeing counts: nothing after the end", imageWith({{0, disagreeing}}), 0, 0, 0, 3, 3,
         1024, 0, 0},
        {"ID values beyond a byte", plainImage, 0, 256, 0, 1, 3, 1024, 0, 0},
        {"C 0x80 is not C 0", highIds, 0, 0x80, 0, 0, 3, 1024, 64, 11},
        {"H 0x80 is not C 1", highIds, 0, 0, 0x80, 0, 3, 1024, 64, 13},
        {"H 1 is not R 0x80", highIds, 0, 0, 1, 0, 3, 1024, 64, 15},
        {"R 1 is not N 0x80", highIds, 0, 0, 0, 1, 0, 1024, 64, 17},
        {"ID bytes 0xFF match", highIds, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1024, 64, 18},
        {"R 256 is not H 1", highIds, 0, 0, 0, 256, 3, 1024, 0, 0},
        {"H 256 is not C 1", highIds, 0, 0, 256, 0, 3, 1024, 0, 0},
        {"negative size code matches no 0xFF", highIds, 0, 0xFF, 0xFF, 0xFF, -1, 1024, 0, 0},
        {"a 1-byte sector", imageWith({{0, oneByte}}), 0, 0, 0, 1, 3, 1024, 1, 1},
        {"track entry 1", entryOne, 0, 0, 0, 1, 3, 1024, 1, 0},
    };
}

TEST_F(D88FileTest, ReadSectorFindsRecordsByTheirIds) {
    for (const SectorCase& c : sectorCases()) {
        SCOPED_TRACE(c.what);
        openImage(c.image);
        std::vector<std::uint8_t> buffer(4096, 0xEE);
        ASSERT_EQ(d88->readSector(c.track, c.c, c.h, c.r, c.n, buffer.data(), c.maxLength),
                  c.expected);
        if (c.expected > 0) {
            EXPECT_EQ(buffer[0], c.firstByte);
            EXPECT_EQ(buffer[c.expected - 1],
                      static_cast<std::uint8_t>(c.firstByte + c.expected - 1));
        }
        EXPECT_EQ(buffer[c.expected], 0xEE) << "nothing is written past the copied bytes";
    }
}

// A short read must be reported as short: the file ends inside the data or inside a header.
TEST_F(D88FileTest, ReadSectorReportsWhatTheFileHolds) {
    const Bytes full = testd88::build(imageWith({{0, Track{{sector(0, 0, 1), sector(0, 0, 2)}}}}));
    const std::size_t secondData = kHeader + 16 + 1024 + 16;
    std::uint8_t buffer[1024];

    Bytes cutInData(full.begin(), full.begin() + secondData + 300);
    openBytes(cutInData);
    ASSERT_TRUE(d88->selectImage(0));
    EXPECT_EQ(d88->readSector(0, 0, 0, 2, 3, buffer, 1024), 300);
    EXPECT_EQ(buffer[299], static_cast<std::uint8_t>(2 + 299));

    Bytes cutInHeader(full.begin(), full.begin() + secondData - 5);
    openBytes(cutInHeader);
    ASSERT_TRUE(d88->selectImage(0));
    EXPECT_EQ(d88->readSector(0, 0, 0, 2, 3, buffer, 1024), 0);
    EXPECT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 1024), 1024);
}

// A track whose counts never end the walk may hold more records than the table keeps.
TEST_F(D88FileTest, FindsRecordsPastTheTrackTable) {
    Track track;
    for (std::int32_t i = 0; i < 70000; ++i) {
        Record record = sector(0, 0, static_cast<std::uint8_t>(i % 200), 0);
        record.count = i == 0 ? 5 : 1;  // no position equals its count less one
        track.records.push_back(record);
    }
    track.records.back() = sector(9, 0, 1, 64);
    track.records.back().count = 1;
    openImage(imageWith({{0, track}}));
    std::uint8_t buffer[64];
    EXPECT_EQ(d88->readSector(0, 9, 0, 1, 3, buffer, 64), 64);
    EXPECT_EQ(d88->readSector(0, 9, 0, 2, 3, buffer, 64), 0);
    // The record's own data, not its header nor a neighbour's bytes.
    ASSERT_EQ(d88->readSector(0, 9, 0, 1, 3, buffer, 64), 64);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 64), filled(64, 1));
}

// Reads after a change of image, track or sector range see the new state, not the last walk.
TEST_F(D88FileTest, LookupsFollowTheSelectedImage) {
    Image first = imageWith({{0, Track{{sector(0, 0, 1)}}}, {1, Track{{sector(0, 1, 1)}}}});
    Image second = imageWith({{0, Track{{sector(0, 0, 1, 1024)}}}});
    second.tracks[0].second.records[0].data = filled(1024, 0x40);
    openBytes(testd88::build({first, second}));
    std::uint8_t buffer[1024];
    ASSERT_TRUE(d88->selectImage(0));
    EXPECT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 1024), 1024);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(d88->readSector(1, 0, 1, 1, 3, buffer, 1024), 1024);
    ASSERT_TRUE(d88->selectImage(1));
    EXPECT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 1024), 1024);
    EXPECT_EQ(buffer[0], 0x40);
    EXPECT_EQ(d88->readSector(1, 0, 1, 1, 3, buffer, 1024), 0);
    // Each image's track 0 walked last, the other's then read at the same index.
    ASSERT_TRUE(d88->selectImage(0));
    EXPECT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 1024), 1024);
    EXPECT_EQ(buffer[0], 1);
    ASSERT_TRUE(d88->selectImage(1));
    EXPECT_EQ(d88->readSector(0, 0, 0, 1, 3, buffer, 1024), 1024);
    EXPECT_EQ(buffer[0], 0x40);
}

struct RunCase {
    const char* what;
    std::int32_t track, c, h, r, length;
    std::int32_t expected;
    std::int32_t n = 3;
    std::int32_t first = 1, last = 2;  // the sector range
};

TEST_F(D88FileTest, ReadSectorsStepsOverSectorsHeadsAndCylinders) {
    // Tracks 1 to 4 with sectors 1 to 2; track 3 lacks sector 2, track 4 has a short sector 1.
    Image image = imageWith({
        {1, Track{{sector(0, 1, 1), sector(0, 1, 2)}}},
        {2, Track{{sector(1, 0, 1), sector(1, 0, 2)}}},
        {3, Track{{sector(1, 1, 1)}}},
        {4, Track{{sector(2, 0, 1, 512)}}},
        {5, Track{{sector(2, 1, 1, 2048, 24), sector(2, 1, 2, 2048, 25)}}},
    });
    openImage(image);
    const RunCase cases[] = {
        {"length 0", 1, 0, 1, 1, 0, 0},
        {"two sectors", 1, 0, 1, 1, 2048, 2048},
        {"from the last sector of head 1 to the next cylinder", 1, 0, 1, 2, 3072, 3072},
        {"a partial final sector", 1, 0, 1, 1, 1500, 1500},
        {"stops before a missing sector", 2, 1, 0, 1, 4096, 3072},
        {"stops before a short sector", 4, 2, 0, 1, 2048, 0},
        {"missing first sector", 1, 0, 1, 3, 1024, 0},
        {"negative length", 1, 0, 1, 1, -1, 0},
        {"a run of 1 byte", 1, 0, 1, 1, 1, 1},
        {"a new track starts at the range's first sector", 2, 1, 0, 2, 2048, 1024, 3, 2, 2},
        {"negative size code", 1, 0, 1, 1, 1024, 0, -1},
        {"size code 24: the run is one chunk", 5, 2, 1, 1, 2000, 2000, 24},
        {"size code 25: the run is one chunk", 5, 2, 1, 2, 2000, 2000, 25},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        d88->setSectorRange(c.first, c.last);
        std::vector<std::uint8_t> buffer(8192, 0);
        EXPECT_EQ(d88->readSectors(c.track, c.c, c.h, c.r, c.n, buffer.data(), c.length),
                  c.expected);
    }
    d88->setSectorRange(1, 2);
    std::vector<std::uint8_t> buffer(3072, 0);
    ASSERT_EQ(d88->readSectors(1, 0, 1, 2, 3, buffer.data(), 3072), 3072);
    EXPECT_EQ(buffer[0], 2) << "track 1, R2";
    EXPECT_EQ(buffer[1024], 1) << "track 2, R1";
    EXPECT_EQ(buffer[2048 + 1], 3) << "track 2, R2";
}

TEST_F(D88FileTest, ReadTrackIdsListsRecordsInDiskOrder) {
    Track track{{sector(5, 1, 3), sector(5, 1, 1, 128, 0), sector(9, 0, 2)}};
    track.records[0].count = 0;  // does not end the listing
    openImage(imageWith({{7, track}}));
    std::uint8_t ids[32] = {};
    ASSERT_EQ(d88->readTrackIds(7, ids, 32), 12);
    const std::uint8_t expected[] = {5, 1, 3, 3, 5, 1, 1, 0, 9, 0, 2, 3};
    EXPECT_EQ(std::memcmp(ids, expected, sizeof expected), 0);
    EXPECT_EQ(d88->readTrackIds(7, ids, 6), 4);
    EXPECT_EQ(d88->readTrackIds(7, ids, 8), 8) << "exactly 4 bytes left for the second ID";
    EXPECT_EQ(d88->readTrackIds(7, ids, 4), 4);
    EXPECT_EQ(d88->readTrackIds(7, ids, 3), 0);
    EXPECT_EQ(d88->readTrackIds(6, ids, 32), 0);
    EXPECT_EQ(d88->readTrackIds(164, ids, 32), 0);
}

}  // namespace
