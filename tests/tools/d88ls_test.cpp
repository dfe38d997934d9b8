// d88ls end to end: the built program lists images made by the builder; its whole listing is
// compared with the expected text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/format_writers.h"
#include "builders/test_files.h"

namespace {

using testd88::Image;
using testd88::TitleDisk;

const std::string kOpenFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab"
    "\x82\xdc\x82\xb9\x82\xf1\x2e\x0a";
const std::string kUsage =
    "Usage: d88ls [-t|--tracks] [-d N|--disk=N] [--json|--sums|--map] d88file...\n";
const std::string kTryHelp = "Try 'd88ls --help' for more information.\n";

const std::string kProgComplete = "  file PROG  196608 complete\n";
// The files the 2HD disk and 2DD disk A share, all complete.
const std::string kMusAndVdComplete = R"(  file MUS00   2048 complete
  file MUS01   2048 complete
  file MUS02   1024 complete
  file MUS03   1024 complete
  file MUS04   1024 complete
  file MUS05   1024 complete
  file MUS06   1024 complete
  file MUS07   2048 complete
  file MUS08   2048 complete
  file MUS09   2048 complete
  file MUS10   1024 complete
  file MUS11   1024 complete
  file MUS12   1024 complete
  file MUS13   2048 complete
  file MUS14   1024 complete
  file MUS15   2048 complete
  file MUS16   2048 complete
  file MUS17   2048 complete
  file MUS18   2048 complete
  file MUS19   2048 complete
  file MUS20   3072 complete
  file MUS21   2048 complete
  file MUS22   2048 complete
  file MUS23   5120 complete
  file MUS24   7168 complete
  file MUS25   2048 complete
  file VD000    512 complete
  file VD001    512 complete
  file VD002    512 complete
  file VD003    512 complete
  file VD004    512 complete
  file VD005    512 complete
  file VD006    512 complete
  file VD007    512 complete
  file VD008    512 complete
  file VD009    512 complete
  file VD010    512 complete
  file VD011    512 complete
  file VD012    512 complete
  file VD013    512 complete
)";
// 688 header bytes and 154 tracks of 8 records of 16 + 1,024 bytes.
const std::string kHeader2HD =
    "image 0: offset 0, size 1281968, media 2HD, tracks 154, name \"DISK A 2HD\"\n";
const std::string kComplete2HD =
    kHeader2HD + "  disk Disk A(2HD)\n" + kProgComplete + kMusAndVdComplete;

