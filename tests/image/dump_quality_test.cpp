// What the dump says of its sectors, end to end: status bytes, deleted marks and densities,
// repeated IDs, the better of two copies of a file kept, a media byte the disk contradicts and
// a 160-entry track table. Both tools run on images made by the builder; their output
// streams, exit statuses and the files d88cut leaves are compared exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/test_files.h"
#include "builders/title_output.h"

namespace {

using testd88::Bytes;
using testd88::FileList;
using testd88::Files;
using testd88::Image;
using testd88::Record;
using testd88::TitleDisk;

// Lower-case digits match the tools' output: a status of 0xB0 becomes "0xb0". The buffer has room
// for the four characters of a byte value and their terminator, and snprintf cuts off anything
// longer.
std::string hex2(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// GoogleTest builds a new fixture for each test, so each test has a folder of its own. Within a
// test the rows of a table share that folder, which is why the loops that compare its files call
// clearFolder() first.
class DumpQualityTest : public ::testing::Test {
  protected:
    testd88::TempDir dir;

    // Deletes the folder itself and makes it again, which also removes in.d88 and whatever the row
    // before left. Without this a stale file could satisfy expectFiles(), or make d88cut report an
    // existing file that the row did not put there.
    void clearFolder() {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
    }

    // Writes the images as one in.d88 and runs d88cut on it. Arguments that are given must name
    // in.d88 themselves, because an option such as --any-media goes before the file and a disk
    // number goes after it.
    testd88::RunResult cut(const std::vector<Image>& images, std::vector<std::string> args = {}) {
        testd88::writeFile(dir.file("in.d88"), testd88::build(images));
        if (args.empty()) {
            args = {"in.d88"};
        }
        // The program's own name goes in as the first argument, after the default has been filled
        // in. Inserted earlier, it would make the list look non-empty and the input file would be
        // left out.
        args.insert(args.begin(), "d88cut");
        return testd88::runProgram(D88CUT_EXE, args, dir.path());
    }

    // d88ls on the images, its format line checked and taken off.
    testd88::RunResult list(const std::vector<Image>& images, std::vector<std::string> args = {}) {
        // Callers pass options alone here, unlike with cut(): the file name is added at the end
        // for them.
        testd88::writeFile(dir.file("in.d88"), testd88::build(images));
        args.insert(args.begin(), "d88ls");
        args.push_back("in.d88");
        testd88::RunResult result = testd88::runProgram(D88LS_EXE, args, dir.path());
        // Status 1 means there is no listing and so no format line to check. The output is then
        // handed back as it came, and the caller judges the status.
        if (result.status != 1) {
            // rfind with position 0 can match at the very start only, so this is a "starts with"
            // test. It has to be an EXPECT: the ASSERT macros return without a value and do not
            // compile in a function that returns one.
            EXPECT_EQ(result.out.rfind("format D88\n", 0), 0u);
            result.out.erase(0, std::string("format D88\n").size());
        }
        return result;
    }

    void expectFiles(const Files& expected) const {
        testd88::expectFolderFiles(dir.path(), expected);
    }
};

// The -t lines of a complete 2HD disk; `records` goes after the line of its track.
std::string trackLines2HD(const std::map<int, std::string>& records = {},
                          const std::map<int, std::string>& idLines = {}) {
    // Tracks count both sides of a cylinder, so the cylinder is the track halved and the head is
    // the remainder: track 9 is C4 H1 and track 50 is C25 H0. 77 cylinders give the 154 tracks.
    std::string out;
    for (int track = 0; track < 154; ++track) {
        // A text in `idLines` takes the place of the whole line of its track, so it must carry its
        // own indent and line end. The same goes for the texts in `records`, which are put in
        // unchanged.
        const auto ids = idLines.find(track);
        out += ids != idLines.end()
                   ? ids->second
                   : "  track " + std::to_string(track) + ": C" + std::to_string(track / 2) + " H" +
                         std::to_string(track % 2) + " R1-8 N3\n";
        const auto lines = records.find(track);
        if (lines != records.end()) {
            out += lines->second;
        }
    }
    return out;
}

// runSection asks the callback, file by file, which image the file is taken from. Answering 0
// throughout suits a single recognised image that gives all its files.
std::string allFromImage0() {
    return testd88::runSection([](const std::string&) { return 0; });
}

// The three bytes are put into the record as they stand. `markedBad` decides both tools' messages
// and d88ls's exit status, while `facts` decides just the record line, so a deleted or
// single-density sector can have a record line and still count as good.
struct SectorCase {
    std::uint8_t status, deleted, density;
    bool markedBad;
    const char* facts;  // d88ls -t's facts of the record; null: no record line
};

// One record of each kind on a sector of PROG (track 50 R3), of MUS01 (track 2 R4) and of the
// VD block (track 9 R1, under VD008 and VD009). Whatever the dump says, the files hold its
// bytes; only statuses other than 0x00 and 0x10 are marked bad.
TEST_F(DumpQualityTest, WhatTheDumpSaysOfASector) {
    // The rows keep the two signs of a deleted sector apart. Status 0x10 with a zero mark gives no
    // record line, while a non-zero mark gives " deleted" whatever the status. A density of 0x40
    // has a name and 0x01 is printed as a number. The last row fixes the order of the facts when
    // all three apply.
    const SectorCase cases[] = {
        {0x00, 0, 0, false, nullptr},
        {0x10, 0, 0, false, nullptr},  // a deleted-data mark read: no error
        {0xA0, 0, 0, true, " marked bad"},
        {0xB0, 0, 0, true, " marked bad"},
        {0xE0, 0, 0, true, " marked bad"},
        {0xF0, 0, 0, true, " marked bad"},
        {0x30, 0, 0, true, " marked bad"},
        {0x10, 0x10, 0, false, " deleted"},
        {0x00, 0x01, 0, false, " deleted"},  // any non-zero mark
        {0x00, 0, 0x40, false, " single density"},
        {0x00, 0, 0x01, false, " density 0x01"},
        {0xB0, 0x10, 0x40, true, " marked bad, deleted, single density"},
    };
    for (const SectorCase& c : cases) {
        SCOPED_TRACE("status " + hex2(c.status) + " deleted " + hex2(c.deleted) + " density " +
                     hex2(c.density));
        clearFolder();
        Image image = testd88::titleDisk(TitleDisk::A2HD);
        // Just the first pair names its type; the braced ones after it take that type. The three
        // sectors lie in units of 192, 2 and 7 sectors, so the counts in the messages differ for
        // the same damage.
        for (const auto& [track, r] : {std::pair{50, 3}, {2, 4}, {9, 1}}) {
            Record* record = testd88::findRecord(image, track, r);
            record->status = c.status;
            record->deleted = c.deleted;
            record->density = c.density;
        }
        const std::string status = hex2(c.status);
        const auto result = cut({image});
        const FileList files = testd88::planFiles(TitleDisk::A2HD);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, testd88::cuttingLines(files));
        // Warnings come in the order PROG, MUS01, VD block, not in track order. d88cut counts the
        // VD files as one unit, hence 1 of 7 sectors. When nothing is marked bad the recognition
        // line stands alone, even for rows with a deleted mark or an odd density.
        EXPECT_EQ(
            result.err,
            testd88::kDiskA2HD +
                (c.markedBad ? "warning: PROG: 1 of 192 sectors marked bad in the dump, first at "
                               "track 50 C25 H0 R3 (status " +
                                   status +
                                   ")\n"
                                   "warning: MUS01: 1 of 2 sectors marked bad in the dump, first "
                                   "at track 2 C1 H0 R4 (status " +
                                   status +
                                   ")\n"
                                   "warning: VD000-VD013: 1 of 7 sectors marked bad in the dump, "
                                   "first at track 9 C4 H1 R1 (status " +
                                   status + ")\n"
                             : ""));
        // The expected files are the undamaged plan in all rows: a status, mark or density changes
        // what is said and not which bytes are written.
        expectFiles(testd88::asMap(files));

        const auto listing = list({image}, {"-t"});
        EXPECT_EQ(listing.status, c.markedBad ? 3 : 0);
        std::map<std::string, std::string> endings;
        if (c.markedBad) {
            // d88ls judges the VD files one by one. Each is 512 bytes, two to a sector: the
            // block's four sectors on track 8 hold VD000 to VD007, so track 9 R1 holds VD008 and
            // VD009. Both therefore report 1 of 1 sectors, where d88cut says 1 of 7.
            const std::string vd =
                " complete; 1 of 1 sectors marked bad, first at track 9 C4 H1 "
                "R1 (status " +
                status + ")";
            endings = {{"PROG",
                        " complete; 1 of 192 sectors marked bad, first at track 50 C25 H0 R3 "
                        "(status " +
                            status + ")"},
                       {"MUS01",
                        " complete; 1 of 2 sectors marked bad, first at track 2 C1 H0 R4 (status " +
                            status + ")"},
                       {"VD008", vd},
                       {"VD009", vd}};
        }
        std::map<int, std::string> records;
        // With no facts the map stays empty and trackLines2HD() gives the plain track lines.
        // Status 0x10 alone takes this path, so a non-zero status is not by itself enough for a
        // record line.
        if (c.facts != nullptr) {
            const std::string tail = std::string(":") + c.facts + " (status " + status + ")\n";
            records = {{2, "  record track 2 C1 H0 R4 N3" + tail},
                       {9, "  record track 9 C4 H1 R1 N3" + tail},
                       {50, "  record track 50 C25 H0 R3 N3" + tail}};
        }
        // Files without an entry in `endings` are listed as plainly complete, so the map need name
        // just the files that the row touches.
        EXPECT_EQ(listing.out, testd88::listed2HD(0, 0, image, endings) + trackLines2HD(records) +
                                   allFromImage0());
        EXPECT_EQ(listing.err, "");
    }
}

// A copy of a sector as a row states it.
struct Copy {
    // The status goes into the record, where it decides whether this copy can be chosen as a good
    // one.
    std::uint8_t status;
    bool otherData;  // data unlike the sector's own (that of another seed)
};

// One row gives the copies to plant and what both tools say of them. `err` and `ending` describe
// the file or block, while `idLine` and `records` describe the raw track, where all copies appear
// whether or not they are used.
struct CopiesCase {
    const char* what;
    // Sector R of track 2 (MUS01 is R3 and R4) or of track 8 (the VD block from R5): its
    // record becomes the first copy, the others follow at the track's end.
    std::int32_t track;
    // Pairs of R and its copies in order. With more than one sector, the extra copies are appended
    // sector by sector: R3's second copy comes before R4's second and third.
    std::vector<std::pair<std::int32_t, std::vector<Copy>>> sectors;
    // When this is false, the row must be about R4 of MUS01, because the loop below patches the
    // expected bytes at that place.
    bool usesOwnData;  // the file holds the sector's own data, else the other seed's
    std::string err;   // after the recognition line
    std::string ending;
    std::string idLine;   // d88ls -t's line of the track
    std::string records;  // and its record lines
};

// Dumps store a weak sector as several records with one ID: the first copy not marked bad is
// used, the first of all when every one is; good copies that differ are said once per file.
TEST_F(DumpQualityTest, SeveralRecordsWithOneId) {
    // All copies made with `otherData` hold the same bytes, so two `goodOther` copies agree with
    // each other and differ from `good`. A bad copy with other data makes it visible in the file
    // if the wrong copy was chosen.
    const Copy good{0x00, false}, goodOther{0x00, true}, bad{0xB0, false}, badOther{0xB0, true};
    const std::string differ =
        "warning: MUS01: track 2 C1 H0 R4 has 2 differing copies in the dump; the first good one "
        "is used\n";
    // The ID line follows the order of the records and joins runs that go up by one. Records 1 to
    // 8 followed by a second R4 give "R1-8,4". With 3, 4, 4 appended it is "R1-8,3-4,4", since the
    // first two of these form a run. The record lines keep that same order, so copies of different
    // sectors can alternate.
    const CopiesCase cases[] = {
        {"a marked-bad first copy and a good second: the second, said nothing of",
         2,
         {{4, {badOther, good}}},
         true,
         "",
         " complete",
         "  track 2: C1 H0 R1-8,4 N3\n",
         "  record track 2 C1 H0 R4 N3: marked bad, copy 1 of 2 (status 0xb0)\n"
         "  record track 2 C1 H0 R4 N3: copy 2 of 2 (status 0x00)\n"},
        {"two good copies that differ: the first, said once",
         2,
         {{4, {good, goodOther}}},
         true,
         differ,
         " complete",
         "  track 2: C1 H0 R1-8,4 N3\n",
         "  record track 2 C1 H0 R4 N3: copy 1 of 2 (status 0x00)\n"
         "  record track 2 C1 H0 R4 N3: copy 2 of 2 (status 0x00)\n"},
        {"identical copies: nothing said",
         2,
         {{4, {good, good, good}}},
         true,
         "",
         " complete",
         "  track 2: C1 H0 R1-8,4,4 N3\n",
         "  record track 2 C1 H0 R4 N3: copy 1 of 3 (status 0x00)\n"
         "  record track 2 C1 H0 R4 N3: copy 2 of 3 (status 0x00)\n"
         "  record track 2 C1 H0 R4 N3: copy 3 of 3 (status 0x00)\n"},
        {"all copies marked bad: the first, marked bad",
         2,
         {{4, {bad, Copy{0xA0, true}}}},
         true,
         "warning: MUS01: 1 of 2 sectors marked bad in the dump, first at track 2 C1 H0 R4 "
         "(status 0xb0)\n",
         " complete; 1 of 2 sectors marked bad, first at track 2 C1 H0 R4 (status 0xb0)",
         "  track 2: C1 H0 R1-8,4 N3\n",
         "  record track 2 C1 H0 R4 N3: marked bad, copy 1 of 2 (status 0xb0)\n"
         "  record track 2 C1 H0 R4 N3: marked bad, copy 2 of 2 (status 0xa0)\n"},
        {"a bad copy before two good that differ: the first good one; bad copies not counted",
         2,
         {{4, {badOther, goodOther, good}}},
         false,
         differ,
         " complete",
         "  track 2: C1 H0 R1-8,4,4 N3\n",
         "  record track 2 C1 H0 R4 N3: marked bad, copy 1 of 3 (status 0xb0)\n"
         "  record track 2 C1 H0 R4 N3: copy 2 of 3 (status 0x00)\n"
         "  record track 2 C1 H0 R4 N3: copy 3 of 3 (status 0x00)\n"},
        {"a good copy and a differing bad one: nothing said",
         2,
         {{4, {good, badOther}}},
         true,
         "",
         " complete",
         "  track 2: C1 H0 R1-8,4 N3\n",
         "  record track 2 C1 H0 R4 N3: copy 1 of 2 (status 0x00)\n"
         "  record track 2 C1 H0 R4 N3: marked bad, copy 2 of 2 (status 0xb0)\n"},
        {"two sectors of one file with differing copies: said once, of the first",
         2,
         {{3, {good, goodOther}}, {4, {good, goodOther, goodOther}}},
         true,
         "warning: MUS01: track 2 C1 H0 R3 has 2 differing copies in the dump; the first good "
         "one is used\n",
         " complete",
         "  track 2: C1 H0 R1-8,3-4,4 N3\n",
         "  record track 2 C1 H0 R3 N3: copy 1 of 2 (status 0x00)\n"
         "  record track 2 C1 H0 R4 N3: copy 1 of 3 (status 0x00)\n"
         "  record track 2 C1 H0 R3 N3: copy 2 of 2 (status 0x00)\n"
         "  record track 2 C1 H0 R4 N3: copy 2 of 3 (status 0x00)\n"
         "  record track 2 C1 H0 R4 N3: copy 3 of 3 (status 0x00)\n"},
        {"differing copies in the VD block: said of the block",
         8,
         {{5, {good, goodOther}}},
         true,
         "warning: VD000-VD013: track 8 C4 H0 R5 has 2 differing copies in the dump; the first "
         "good one is used\n",
         " complete",
         "  track 8: C4 H0 R1-8,5 N3\n",
         "  record track 8 C4 H0 R5 N3: copy 1 of 2 (status 0x00)\n"
         "  record track 8 C4 H0 R5 N3: copy 2 of 2 (status 0x00)\n"},
    };
    for (const CopiesCase& c : cases) {
        SCOPED_TRACE(c.what);
        clearFolder();
        Image image = testd88::titleDisk(TitleDisk::A2HD);
        FileList files = testd88::planFiles(TitleDisk::A2HD);
        Files expected = testd88::asMap(files);
        std::vector<Record> appended;
        for (const auto& [r, copies] : c.sectors) {
            // Taken by value before anything is changed. The first copy overwrites the record in
            // the image, and later copies must still start from the sector's own data and status:
            // with a reference, {badOther, good} would give a second copy holding the other data
            // too.
            const Record own = *testd88::findRecord(image, c.track, r);
            for (std::size_t k = 0; k < copies.size(); ++k) {
                Record copy = own;
                copy.status = copies[k].status;
                if (copies[k].otherData) {
                    // Seed 9 stands for "other data". The expected bytes below are made with the
                    // same seed, so the two calls must change together.
                    copy.data = testd88::sectorData(TitleDisk::A2HD, 9, c.track, r);
                }
                if (k == 0) {
                    *testd88::findRecord(image, c.track, r) = copy;
                } else {
                    appended.push_back(copy);
                }
            }
        }
        // Tracks are kept as pairs of index and track, so the right one is found by its index and
        // not by its position in the list.
        for (auto& [index, track] : image.tracks) {
            if (index == c.track) {
                track.records.insert(track.records.end(), appended.begin(), appended.end());
            }
        }
        // The rows that use another seed's data use it at the first sector named.
        if (!c.usesOwnData) {
            const Bytes other =
                testd88::sectorData(TitleDisk::A2HD, 9, c.track, c.sectors[0].first);
            // MUS01 is two sectors of 1024 bytes, R3 and then R4, so R4's data starts at offset
            // 1024. The offset and the file name are fixed here; a row that uses other data for
            // another sector would need both worked out from the row.
            std::copy(other.begin(), other.end(), expected["MUS01"].begin() + 1024);
        }
        const auto result = cut({image});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, testd88::cuttingLines(files));
        EXPECT_EQ(result.err, testd88::kDiskA2HD + c.err);
        expectFiles(expected);

        const auto listing = list({image}, {"-t"});
        const bool clean = c.ending == " complete";
        EXPECT_EQ(listing.status, clean ? 0 : 3);
        // The ending is put on MUS01 whatever track the row uses. That holds because the one row
        // with an unclean ending is about MUS01; the VD row is complete and takes the empty map.
        const std::map<std::string, std::string> endings =
            clean ? std::map<std::string, std::string>{}
                  : std::map<std::string, std::string>{{"MUS01", c.ending}};
        EXPECT_EQ(listing.out, testd88::listed2HD(0, 0, image, endings) +
                                   trackLines2HD({{c.track, c.records}}, {{c.track, c.idLine}}) +
                                   allFromImage0());
    }
}

