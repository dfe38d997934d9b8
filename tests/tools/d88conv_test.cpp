// d88conv's command line, what it keeps of each record, its warnings and every error it
// reports, and outputs whose writing is cut short. What it makes of every format's disks is
// in cross_format_test.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/d88_check.h"
#include "builders/flux_writers.h"
#include "builders/format_writers.h"
#include "builders/test_files.h"

namespace {

using testd88::Bytes;
using testd88::Image;
using testd88::Record;
using testd88::TitleDisk;
using testd88::Track;
using Files = std::map<std::string, Bytes>;

// Usage errors end in this line followed by kTryHelp, and the --help text must start with it, so a
// change of wording here affects both UsageErrors and HelpAndVersion.
const std::string kUsage = "Usage: d88conv [OPTIONS] [--] INPUT... OUTPUT\n";
const std::string kTryHelp = "Try 'd88conv --help' for more information.\n";

Bytes filled(std::size_t size, std::uint8_t value) {
    // Parentheses pick the constructor that takes a count and a value. Braces would be read as a
    // list of two bytes.
    return Bytes(size, value);
}

// A track of sectors R first..last of size code n, each filled with its R plus `seed`.
Track sectors(std::int32_t track, std::int32_t first, std::int32_t last, std::uint8_t n = 3,
              std::uint8_t seed = 0) {
    Track made;
    for (std::int32_t r = first; r <= last; ++r) {
        Record record;
        // C and H follow from the track number, two heads to a cylinder: track 5 gives C2 H1. The
        // expected warnings quote these values beside the track number.
        record.c = static_cast<std::uint8_t>(track / 2);
        record.h = static_cast<std::uint8_t>(track % 2);
        record.r = static_cast<std::uint8_t>(r);
        record.n = n;
        // The size code gives 128 << n bytes: 256 for N1, 1024 for N3, 32768 for N8. The fill is
        // cut to one byte, so R1 with seed 160 holds 161. Differing fills let a comparison show a
        // sector that was written in another's place.
        record.data = filled(128u << n, static_cast<std::uint8_t>(r + seed));
        made.records.push_back(record);
    }
    return made;
}

// GoogleTest constructs the fixture anew for each test, so no test sees another's files. Tests
// that loop over cases share one folder, though, and have to call clear() themselves where
// leftovers would change the result.
class D88convTest : public ::testing::Test {
  protected:
    testd88::TempDir dir;