// `text` with each of `lines` replaced by its second half; each must be there.
std::string replaced(std::string text,
                     const std::vector<std::pair<std::string, std::string>>& lines) {
    for (const auto& [from, to] : lines) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// Every listing of a D88 file starts with its format line and, when the file holds an image,
// ends with what a run of d88cut leaves; the tests compare the images' blocks between them.
testd88::RunResult withoutFormatLine(testd88::RunResult result, const std::string& format) {
    const std::string formatLine = "format " + format + "\n";
    EXPECT_EQ(result.out.rfind(formatLine, 0), 0u) << result.out;
    if (result.out.rfind(formatLine, 0) == 0) {
        result.out.erase(0, formatLine.size());
    }
    const std::size_t run = result.out.rfind("\nrun: ");
    if (run != std::string::npos) {
        result.out.erase(run);
    }
    return result;
}

class D88lsTest : public ::testing::Test {
  protected:
    testd88::TempDir dir;

    testd88::RunResult list(const std::vector<Image>& images, std::vector<std::string> options = {},
                            const std::string& format = "D88") {
        testd88::writeFile(dir.file("in.d88"), testd88::build(images));
        std::vector<std::string> args{"d88ls"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("in.d88");
        // The C locale: names as their bytes (d88ls_scripts_test shows them on a UTF-8 one).
        testd88::RunOptions cLocale;
        cLocale.environment = {"LC_ALL=C"};
        return withoutFormatLine(testd88::runProgram(D88LS_EXE, args, dir.path(), cLocale), format);
    }

    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(D88lsTest, ListsTheComplete2HDDisk) {
    const auto result = list({testd88::titleDisk(TitleDisk::A2HD)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kComplete2HD);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder(), std::vector<std::string>{"in.d88"}) << "d88ls writes no file";
}

TEST_F(D88lsTest, ListsThe2DDPairAsTwoBlocks) {
    const auto result =
        list({testd88::titleDisk(TitleDisk::A2DD), testd88::titleDisk(TitleDisk::B2DD)});
    EXPECT_EQ(result.status, 0);
    // Each 2DD image: 688 header bytes and 160 tracks of 5 records of 16 + 1,024 bytes.
    EXPECT_EQ(result.out,
              "image 0: offset 0, size 832688, media 2DD, tracks 160, name \"DISK A\"\n"
              "  disk Disk A(2DD)\n" +
                  kMusAndVdComplete +
                  "\n"
                  "image 1: offset 832688, size 832688, media 2DD, tracks 160, name \"DISK B\"\n"
                  "  disk Disk B(2DD)\n" +
                  kProgComplete);
    EXPECT_EQ(result.err, "");
}

struct DamageCase {
    const char* what;
    void (*damage)(Image& image);
    std::vector<std::pair<std::string, std::string>> changedLines;
};

std::vector<std::pair<std::string, std::string>> vdLines(int first, int last,
                                                         const std::string& gap) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (int k = first; k <= last; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "VD%03d", k);
        lines.emplace_back("  file " + std::string(name) + "    512 complete\n",
                           "  file " + std::string(name) + "    512 incomplete: " + gap + "\n");
    }
    return lines;
}

// Each damaged 2HD image lists as the complete one but for the lines named.
TEST_F(D88lsTest, ShowsWhereADamagedDiskStopsEachRead) {
    const std::string probeLines = "  disk Disk A(2HD)\n" + kProgComplete + kMusAndVdComplete;
    const DamageCase cases[] = {
        {"a missing sector inside a MUS file",
         [](Image& image) { testd88::removeSector(image, 6, 2); },
         {{"  file MUS20   3072 complete\n",
           "  file MUS20   3072 incomplete: track 6 C3 H0 R2 missing\n"}}},
        {"a short first sector",
         [](Image& image) { testd88::findRecord(image, 2, 6)->data.resize(1000); },
         {{"  file MUS03   1024 complete\n",
           "  file MUS03   1024 incomplete: track 2 C1 H0 R6 short\n"}}},
        {"a sector of the wrong size code",
         [](Image& image) { testd88::findRecord(image, 4, 1)->n = 2; },
         {{"  file MUS11   1024 complete\n",
           "  file MUS11   1024 incomplete: track 4 C2 H0 R1 missing\n"}}},
        // PROG's run crosses from head 0 to head 1 and on to the next cylinder.
        {"the last sector of PROG",
         [](Image& image) { testd88::removeSector(image, 73, 8); },
         {{kProgComplete, "  file PROG  196608 incomplete: track 73 C36 H1 R8 missing\n"}}},
        // The VD records share one read: those past where it stops are incomplete.
        {"the sixth sector of the VD block",
         [](Image& image) { testd88::removeSector(image, 9, 2); },
         vdLines(10, 13, "track 9 C4 H1 R2 missing")},
        {"the first sector of the VD block",
         [](Image& image) { testd88::removeSector(image, 8, 5); },
         vdLines(0, 13, "track 8 C4 H0 R5 missing")},
        {"a missing probe sector",
         [](Image& image) { testd88::removeSector(image, 50, 1); },
         {{probeLines, "  disk not recognised: probe track 50 C25 H0 R1 missing\n"}}},
        {"a probe sector without signature",
         [](Image& image) { testd88::findRecord(image, 50, 1)->data.assign(1024, 0); },
         {{probeLines, "  disk not recognised: no known signature at track 50 C25 H0 R1\n"}}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        Image image = testd88::titleDisk(TitleDisk::A2HD);
        c.damage(image);
        const auto result = list({image});
        EXPECT_EQ(result.status, 3) << "a damaged dump is not a good one";
        // The header's size field follows the bytes the damage took away.
        const std::string header = "image 0: offset 0, size " +
                                   std::to_string(testd88::build(image).size()) +
                                   ", media 2HD, tracks 154, name \"DISK A 2HD\"\n";
        EXPECT_EQ(result.out,
                  replaced(replaced(kComplete2HD, {{kHeader2HD, header}}), c.changedLines));
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(D88lsTest, NamesEveryMediaType) {
    const struct {
        std::uint8_t mediaType;
        const char* name;
    } cases[] = {{0x00, "2D"}, {0x30, "1D"}, {0x40, "1DD"}, {0x11, "0x11"}, {0xFF, "0xff"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = testd88::titleDisk(TitleDisk::A2HD);
        image.mediaType = c.mediaType;
        // A media byte none of the known ones: the header does not hold up as D88's.
        const bool known = c.name[0] != '0';
        const auto result = list({image}, {}, known ? "D88" : "unknown");
        EXPECT_EQ(result.status, 3);
        // The disk still holds the 2HD disk's signature: the media byte is what is wrong.
        EXPECT_EQ(result.out, "image 0: offset 0, size 1281968, media " + std::string(c.name) +
                                  ", tracks 154, name \"DISK A 2HD\"\n"
                                  "  disk not recognised: media type " +
                                  c.name +
                                  ", but the 2HD disk's signature is at track 50 C25 H0 R1\n");
    }
}

// The size field is an unsigned 32-bit count, whatever a hostile file puts there.
TEST_F(D88lsTest, ShowsTheSizeFieldUnsigned) {
    const struct {
        std::uint32_t field;
        const char* shown;
    } cases[] = {{0, "0"},
                 {0x7FFFFFFF, "2147483647"},
                 {0x80000000, "2147483648"},
                 {0xFFFFFFF0, "4294967280"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Image image;
        image.mediaType = 0x30;
        image.sizeField = static_cast<std::int32_t>(c.field);
        // Beyond the file, with no track table behind it, the header does not hold up.
        const auto result = list({image}, {}, c.field == 0 ? "D88" : "unknown");
        EXPECT_EQ(result.out,
                  "image 0: offset 0, size " + std::string(c.shown) +
                      ", media 1D, tracks 0, name \"\"\n"
                      "  disk not recognised: no disk of the title has media type 1D\n");
        const auto json = testd88::runProgram(D88LS_EXE, {"d88ls", "--json", "in.d88"}, dir.path());
        const nlohmann::json listed = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_FALSE(listed.is_discarded()) << json.out;
        EXPECT_EQ(listed["images"][0]["size"], c.field);
    }
}

// Control bytes could drive the terminal; every other byte, Shift_JIS included, is the name's
// (in the C locale; on a UTF-8 terminal names are converted, see d88ls_scripts_test).
TEST_F(D88lsTest, EscapesControlBytesOfTheName) {
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"escape, Shift_JIS, DEL, backslash, tab",
         "\x1b[2J\x83\x66\x83\x42\x83\x58\x83\x4e\x7f\\x\t",  // 16 bytes, no NUL
         "\\x1b[2J\x83\x66\x83\x42\x83\x58\x83\x4e\\x7f\\x\\x09"},
        {"0x1f is the last control byte, 0x20 and 0x7e are printed, 0x80 too", "A\x1f \x7e\x80",
         "A\\x1f \x7e\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        image.mediaType = 0x30;
        image.name = c.name;
        const auto result = list({image});
        EXPECT_EQ(result.out,
                  "image 0: offset 0, size 688, media 1D, tracks 0, name \"" + c.shown +
                      "\"\n"
                      "  disk not recognised: no disk of the title has media type 1D\n");
    }
}

// Tracks as real files hold them: regular, interleaved, duplicated, with a foreign ID or a
// differing size code, and a table entry with no record behind it.
TEST_F(D88lsTest, ListsTheSectorIdsOfEveryTrack) {
    auto records = [](std::int32_t track, std::vector<std::uint8_t> sectors) {
        testd88::Track t;
        for (std::uint8_t r : sectors) {
            testd88::Record record;
            record.c = static_cast<std::uint8_t>(track / 2);
            record.h = static_cast<std::uint8_t>(track % 2);
            record.r = r;
            record.data.assign(16, 0);
            t.records.push_back(record);
        }
        return t;
    };
    Image image;
    image.name = "TRACKS";
    image.tracks.emplace_back(0, records(0, {1, 2, 3, 4, 5, 6, 7, 8}));
    image.tracks.emplace_back(1, records(1, {1, 5, 2, 6, 3, 7, 4, 8}));
    image.tracks.emplace_back(2, records(2, {1, 2, 3, 3, 4, 9, 8}));
    testd88::Track foreign = records(3, {1, 2, 3, 4, 5});
    foreign.records[2].c = 40;
    foreign.records[3].n = 2;
    image.tracks.emplace_back(3, foreign);
    testd88::Track sizeCodes = records(4, {1, 2, 3});
    sizeCodes.records[0].n = 1;
    image.tracks.emplace_back(4, sizeCodes);
    // Only records of the track's own C and H vote: here N2 wins over three N3 records, two of
    // which differ from the track only in H or only in C.
    testd88::Track foreignVotes = records(5, {1, 2, 3, 4, 5});
    foreignVotes.records[0].n = 2;
    foreignVotes.records[1].n = 2;
    foreignVotes.records[3].h = 0;
    foreignVotes.records[4].c = 9;
    image.tracks.emplace_back(5, foreignVotes);
    // A tie goes to the size code that got there first.
    testd88::Track tie = records(7, {1, 2, 3, 4});
    tie.records[0].n = 1;
    tie.records[1].n = 1;
    image.tracks.emplace_back(7, tie);
    image.tracks.emplace_back(50, records(50, {2}));
    image.tracks.emplace_back(6, records(6, {}));  // built last: its entry is the image's end

    const std::string expected =
        "image 0: offset 0, size 2000, media 2HD, tracks 9, name \"TRACKS\"\n"
        "  disk not recognised: probe track 50 C25 H0 R1 missing\n"
        "  track 0: C0 H0 R1-8 N3\n"
        "  track 1: C0 H1 R1,5,2,6,3,7,4,8 N3\n"
        "  track 2: C1 H0 R1-3,3-4,9,8 N3\n"
        "  record track 2 C1 H0 R3 N3: copy 1 of 2 (status 0x00)\n"
        "  record track 2 C1 H0 R3 N3: copy 2 of 2 (status 0x00)\n"
        "  track 3: C1 H1 R1-2 N3; C40 H1 R3 N3; C1 H1 R4 N2; C1 H1 R5 N3\n"
        "  track 4: C2 H0 R1 N1; C2 H0 R2-3 N3\n"
        "  track 5: C2 H1 R1-2 N2; C2 H1 R3 N3; C2 H0 R4 N3; C9 H1 R5 N3\n"
        "  track 6: no records\n"
        "  track 7: C3 H1 R1-2 N1; C3 H1 R3 N3; C3 H1 R4 N3\n"
        "  track 50: C25 H0 R2 N3\n";
    for (const char* option : {"-t", "--tracks"}) {
        SCOPED_TRACE(option);
        const auto result = list({image}, {option});
        EXPECT_EQ(result.status, 3) << "no disk recognised";
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
    testd88::writeFile(dir.file("in.d88"), testd88::build(image));
    const auto after = withoutFormatLine(
        testd88::runProgram(D88LS_EXE, {"d88ls", "in.d88", "-t"}, dir.path()), "D88");
    EXPECT_EQ(after.out, expected) << "the option may follow the file";
}

// The listing holds 65,535 IDs; a track with more ends its line with "...". R counts up and
// wraps, so both tracks list the same runs: 255 of R0-255 and one of R0-254.
TEST_F(D88lsTest, MarksATrackWithMoreRecordsThanItLists) {
    std::string runs;
    for (int k = 0; k < 255; ++k) {
        runs += "0-255,";
    }
    runs += "0-254";
    for (const std::int32_t count : {65535, 65536}) {
        SCOPED_TRACE(count);
        testd88::Track track;
        for (std::int32_t i = 0; i < count; ++i) {
            testd88::Record record;
            record.r = static_cast<std::uint8_t>(i);
            track.records.push_back(record);  // the count of 65,536 wraps to 0: no count ends it
        }
        Image image;
        image.mediaType = 0x30;
        image.tracks.emplace_back(0, track);
        auto result = list({image}, {"-t"});
        // Every R stands 256 times over: the record lines that say so are another table's.
        result.out.erase(std::min(result.out.size(), result.out.find("  record ")));
        EXPECT_EQ(result.out, "image 0: offset 0, size " + std::to_string(688 + 16 * count) +
                                  ", media 1D, tracks 1, name \"\"\n"
                                  "  disk not recognised: no disk of the title has media type 1D\n"
                                  "  track 0: C0 H0 R" +
                                  runs + " N3" + (count > 65535 ? " ..." : "") + "\n");
    }
}

// A track that repeats one ID thousands of times gets its first 1,024 record lines, then a
// count of the rest: the listing stays readable whatever a dump holds.
TEST_F(D88lsTest, CountsRecordLinesPastTheMost) {
    testd88::Track track;
    for (std::int32_t i = 0; i < 1500; ++i) {
        testd88::Record record;
        record.data.assign(16, 0);
        track.records.push_back(record);
    }
    Image image;
    image.mediaType = 0x30;
    image.tracks.emplace_back(0, track);
    const auto result = list({image}, {"-t"});
    std::string records;
    for (int copy = 1; copy <= 1024; ++copy) {
        records += "  record track 0 C0 H0 R1 N3: copy " + std::to_string(copy) +
                   " of 1500 (status 0x00)\n";
    }
    records += "  record track 0: 476 more not listed\n";
    EXPECT_NE(result.out.find("  track 0: C0 H0 R1,1"), std::string::npos);
    EXPECT_EQ(result.out.substr(result.out.find("  record ")), records);
}

// A file that no format takes and whose D88 header does not hold up either is no disk image:
// d88ls says so, d88cut finds no disk in it as ever. A damaged D88 file whose header still
// holds up stays D88.
TEST_F(D88lsTest, NotADiskImage) {
    using testd88::Bytes;
    const Bytes d88 = testd88::build(testd88::titleDisk(TitleDisk::A2HD));
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H',  'D',  'R',
                 0,    0,   1,   0,   0,    0,    1,    0,    8, 6, 0, 0,  0,   0x1F, 0x15, 0xC4};
    png.resize(4096, 0x5A);
    std::string text;
    while (text.size() < 2000) {
        text +=
            "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
    }
    Bytes cutShort = d88;
    cutShort.resize(d88.size() / 2);  // the size field says more than the file holds
    Image lostTrack = testd88::titleDisk(TitleDisk::A2HD);
    testd88::removeSector(lostTrack, 6, 2);
    Bytes noTrackTable = d88;
    std::fill(noTrackTable.begin() + 0x20, noTrackTable.begin() + 0x2B0, 0xFF);
    const struct {
        const char* what;
        Bytes bytes;
        const char* format;
        int status;
    } cases[] = {
        {"an empty file", {}, "unknown", 3},
        // Its media byte is a known one, but its size field is far beyond the file.
        {"a PNG picture", png, "unknown", 3},
        {"a text", Bytes(text.begin(), text.end()), "unknown", 3},
        // The title's files lie in the first half of the disk.
        {"a D88 file cut in half", cutShort, "D88", 0},
        {"a D88 file with a sector missing", testd88::build(lostTrack), "D88", 3},
        {"a D88 file whose track table is gone", noTrackTable, "D88", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testd88::writeFile(dir.file("in.d88"), c.bytes);
        const auto listed = testd88::runProgram(D88LS_EXE, {"d88ls", "in.d88"}, dir.path());
        EXPECT_EQ(listed.out.rfind(std::string("format ") + c.format + "\n", 0), 0u) << listed.out;
        EXPECT_EQ(listed.status, c.status);
        const auto json = testd88::runProgram(D88LS_EXE, {"d88ls", "--json", "in.d88"}, dir.path());
        EXPECT_NE(json.out.find(std::string("\"format\":\"") + c.format + "\""), std::string::npos);
        if (std::string(c.format) == "unknown") {
            const auto cut = testd88::runProgram(D88CUT_EXE, {"d88cut", "in.d88"}, dir.path());
            EXPECT_EQ(cut.status, 0);
            EXPECT_EQ(cut.out, "");
            EXPECT_EQ(cut.err, "no known disk found in in.d88\n");
        }
    }
}

TEST_F(D88lsTest, CommandLine) {
    testd88::writeFile(dir.file("in.d88"), testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
    testd88::writeFile(dir.file("tiny.d88"), testd88::Bytes(687, 0));
    testd88::writeFile(dir.file("-"), testd88::Bytes(687, 0));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"d88ls"}, 1, "", "d88ls: no image file given\n" + kUsage + kTryHelp},
        {{"d88ls", "-t"}, 1, "", "d88ls: no image file given\n" + kUsage + kTryHelp},
        // Several files are listed in turn (see d88ls_scripts_test); getopt names an unknown
        // option before the usage line.
        {{"d88ls", "-x", "in.d88"}, 1, "", "d88ls: invalid option -- 'x'\n" + kUsage + kTryHelp},
        {{"d88ls", "-h", "in.d88"},
         1,
         "",
         "d88ls: --help and --version take no other arguments\n" + kUsage + kTryHelp},
        {{"d88ls", "missing.d88"},
         1,
         "",
         kOpenFailure + "error: cannot open missing.d88: No such file or directory\n"},
        // After "--" even "-t" names a file.
        {{"d88ls", "--", "-t"},
         1,
         "",
         kOpenFailure + "error: cannot open -t: No such file or directory\n"},
        {{"d88ls", "tiny.d88"}, 3, "format unknown\nno image in tiny.d88\n", ""},
        {{"d88ls", "-"}, 3, "format unknown\nno image in -\n", ""},  // "-" names a file
        {{"d88ls", "--version"}, 0, std::string("d88ls ") + D88CUT_VERSION + "\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto result = testd88::runProgram(D88LS_EXE, c.args, dir.path());
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    for (const char* option : {"-h", "--help"}) {
        const auto help = testd88::runProgram(D88LS_EXE, {"d88ls", option}, dir.path());
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(kUsage, 0), 0u);
        EXPECT_NE(help.out.find("--tracks"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
}

}  // namespace

namespace {

// Disk B as an 84-cylinder dump: the title's 80 cylinders and four more of the same shape.
testd88::Image eightyFourCylinders() {
    testd88::Image image = testd88::titleDisk(testd88::TitleDisk::B2DD);
    for (std::int32_t t = 160; t < 168; ++t) {
        image.tracks.emplace_back(t, testd88::numberedTrack(t, 5, 3, [t](std::int32_t r) {
                                      return testd88::sectorData(testd88::TitleDisk::B2DD, 0, t, r);
                                  }));
    }
    return image;
}

}  // namespace

// The sector model holds 86 cylinders: every track of a dump of 84 is listed, in the text, the
// map and the JSON, and the disk is still cut as disk B.
TEST(DisksAsTheyAre, An84CylinderDumpListsEveryTrack) {
    for (testd88::Format format : {testd88::Format::IMD, testd88::Format::TD0,
                                   testd88::Format::TD0Packed, testd88::Format::HFE}) {
        SCOPED_TRACE(testd88::formatName(format));
        const auto bytes = testd88::writeImage(format, eightyFourCylinders());
        ASSERT_TRUE(bytes.has_value());
        testd88::TempDir dir;
        ASSERT_TRUE(testd88::writeFile(dir.file("in.dsk"), *bytes));
        const auto text = testd88::runProgram(D88LS_EXE, {"d88ls", "-t", "in.dsk"}, dir.path());
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find("tracks 168,"), std::string::npos) << text.out.substr(0, 400);
        EXPECT_NE(text.out.find("  track 167: C83 H1 R1-5 N3\n"), std::string::npos);
        EXPECT_NE(text.out.find("  disk Disk B(2DD)\n"), std::string::npos);
        const auto map = testd88::runProgram(D88LS_EXE, {"d88ls", "--map", "in.dsk"}, dir.path());
        EXPECT_NE(map.out.find("\n   83  .....  .....\n"), std::string::npos) << map.out;
        const auto json =
            testd88::runProgram(D88LS_EXE, {"d88ls", "--json", "-t", "in.dsk"}, dir.path());
        const auto listed = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_FALSE(listed.is_discarded());
        EXPECT_EQ(listed["images"][0]["tracks"], 168);
        EXPECT_EQ(listed["images"][0]["tracks_detail"].size(), 168u);
    }
}