// Damage done to one image of the 2HD disk, with what d88cut says of it and how d88ls ends
// the lines of the files it touches.
struct Damage {
    // The first three lists are what damaged() does to an image; the remaining fields are what the
    // tools are expected to make of it. The two halves are not derived from each other, so a
    // change to the damage needs a matching change to the texts and offsets.
    std::vector<std::pair<std::int32_t, std::int32_t>> removed;                // track, R
    std::vector<std::tuple<std::int32_t, std::int32_t, std::uint8_t>> marked;  // track, R, status
    std::vector<std::pair<std::int32_t, std::int32_t>> differingCopy;          // a second good copy
    // Complete lines with their line ends, in the order d88cut prints them, placed after the
    // recognition line of the image concerned.
    std::string err;
    std::map<std::string, std::string> endings;
    // From the offset to its end the file is expected to be zeros at its full size: a MUS20 of
    // which 2048 bytes were read is still 3072 bytes long.
    std::vector<std::pair<std::string, std::size_t>> zeroFrom;  // file, offset
    // Passed on to cuttingLines(), which makes the expected standard output. A VD block of which
    // nothing can be read is therefore announced there, and `err` stays empty for it.
    bool vdReadError = false;
};

// Removals come first, then marks, then extra copies. A sector in `marked` or `differingCopy` must
// still exist, as the found record is used without a check. An extra copy takes over the status
// set just before, so a sector meant to have two good copies must not be in `marked` as well.
Image damaged(std::uint8_t seed, const Damage& damage) {
    Image image = testd88::titleDisk(TitleDisk::A2HD, seed);
    for (const auto& [track, r] : damage.removed) {
        testd88::removeSector(image, track, r);
    }
    for (const auto& [track, r, status] : damage.marked) {
        testd88::findRecord(image, track, r)->status = status;
    }
    for (const auto& [track, r] : damage.differingCopy) {
        Record copy = *testd88::findRecord(image, track, r);
        // The size is kept and the contents alone change. Since the copy goes to the end of the
        // track, the original stays the first good one and filesOf() needs no change for it.
        copy.data.assign(copy.data.size(), 0xE5);
        for (auto& [index, t] : image.tracks) {
            if (index == track) {
                t.records.push_back(copy);
            }
        }
    }
    return image;
}