    // Callers list only what follows the program's name, since argv[0] is added here. The run is
    // given the test's folder, which is why the cases can use bare names such as in.d88 and expect
    // them unchanged in the messages.
    testd88::RunResult convert(const std::vector<std::string>& args,
                               const testd88::RunOptions& options = {}) const {
        std::vector<std::string> argv{"d88conv"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testd88::runProgram(D88CONV_EXE, argv, dir.path(), options);
    }
    // ASSERT_TRUE returns from this helper alone, not from the test that called it. After a failed
    // write the test is marked failed but goes on.
    void put(const std::string& name, const Bytes& bytes) const {
        ASSERT_TRUE(testd88::writeFile(dir.file(name), bytes));
    }
    // EXPECT is used because the ASSERT macros need a function returning void. If the read fails,
    // the name is reported and the caller compares whatever bytes were obtained.
    Bytes read(const std::string& name) const {
        Bytes bytes;
        EXPECT_TRUE(testd88::readFile(dir.file(name), bytes)) << name;
        return bytes;
    }
    // Every entry of the folder, folders as no bytes.
    Files entries() const {
        Files found;
        // The walk does not go down into folders, so a file left inside one is not seen here.
        // InterruptedWrites checks its subfolder separately for that reason. The result of
        // readFile is ignored because a folder cannot be read as a file but still has to be
        // listed.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            Bytes bytes;
            testd88::readFile(entry.path().string(), bytes);
            found[entry.path().filename().string()] = bytes;
        }
        return found;
    }
    void clear() const {
        // The folder itself is removed and made again under the same path, so `dir` stays usable,
        // and the checks on the number or set of entries start from nothing in each case.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
    }
};

// Each record as the dump holds it: a D88 input converts to the D88 file the builder makes of
// the records the reader walks, byte for byte, with a word on what the dump says of them.
TEST_F(D88convTest, KeepsEachRecord) {
    // C and H are left at Record's defaults here, unlike in sectors(), which derives them from the
    // track.
    const auto record = [](std::uint8_t r, std::uint8_t n, Bytes data) {
        Record made;
        made.r = r;
        made.n = n;
        made.data = std::move(data);
        return made;
    };
    struct Case {
        const char* what;
        std::vector<Image> input;
        std::vector<Image> expected;  // empty: as the input
        // The whole of stderr is compared with this, so an empty string means that the conversion
        // must give no warning at all.
        std::string err;
    };
    std::vector<Case> cases;
    {
        Image image;
        image.name = "FLAGGED";
        image.mediaType = 0x10;
        Track track = sectors(0, 1, 6);
        // Three records of track 0 get unusual bytes, yet the expected count is 1 of 8 sectors
        // (six here, two on track 5). Status 0xB0 counts as bad, while status 0x10 on the record
        // with deleted byte 0x10 does not. The renumbered sixth record still holds the fill 6
        // against R5's own 5, which makes the two copies differ.
        track.records[0].status = 0xB0;
        track.records[1].deleted = 0x01;  // as one writer marks deleted data
        track.records[2].deleted = 0x10;
        track.records[2].status = 0x10;
        track.records[3].density = 0x40;
        track.records[5].r = 5;  // a second good copy of R5, its data another
        image.tracks = {{0, track}, {5, sectors(5, 1, 2)}};
        cases.push_back({"status, deleted, density bytes and differing copies",
                         {image},
                         {},
                         "warning: image 0: 1 of 8 sectors marked bad in the dump, first at "
                         "track 0 C0 H0 R1 (status 0xb0)\n"
                         "warning: image 0: track 0 C0 H0 R5 has 2 differing copies in the "
                         "dump; all are kept\n"});
    }
    {
        Image image;
        Track track = sectors(0, 1, 3);
        // This is the counterpart of the differing R5 copies above: the second R2 is equal in
        // data, so it stays in the output as a record of its own and stderr stays empty.
        track.records.push_back(track.records[1]);  // the same data again: no warning
        image.tracks = {{0, track}};
        cases.push_back({"a repeated record of the same data", {image}, {}, ""});
    }
    {
        Image image;
        image.tracks = {{0, {{record(1, 2, {}), record(2, 7, {}), record(3, 8, {})}}}};
        for (Record& made : image.tracks[0].second.records) {
            made.status = 0xF0;
        }
        // The copy is taken after the loop has set the status bytes, so the expected records keep
        // 0xF0 and differ from the input in their data alone. The zeros have the length the size
        // code calls for: 128 << 2 = 512 and 128 << 7 = 16384. The third record stays without
        // data.
        Image expected = image;
        expected.tracks[0].second.records[0].data = filled(512, 0);
        expected.tracks[0].second.records[1].data = filled(16384, 0);  // N8's has no room
        cases.push_back({"no data: a sector of zeros up to N7",
                         {image},
                         {expected},
                         "warning: image 0: 3 of 3 sectors marked bad in the dump, first at "
                         "track 0 C0 H0 R1 (status 0xf0)\n"});
    }
    {
        Image image;
        // N3 calls for 1024 bytes and gets 100, and N0 calls for 128 and gets 300. With no
        // expected image given, both lengths have to come through unchanged, neither padded nor
        // cut.
        image.tracks = {{3, {{record(1, 3, filled(100, 7)), record(2, 0, filled(300, 8))}}}};
        cases.push_back({"data shorter and longer than the size code, as held", {image}, {}, ""});
    }
    {
        Image image;
        Track track = sectors(2, 1, 4);
        track.records[1].count = 2;  // the walk ends at the second record, the second of 2
        image.tracks = {{2, track}, {4, sectors(4, 1, 1)}};
        Image expected;
        // Track 2 is built afresh from R1 and R2, so the output must equal a disk that had no R3
        // and R4, with no bytes of them left over. Track 4 shows that the early end stops the walk
        // of one track and not of the image.
        expected.tracks = {{2, sectors(2, 1, 2)}, {4, sectors(4, 1, 1)}};
        cases.push_back({"the records the reader walks", {image}, {expected}, ""});
    }
    {
        Image image;
        Track empty;
        empty.records.push_back(record(1, 3, filled(1024, 1)));
        empty.records[0].count = 0;  // no record: the entry becomes 0
        image.tracks = {{0, sectors(0, 1, 2)}, {1, empty}, {9, sectors(9, 1, 2)}};
        Image expected;
        // Track 9 keeps its number although track 1 is dropped: the table entry is emptied, and
        // the later tracks do not move up.
        expected.tracks = {{0, sectors(0, 1, 2)}, {9, sectors(9, 1, 2)}};
        cases.push_back({"a track of no records", {image}, {expected}, ""});
    }
    {
        Image first;
        first.name = "ONE";
        first.tracks = {{0, sectors(0, 1, 8)}};
        Image second;
        second.name = "0123456789ABCDEF";  // 16 bytes, no NUL
        second.mediaType = 0x00;
        second.tracks = {{1, sectors(1, 1, 16, 1)}};
        Image blank;
        // The blank image stands between two filled ones so that dropping it or changing the order
        // would show in the bytes. It has to pass without a warning.
        cases.push_back({"several images, a blank one among them", {first, blank, second}, {}, ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        put("in.d88", testd88::build(c.input));
        const auto result = convert({"in.d88", "out.d88"});
        // An empty `expected` falls back to the input. The size in the "wrote" line is taken from
        // these bytes too, so a wrong expectation fails in two places.
        const Bytes expected = testd88::build(c.expected.empty() ? c.input : c.expected);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out,
                  "wrote out.d88: D88, " + std::to_string(expected.size()) + " bytes\n");
        EXPECT_EQ(result.err, c.err);
        const Bytes out = read("out.d88");
        // The structural check looks at the output by itself. The comparison below could not
        // notice a malformed layout if the builder produced the same one.
        EXPECT_EQ(testd88::d88Malformation(out), "");
        EXPECT_TRUE(out == expected) << "not the D88 file of the records read";
    }
}

// The name of each image: the D88 input's own, none from another format, --name's for all.
TEST_F(D88convTest, ImageNames) {
    Image named = testd88::titleDisk(TitleDisk::A2HD);
    named.name = "DISK A";
    put("in.d88", testd88::build({named, named}));
    put("in.img", *testd88::writeImage(testd88::Format::Raw, named));
    // There is one name for each image in the output. in.d88 holds two images and in.img one, so
    // --name over both inputs expects three. An empty --name= differs from no option: it blanks
    // the names the D88 input had.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> names;
    } cases[] = {
        {{"in.d88", "out.d88"}, {"DISK A", "DISK A"}},
        {{"in.img", "out.d88"}, {""}},
        {{"--name=MY DISK", "in.d88", "in.img", "out.d88"}, {"MY DISK", "MY DISK", "MY DISK"}},
        {{"--name", "0123456789abcdef", "in.img", "out.d88"}, {"0123456789abcdef"}},
        {{"--name=", "in.d88", "out.d88"}, {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The folder is not cleared between these cases, so from the second one on the conversion
        // also replaces an existing out.d88, which it does without -n.
        const auto result = convert(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        const Bytes out = read("out.d88");
        std::size_t at = 0;
        for (const std::string& name : c.names) {
            // 0x2B0 is the length of a D88 header: 32 bytes, then 164 track offsets of 4 bytes
            // each. The check has to be an ASSERT, since the lines below index into the header
            // without looking at the size again.
            ASSERT_LE(at + 0x2B0, out.size());
            // The name field is 17 bytes, so a name of 16 still has one NUL after it. The padding
            // is computed as 17 less the name's length, which would wrap around for a name longer
            // than 17 bytes.
            EXPECT_EQ(std::string(out.begin() + at, out.begin() + at + 17),
                      name + std::string(17 - name.size(), '\0'));
            EXPECT_EQ(out[at + 0x1A], 0) << "not write-protected";
            // The media byte has to be 0x20 for the image from in.img as well, although a raw
            // image carries no such field.
            EXPECT_EQ(out[at + 0x1B], 0x20);
            // The image's size is a little-endian 32-bit number at 0x1C and counts the header, so
            // adding it leads to the next image. After the last name the position must be the end
            // of the file, which shows that no further image follows.
            at += static_cast<std::size_t>(out[at + 0x1C] | out[at + 0x1D] << 8 |
                                           out[at + 0x1E] << 16 | out[at + 0x1F] << 24);
        }
        EXPECT_EQ(at, out.size()) << "one image per input image";
    }
}

// A 2DD pair kept as two flux dumps becomes the two-image D88 file d88cut cuts as it cuts the
// pair; -i takes one image of the run, numbered across the inputs.
TEST_F(D88convTest, PairsAndImageNumbers) {
    Image diskA = testd88::titleDisk(TitleDisk::A2DD);
    Image diskB = testd88::titleDisk(TitleDisk::B2DD);
    diskA.name.clear();  // a flux dump names no image
    diskB.name.clear();
    put("a.hfe", *testd88::writeHfe(diskA));
    put("b.hfe", *testd88::writeHfe(diskB));
    const auto paired = convert({"a.hfe", "b.hfe", "pair.d88"});
    EXPECT_EQ(paired.status, 0) << paired.err;
    EXPECT_EQ(paired.err, "");
    const Bytes pair = read("pair.d88");
    EXPECT_EQ(testd88::d88Malformation(pair), "");
    EXPECT_TRUE(pair == testd88::build({diskA, diskB})) << "the pair's D88 file";

    std::filesystem::create_directory(dir.file("from-pair"));
    std::filesystem::create_directory(dir.file("from-dumps"));
    // convert() runs d88conv alone, so d88cut is started directly with its own argv[0]. The two
    // runs write into separate folders, so that neither sees the other's files.
    const auto cutPair =
        testd88::runProgram(D88CUT_EXE, {"d88cut", "-C", "from-pair", "pair.d88"}, dir.path());
    const auto cutDumps = testd88::runProgram(
        D88CUT_EXE, {"d88cut", "-C", "from-dumps", "a.hfe", "b.hfe"}, dir.path());
    EXPECT_EQ(cutPair.status, 0);
    // The two runs are compared with each other and not with fixed text, so this test does not
    // depend on how d88cut words its report.
    EXPECT_EQ(cutPair.out, cutDumps.out);
    EXPECT_EQ(cutPair.err, cutDumps.err);
    Files fromPair;
    Files fromDumps;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("from-pair"))) {
        testd88::readFile(entry.path().string(), fromPair[entry.path().filename().string()]);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("from-dumps"))) {
        testd88::readFile(entry.path().string(), fromDumps[entry.path().filename().string()]);
    }
    // The count is needed beside the comparison, because two empty folders would also be equal.
    EXPECT_EQ(fromPair.size(), 41u);
    EXPECT_TRUE(fromPair == fromDumps) << "d88cut cuts the same files from both";

    // Image 1 is the same disk whether it is the second file of two or the second image of one
    // file. The raw outputs rely on -i, since two images without it are refused, as InputErrors
    // shows. The number is given in all three spellings: -i 1, -i1 and --image=1.
    const struct {
        std::vector<std::string> args;
        Bytes expected;
    } cases[] = {
        {{"-i", "1", "a.hfe", "b.hfe", "b.d88"}, testd88::build(diskB)},
        {{"--image=1", "pair.d88", "b.d88"}, testd88::build(diskB)},
        {{"-i", "0", "pair.d88", "a.img"}, *testd88::writeImage(testd88::Format::Raw, diskA)},
        {{"-i1", "a.hfe", "b.hfe", "b.img"}, *testd88::writeImage(testd88::Format::Raw, diskB)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const auto result = convert(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(read(c.args.back()) == c.expected);
    }
}

// A dump of 84 cylinders: a D88 table holds 82, so the last four tracks are left out of a D88
// file, said once; a raw image holds them all.
TEST_F(D88convTest, TracksPastTheD88Table) {
    Image disk = testd88::titleDisk(TitleDisk::B2DD);
    disk.name.clear();  // IMD names no image
    Image longer = disk;
    // These eight tracks are cylinders 80 to 83. The track number serves as the seed, so R1 of
    // track 160 holds 161 and R1 of track 161 holds 162, and a track written in the wrong place
    // shows up.
    for (std::int32_t t = 160; t < 168; ++t) {
        longer.tracks.emplace_back(t, sectors(t, 1, 5, 3, static_cast<std::uint8_t>(t)));
    }
    put("in.imd", *testd88::writeImage(testd88::Format::IMD, longer));
    const auto toD88 = convert({"in.imd", "out.d88"});
    EXPECT_EQ(toD88.status, 0);
    EXPECT_EQ(toD88.err,
              "warning: 4 tracks past track 163 dropped: a D88 track table holds no "
              "more\n");
    // The tracks were appended in rising order, so cutting four off the end removes 164 to 167 and
    // leaves the 164 entries that a D88 table has room for.
    Image kept = longer;
    kept.tracks.resize(kept.tracks.size() - 4);
    EXPECT_TRUE(read("out.d88") == testd88::build(kept)) << "tracks 0 to 163 as they are";

    const auto toRaw = convert({"in.imd", "out.img"});
    EXPECT_EQ(toRaw.status, 0) << toRaw.err;
    EXPECT_EQ(toRaw.err, "");
    const Bytes raw = read("out.img");
    // This has to be an ASSERT: the loop below reads at offsets worked out from this size, 860,160
    // bytes, and a shorter file would be read past its end.
    ASSERT_EQ(raw.size(), 168u * 5 * 1024);
    for (std::int32_t t = 0; t < 168; ++t) {
        for (std::int32_t r = 1; r <= 5; ++r) {
            // Sectors lie in order of track, then R, with five of 1024 bytes to a track. Track 160
            // R1 therefore starts at (160 * 5 + 0) * 1024 = 819,200. The comparison takes its
            // length from the record and does not check the raw image's bounds itself.
            const Record* record = testd88::findRecord(longer, t, r);
            ASSERT_NE(record, nullptr);
            EXPECT_TRUE(std::equal(record->data.begin(), record->data.end(),
                                   raw.begin() + (t * 5 + r - 1) * 1024))
                << "track " << t << " R" << r;
        }
    }
}

// OUTPUT's format: -f's, else its extension's, in any case of letters.
TEST_F(D88convTest, OutputFormat) {
    const Image disk = testd88::titleDisk(TitleDisk::A2HD);
    put("in.d88", testd88::build(disk));
    const Bytes d88 = testd88::build(disk);
    const Bytes raw = *testd88::writeImage(testd88::Format::Raw, disk);
    const struct {
        std::vector<std::string> args;
        // A reference, so the many cases share the two byte strings declared above. Those have to
        // be declared first and outlive the loop.
        const Bytes& expected;
    } cases[] = {
        {{"in.d88", "o.d88"}, d88},
        {{"in.d88", "o.D77"}, d88},
        {{"in.d88", "o.d68"}, d88},
        {{"in.d88", "o.hdm"}, raw},
        {{"in.d88", "o.XDF"}, raw},
        {{"in.d88", "o.2hd"}, raw},
        {{"in.d88", "o.img"}, raw},
        {{"in.d88", "o.ima"}, raw},
        {{"in.d88", "o.raw"}, raw},
        {{"-f", "raw", "in.d88", "o.d88"}, raw},
        {{"--format=d88", "in.d88", "o.img"}, d88},
        {{"-fRAW", "in.d88", "o"}, raw},
        {{"-f", "d88", "in.d88", "o.x.y"}, d88},
        {{"--", "in.d88", "sub.d/o.d88"}, d88},
    };
    // The last case writes into this folder, which has to exist beforehand: OutputErrors shows
    // that d88conv reports a missing folder instead of creating it.
    std::filesystem::create_directory(dir.file("sub.d"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + " from " + c.args[0]);
        const auto result = convert(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(read(c.args.back()) == c.expected);
        // Several cases share an output name, such as o.d88, which holds D88 bytes in one case and
        // raw bytes in another. Removing the file makes sure that the next case reads what its own
        // run wrote.
        std::filesystem::remove(dir.file(c.args.back()));
    }
}

// Usage errors say why, then the usage line; nothing is written.
TEST_F(D88convTest, UsageErrors) {
    put("in.d88", testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
    // A few cases fix less obvious parsing rules. The extension is looked for in the last part of
    // the path, so dir.d88/out has none. Options end at the first operand, so a trailing -f is
    // taken as OUTPUT. Long options may be shortened, but --n fits two of them. A name of 17 bytes
    // is one too long.
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{}, "d88conv: an INPUT and an OUTPUT file are needed\n"},
        {{"in.d88"}, "d88conv: an INPUT and an OUTPUT file are needed\n"},
        {{"in.d88", "out.dsk"},
         "d88conv: cannot tell the output format of 'out.dsk' by its extension: give -f d88 or "
         "-f raw\n"},
        {{"in.d88", "out"},
         "d88conv: cannot tell the output format of 'out' by its extension: give -f d88 or -f "
         "raw\n"},
        {{"in.d88", "dir.d88/out"},
         "d88conv: cannot tell the output format of 'dir.d88/out' by its extension: give -f "
         "d88 or -f raw\n"},
        {{"-f", "d64", "in.d88", "out.d88"}, "d88conv: unknown output format 'd64': d88 or raw\n"},
        {{"-i", "x", "in.d88", "out.d88"}, "d88conv: invalid image number 'x'\n"},
        {{"--image=-1", "in.d88", "out.d88"}, "d88conv: invalid image number '-1'\n"},
        {{"-i", "1x", "in.d88", "out.d88"}, "d88conv: invalid image number '1x'\n"},
        {{"-i", "", "in.d88", "out.d88"}, "d88conv: invalid image number ''\n"},
        {{"--name=0123456789abcdefg", "in.d88", "out.d88"},
         "d88conv: name '0123456789abcdefg' is longer than 16 bytes\n"},
        {{"-d", "1", "in.d88", "out.d88"}, "d88conv: invalid option -- 'd'\n"},
        {{"--disk=1", "in.d88", "out.d88"}, "d88conv: unrecognized option '--disk=1'\n"},
        {{"--no-clobber=yes", "in.d88", "out.d88"},
         "d88conv: option '--no-clobber' doesn't allow an argument\n"},
        {{"in.d88", "out.d88", "-f"},
         "d88conv: cannot tell the output format of '-f' by its "
         "extension: give -f d88 or -f raw\n"},
        {{"-f"}, "d88conv: option requires an argument -- 'f'\n"},
        {{"--name"}, "d88conv: option '--name' requires an argument\n"},
        {{"--help", "in.d88"}, "d88conv: --help and --version take no other arguments\n"},
        {{"-h", "--version"}, "d88conv: --help and --version take no other arguments\n"},
        {{"--n", "in.d88", "out.d88"},
         "d88conv: option '--n' is ambiguous; possibilities: '--no-clobber' '--name'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        const auto result = convert(c.args);
        // Status 1 stands for a command line or an input that cannot be used. A disk that does not
        // fit the output format, or an output that cannot be written, gives 2, as RawImages and
        // OutputErrors expect.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.why + kUsage + kTryHelp);
        // The one entry is in.d88. The folder is not cleared between cases, so a file left by one
        // of them would fail the later ones as well.
        EXPECT_EQ(entries().size(), 1u) << "nothing written";
    }
}

TEST_F(D88convTest, HelpAndVersion) {
    const auto help = convert({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match at the very start alone, so this asks whether the help
    // begins with the usage text and ignores what follows.
    EXPECT_EQ(help.out.rfind(kUsage + "       d88conv -h | --help | --version\n", 0), 0u);
    EXPECT_NE(help.out.find("  -i N, --image=N"), std::string::npos);
    EXPECT_EQ(convert({"-h"}).out, help.out);
    const auto version = convert({"--version"});
    EXPECT_EQ(version.status, 0);
    // d88conv has to report the version held in the D88CUT_VERSION macro, so the expected text
    // follows that macro when it changes.
    EXPECT_EQ(version.out, std::string("d88conv ") + D88CUT_VERSION + "\n");
}

// Inputs that cannot be converted: a line that says why, status 1, nothing written, an
// earlier OUTPUT kept as it was.
TEST_F(D88convTest, InputErrors) {
    const Image disk = testd88::titleDisk(TitleDisk::A2HD);
    const Bytes old = {'o', 'l', 'd'};
    // These bytes are compared as they stand and come ahead of the "error:" line in both cases of
    // a file that cannot be opened. Writing them as escapes keeps the comparison independent of
    // the encoding of this source.
    const std::string openFailure =
        "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab"
        "\x82\xdc\x82\xb9\x82\xf1\x2e\x0a";
    // Images are counted over all the inputs. Two files of one image each give numbers 0 and 1, so
    // -i 2 is the first number out of range. A raw output is refused in the same way for one file
    // of two images and for two files of one.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"missing.d88", "out.d88"},
         openFailure + "error: cannot open missing.d88: No such file or directory\n"},
        {{"in.d88", "missing.d88", "out.d88"},
         openFailure + "error: cannot open missing.d88: No such file or directory\n"},
        {{"tiny.d88", "in.d88", "out.d88"}, "error: no image in tiny.d88\n"},
        {{"-i", "2", "in.d88", "in.d88", "out.d88"},
         "error: no image 2: the inputs hold 2 images\n"},
        {{"two.d88", "out.img"},
         "error: a raw image holds one image, the inputs hold 2: pick one with -i N\n"},
        {{"in.d88", "in.d88", "out.img"},
         "error: a raw image holds one image, the inputs hold 2: pick one with -i N\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        clear();
        put("in.d88", testd88::build(disk));
        put("two.d88", testd88::build({disk, disk}));
        put("tiny.d88", {1, 2, 3});
        // OUTPUT exists before the run, so finding these three bytes afterwards proves that the
        // failed run neither replaced nor truncated it.
        put(c.args.back(), old);
        const auto result = convert(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(read(c.args.back()) == old);
        // The four entries are in.d88, two.d88, tiny.d88 and the old OUTPUT.
        EXPECT_EQ(entries().size(), 4u) << "no file left beside them";
    }
}

// Disks a raw image cannot hold: the track named, status 2, nothing written. What it can hold
// with gaps: zeros, said.
TEST_F(D88convTest, RawImages) {
    const auto disk = [](std::vector<std::pair<std::int32_t, Track>> tracks) {
        Image image;
        image.tracks = std::move(tracks);
        return image;
    };
    Track mixed = sectors(3, 1, 8);
    // R5 alone is cut to N2, and its data is shortened to the 512 bytes that go with it, so the
    // size codes are the one thing that does not fit.
    mixed.records[4].n = 2;
    mixed.records[4].data.resize(512);
    Track repeated = sectors(0, 1, 8);
    repeated.records.push_back(repeated.records[0]);
    // Flipping a bit turns the first byte of the second R1 from 1 into 0. Both copies are good and
    // they differ, so a raw image, with room for one, has no ground to choose.
    repeated.records.back().data[0] ^= 1;
    Track badCopy = repeated;  // the other copy marked bad: the good one is taken
    badCopy.records.back().status = 0xB0;
    Track sameCopy = sectors(0, 1, 8);
    sameCopy.records.push_back(sameCopy.records[3]);
    Track marked = sectors(0, 1, 8);
    marked.records[1].status = 0xB0;
    // R2 has no other copy here, so its data is written in spite of the status, with a warning.
    // The odd byte shows that the data comes from the dump and was not replaced by zeros.
    marked.records[1].data[5] = 0xEE;
    Track lacking = sectors(1, 1, 7);
    Bytes rawOfGaps;
    const auto sectorBytes = [](std::int32_t r) {
        return filled(1024, static_cast<std::uint8_t>(r));
    };
    for (std::int32_t track = 0; track < 4; ++track) {
        for (std::int32_t r = 1; r <= 8; ++r) {
            // Track 1 lacks R8 and track 2 is absent, which makes 1 + 8 = 9 sectors of zeros, the
            // number in the warning. Track 3 shows that the tracks after a gap keep their
            // position.
            const Bytes sector = track == 0 || track == 3 || (track == 1 && r < 8)
                                     ? sectorBytes(r)
                                     : filled(1024, 0);
            rawOfGaps.insert(rawOfGaps.end(), sector.begin(), sector.end());
        }
    }
    Bytes rawOfMarked;
    for (std::int32_t r = 1; r <= 8; ++r) {
        Bytes sector = sectorBytes(r);
        if (r == 2) {
            sector[5] = 0xEE;  // as read
        }
        rawOfMarked.insert(rawOfMarked.end(), sector.begin(), sector.end());
    }
    // The second track is a complete R1-8, so the layout is settled by it and the first track is
    // the one under test.
    const auto twoTracks = [&](const Track& first) {
        return disk({{0, first}, {1, sectors(1, 1, 8)}});
    };
    // Tracks 0 to `tracks` - 1 of R1-8, of which those `holds` sectors (zeros elsewhere).
    const auto rawOf = [&](std::int32_t tracks, const auto& holds) {
        Bytes raw;
        for (std::int32_t track = 0; track < tracks; ++track) {
            for (std::int32_t r = 1; r <= 8; ++r) {
                const Bytes sector = holds(track, r) ? sectorBytes(r) : filled(1024, 0);
                raw.insert(raw.end(), sector.begin(), sector.end());
            }
        }
        return raw;
    };
    // Two tracks of R1-8 one after the other, 16,384 bytes. The disk with head 0 alone expects the
    // same: its tracks 0 and 2 stand next to each other, with no zeros for a second head.
    Bytes rawOfTwo;
    for (std::int32_t k = 0; k < 2; ++k) {
        for (std::int32_t r = 1; r <= 8; ++r) {
            const Bytes sector = sectorBytes(r);
            rawOfTwo.insert(rawOfTwo.end(), sector.begin(), sector.end());
        }
    }
    // The first track does not settle the range of R by itself. If it lacks R8, its gap is filled:
    // with the absent track 3 that gives 1 + 8 = 9 missing sectors. If it has an R9 that the
    // others lack, the disk is refused. Track 3 is counted because track 1 shows that the disk has
    // two heads, so cylinder 1 needs both.
    const struct {
        const char* what;
        Image image;
        int status;
        std::string err;
        Bytes raw;  // status 0
    } cases[] = {
        {"sectors of two size codes in a track",
         disk({{0, sectors(0, 1, 8)}, {3, mixed}}),
         2,
         "error: track 3 does not fit a raw image: sectors of size codes N3 and N2\n",
         {}},
        {"a track of another size code",
         disk({{0, sectors(0, 1, 8)}, {1, sectors(1, 1, 8)}, {2, sectors(2, 1, 8, 2)}}),
         2,
         "error: track 2 does not fit a raw image: size code N2, the other tracks' N3\n",
         {}},
        {"an R outside the other tracks' range",
         disk({{0, sectors(0, 1, 8)}, {1, sectors(1, 1, 9)}, {2, sectors(2, 1, 8)}}),
         2,
         "error: track 1 does not fit a raw image: R9 outside the other tracks' R1-8\n",
         {}},
        {"good copies of an R that differ",
         twoTracks(repeated),
         2,
         "error: track 0 does not fit a raw image: R1 has 2 differing copies\n",
         {}},
        {"sectors too large",
         disk({{0, sectors(0, 1, 1, 8)}}),
         2,
         "error: track 0 does not fit a raw image: size code N8 is larger than a raw image "
         "takes (N7)\n",
         {}},
        {"a copy marked bad beside a good one", twoTracks(badCopy), 0, "", rawOfTwo},
        {"copies of the same data", twoTracks(sameCopy), 0, "", rawOfTwo},
        {"a sector marked bad: its data as read", disk({{0, marked}}), 0,
         "warning: image 0: 1 of 8 sectors marked bad in the dump, first at track 0 C0 H0 R2 "
         "(status 0xb0)\n",
         rawOfMarked},
        {"head 0 alone: one head", disk({{0, sectors(0, 1, 8)}, {2, sectors(2, 1, 8)}}), 0, "",
         rawOfTwo},
        {"a sector and whole tracks missing",
         disk({{0, sectors(0, 1, 8)}, {1, lacking}, {3, sectors(3, 1, 8)}}), 0,
         "warning: 9 sectors missing; written as zeros\n", rawOfGaps},
        // The disk is written as its first track says until a track shows otherwise.
        {"the first track a sector short of the others",
         disk({{0, sectors(0, 1, 7)}, {1, sectors(1, 1, 8)}, {2, sectors(2, 1, 8)}}), 0,
         "warning: 9 sectors missing; written as zeros\n",
         rawOf(4, [](std::int32_t track,
                     std::int32_t r) { return track < 3 && (track > 0 || r < 8); })},
        {"the first track with a sector the others lack",
         disk({{0, sectors(0, 1, 9)}, {1, sectors(1, 1, 8)}, {2, sectors(2, 1, 8)}}),
         2,
         "error: track 0 does not fit a raw image: R9 outside the other tracks' R1-8\n",
         {}},
        {"the last cylinder's second side missing",
         disk({{0, sectors(0, 1, 8)}, {1, sectors(1, 1, 8)}, {2, sectors(2, 1, 8)}}), 0,
         "warning: 8 sectors missing; written as zeros\n",
         rawOf(4, [](std::int32_t track, std::int32_t) { return track < 3; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        put("in.d88", testd88::build(c.image));
        const auto result = convert({"in.d88", "out.img"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        // With status 2 the case's `raw` is empty and not looked at. What counts then is that
        // in.d88 is alone in the folder, even where the misfit shows after the first track.
        if (c.status == 0) {
            EXPECT_EQ(result.out,
                      "wrote out.img: raw, " + std::to_string(c.raw.size()) + " bytes\n");
            EXPECT_TRUE(read("out.img") == c.raw);
        } else {
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(entries().size(), 1u) << "nothing written";
        }
    }
}

// An OUTPUT that cannot be written: the reason, status 2, no temporary file left, an earlier
// file kept; with -n an existing one is left as it is.
TEST_F(D88convTest, OutputErrors) {
    const Bytes disk = testd88::build(testd88::titleDisk(TitleDisk::A2HD));
    const Bytes old = {'o', 'l', 'd'};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err;
        // The folder `sub` is not listed either, as the loop adds it to every expectation.
        Files left;  // besides in.d88
        testd88::RunOptions options = {};
    };
    // The outputs sub/ and sub have no extension, so these cases give -f. Without it they would
    // end as usage errors before a write is tried. With -n an existing file is no failure: the
    // status is 0, with a warning and no "wrote" line.
    std::vector<Case> cases = {
        {"-n over a file",
         {"-n", "in.d88", "out.d88"},
         0,
         "warning: out.d88: exists; not replaced\n",
         {{"out.d88", old}}},
        {"a path that ends in a separator",
         {"-f", "d88", "in.d88", "sub/"},
         2,
         "error: cannot write sub/: Is a directory\n",
         {{"out.d88", old}}},
        {"a folder that does not exist",
         {"in.d88", "none/out.d88"},
         2,
         "error: cannot write none/out.d88: No such file or directory\n",
         {{"out.d88", old}}},
        {"a folder in the way",
         {"-f", "raw", "in.d88", "sub"},
         2,
         "error: cannot write sub: " + testd88::folderInTheWayReason() + "\n",
         {{"out.d88", old}}},
    };
#ifndef _WIN32
    testd88::RunOptions limit;
    // On Linux a write past this limit also raises SIGXFSZ, whose default action ends the process.
    // The expected message and status 2 can thus only come about if the signal is ignored, blocked
    // or handled during the run.
    limit.fileSizeLimit = 100000;  // below the D88 file's 1,281,968 bytes
    cases.push_back({"a file larger than RLIMIT_FSIZE",
                     {"in.d88", "out.d88"},
                     2,
                     "error: cannot write out.d88: File too large\n",
                     {{"out.d88", old}},
                     limit});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        put("in.d88", disk);
        put("out.d88", old);
        std::filesystem::create_directory(dir.file("sub"));
        const auto result = convert(c.args, c.options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        Files expected = c.left;
        expected["in.d88"] = disk;
        // entries() reports a folder as no bytes, hence the empty value.
        expected.emplace("sub", Bytes{});
        EXPECT_TRUE(entries() == expected) << "files left as they were, no temporary file";
    }
}

// A long name: the temporary file beside it takes only part of it.
TEST_F(D88convTest, LongOutputName) {
    put("in.d88", testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
    // The name has 244 bytes. Common file systems allow 255 for one name, so a temporary name made
    // of all of it would have room for just 11 more.
    const std::string name = std::string(240, 'n') + ".d88";
    const auto result = convert({"in.d88", name});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read(name) == read("in.d88"));
    EXPECT_EQ(entries().size(), 2u);
}

// A signal while OUTPUT is being written removes its temporary file; an earlier OUTPUT stays,
// and the run ends by that signal. strace raises it at a chosen write, or at the rename that
// would put the file in place, which it makes fail with EINTR.
TEST_F(D88convTest, InterruptedWrites) {
#ifdef _WIN32
    GTEST_SKIP() << "needs POSIX signals and strace to hold the run at a write";
#else
    std::string whyNot;
    const std::string strace = testd88::findStrace(dir.path(), whyNot);
    if (strace.empty()) {
        // strace may be absent or unable to trace on some machines, so the test is skipped with
        // the reason given and does not fail.
        GTEST_SKIP() << whyNot;
    }
    const Bytes disk = testd88::build(testd88::titleDisk(TitleDisk::A2HD));
    const Bytes old = {'o', 'l', 'd'};
    const struct {
        const char* call;
        const char* signalName;
        int signal;
        // Which occurrence of the call is hit, counted from 1. The rename cases list three system
        // calls because the C library and the platform decide which one is made.
        int when;
        std::vector<std::string> args;
        bool oldOutput;
    } cases[] = {
        // The first write of the buffer, the first header patched, and the rename.
        {"write", "SIGINT", SIGINT, 1, {"in.d88", "out.d88"}, true},
        {"pwrite64", "SIGTERM", SIGTERM, 1, {"in.d88", "in.d88", "out.d88"}, false},
        {"rename,renameat,renameat2", "SIGHUP", SIGHUP, 1, {"in.d88", "out.d88"}, true},
        {"rename,renameat,renameat2", "SIGTERM", SIGTERM, 1, {"in.d88", "sub/out.img"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.args.back());
        clear();
        put("in.d88", disk);
        std::filesystem::create_directory(dir.file("sub"));
        if (c.oldOutput) {
            put(c.args.back(), old);
        }
        // For the first case this gives inject=write:error=EINTR:signal=SIGINT:when=1. With an
        // injected error strace does not let the call take effect, so a rename hit this way does
        // not put the new file in place.
        const std::string inject = "inject=" + std::string(c.call) +
                                   ":error=EINTR:signal=" + c.signalName +
                                   ":when=" + std::to_string(c.when);
        // The trace goes to /dev/null, which keeps it out of stderr, and -f follows child
        // processes too.
        std::vector<std::string> args{"strace", "-f", "-o", "/dev/null", "-e", inject, D88CONV_EXE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = testd88::runProgram(strace, args, dir.path());
        // The process started here is strace. It ends itself by the signal that ended the traced
        // program, so this is d88conv's own end. Had d88conv caught the signal and exited with a
        // status, no signal would be seen.
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.out, "");
        Files expected = {{"in.d88", disk}, {"sub", {}}};
        if (c.oldOutput) {
            // This works for an OUTPUT directly in the test's folder, as in both cases with an old
            // one, because entries() does not list names inside `sub`.
            expected[c.args.back()] = old;
        }
        EXPECT_TRUE(entries() == expected) << "no temporary file, an earlier output kept";
        // The temporary file is made beside OUTPUT, so for sub/out.img it would be left in here,
        // where entries() does not look.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("sub")));
    }
#endif
}

}  // namespace