// The files one damaged image would give by itself. Names in `zeroFrom` must be planned files and
// the offsets within their size: an unknown name would add an empty file to the expected set.
Files filesOf(std::uint8_t seed, const Damage& damage) {
    Files files = testd88::asMap(testd88::planFiles(TitleDisk::A2HD, seed));
    for (const auto& [name, offset] : damage.zeroFrom) {
        std::fill(files[name].begin() + offset, files[name].end(), 0);
    }
    return files;
}

// Both ends are included: 10 and 13 give VD010, VD011, VD012 and VD013, all with the same ending.
std::map<std::string, std::string> vdEndings(int first, int last, const std::string& ending) {
    std::map<std::string, std::string> endings;
    for (int k = first; k <= last; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "VD%03d", k);
        endings[name] = ending;
    }
    return endings;
}

// Runs from `first` to the last VD file, VD013, because reading of the block stops at the first
// missing sector and all that follows is lost. Called with 0 it also serves the test below as the
// list of the block's file names.
std::vector<std::pair<std::string, std::size_t>> vdZeros(int first) {
    std::vector<std::pair<std::string, std::size_t>> zeros;
    for (int k = first; k < 14; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "VD%03d", k);
        zeros.emplace_back(name, 0);
    }
    return zeros;
}

// `first` is done to image 0 and `second` to image 1. `keepsFirst` says whose copy of the unit is
// left in the end; the other files come from image 1 in all rows, being undamaged in both.
struct CopyCase {
    const char* what;
    const char* unit;  // as d88cut names it
    Damage first, second;
    bool keepsFirst;
};

// Two images of the 2HD disk (seeds 1 and 2) in one file: a later copy of a file (the VD
// block taken as one) replaces the earlier one unless it delivers fewer bytes, or as many with
// more sectors marked bad.
TEST_F(DumpQualityTest, NoWorseCopyOverABetterOne) {
    const Damage none;
    // MUS20 takes track 5 R8 and then track 6 R1 and R2. Without the last of these, two sectors of
    // 1024 bytes remain: 2048 of 3072.
    const Damage musShort{{{6, 2}},
                          {},
                          {},
                          "warning: MUS20: only 2048 of 3072 bytes could be read\n",
                          {{"MUS20", " incomplete: track 6 C3 H0 R2 missing"}},
                          {{"MUS20", 2048}}};
    const Damage musBad{{},
                        {{6, 1, 0xB0}},
                        {},
                        "warning: MUS20: 1 of 3 sectors marked bad in the dump, first at track 6 "
                        "C3 H0 R1 (status 0xb0)\n",
                        {{"MUS20",
                          " complete; 1 of 3 sectors marked bad, first at track 6 C3 H0 R1 "
                          "(status 0xb0)"}},
                        {}};
    // As many marked sectors as `musBad`, but at another place. It shows that the number decides
    // and not where they are.
    const Damage musOtherBad{{},
                             {{5, 8, 0xE0}},
                             {},
                             "warning: MUS20: 1 of 3 sectors marked bad in the dump, first at "
                             "track 5 C2 H1 R8 (status 0xe0)\n",
                             {{"MUS20",
                               " complete; 1 of 3 sectors marked bad, first at track 5 C2 H1 R8 "
                               "(status 0xe0)"}},
                             {}};
    const Damage musTwoBad{{},
                           {{5, 8, 0xA0}, {6, 1, 0xB0}},
                           {},
                           "warning: MUS20: 2 of 3 sectors marked bad in the dump, first at track "
                           "5 C2 H1 R8 (status 0xa0)\n",
                           {{"MUS20",
                             " complete; 2 of 3 sectors marked bad, first at track 5 C2 H1 R8 "
                             "(status 0xa0)"}},
                           {}};
    // Every warning d88cut has for a file, in their order.
    const Damage musEverything{
        {{6, 2}},
        {{5, 8, 0xB0}},
        {{6, 1}},
        "warning: MUS20: only 2048 of 3072 bytes could be read\n"
        "warning: MUS20: 1 of 2 sectors marked bad in the dump, first at track 5 C2 H1 R8 (status "
        "0xb0)\n"
        "warning: MUS20: track 6 C3 H0 R1 has 2 differing copies in the dump; the first good one "
        "is used\n",
        {{"MUS20",
          " incomplete: track 6 C3 H0 R2 missing; 1 of 2 sectors marked bad, first at track 5 C2 "
          "H1 R8 (status 0xb0)"}},
        {{"MUS20", 2048}}};
    // PROG fills 24 tracks of eight sectors, from track 50 R1 to track 73 R8. Losing the last
    // sector leaves 191 * 1024 = 195584 bytes.
    const Damage progShort{{{73, 8}},
                           {},
                           {},
                           "warning: PROG: only 195584 of 196608 bytes could be read\n",
                           {{"PROG", " incomplete: track 73 C36 H1 R8 missing"}},
                           {{"PROG", 195584}}};
    const Damage progBad{{},
                         {{73, 8, 0xB0}},
                         {},
                         "warning: PROG: 1 of 192 sectors marked bad in the dump, first at track "
                         "73 C36 H1 R8 (status 0xb0)\n",
                         {{"PROG",
                           " complete; 1 of 192 sectors marked bad, first at track 73 C36 H1 R8 "
                           "(status 0xb0)"}},
                         {}};
    // Five sectors come before the missing one, four on track 8 and one on track 9, which makes
    // 5120 bytes. Track 9 R3 is still in the image but is not used, so VD012 and VD013 are lost
    // along with VD010 and VD011.
    const Damage vdShort{{{9, 2}},
                         {},
                         {},
                         "warning: VD000-VD013: only 5120 of 7168 bytes could be read\n",
                         vdEndings(10, 13, " incomplete: track 9 C4 H1 R2 missing"),
                         vdZeros(10)};
    // The same sector as in `vdShort`, but readable: reading goes on past it, so just the two
    // files that lie in it, VD010 and VD011, carry the mark.
    const Damage vdBad{
        {},
        {{9, 2, 0xB0}},
        {},
        "warning: VD000-VD013: 1 of 7 sectors marked bad in the dump, first at track 9 C4 H1 R2 "
        "(status 0xb0)\n",
        vdEndings(10, 11,
                  " complete; 1 of 1 sectors marked bad, first at track 9 C4 H1 R2 (status 0xb0)"),
        {}};
    // The block's first sector is missing, so none of its seven can be delivered. This is the one
    // damage that sets the read-error flag.
    const Damage vdUnread{
        {{8, 5}},   {},  {}, "", vdEndings(0, 13, " incomplete: track 8 C4 H0 R5 missing"),
        vdZeros(0), true};

    // Bytes are compared first, marked sectors only when the bytes are equal, and a tie goes to
    // the later image. So `musBad` replaces `musShort`, as 3072 bytes beat 2048 despite the bad
    // sector, and `musShort` does not replace `musBad` though it has no bad sector. `musBad` then
    // `musOtherBad` is 3072 each with one bad each, so the later one is taken.
    const CopyCase cases[] = {
        {"MUS: fewer bytes later", "MUS20", none, musShort, true},
        {"MUS: more marked bad later", "MUS20", none, musBad, true},
        {"MUS: two marked bad later, one before", "MUS20", musBad, musTwoBad, true},
        {"MUS: fewer bytes later, though clean", "MUS20", musBad, musShort, true},
        {"MUS: every warning, then not replaced", "MUS20", none, musEverything, true},
        {"MUS: more bytes later", "MUS20", musShort, none, false},
        {"MUS: more bytes later, though marked bad", "MUS20", musShort, musBad, false},
        {"MUS: fewer marked bad later", "MUS20", musTwoBad, musBad, false},
        {"MUS: as many marked bad, elsewhere", "MUS20", musBad, musOtherBad, false},
        {"MUS: as short", "MUS20", musShort, musShort, false},
        {"PROG: fewer bytes later", "PROG", none, progShort, true},
        {"PROG: more marked bad later", "PROG", none, progBad, true},
        {"PROG: more bytes later", "PROG", progShort, none, false},
        {"PROG: as marked bad", "PROG", progBad, progBad, false},
        {"VD: fewer bytes later", "VD000-VD013", none, vdShort, true},
        {"VD: nothing read later", "VD000-VD013", vdShort, vdUnread, true},
        {"VD: more marked bad later", "VD000-VD013", none, vdBad, true},
        {"VD: more bytes later", "VD000-VD013", vdUnread, vdShort, false},
        {"VD: fewer marked bad later", "VD000-VD013", vdBad, none, false},
        {"VD: as short", "VD000-VD013", vdShort, vdShort, false},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.what);
        clearFolder();
        const std::string unit = c.unit;
        std::vector<std::string> unitFiles;
        // The messages name the block as one unit, but the folder and d88ls's run section have its
        // files singly, so the unit is spelled out into its 14 names here.
        if (unit == "VD000-VD013") {
            for (const auto& [name, zero] : vdZeros(0)) {
                unitFiles.push_back(name);
            }
        } else {
            unitFiles.push_back(unit);
        }
        const std::set<std::string> inUnit(unitFiles.begin(), unitFiles.end());
        // Different seeds give the two disks different contents, so the bytes in the folder show
        // which image a file came from.
        const Image first = damaged(1, c.first);
        const Image second = damaged(2, c.second);
        const FileList files = testd88::planFiles(TitleDisk::A2HD);
        const auto result = cut({first, second});
        EXPECT_EQ(result.status, 0);
        // The first image writes all its files, as nothing is there to compare with. For the
        // second, the names of a unit that is kept are handed over as files it does not write.
        EXPECT_EQ(result.out, testd88::cuttingLines(files, {}, c.first.vdReadError) +
                                  testd88::cuttingLines(
                                      files, c.keepsFirst ? unitFiles : std::vector<std::string>{},
                                      c.second.vdReadError));
        // The second copy's own warnings are printed even when that copy is then dropped, and the
        // "not replaced" line comes after them. It names the unit once, also for the VD block.
        EXPECT_EQ(result.err, testd88::kDiskA2HD + c.first.err + testd88::kDiskA2HD + c.second.err +
                                  (c.keepsFirst ? "warning: " + unit +
                                                      ": not replaced: image 0 gave a better "
                                                      "copy\n"
                                                : ""));
        // Starts from what image 1 alone would leave and then puts back the unit kept from image
        // 0. The whole block goes back together, so VD files of the two images are never expected
        // side by side.
        Files expected = filesOf(2, c.second);
        if (c.keepsFirst) {
            const Files earlier = filesOf(1, c.first);
            for (const std::string& name : unitFiles) {
                expected[name] = earlier.at(name);
            }
        }
        expectFiles(expected);

        const auto listing = list({first, second});
        EXPECT_EQ(listing.status, 3) << "a recognised disk has a file that is not clean";
        // The listing describes both images with their own damage, whichever copy wins. The second
        // image's offset is the built size of the first, since the images follow each other
        // directly in the file.
        EXPECT_EQ(listing.out,
                  testd88::listed2HD(0, 0, first, c.first.endings) + "\n" +
                      testd88::listed2HD(1, static_cast<std::int64_t>(testd88::build(first).size()),
                                         second, c.second.endings) +
                      testd88::runSection([&](const std::string& name) {
                          // The run section has to agree with what d88cut did: the kept unit comes
                          // from image 0 and all other files from image 1.
                          return c.keepsFirst && inUnit.count(name) != 0 ? 0 : 1;
                      }));
    }
}

// One row for a file that an image plans but cannot deliver. `files` is the whole folder expected
// afterwards, including an `existing` file that must come through unchanged.
struct NothingCase {
    const char* what;
    std::vector<Image> images;
    std::vector<std::string> args;
    std::optional<Bytes> existing;  // a MUS03 or PROG there before the run
    std::string name;               // of the file nothing was read of
    // What follows the first recognition line. The row with two images therefore has to include
    // the second recognition line itself.
    std::string err;
    Files files;
    int fromImage;  // of the file in d88ls's run section
};

// A planned file whose first sector is missing is not written, and d88cut says so, and says
// when a file of that name is left as it was.
TEST_F(DumpQualityTest, NothingToCut) {
    Image noMus03 = testd88::titleDisk(TitleDisk::A2HD);
    // MUS03 starts at track 2 R6. With its first sector gone nothing of it can be read, unlike a
    // file that loses a later sector and is still written with zeros at its end.
    testd88::removeSector(noMus03, 2, 6);
    Image noProg = testd88::titleDisk(TitleDisk::A2HD);  // PROG starts at the probe sector
    testd88::removeSector(noProg, 50, 1);
    // Ten bytes of 0x55 look like no planned file, so a file that was overwritten, emptied or
    // filled with zeros would show.
    const Bytes old(10, 0x55);
    Files allButMus03 = testd88::asMap(testd88::planFiles(TitleDisk::A2HD));
    allButMus03.erase("MUS03");
    Files withOldMus03 = allButMus03;
    withOldMus03["MUS03"] = old;
    Files withOldProg = testd88::asMap(testd88::planFiles(TitleDisk::A2HD));
    withOldProg["PROG"] = old;
    // Image 1 replaces everything it can deliver, so the base is seed 2, and MUS03 alone remains
    // from seed 1.
    Files fromBoth = testd88::asMap(testd88::planFiles(TitleDisk::A2HD, 2));
    fromBoth["MUS03"] = testd88::asMap(testd88::planFiles(TitleDisk::A2HD, 1)).at("MUS03");
    Image secondNoMus03 = testd88::titleDisk(TitleDisk::A2HD, 2);
    testd88::removeSector(secondNoMus03, 2, 6);

    const std::string noFile = ": nothing could be read; no file written\n";
    const std::string leftAlone = ": nothing could be read; the existing file was left as it was\n";
    // Removing PROG's first sector also takes away the sector the disk is recognised by, so that
    // row has to force disk 1 by number. The other rows are recognised without help and pass no
    // arguments.
    const NothingCase cases[] = {
        {"no MUS03",
         {noMus03},
         {},
         {},
         "MUS03",
         "warning: MUS03" + noFile,
         allButMus03,
         testd88::kNothingRead},
        {"an earlier run's MUS03",
         {noMus03},
         {},
         old,
         "MUS03",
         "warning: MUS03" + leftAlone,
         withOldMus03,
         testd88::kNothingRead},
        {"an earlier run's PROG, the disk forced",
         {noProg},
         {"in.d88", "1"},
         old,
         "PROG",
         "warning: PROG" + leftAlone,
         withOldProg,
         testd88::kNothingRead},
        // No "not replaced" line: the later image has no copy at all.
        {"MUS03 of an earlier image of this run",
         {testd88::titleDisk(TitleDisk::A2HD, 1), secondNoMus03},
         {},
         {},
         "MUS03",
         testd88::kDiskA2HD + "warning: MUS03" + leftAlone,
         fromBoth,
         0},
    };
    for (const NothingCase& c : cases) {
        SCOPED_TRACE(c.what);
        clearFolder();
        // Has to come after the folder is cleared and before the run, since it plays the part of a
        // file left by an earlier one.
        if (c.existing) {
            testd88::writeFile(dir.file(c.name), *c.existing);
        }
        const auto result = cut(c.images, c.args);
        EXPECT_EQ(result.status, 0);
        // With a single image the named file is the one not written. With two, the first image
        // writes it as usual and the second leaves it out, which is why the name is passed in the
        // second call just below.
        std::string out = testd88::cuttingLines(
            testd88::planFiles(TitleDisk::A2HD),
            c.images.size() == 1 ? std::vector{c.name} : std::vector<std::string>{});
        if (c.images.size() == 2) {
            out += testd88::cuttingLines(testd88::planFiles(TitleDisk::A2HD), {c.name});
        }
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, testd88::kDiskA2HD + c.err);
        expectFiles(c.files);

        std::vector<std::string> options;
        // Two arguments mean a forced disk. d88cut takes the number after the file name, while
        // d88ls takes it with -d, so it is passed on in the other form.
        if (c.args.size() == 2) {
            options = {"-d", c.args[1]};
        }
        const auto listing = list(c.images, options);
        EXPECT_EQ(listing.status, 3);
        // Just the run section is compared here. The search goes from the end, and the line break
        // it finds is part of the text that runSection() gives.
        const std::size_t run = listing.out.rfind("\nrun: ");
        // Stops the test here if there is no run section; substr would throw on that position.
        ASSERT_NE(run, std::string::npos);
        // Other files come from the last image, because an equally good later copy replaces an
        // earlier one.
        const int last = static_cast<int>(c.images.size()) - 1;
        EXPECT_EQ(listing.out.substr(run), testd88::runSection([&](const std::string& name) {
                      return name == c.name ? c.fromImage : last;
                  }));
    }
}

// d88ls's exit status: 0 only when a disk was recognised and every file of every recognised
// disk is complete with no sector marked bad; 3 for any other listing; 1 when there is none.
TEST_F(DumpQualityTest, D88lsExitStatus) {
    Image missing = testd88::titleDisk(TitleDisk::A2HD);
    testd88::removeSector(missing, 6, 2);
    Image marked = testd88::titleDisk(TitleDisk::A2HD);
    testd88::findRecord(marked, 60, 8)->status = 0xB0;
    Image deletedRead = testd88::titleDisk(TitleDisk::A2HD);
    testd88::findRecord(deletedRead, 60, 8)->status = 0x10;
    // A marked-bad sector no file reads.
    Image badOutsideFiles = testd88::titleDisk(TitleDisk::A2HD);
    testd88::findRecord(badOutsideFiles, 120, 1)->status = 0xB0;
    Image weak = testd88::titleDisk(TitleDisk::A2HD);
    for (auto& [index, track] : weak.tracks) {
        if (index == 60) {
            // The good record is appended before the original is marked. The other way round the
            // copy would take over status 0xB0 too, and no good copy would be left.
            track.records.push_back(track.records[7]);
            track.records[7].status = 0xB0;
        }
    }
    Image other = testd88::titleDisk(TitleDisk::A2HD);
    other.mediaType = 0x30;
    // The sector is present but its signature is wiped. Forced as disk 1 the image is still
    // complete: the contents of a sector do not count against it, as its absence or a bad status
    // would.
    Image blankProbe = testd88::titleDisk(TitleDisk::A2HD);
    testd88::findRecord(blankProbe, 50, 1)->data.assign(1024, 0);
    const struct {
        const char* what;
        std::vector<Image> images;
        std::vector<std::string> options;
        int status;
    } cases[] = {
        {"complete and clean", {testd88::titleDisk(TitleDisk::A2HD)}, {}, 0},
        {"the 2DD pair",
         {testd88::titleDisk(TitleDisk::A2DD), testd88::titleDisk(TitleDisk::B2DD)},
         {},
         0},
        {"disk A alone: every recognised disk counts, not the title",
         {testd88::titleDisk(TitleDisk::A2DD)},
         {},
         0},
        {"a complete disk and an image of no disk",
         {other, testd88::titleDisk(TitleDisk::A2HD)},
         {},
         0},
        {"a sector read with a deleted mark", {deletedRead}, {}, 0},
        {"a marked-bad sector no file uses", {badOutsideFiles}, {}, 0},
        {"a marked-bad copy before a good one", {weak}, {}, 0},
        {"forced as disk 1", {blankProbe}, {"-d", "1"}, 0},
        {"a missing sector", {missing}, {}, 3},
        {"a marked-bad sector", {marked}, {}, 3},
        {"nothing recognised", {other}, {}, 3},
        {"forced as disk 2, which has no 2HD form",
         {testd88::titleDisk(TitleDisk::A2HD)},
         {"-d", "2"},
         3},
        {"a damaged copy before a complete one, though the run would be whole",
         {missing, testd88::titleDisk(TitleDisk::A2HD)},
         {},
         3},
        {"an unknown disk number", {testd88::titleDisk(TitleDisk::A2HD)}, {"-d", "3"}, 1},
    };
    // The folder is not cleared between these rows: list() writes in.d88 anew each time and the
    // exit status is all that is looked at.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(list(c.images, c.options).status, c.status);
    }
    // Called directly because list() would first write a valid in.d88 and name that one. An input
    // that cannot be found shares status 1 with an unknown disk number.
    const auto missingFile = testd88::runProgram(D88LS_EXE, {"d88ls", "missing.d88"}, dir.path());
    EXPECT_EQ(missingFile.status, 1);
}

// Here `err` is the whole error output, recognition lines included, unlike in the tables above. An
// empty `files` means that nothing is cut and the folder must hold no output.
struct MediaCase {
    const char* what;
    std::vector<Image> images;
    std::vector<std::string> args;
    std::string err;
    FileList files;
};

// A 2HD disk whose media byte says 2DD or 2D is skipped, with a hint; --any-media cuts it by
// its signature. A forced disk number acts on the title's media types only.
TEST_F(DumpQualityTest, MediaByteTheDiskContradicts) {
    // The sectors are those of a full 2HD disk and the media byte alone is changed, so the
    // signature is still where a 2HD disk has it.
    Image as2DD = testd88::titleDisk(TitleDisk::A2HD);
    as2DD.mediaType = 0x10;
    Image as2D = testd88::titleDisk(TitleDisk::A2HD);
    as2D.mediaType = 0x00;
    Image bAs2HD = testd88::titleDisk(TitleDisk::B2DD);
    bAs2HD.mediaType = 0x20;
    const std::string none = "no known disk found in in.d88\n";
    // Takes the disk first and the media type second, while warning() below takes them the other
    // way round. Both are plain strings, so the compiler does not notice a swap.
    auto hint = [](const char* disk, const char* media) {
        return std::string("hint: image 0 holds the ") + disk + " signature under media type " +
               media + "; d88cut --any-media cuts it\n";
    };
    // Goes before the recognition line in the expected text, while a hint follows the line that no
    // disk was found.
    auto warning = [](int image, const char* media, const char* disk) {
        return "warning: image " + std::to_string(image) + ": media type " + media +
               ", but it holds the " + disk + " signature; cut as that disk\n";
    };
    const FileList hd = testd88::planFiles(TitleDisk::A2HD);
    // A forced number is tied to the media type. 2D is not one of the title's types, so forcing
    // disk 1 on `as2D` changes nothing: it still needs --any-media and gets the same hint or
    // warning. On `as2DD` number 2 does take effect, and there is no warning even with
    // --any-media. The files then follow disk B's plan but hold the bytes of the 2HD disk.
    const MediaCase cases[] = {
        {"2HD marked 2DD", {as2DD}, {"in.d88"}, none + hint("Disk A(2HD)", "2DD"), {}},
        {"2HD marked 2D", {as2D}, {"in.d88"}, none + hint("Disk A(2HD)", "2D"), {}},
        {"2HD marked 2DD, any media",
         {as2DD},
         {"--any-media", "in.d88"},
         warning(0, "2DD", "Disk A(2HD)") + testd88::kDiskA2HD,
         hd},
        {"2HD marked 2D, any media",
         {as2D},
         {"--any-media", "in.d88"},
         warning(0, "2D", "Disk A(2HD)") + testd88::kDiskA2HD,
         hd},
        // Cut with the sector range of the disk whose signature it holds.
        {"disk B marked 2HD, any media",
         {bAs2HD},
         {"--any-media", "in.d88"},
         warning(0, "2HD", "Disk B(2DD)") + testd88::kDiskB2DD,
         testd88::planFiles(TitleDisk::B2DD)},
        {"disk B marked 2HD", {bAs2HD}, {"in.d88"}, none + hint("Disk B(2DD)", "2HD"), {}},
        {"no hint when another image was recognised",
         {as2DD, testd88::titleDisk(TitleDisk::A2HD, 2)},
         {"in.d88"},
         testd88::kDiskA2HD,
         testd88::planFiles(TitleDisk::A2HD, 2)},
        {"a 2HD disk forced as disk 2: no hint, its media type is its own",
         {testd88::titleDisk(TitleDisk::A2HD, 3)},
         {"in.d88", "2"},
         none,
         {}},
        // 2DD is a media type of the title: the number forces disk B's plan onto the image.
        {"2HD marked 2DD, forced as disk 2",
         {as2DD},
         {"--any-media", "in.d88", "2"},
         testd88::kDiskB2DD,
         testd88::planFiles(TitleDisk::B2DD, TitleDisk::A2HD)},
        {"2HD marked 2D, forced as disk 1",
         {as2D},
         {"in.d88", "1"},
         none + hint("Disk A(2HD)", "2D"),
         {}},
        {"2HD marked 2D, forced as disk 1, any media",
         {as2D},
         {"--any-media", "in.d88", "1"},
         warning(0, "2D", "Disk A(2HD)") + testd88::kDiskA2HD,
         hd},
    };
    for (const MediaCase& c : cases) {
        SCOPED_TRACE(c.what);
        clearFolder();
        const auto result = cut(c.images, c.args);
        // Finding no known disk is not an error for d88cut: those rows end with status 0 as well,
        // and the message alone tells them apart. d88ls gives 3 for the same images below.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, testd88::cuttingLines(c.files));
        EXPECT_EQ(result.err, c.err);
        expectFiles(testd88::asMap(c.files));
    }

    // No disk is recognised in these listings, so no file is planned from any image.
    const std::string notCut =
        testd88::runSection([](const std::string&) { return testd88::kNotPlanned; });
    // Points at the images made above instead of copying them, so they must stay alive until the
    // loop is done. The track numbers match the cylinders: 71 is 35 * 2 + 1, hence C35 H1.
    const struct {
        const Image* image;
        std::string media;
        std::string line;
    } listings[] = {
        {&as2DD, "2DD", "media type 2DD, but the 2HD disk's signature is at track 50 C25 H0 R1"},
        {&as2D, "2D", "media type 2D, but the 2HD disk's signature is at track 50 C25 H0 R1"},
        {&bAs2HD, "2HD", "media type 2HD, but the 2DD disk B's signature is at track 71 C35 H1 R1"},
    };
    for (const auto& l : listings) {
        SCOPED_TRACE(l.line);
        const auto listing = list({*l.image});
        EXPECT_EQ(listing.status, 3);
        EXPECT_EQ(listing.out, testd88::imageLine(0, 0, *l.image, l.media) +
                                   "  disk not recognised: " + l.line + "\n" + notCut);
    }
}

// Older writers made 672-byte headers with 160 track entries: the first track starts at 0x2A0
// and the four entries a 164-entry table would have next are bytes of its first record.
TEST_F(DumpQualityTest, TrackTableOf160Entries) {
    const Image image = testd88::titleDisk(TitleDisk::A2HD);
    Bytes bytes = testd88::build(image);
    // Four entries of four bytes are 16 bytes, which shortens the header from 688 to 672.
    // Everything behind it moves down by as much, so the size and the track offsets are corrected
    // next.
    bytes.erase(bytes.begin() + 0x2A0, bytes.begin() + 0x2B0);  // entries 160-163, all 0
    // Bytes below the top one can be shifted as int, but the top byte is made unsigned first: a
    // value of 0x80 or more shifted by 24 would not fit in a signed int.
    auto le32 = [&bytes](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                          static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    put32(0x1C, le32(0x1C) - 16);
    for (int track = 0; track < 160; ++track) {
        const std::size_t at = 0x20 + 4 * track;
        // A zero entry means that there is no track. Taking 16 from it would wrap round to a huge
        // offset, so it has to stay zero.
        if (le32(at) != 0) {
            put32(at, le32(at) - 16);
        }
    }
    // These two checks confirm that the image really sets the trap. Entry 161 would lie at 0x20 +
    // 644 = 0x2A4, four bytes into the first record. If the bytes there were zero, a reader
    // assuming 164 entries would pass unnoticed.
    ASSERT_EQ(le32(0x20), 0x2A0u);
    // Track 0's first record: entry 161 reads its record count (8) and would be a track.
    ASSERT_EQ(le32(0x20 + 4 * 161), 8u);
    // The patched bytes are written and run without list() or cut(), since those would build the
    // image again with the longer table. The format line is therefore still in the output and is
    // part of the expected text below.
    testd88::writeFile(dir.file("in.d88"), bytes);

    const auto listing = testd88::runProgram(D88LS_EXE, {"d88ls", "-t", "in.d88"}, dir.path());
    EXPECT_EQ(listing.status, 0);
    std::string block = testd88::listed2HD(0, 0, image);
    // The expected block is made from the unpatched image and so gives its size: 688 + 1232 * (16
    // + 1024) = 1281968. The file is 16 bytes shorter. If the text were not found, replace would
    // throw instead of passing quietly.
    block.replace(block.find("size 1281968"), 12, "size 1281952");
    EXPECT_EQ(listing.out, "format D88\n" + block + trackLines2HD() + allFromImage0());
    EXPECT_EQ(listing.err, "");

    const auto result = testd88::runProgram(D88CUT_EXE, {"d88cut", "in.d88"}, dir.path());
    const FileList files = testd88::planFiles(TitleDisk::A2HD);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, testd88::cuttingLines(files));
    EXPECT_EQ(result.err, testd88::kDiskA2HD);
    expectFiles(testd88::asMap(files));

    // A 164-entry table whose entry 161 is a track still lists it.
    Image tail;
    tail.name = "TAIL";
    testd88::Track track;
    // A record with 16 bytes of data although N3 stands for 1024. With the header of 688 bytes and
    // 16 for the record's own, the image is 720 bytes, as the listing says. Cylinder 80, head 1 is
    // what index 161 stands for.
    track.records.push_back(Record{80, 1, 1, 3, {}, {}, 0, 0, 0, Bytes(16, 0)});
    tail.tracks.emplace_back(161, track);
    // The one track starts at 688, behind the full table, so this time entry 161 is a real entry.
    // Together with the image above it shows that the length of the table is taken from the image
    // and not assumed.
    const auto full = list({tail}, {"-t"});
    EXPECT_EQ(full.out,
              "image 0: offset 0, size 720, media 2HD, tracks 1, name \"TAIL\"\n"
              "  disk not recognised: probe track 50 C25 H0 R1 missing\n"
              "  track 161: C80 H1 R1 N3\n" +
                  testd88::runSection([](const std::string&) { return testd88::kNotPlanned; }));
}

}  // namespace
