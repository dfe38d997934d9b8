// d88ls for scripts and archives, end to end: several files in one run, one JSON object per
// file (read back with a real parser), digests checked by sha256sum against a real cut, names
// converted for a UTF-8 terminal, and the disk map.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/flux_writers.h"
#include "builders/format_writers.h"
#include "builders/test_digest.h"
#include "builders/test_files.h"
#include "builders/title_output.h"

namespace {

using nlohmann::json;
using testd88::Bytes;
using testd88::Image;
using testd88::TitleDisk;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

using testd88::sha256Hex;

// A set, so key order does not matter, while a missing key and an unexpected one both break an
// equality check against it.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) {
        keys.insert(item.key());
    }
    return keys;
}

// Each line of the output parsed on its own; a line that does not parse fails the test.
std::vector<json> jsonLines(const std::string& out) {
    std::vector<json> lines;
    std::size_t from = 0;
    while (from < out.size()) {
        const std::size_t end = out.find('\n', from);
        // A last line without its newline is reported but still handled: substr with a length
        // counted from npos takes the rest of the text, and from is then set to the end so that
        // the loop stops.
        EXPECT_NE(end, std::string::npos) << "every object ends its line";
        const std::string line = out.substr(from, end - from);
        EXPECT_TRUE(json::accept(line)) << line;
        // With exceptions turned off, a line that is not JSON gives a discarded value instead of a
        // throw. The check above has already failed the test, and the number of lines stays right
        // for callers that count them.
        lines.push_back(json::parse(line, nullptr, false));
        from = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

// The exact keys of a file's object. They are compared as a whole, so a key added to the output
// has to be added here too. An object for a file that cannot be opened has fewer keys;
// JsonOfOddFiles spells that one out.
const std::set<std::string> kFileKeys = {"path",   "format", "fields", "more_images",
                                         "images", "run",    "error",  "status"};
// The exact keys of an image listed without -t; with -t there is a tracks_detail as well. An image
// of no known disk has the same keys, with disk null and files empty.
const std::set<std::string> kImageKeys = {"index", "offset", "size",     "media_type",
                                          "media", "name",   "name_hex", "tracks",
                                          "disk",  "reason", "files"};
const std::set<std::string> kPlanFileKeys = {"name",         "length",      "complete",  "stop",
                                             "sectors_read", "bad_sectors", "first_bad", "sha256"};

// Each test gets a new folder. Inputs are written there under short names and the programs run
// with it as their working folder, so the names on the command line, in the headings and in the
// messages are the bare ones the tests spell out.
class D88lsScriptsTest : public ::testing::Test {
  protected:
    testd88::TempDir dir;

    void write(const std::string& name, const std::vector<Image>& images) {
        // An ASSERT in a helper leaves only the helper. The test is marked failed but carries on,
        // and its later checks then run without this file or against an older one of the same
        // name.
        ASSERT_TRUE(testd88::writeFile(dir.file(name), testd88::build(images)));
    }

    // The first of args is the program's own name, as in argv[0], and d88ls begins its usage
    // errors with it. The environment settings have the form NAME=value.
    testd88::RunResult run(const std::vector<std::string>& args,
                           const std::vector<std::string>& environment = {}) {
        testd88::RunStreams streams;
        streams.environment = environment;
        return testd88::runProgram(D88LS_EXE, args, dir.path(), streams);
    }

    // The one object d88ls --json prints for the file.
    json listJson(const std::string& name, std::vector<std::string> options = {}) {
        std::vector<std::string> args{"d88ls", "--json"};
        // Options go before the file name, so a test can add -t without building a whole command
        // line.
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(name);
        const auto result = run(args);
        const auto lines = jsonLines(result.out);
        EXPECT_EQ(lines.size(), 1u) << result.out;
        // With no output a null value is returned, since taking the first element of an empty
        // vector would be undefined. The count check above has already recorded the failure.
        return lines.empty() ? json() : lines[0];
    }

    // The digest of each file d88cut writes from the file, run alone in a folder of its own.
    std::map<std::string, std::string> cutDigests(const std::string& name) {
        // A folder apart from dir, so that the files d88cut writes do not mix with the test's
        // inputs or with those of an earlier cut.
        testd88::TempDir work;
        Bytes bytes;
        testd88::readFile(dir.file(name), bytes);
        testd88::writeFile(work.file("in.d88"), bytes);
        // The exit status is not looked at: damaged disks are cut here too, and what counts is
        // which files turn up. A name missing from the returned map means that d88cut wrote no
        // such file.
        testd88::runProgram(D88CUT_EXE, {"d88cut", "in.d88"}, work.path());
        std::map<std::string, std::string> digests;
        for (const auto& [file, content] : testd88::folderFiles(work.path())) {
            digests[file] = sha256Hex(content);
        }
        return digests;
    }
};

// Each file's listing is what d88ls prints for it alone, headed by its name; a file that
// cannot be opened says so on standard error and the run goes on.
TEST_F(D88lsScriptsTest, SeveralFilesInOrder) {
    write("a.d88", {testd88::titleDisk(TitleDisk::A2HD)});
    write("b.d88", {testd88::titleDisk(TitleDisk::A2DD), testd88::titleDisk(TitleDisk::B2DD)});
    Image damaged = testd88::titleDisk(TitleDisk::A2HD);
    // Track 6, sector 2 lies inside MUS20, so this disk has one incomplete file and the rest
    // whole. That makes it possible to see which copy is kept when another disk has the same
    // names.
    testd88::removeSector(damaged, 6, 2);
    write("damaged.d88", {damaged});
    // The single-file output is taken from d88ls itself, so this test pins only what a run over
    // several files adds: headings, blank lines between listings and the closing section.
    const auto alone = [this](const std::string& name) { return run({"d88ls", name}).out; };
    const std::string cannotOpen =
        testd88::kOpenFailure + "error: cannot open missing.d88: No such file or directory\n";
    // The run over all the files, as d88cut over them makes it: the image each file's kept
    // copy comes from, numbered across the files (MUS20 apart, when it is kept elsewhere).
    const auto allFiles = [](int prog, int mus, int vd, int mus20) {
        std::string lines = "\nall files:\nrun: 41 of 41 files written\n";
        auto line = [&](const std::string& name, int image) {
            // Names are padded to five characters: PROG gets one extra space, the five-letter
            // names none.
            lines += "  writes " + name + std::string(5 - name.size(), ' ') + " from image " +
                     std::to_string(image) + "\n";
        };
        line("PROG", prog);
        for (int k = 0; k < 26; ++k) {
            line((k < 10 ? "MUS0" : "MUS") + std::to_string(k), k == 20 ? mus20 : mus);
        }
        for (int k = 0; k < 14; ++k) {
            // The prefix carries the tens: k = 9 gives VD00 and 9, so VD009, and k = 10 gives VD01
            // and 0, so VD010.
            line((k < 10 ? "VD00" : "VD01") + std::to_string(k % 10), vd);
        }
        return lines;
    };
    // Of two equally complete copies the later one is kept, so a.d88 given twice names image 1
    // throughout. With damaged.d88, a.d88 and b.d88 the images are 0, 1, 2 and 3: PROG comes from
    // 3 and the rest from 2. The status is 1 when a file cannot be opened and 3 when a damaged
    // disk is among the files, even if another file has a good copy.
    const struct {
        std::vector<std::string> files;
        int status;
        std::string err;
        std::string all;
    } cases[] = {
        // b.d88's disks are images 1 and 2 of the run: disk B gives PROG, disk A the rest.
        {{"a.d88", "missing.d88", "b.d88"}, 1, cannotOpen, allFiles(2, 1, 1, 1)},
        {{"missing.d88", "a.d88"}, 1, cannotOpen, allFiles(0, 0, 0, 0)},
        // The damaged copy of MUS20 does not replace the complete one.
        {{"a.d88", "damaged.d88"}, 3, "", allFiles(1, 1, 1, 0)},
        {{"damaged.d88", "a.d88", "b.d88"}, 3, "", allFiles(3, 2, 2, 2)},
        {{"a.d88", "b.d88"}, 0, "", allFiles(2, 1, 1, 1)},
        {{"a.d88", "a.d88"}, 0, "", allFiles(1, 1, 1, 1)},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"d88ls"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        std::string expected;
        for (const std::string& file : c.files) {
            // A file that cannot be opened leaves nothing on standard output, neither a heading
            // nor a blank line; its message is checked on standard error.
            if (file == "missing.d88") {
                continue;
            }
            // The blank line goes between listings, so the first one printed has none before it,
            // even when missing.d88 was named first.
            expected += (expected.empty() ? "" : "\n") + file + ":\n" + alone(file);
        }
        expected += c.all;
        // The first 40 characters are enough to tell the cases apart in a failure message; the
        // whole text would be several listings long.
        SCOPED_TRACE(expected.substr(0, 40));
        const auto result = run(args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, c.err);
    }
    // With both streams in one pipe (2>&1), the open failure comes where its file's listing
    // would: after the listing of the file before it.
    testd88::RunStreams merged;
    // Captured apart, the two streams cannot show which text came first. In one pipe the order is
    // visible, and it holds only if the listing already made reaches the pipe before the error
    // message does.
    merged.mergeStreams = true;
    const auto both = testd88::runProgram(D88LS_EXE, {"d88ls", "a.d88", "missing.d88", "b.d88"},
                                          dir.path(), merged);
    EXPECT_EQ(both.out, "a.d88:\n" + alone("a.d88") + cannotOpen + "\nb.d88:\n" + alone("b.d88") +
                            allFiles(2, 1, 1, 1));
}

// Each file of a run shows its own image's name: an NFD file's comment does not carry over to
// a raw image after it, which has none, in text or in JSON.
TEST_F(D88lsScriptsTest, EachFileShowsItsOwnName) {
    Image disk = testd88::titleDisk(TitleDisk::A2HD);
    disk.name = "NFD COMMENT";
    ASSERT_TRUE(
        testd88::writeFile(dir.file("a.nfd"), *testd88::writeImage(testd88::Format::NFDr0, disk)));
    // The same disk, name included, goes into the raw file. The raw format has no place for the
    // name, so a name in its listing could only have come from the NFD file before it.
    ASSERT_TRUE(
        testd88::writeFile(dir.file("b.raw"), *testd88::writeImage(testd88::Format::Raw, disk)));
    const auto alone = [this](const std::string& name) { return run({"d88ls", name}).out; };
    EXPECT_NE(alone("a.nfd").find("name \"NFD COMMENT\""), std::string::npos);
    EXPECT_NE(alone("b.raw").find("name \"\""), std::string::npos);
    const std::string both = run({"d88ls", "a.nfd", "b.raw"}).out;
    const std::string listings = "a.nfd:\n" + alone("a.nfd") + "\nb.raw:\n" + alone("b.raw");
    // Only the start is compared, since a run over several files ends with a section about all of
    // them, which SeveralFilesInOrder checks.
    EXPECT_EQ(both.substr(0, listings.size()), listings);
    const auto lines = jsonLines(run({"d88ls", "--json", "a.nfd", "b.raw"}).out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["images"][0]["name"], "NFD COMMENT");
    EXPECT_EQ(lines[1]["images"][0]["name"], "");
    EXPECT_EQ(lines[1]["images"][0]["name_hex"], "");
}

// The header fields d88ls shows of each format, as text lines and as the JSON object.
TEST_F(D88lsScriptsTest, FormatFacts) {
    // The flux formats from a few tracks, so that the files stay small.
    Image few = testd88::titleDisk(TitleDisk::A2HD);
    // Keeps tracks 4 to 9, which are cylinders 2 to 4 on both heads. SCP then gives 4 and 9 as its
    // start and end track, while HFE counts from cylinder 0 and so shows 5 cylinders.
    few.tracks.erase(
        std::remove_if(few.tracks.begin(), few.tracks.end(),
                       [](const auto& track) { return track.first < 4 || track.first > 9; }),
        few.tracks.end());
    const struct {
        testd88::Format format;
        // Null stands for the whole disk; the flux formats point at the shortened one.
        const Image* image;
        std::vector<std::pair<std::string, std::string>> fields;  // label, as text shows it
    } cases[] = {
        {testd88::Format::D88, nullptr, {}},
        {testd88::Format::Raw,
         nullptr,
         {{"cylinders", "77"}, {"heads", "2"}, {"sectors", "8"}, {"sector size", "1024"}}},
        {testd88::Format::FDI,
         nullptr,
         {{"fddtype", "0x90"},
          {"header size", "4096"},
          {"sector size", "1024"},
          {"sectors", "8"},
          {"surfaces", "2"},
          {"cylinders", "77"}}},
        {testd88::Format::DIM, nullptr, {{"media byte", "0x00"}, {"overtrack", "0"}}},
        {testd88::Format::DCP, nullptr, {{"media byte", "0x01"}, {"all tracks", "1"}}},
        {testd88::Format::NFDr0, nullptr, {{"header size", "68112"}}},
        {testd88::Format::NFDr1, nullptr, {{"header size", "23136"}}},
        {testd88::Format::HFE,
         &few,
         {{"version", "1"},
          {"revision", "0"},
          {"cylinders", "5"},
          {"sides", "2"},
          {"bit rate", "500"}}},
        {testd88::Format::SCP,
         &few,
         {{"revolutions", "2"},
          {"start track", "4"},
          {"end track", "9"},
          {"resolution", "0"},
          {"flux budget", "1048576"},
          {"revolutions left", "0"}}},
    };
    const Image whole = testd88::titleDisk(TitleDisk::A2HD);
    for (const auto& c : cases) {
        SCOPED_TRACE(testd88::formatName(c.format));
        const auto bytes = testd88::writeImage(c.format, c.image != nullptr ? *c.image : whole);
        ASSERT_TRUE(bytes.has_value());
        // Each format is written to the same name without an extension, so the name gives d88ls no
        // hint of the format.
        ASSERT_TRUE(testd88::writeFile(dir.file("disk"), *bytes));
        std::string lines = "format " + std::string(testd88::formatName(c.format)) + "\n";
        json fields = json::object();
        for (const auto& [label, shown] : c.fields) {
            lines += "field " + label + " " + shown + "\n";
            // Base 0 lets the prefix choose the base: the text 0x90 becomes the number 144 and 77
            // stays 77. A value shown in hexadecimal in the text is thus expected as a plain
            // number in the JSON.
            fields[label] = std::stoll(shown, nullptr, 0);
        }
        const auto text = run({"d88ls", "disk"});
        // What stands before the first image line is compared exactly, so an additional field, or
        // the same fields in another order, fails. The JSON check below does not depend on the
        // order.
        EXPECT_EQ(text.out.substr(0, text.out.find("image 0:")), lines);
        EXPECT_EQ(listJson("disk")["fields"], fields);
    }
}

// Checks each key for a disk with nothing wrong with it, so that the tests of damaged and unknown
// disks need to look only at what differs.
TEST_F(D88lsScriptsTest, JsonOfTheComplete2HDDisk) {
    write("a.d88", {testd88::titleDisk(TitleDisk::A2HD)});
    const json file = listJson("a.d88");
    EXPECT_EQ(keysOf(file), kFileKeys);
    EXPECT_EQ(file["path"], "a.d88");
    EXPECT_EQ(file["format"], "D88");
    EXPECT_TRUE(file["error"].is_null());
    EXPECT_EQ(file["status"], 0);
    EXPECT_EQ(file["more_images"], false);
    EXPECT_EQ(file["fields"], json::object());
    ASSERT_EQ(file["images"].size(), 1u);
    const json& image = file["images"][0];
    EXPECT_EQ(keysOf(image), kImageKeys) << "no tracks_detail without -t";
    EXPECT_EQ(image["index"], 0);
    EXPECT_EQ(image["offset"], 0);
    // A D88 image is a header of 688 bytes and then, for each sector, a 16-byte header and its
    // data. Here 154 tracks of 8 sectors make 1,232 sectors, and 1,232 x 1,040 + 688 = 1,281,968.
    EXPECT_EQ(image["size"], 1281968);
    EXPECT_EQ(image["media_type"], 0x20);
    EXPECT_EQ(image["media"], "2HD");
    EXPECT_EQ(image["name"], "DISK A 2HD");
    // Two digits for each byte of the name and nothing for the unused rest of the header's name
    // field: ten characters, twenty digits.
    EXPECT_EQ(image["name_hex"], "4449534b204120324844");
    EXPECT_EQ(image["tracks"], 154);
    EXPECT_EQ(image["disk"], "Disk A(2HD)");
    EXPECT_TRUE(image["reason"].is_null());
    const auto expected = testd88::planFiles(TitleDisk::A2HD);
    const auto cut = cutDigests("a.d88");
    ASSERT_EQ(image["files"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const json& entry = image["files"][i];
        const auto& [name, bytes] = expected[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(keysOf(entry), kPlanFileKeys);
        EXPECT_EQ(entry["name"], name);
        EXPECT_EQ(entry["length"], bytes.size());
        EXPECT_EQ(entry["complete"], true);
        EXPECT_TRUE(entry["stop"].is_null());
        // Rounds up to whole sectors of 1,024 bytes: a file of 1,024 bytes takes one, one of 1,025
        // takes two, and a VD record of 512 bytes still counts the one it lies in.
        EXPECT_EQ(entry["sectors_read"], (bytes.size() + 1023) / 1024);
        EXPECT_EQ(entry["bad_sectors"], 0);
        EXPECT_TRUE(entry["first_bad"].is_null());
        // The digest is held against two sources: the bytes the disk was built from, and the file
        // d88cut really writes. The first alone would miss a difference between the two programs,
        // the second alone an error they share.
        EXPECT_EQ(entry["sha256"], sha256Hex(bytes));
        EXPECT_EQ(entry["sha256"], cut.at(name));
    }
    // The run lists which image each written file comes from. With one image and nothing damaged
    // that is image 0 for each name, in the order of the plan.
    json run = json::array();
    for (const auto& [name, bytes] : expected) {
        run.push_back({{"name", name}, {"image", 0}});
    }
    EXPECT_EQ(file["run"], run);
}

// Two images in one file: each is listed with its own files, while the run section joins them into
// one set of names.
TEST_F(D88lsScriptsTest, JsonOfThe2DDPair) {
    write("pair.d88", {testd88::titleDisk(TitleDisk::A2DD), testd88::titleDisk(TitleDisk::B2DD)});
    const json file = listJson("pair.d88");
    EXPECT_EQ(file["status"], 0);
    ASSERT_EQ(file["images"].size(), 2u);
    // The second image starts where the first ends, so its offset is the first one's size: 160
    // tracks of 5 sectors are 800 sectors, and 800 x 1,040 + 688 = 832,688.
    const struct {
        int offset;
        const char* name;
        const char* disk;
        TitleDisk layout;
    } images[] = {{0, "DISK A", "Disk A(2DD)", TitleDisk::A2DD},
                  {832688, "DISK B", "Disk B(2DD)", TitleDisk::B2DD}};
    json run = json::array();
    // The files are gathered disk by disk, but the run is compared in the order of allNames, so
    // they are kept by name here and put in order afterwards.
    std::map<std::string, json> runByName;
    for (int index = 0; index < 2; ++index) {
        const json& image = file["images"][index];
        SCOPED_TRACE(images[index].disk);
        EXPECT_EQ(image["index"], index);
        EXPECT_EQ(image["offset"], images[index].offset);
        EXPECT_EQ(image["size"], 832688);
        EXPECT_EQ(image["media_type"], 0x10);
        EXPECT_EQ(image["media"], "2DD");
        EXPECT_EQ(image["name"], images[index].name);
        EXPECT_EQ(image["tracks"], 160);
        EXPECT_EQ(image["disk"], images[index].disk);
        const auto expected = testd88::planFiles(images[index].layout);
        ASSERT_EQ(image["files"].size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(image["files"][i]["name"], expected[i].first);
            EXPECT_EQ(image["files"][i]["complete"], true);
            EXPECT_EQ(image["files"][i]["sha256"], sha256Hex(expected[i].second));
            runByName[expected[i].first] = {{"name", expected[i].first}, {"image", index}};
        }
    }
    for (const std::string& name : testd88::allNames()) {
        // Throws, and so fails the test, if a name is on neither disk; the pair together has to
        // cover the whole list.
        run.push_back(runByName.at(name));
    }
    EXPECT_EQ(file["run"], run) << "PROG from disk B, the rest from disk A";
}

// Damage tells where each read stops; every digest is of the file d88cut writes, zeros where
// it read nothing, and none where it writes no file.
TEST_F(D88lsScriptsTest, JsonOfADamagedDisk) {
    const json zeros512 = sha256Hex(Bytes(512, 0));
    // Each case damages one sector of a fresh 2HD disk and looks closely at one file. The track
    // number is twice the cylinder plus the head, so track 51 is C25 H1. A read that stops early
    // fills stop; a sector marked bad is read all the same, so it leaves stop null and is counted
    // in bad_sectors, with the first one described in first_bad.
    const struct {
        const char* what;
        // A plain function pointer, which the lambdas convert to because they capture nothing. The
        // VD block fills sectors 5 to 8 of track 8 and 1 to 3 of track 9, two records of 512 bytes
        // to a sector. Track 9 sector 1 is the block's fifth sector and so lies under VD008 and
        // VD009, which is why VD010 stays clean of it.
        void (*damage)(Image& image);
        const char* file;
        json stop;
        int badSectors;
        json firstBad;
    } cases[] = {
        {"a missing sector inside a MUS file",
         [](Image& image) { testd88::removeSector(image, 6, 2); },
         "MUS20",
         {{"track", 6}, {"c", 3}, {"h", 0}, {"r", 2}, {"why", "missing"}},
         0,
         nullptr},
        {"a short first sector",
         [](Image& image) { testd88::findRecord(image, 2, 6)->data.resize(1000); },
         "MUS03",
         {{"track", 2}, {"c", 1}, {"h", 0}, {"r", 6}, {"why", "short"}},
         0,
         nullptr},
        {"the first sector of MUS00: nothing read, no file",
         [](Image& image) { testd88::removeSector(image, 2, 1); },
         "MUS00",
         {{"track", 2}, {"c", 1}, {"h", 0}, {"r", 1}, {"why", "missing"}},
         0,
         nullptr},
        {"PROG cut short on its second track",
         [](Image& image) { testd88::removeSector(image, 51, 1); },
         "PROG",
         {{"track", 51}, {"c", 25}, {"h", 1}, {"r", 1}, {"why", "missing"}},
         0,
         nullptr},
        {"a PROG sector marked bad",
         [](Image& image) { testd88::findRecord(image, 50, 2)->status = 0xB0; },
         "PROG",
         nullptr,
         1,
         {{"track", 50}, {"c", 25}, {"h", 0}, {"r", 2}, {"status", 0xB0}}},
        // The VD records share the block's one read; each tells only of the sectors under it.
        {"a VD sector marked bad: said of the records over it",
         [](Image& image) { testd88::findRecord(image, 9, 1)->status = 0xB0; },
         "VD008",
         nullptr,
         1,
         {{"track", 9}, {"c", 4}, {"h", 1}, {"r", 1}, {"status", 0xB0}}},
        {"a VD sector marked bad: not of the records after them",
         [](Image& image) { testd88::findRecord(image, 9, 1)->status = 0xB0; }, "VD010", nullptr, 0,
         nullptr},
        {"the VD block unread: its records are zeros",
         [](Image& image) { testd88::removeSector(image, 8, 5); },
         "VD007",
         {{"track", 8}, {"c", 4}, {"h", 0}, {"r", 5}, {"why", "missing"}},
         0,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image = testd88::titleDisk(TitleDisk::A2HD);
        c.damage(image);
        // The same name is written again for each case, so the listing and the cut both see only
        // this case's damage.
        write("in.d88", {image});
        const json file = listJson("in.d88");
        EXPECT_EQ(file["status"], 3);
        const json& files = file["images"][0]["files"];
        const auto cut = cutDigests("in.d88");
        bool found = false;
        for (const json& entry : files) {
            const std::string name = entry["name"];
            const auto written = cut.find(name);
            // This holds for each file of the disk, not only the one the case is about: a digest
            // is null exactly when d88cut leaves no such file.
            if (written == cut.end()) {
                EXPECT_TRUE(entry["sha256"].is_null()) << name << ": d88cut writes no file";
            } else {
                EXPECT_EQ(entry["sha256"], written->second) << name;
            }
            if (name != c.file) {
                continue;
            }
            found = true;
            // A file is complete when its read did not stop, so a sector marked bad does not make
            // it incomplete. It still brings the status to 3.
            EXPECT_EQ(entry["complete"], c.stop.is_null());
            EXPECT_EQ(entry["stop"], c.stop);
            EXPECT_EQ(entry["bad_sectors"], c.badSectors);
            EXPECT_EQ(entry["first_bad"], c.firstBad);
        }
        // Without this, a case naming a file the disk does not list would pass with its own checks
        // skipped.
        EXPECT_TRUE(found);
        if (std::string(c.file) == "VD007") {
            // The comparison with d88cut shows only that both programs agree. This pins the
            // contents as well: with the block's first sector gone nothing of it is read, and its
            // records are still written, as zeros. A MUS file with nothing read is not written at
            // all.
            EXPECT_EQ(files[33]["sha256"], zeros512);
        }
    }
}

// An image of no known disk is still listed in full, with a reason in place of a disk name, and it
// adds nothing to the run.
TEST_F(D88lsScriptsTest, JsonOfAnUnrecognisedImage) {
    // The images have no tracks. The first two are turned down by media type, and a type without a
    // name is shown as its hexadecimal value. The third has the media type of a real disk, so it
    // gets as far as the probe, which looks for the sector where PROG begins on the 2HD disk.
    const struct {
        std::uint8_t mediaType;
        const char* media;
        const char* reason;
    } cases[] = {
        {0x30, "1D", "no disk of the title has media type 1D"},
        {0xFF, "0xff", "no disk of the title has media type 0xff"},
        {0x20, "2HD", "probe track 50 C25 H0 R1 missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        Image image;
        image.mediaType = c.mediaType;
        image.name = "ODD";
        write("odd.d88", {image});
        const json file = listJson("odd.d88");
        EXPECT_EQ(file["status"], 3);
        // An empty array rather than null, so a script can go through it without a special case.
        EXPECT_EQ(file["run"], json::array());
        const json& listed = file["images"][0];
        EXPECT_EQ(keysOf(listed), kImageKeys);
        EXPECT_EQ(listed["media_type"], c.mediaType);
        EXPECT_EQ(listed["media"], c.media);
        EXPECT_EQ(listed["tracks"], 0);
        EXPECT_TRUE(listed["disk"].is_null());
        EXPECT_EQ(listed["reason"], c.reason);
        EXPECT_EQ(listed["files"], json::array());
    }
}

// Names become UTF-8 whatever the locale; what does not convert becomes U+FFFD; name_hex keeps
// the bytes.
TEST_F(D88lsScriptsTest, JsonNames) {
    // Conversion goes on after a byte that does not fit: 85 40 is no character, so 85 becomes
    // U+FFFD and 40 stays as the @ it is in ASCII. A backslash and a tilde keep their ASCII
    // meaning. Some literals are split because a hex escape takes in all the hex digits that
    // follow: written together, \x80 and A would be one escape.
    const struct {
        std::string bytes;
        // Empty in the last case, where the name is only required to be a string. The u8 literals
        // initialise a std::string, which works up to C++17; from C++20 on they are char8_t and
        // would not convert.
        std::string name;
        std::string hex;
    } cases[] = {
        {"\x83\x66\x83\x42\x83\x58\x83\x4e", u8"ディスク",
         "8366834283588"
         "34e"},
        {"\xb1\xb2 A\\~", u8"ｱｲ A\\~", "b1b220415c7e"},
        // Control bytes, an unassigned pair, bytes that are no Shift_JIS, a quote.
        {"\x1b[2J\x85\x40\x80"
         "A\xff\x7f\"",
         "\x1b[2J" + kReplacement + "@" + kReplacement + "A" + kReplacement + "\x7f\"",
         "1b5b324a85408041ff7f22"},
        {"AB\x83", "AB" + kReplacement, "414283"},  // a lead byte with no trail byte
        // An ideographic space between kana, and the last lead byte.
        {"\x83\x5e\x81\x40\x82\xde", u8"タ　む", "835e814082de"},
        {"\xfc\x4b", u8"黑", "fc4b"},
        {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4\xf3\xf2\xf1\xf0",  // 16, no NUL
         "", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        Image image;
        // A media type no disk of the title has, and no tracks: the file is just its header, which
        // is all that a test of names needs.
        image.mediaType = 0x30;
        image.name = c.bytes;
        write("named.d88", {image});
        // One locale without UTF-8 and one with it. The expected text is the same for both, unlike
        // in the text listing, which NamesOnTheTerminal covers.
        for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
            const auto result = run({"d88ls", "--json", "named.d88"}, {locale});
            const auto lines = jsonLines(result.out);
            ASSERT_EQ(lines.size(), 1u);
            const json& listed = lines[0]["images"][0];
            if (!c.name.empty()) {
                EXPECT_EQ(listed["name"], c.name) << locale;
            } else {
                EXPECT_TRUE(listed["name"].is_string());
            }
            EXPECT_EQ(listed["name_hex"], c.hex) << locale;
        }
    }
}

// Checks that -t reports the records as the dump holds them, odd ones included, and that the
// counts of revolutions appear only for flux dumps.
TEST_F(D88lsScriptsTest, JsonTrackDetail) {
    auto record = [](std::uint8_t r, std::uint8_t status, std::uint8_t deleted,
                     std::uint8_t density) {
        testd88::Record out;
        out.r = r;
        out.status = status;
        out.deleted = deleted;
        out.density = density;
        // The size listed is the length of the data, not the one the size code stands for. Records
        // with N3, which means 1,024 bytes, hold 16 here and are listed with 16; record 4 has N1
        // and the 256 bytes that go with it.
        out.data.assign(r == 4 ? 256 : 16, 0);
        out.n = r == 4 ? 1 : 3;
        return out;
    };
    Image image;
    image.mediaType = 0x30;
    testd88::Track track;
    // R1 appears twice, with different statuses, and both have to be listed, in the order of the
    // dump. The statuses come out as decimal numbers in the JSON: 0xB0 as 176 and 0xA0 as 160.
    track.records = {record(1, 0x00, 0, 0), record(2, 0x10, 0x10, 0), record(3, 0, 0, 0x40),
                     record(4, 0xB0, 0, 0), record(1, 0xA0, 0, 0),    record(5, 0, 0, 0)};
    // The record is listed with the cylinder and head of its own ID, 254 and 1, although it lies
    // on track 0.
    track.records.back().c = 0xFE;  // an ID of another cylinder and head
    track.records.back().h = 1;
    image.tracks.emplace_back(0, track);
    write("tracks.d88", {image});
    const json expected = json::parse(R"([{"track":0,"records":[
        {"c":0,"h":0,"r":1,"n":3,"size":16,"status":0,"deleted":false,"density":0},
        {"c":0,"h":0,"r":2,"n":3,"size":16,"status":16,"deleted":true,"density":0},
        {"c":0,"h":0,"r":3,"n":3,"size":16,"status":0,"deleted":false,"density":64},
        {"c":0,"h":0,"r":4,"n":1,"size":256,"status":176,"deleted":false,"density":0},
        {"c":0,"h":0,"r":1,"n":3,"size":16,"status":160,"deleted":false,"density":0},
        {"c":254,"h":1,"r":5,"n":3,"size":16,"status":0,"deleted":false,"density":0}]}])");
    for (const char* option : {"-t", "--tracks"}) {
        const json file = listJson("tracks.d88", {option});
        EXPECT_EQ(file["images"][0]["tracks_detail"], expected);
    }

    // A flux dump tells in how many revolutions each sector was read good, of how many read:
    // a track's revolutions are read until every sector is good.
    testd88::FluxOptions flux;
    flux.damage = {{6, 3, testd88::FluxFault::DataCrc, 1u}};  // the first of two revolutions
    const auto scp = testd88::writeScp(testd88::titleDisk(TitleDisk::A2HD), flux);
    ASSERT_TRUE(scp);
    ASSERT_TRUE(testd88::writeFile(dir.file("disk.scp"), *scp));
    const json file = listJson("disk.scp", {"-t"});
    EXPECT_EQ(file["format"], "SCP");
    EXPECT_EQ(file["status"], 0) << "a sector good in one revolution is good";
    // Set once the damaged sector is met. If the listing left out track 6, the loops would find
    // nothing wrong, and this makes that case fail.
    bool sawWeak = false;
    for (const json& listed : file["images"][0]["tracks_detail"]) {
        for (const json& r : listed["records"]) {
            // An ASSERT, because reading a key that is not there from a const json value is
            // undefined; the test has to stop before the lines below do so.
            ASSERT_TRUE(r.contains("good_reads"));
            const bool weak = listed["track"] == 6 && r["r"] == 3;
            // On track 6 sector 3 is bad in the first revolution, so a second one is read for the
            // whole track: sector 3 is good in 1 of 2, its neighbours in 2 of 2. Other tracks are
            // good after the first, so 1 of 1.
            const int read = listed["track"] == 6 ? 2 : 1;
            EXPECT_EQ(r["good_reads"], weak ? 1 : read) << listed["track"] << " R" << r["r"];
            EXPECT_EQ(r["revolutions_read"], read) << listed["track"] << " R" << r["r"];
            sawWeak = sawWeak || weak;
        }
    }
    EXPECT_TRUE(sawWeak);
    // Held by value: the listing is a temporary that ends with this statement, and a reference
    // into it would be left dangling.
    const json sectorImage =
        listJson("tracks.d88", {"-t"})["images"][0]["tracks_detail"][0]["records"][0];
    EXPECT_FALSE(sectorImage.contains("good_reads")) << "a sector image holds one reading";
    EXPECT_FALSE(sectorImage.contains("revolutions_read"));
}

// A record line names each fact of the record, separated by ", ": a sector written with a
// deleted-data mark and read good in only one of two revolutions says both.
TEST_F(D88lsScriptsTest, RecordLinesOfAFluxDump) {
    // Only track 6 is kept, which is C3 H0, so the dump stays small and the expected lines can be
    // written out whole.
    Image disk = testd88::titleDisk(TitleDisk::A2HD);
    disk.tracks.erase(std::remove_if(disk.tracks.begin(), disk.tracks.end(),
                                     [](const auto& track) { return track.first != 6; }),
                      disk.tracks.end());
    testd88::findRecord(disk, 6, 3)->deleted = 0x10;
    testd88::findRecord(disk, 6, 3)->status = 0x10;
    testd88::FluxOptions flux;
    flux.damage = {{6, 3, testd88::FluxFault::DataCrc, 1u}};  // the first revolution only
    const auto scp = testd88::writeScp(disk, flux);
    ASSERT_TRUE(scp);
    ASSERT_TRUE(testd88::writeFile(dir.file("disk.scp"), *scp));
    const auto result = run({"d88ls", "-t", "disk.scp"});
    // The track's summary line and the record's line are searched for as one piece, so this also
    // checks that the record line follows its track directly.
    EXPECT_NE(result.out.find("  track 6: C3 H0 R1-8 N3\n"
                              "  record track 6 C3 H0 R3 N3: deleted, good in 1 of 2 revolutions "
                              "(status 0x10)\n"),
              std::string::npos)
        << result.out;
}

// Whatever the file, its name and its path, every line parses.
TEST_F(D88lsScriptsTest, JsonOfOddFiles) {
#ifdef _WIN32
    GTEST_SKIP()
        << "a quote, a backslash, control bytes and invalid UTF-8 make no Windows file name";
#endif
    Image small;
    small.mediaType = 0x30;
    // Enough images to turn more_images true, which is checked after the loop.
    std::vector<Image> many(65, small);
    Image cutTrack = testd88::titleDisk(TitleDisk::A2HD);
    testd88::findRecord(cutTrack, 50, 1)->count = 1;  // a record count that disagrees
    // A quote, a backslash, a line feed and a control byte, which JSON has to escape, then two
    // bytes that are not valid UTF-8: FF occurs in no UTF-8 text, and C3 needs a continuation byte
    // but is followed by a full stop.
    const std::string oddName = "q\"\\\n\x01\xff\xc3.d88";
    // 687 bytes is one short of the 688 of a D88 header, so that file has no known format. The raw
    // image is 154 tracks of 8 sectors of 1,024 bytes, 1,261,568 in all. An unknown format is not
    // an error: error stays null, and only a file that cannot be opened has it filled.
    const struct {
        std::string name;
        Bytes bytes;
        const char* format;  // null: cannot be opened
    } cases[] = {
        {"empty.d88", {}, "unknown"},
        {"tiny.d88", Bytes(687, 0), "unknown"},
        {"many.d88", testd88::build(many), "D88"},
        {"counts.d88", testd88::build(cutTrack), "D88"},
        {"raw.img", Bytes(1261568, 0xE5), "raw"},
        {oddName, testd88::build(testd88::titleDisk(TitleDisk::A2HD)), "D88"},
        {"folder", {}, nullptr},
        {u8"\U0001F4BE disk.d88", testd88::build(small), "D88"},
        {u8"แผ่นดิสก์.d88", testd88::build(small), "D88"},
    };
    // A name that exists but cannot be read as a file. It gives an error text other than that of a
    // missing file.
    std::filesystem::create_directory(dir.file("folder"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.format != nullptr) {
            ASSERT_TRUE(testd88::writeFile(dir.file(c.name), c.bytes));
        }
        for (const char* option : {"--json", "-t"}) {
            std::vector<std::string> args{"d88ls", "--json", c.name};
            if (std::string(option) == "-t") {
                // Goes in after the program name, so the second round runs d88ls with -t, --json
                // and the file.
                args.insert(args.begin() + 1, "-t");
            }
            const auto result = run(args);
            const auto lines = jsonLines(result.out);
            ASSERT_EQ(lines.size(), 1u);
            const json& file = lines[0];
            if (c.format == nullptr) {
                EXPECT_TRUE(file["format"].is_null());
                EXPECT_EQ(file["error"], "Is a directory");
                EXPECT_EQ(file["status"], 1);
                EXPECT_EQ(result.status, 1);
            } else {
                EXPECT_EQ(file["format"], c.format);
                EXPECT_TRUE(file["error"].is_null());
            }
        }
    }
    // Valid UTF-8 of any plane is the path as it is.
    for (const std::string name : {u8"\U0001F4BE disk.d88", u8"แผ่นดิสก์.d88"}) {
        EXPECT_EQ(listJson(name)["path"], name);
    }
    const json odd = listJson(oddName);
    // The two invalid bytes become one U+FFFD each, and the full stop after C3 is kept rather than
    // taken as part of a broken character. The quote, the backslash and the control bytes come
    // back unchanged once the JSON is parsed.
    EXPECT_EQ(odd["path"], "q\"\\\n\x01" + kReplacement + kReplacement + ".d88");
    EXPECT_EQ(listJson("many.d88")["more_images"], true);
    // Several files: a line each, in order, one that cannot be opened among them.
    const auto result = run({"d88ls", "--json", "tiny.d88", "missing.d88", oddName});
    const auto lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["path"], "tiny.d88");
    // The whole object is compared: a file that cannot be opened has no fields, run or more_images
    // key at all, so a script has to look at error before it reads those.
    EXPECT_EQ(lines[1], json::parse(R"({"path":"missing.d88","format":null,"images":[],
                                        "error":"No such file or directory","status":1})"));
    EXPECT_EQ(lines[2]["status"], 0);
    // The run's status is 1 although the last file's own is 0; one file that cannot be opened is
    // enough. The message goes to standard error as well, so standard output stays one JSON object
    // per line.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, testd88::kOpenFailure +
                              "error: cannot open missing.d88: No such file or directory\n");
}

// d88ls --sums > SHA256SUMS, then d88cut in the same folder: sha256sum -c finds every file.
TEST_F(D88lsScriptsTest, SumsCheckARealCut) {
#ifdef _WIN32
    GTEST_SKIP() << "sha256sum is a POSIX tool";
#endif
    Image worseProg = testd88::titleDisk(TitleDisk::A2HD, 7);
    // Track 60 lies inside PROG, so this copy of PROG stops early while the disk's other files are
    // whole. As the later image of its file it must not replace the complete PROG.
    testd88::removeSector(worseProg, 60, 1);
    Image damaged = testd88::titleDisk(TitleDisk::A2HD);
    testd88::removeSector(damaged, 2, 1);   // MUS00: nothing read, no file
    testd88::removeSector(damaged, 51, 1);  // PROG: written with zeros past its read
    const struct {
        const char* what;
        // One inner list for each file on the command line, holding that file's images, so the
        // same pair can be tried as one file and as two.
        std::vector<std::vector<Image>> files;
        std::vector<std::string> absent;  // names d88cut writes no file of
    } cases[] = {
        {"a complete 2HD disk", {{testd88::titleDisk(TitleDisk::A2HD)}}, {}},
        {"a damaged 2HD disk", {{damaged}}, {"MUS00"}},
        {"a later image with a worse PROG", {{testd88::titleDisk(TitleDisk::A2HD), worseProg}}, {}},
        {"a 2DD pair in one file",
         {{testd88::titleDisk(TitleDisk::A2DD), testd88::titleDisk(TitleDisk::B2DD)}},
         {}},
        {"a 2DD pair as two files",
         {{testd88::titleDisk(TitleDisk::A2DD)}, {testd88::titleDisk(TitleDisk::B2DD)}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testd88::TempDir work;
        std::vector<std::string> args{"d88ls", "--sums"};
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const std::string name = "in" + std::to_string(i) + ".d88";
            ASSERT_TRUE(testd88::writeFile(work.file(name), testd88::build(c.files[i])));
            args.push_back(name);
        }
        // The list exists, empty, in the working folder before d88ls starts, as it would after a
        // shell's redirection.
        testd88::writeFile(work.file("SHA256SUMS"), {});
        testd88::RunStreams toFile;
        toFile.outputPath = work.file("SHA256SUMS");
        const auto sums = testd88::runProgram(D88LS_EXE, args, work.path(), toFile);
        EXPECT_EQ(sums.err, "");
        // One run of d88cut per file, in the order d88ls was given them and in one folder. The
        // sums made beforehand have to match what the last of these runs leaves behind.
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            testd88::runProgram(D88CUT_EXE, {"d88cut", "in" + std::to_string(i) + ".d88"},
                                work.path());
        }
        std::string expected;
        for (const std::string& name : testd88::allNames()) {
            // A name with no file must have no line in the list: sha256sum would report the file
            // as unreadable and end with a status other than 0.
            if (std::find(c.absent.begin(), c.absent.end(), name) == c.absent.end()) {
                expected += name + ": OK\n";
            }
        }
        const auto check = testd88::runProgram("/usr/bin/sha256sum",
                                               {"sha256sum", "-c", "SHA256SUMS"}, work.path());
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, expected);
    }
    // The lines themselves, for the complete disk: the digests of the plan's bytes.
    write("a.d88", {testd88::titleDisk(TitleDisk::A2HD)});
    std::string lines;
    for (const auto& [name, bytes] : testd88::planFiles(TitleDisk::A2HD)) {
        // The digest, two spaces and the name, which is the form sha256sum -c reads.
        lines += sha256Hex(bytes) + "  " + name + "\n";
    }
    const auto result = run({"d88ls", "--sums", "a.d88"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, lines);
}

// The text listing shows names as UTF-8 only when the locale says the terminal takes it.
TEST_F(D88lsScriptsTest, NamesOnTheTerminal) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the console's code page, not the locale, says how names show";
#endif
    // In a UTF-8 locale a name is converted, and a byte that does not convert is shown as \x and
    // two digits: 85 40 comes out as \x85 and then @. In the C locale bytes from 80 up go out
    // unchanged. Control bytes are written as \x escapes in both, so a name cannot send the
    // terminal a command such as the one that clears the screen.
    const struct {
        std::string bytes;
        const char* locale;
        std::string shown;
    } cases[] = {
        {"\x83\x66\x83\x42\x83\x58\x83\x4e", "LC_ALL=C.UTF-8", u8"ディスク"},
        {"\x83\x66\x83\x42\x83\x58\x83\x4e", "LC_ALL=C", "\x83\x66\x83\x42\x83\x58\x83\x4e"},
        {"\xb1\xb2 A\\~", "LC_ALL=C.UTF-8", u8"ｱｲ A\\~"},
        {"\x1b[2J\x85\x40\x80"
         "A\xff\x7f\t",
         "LC_ALL=C.UTF-8", "\\x1b[2J\\x85@\\x80A\\xff\\x7f\\x09"},
        {"\x1b[2J\x85\x40\x80"
         "A\xff\x7f\t",
         "LC_ALL=C",
         "\\x1b[2J\x85\x40\x80"
         "A\xff\\x7f\\x09"},
        {"AB\x83", "LC_ALL=C.UTF-8", "AB\\x83"},
        {"\xfc\x4b", "LC_ALL=C.UTF-8", u8"黑"},
        {"\x83\x66\x83\x42", "LANG=C.UTF-8", u8"ディ"},  // LC_ALL unset below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.shown);
        Image image;
        image.mediaType = 0x30;
        image.name = c.bytes;
        write("named.d88", {image});
        std::vector<std::string> environment{c.locale};
        // True when the text starts with LANG=. LC_ALL takes precedence over LC_CTYPE, and that
        // over LANG, while an empty value counts as not set. Without clearing both, a setting
        // inherited from the test's own environment could decide the outcome.
        if (std::string(c.locale).rfind("LANG=", 0) == 0) {
            environment.push_back("LC_ALL=");
            environment.push_back("LC_CTYPE=");
        }
        const auto result = run({"d88ls", "named.d88"}, environment);
        EXPECT_EQ(result.status, 3);
        // The size is the 688 bytes of the header, since the image has no tracks. The closing
        // section says of each name that no image here gives it.
        EXPECT_EQ(result.out,
                  "format D88\nimage 0: offset 0, size 688, media 1D, tracks 0, name \"" + c.shown +
                      "\"\n  disk not recognised: no disk of the title has media type 1D\n" +
                      testd88::runSection([](const std::string&) { return testd88::kNotPlanned; }));
    }
}

// The legend ends the output of --map, once for a whole run. It is compared as exact text, so a
// new letter in the map needs its line here as well. Size code 3 means 128 shifted left by 3,
// which is the 1,024 bytes named under short.
const std::string kLegend =
    "\n"
    "legend: a character per sector, R1 first; upper case: a sector of the plan's files\n"
    "  P M V  read good: PROG, a MUS file, the VD block\n"
    "  .      read good, of no planned file\n"
    "  x X    missing: no record of that ID with size code 3\n"
    "  s S    short: fewer than 1,024 bytes\n"
    "  b B    marked bad in the dump\n"
    "  w W    weak: read good in only some revolutions of a flux dump\n"
    "  d D    written with a deleted-data mark\n";

// A map: its header, then a row per cylinder, each `plain` but for those in `rows`.
std::string mapOf(const std::string& header, int cylinders, int sectors,
                  const std::map<int, std::string>& rows) {
    const std::string plain(sectors, '.');
    // H1 has to stand over the second group. A row starts with 7 characters, then come the first
    // head's sectors and two spaces, so with 8 sectors the second group begins after 17
    // characters, and so does H1.
    std::string out = header + "    C  H0" + std::string(sectors, ' ') + "H1\n";
    for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
        char start[16];
        // The cylinder is set to the right in three places, which makes 7 characters and the final
        // zero, well within the buffer.
        std::snprintf(start, sizeof start, "  %3d  ", cylinder);
        const auto row = rows.find(cylinder);
        out += start + (row != rows.end() ? row->second : plain + "  " + plain) + "\n";
    }
    return out;
}

// Where the 2HD disk's files lie: MUS on cylinders 1 to 4, the VD block after them, PROG on
// cylinders 25 to 36.
std::map<int, std::string> rows2HD() {
    // MUS takes three full cylinders of 16 sectors and 4 more, 52 in all. The VD block takes 7
    // sectors, for 14 records of 512 bytes. The 2DD rows in the map test hold the same counts,
    // spread over cylinders of 10 sectors.
    std::map<int, std::string> rows = {{1, "MMMMMMMM  MMMMMMMM"},
                                       {2, "MMMMMMMM  MMMMMMMM"},
                                       {3, "MMMMMMMM  MMMMMMMM"},
                                       {4, "MMMMVVVV  VVV....."}};
    // Twelve cylinders, tracks 50 to 73, are 192 sectors. On the 2DD disk B the same 192 are 5,
    // then 18 cylinders of 10, then 7.
    for (int cylinder = 25; cylinder <= 36; ++cylinder) {
        rows[cylinder] = "PPPPPPPP  PPPPPPPP";
    }
    return rows;
}

// Compares whole maps, so a letter in a wrong place fails as surely as a wrong letter.
TEST_F(D88lsScriptsTest, MapOfACompleteAndADamagedDisk) {
    Image damaged = testd88::titleDisk(TitleDisk::A2HD);
    testd88::removeSector(damaged, 6, 2);                   // in MUS20
    testd88::findRecord(damaged, 2, 6)->data.resize(1000);  // MUS03, short
    testd88::findRecord(damaged, 0, 1)->status = 0xB0;      // outside the plan
    testd88::findRecord(damaged, 51, 2)->status = 0xB0;     // in PROG
    testd88::findRecord(damaged, 60, 4)->deleted = 0x10;    // in PROG
    testd88::findRecord(damaged, 60, 4)->status = 0x10;
    testd88::findRecord(damaged, 100, 7)->deleted = 0x10;  // outside the plan
    testd88::removeSector(damaged, 100, 8);
    // A damaged sector is at cylinder track / 2, in the left group for an even track and the right
    // one for an odd track, at position R. Track 51 sector 2 is therefore the second character on
    // the right of cylinder 25. Upper case marks sectors of the plan: the bad sector in PROG is B,
    // the one on track 0 is b.
    auto damagedRows = rows2HD();
    damagedRows[0] = "b.......  ........";
    damagedRows[1] = "MMMMMSMM  MMMMMMMM";
    damagedRows[3] = "MXMMMMMM  MMMMMMMM";
    damagedRows[25] = "PPPPPPPP  PBPPPPPP";
    // The sector carries both the deleted mark and status 0x10 and is drawn as D, not as one
    // marked bad.
    damagedRows[30] = "PPPDPPPP  PPPPPPPP";
    damagedRows[50] = "......dx  ........";
    Image unknown;
    unknown.mediaType = 0x30;
    // Tracks past the plan's 77 cylinders, as a dump of the whole disk holds them.
    Image overtracks = testd88::titleDisk(TitleDisk::A2HD);
    // Tracks 154 to 163 are ten, or five more cylinders: 77 to 81, so the map has 82 rows. They
    // belong to no file and appear as dots, and the status stays 0.
    for (std::int32_t track = 154; track < 164; ++track) {
        overtracks.tracks.emplace_back(
            track, testd88::numberedTrack(track, 8, 3, [](std::int32_t r) {
                return testd88::Bytes(1024, static_cast<std::uint8_t>(r));
            }));
    }
    const std::string header2HD = "image 0: Disk A(2HD)\n";
    const struct {
        const char* what;
        std::vector<Image> images;
        int status;
        std::string map;
    } cases[] = {
        {"a complete 2HD disk",
         {testd88::titleDisk(TitleDisk::A2HD)},
         0,
         mapOf(header2HD, 77, 8, rows2HD())},
        {"a damaged 2HD disk", {damaged}, 3, mapOf(header2HD, 77, 8, damagedRows)},
        {"a 2HD disk of 82 cylinders", {overtracks}, 0, mapOf(header2HD, 82, 8, rows2HD())},
        {"a 2DD pair",
         {testd88::titleDisk(TitleDisk::A2DD), testd88::titleDisk(TitleDisk::B2DD), unknown},
         0,  // an image of no disk beside the pair leaves the dump good
         mapOf("image 0: Disk A(2DD)\n", 80, 5,
               {{1, "MMMMM  MMMMM"},
                {2, "MMMMM  MMMMM"},
                {3, "MMMMM  MMMMM"},
                {4, "MMMMM  MMMMM"},
                {5, "MMMMM  MMMMM"},
                {6, "MMVVV  VVVV."}}) +
             "\n" +
             [] {
                 // PROG from track 71 (C35 H1) on.
                 std::map<int, std::string> rows = {{35, ".....  PPPPP"}, {54, "PPPPP  PP..."}};
                 // Cylinders 35 and 54 are only partly PROG and are written out above; those
                 // between are full.
                 for (int cylinder = 36; cylinder <= 53; ++cylinder) {
                     rows[cylinder] = "PPPPP  PPPPP";
                 }
                 return mapOf("image 1: Disk B(2DD)\n", 80, 5, rows);
             }() +
             "\nimage 2: disk not recognised: no disk of the title has media type 1D\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.d88", c.images);
        const auto result = run({"d88ls", "--map", "in.d88"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.map + kLegend);
        EXPECT_EQ(result.err, "");
    }

    // A flux dump's sector read good in only one of its revolutions is weak.
    testd88::FluxOptions flux;
    flux.damage = {{6, 3, testd88::FluxFault::DataCrc, 1u}};
    const auto scp = testd88::writeScp(testd88::titleDisk(TitleDisk::A2HD), flux);
    ASSERT_TRUE(scp);
    ASSERT_TRUE(testd88::writeFile(dir.file("disk.scp"), *scp));
    auto weakRows = rows2HD();
    // Track 6 is cylinder 3, head 0, and the sector is the third on it. It belongs to a MUS file,
    // hence the upper-case W. A good reading exists, so the status stays 0.
    weakRows[3] = "MMWMMMMM  MMMMMMMM";
    const auto weak = run({"d88ls", "--map", "disk.scp"});
    EXPECT_EQ(weak.status, 0);
    EXPECT_EQ(weak.out, mapOf(header2HD, 77, 8, weakRows) + kLegend);

    // Several files: each map headed by its file's name, the legend once.
    write("a.d88", {testd88::titleDisk(TitleDisk::A2HD)});
    const auto several = run({"d88ls", "--map", "a.d88", "missing.d88", "a.d88"});
    const std::string one = mapOf(header2HD, 77, 8, rows2HD());
    EXPECT_EQ(several.status, 1);
    // The missing file leaves no trace in the output, not even a blank line, and a file named
    // twice is drawn twice.
    EXPECT_EQ(several.out, "a.d88:\n" + one + "\na.d88:\n" + one + kLegend);
}

// A terminal is a POSIX pseudo-terminal here; a Windows console cannot be had under a test.
#ifndef _WIN32
// Standard output on a terminal, through a pseudo-terminal.
std::string onTerminal(const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& environment) {
    int master = -1;
    // The child gets the pseudo-terminal as its standard input, output and error, so d88ls finds a
    // terminal there; what it writes is read from master in the parent.
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0) {
            // _exit and not exit: the child is a copy of the test program, and a normal exit would
            // flush its copied output buffers and run its exit handlers a second time.
            _exit(127);
        }
        // A NO_COLOR set where the tests are started would otherwise reach d88ls and turn off the
        // colours the first check looks for.
        unsetenv("NO_COLOR");
        for (const std::string& setting : environment) {
            // putenv keeps the pointer and makes no copy, so the strings have to live until execv.
            // They do: they belong to the caller's vector, which the child has its own copy of.
            putenv(const_cast<char*>(setting.c_str()));
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(D88LS_EXE, argv.data());
        _exit(127);
    }
    std::string out;
    char chunk[4096];
    // The output is read to its end before the child is waited for; the other way round, a child
    // with more to write than the terminal holds would block for good. Once the child has closed
    // its side, read gives 0 or, on Linux, an error, and both end the loop. A failed fork skips
    // it.
    for (ssize_t got; child > 0 && (got = read(master, chunk, sizeof chunk)) > 0;) {
        out.append(chunk, static_cast<std::size_t>(got));
    }
    if (master >= 0) {
        close(master);
    }
    waitpid(child, nullptr, 0);
    return out;
}

// The checks look for pieces within a line, because a terminal turns each line feed into a
// carriage return and a line feed, so whole maps would not compare equal.
TEST_F(D88lsScriptsTest, MapColoursOnlyOnATerminalWithoutNoColor) {
    Image damaged = testd88::titleDisk(TitleDisk::A2HD);
    testd88::removeSector(damaged, 6, 2);
    write("in.d88", {damaged});
    const std::string coloured = onTerminal({"d88ls", "--map", "in.d88"}, dir.path(), {});
    // Each letter stands between its own colour code and a reset, even within a row of the same
    // letters.
    EXPECT_NE(coloured.find("\x1b[32mP\x1b[0m"), std::string::npos) << "good plan sectors green";
    EXPECT_NE(coloured.find("\x1b[31mX\x1b[0m"), std::string::npos) << "lost ones red";
    EXPECT_NE(coloured.find("  ........  ........"), std::string::npos) << "the rest plain";
    const std::string plain = onTerminal({"d88ls", "--map", "in.d88"}, dir.path(), {"NO_COLOR=1"});
    EXPECT_NE(plain.find("MXMMMMMM"), std::string::npos);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    // Through run the output is a pipe and not a terminal, so there are no colours even though
    // NO_COLOR is not given here.
    EXPECT_EQ(run({"d88ls", "--map", "in.d88"}).out.find('\x1b'), std::string::npos)
        << "no colours into a file";
}
#endif

// A wrong command line is turned down before anything is listed: status 1, nothing on standard
// output, and the message on standard error.
TEST_F(D88lsScriptsTest, CommandLine) {
    write("in.d88", {testd88::titleDisk(TitleDisk::A2HD)});
    // The problem, then the usage line and the pointer to --help.
    auto usage = [](const std::string& problem, const std::string& program = "d88ls") {
        return program + ": " + problem + "\nUsage: " + program +
               " [-t|--tracks] [-d N|--disk=N] [--json|--sums|--map] d88file...\nTry '" + program +
               " --help' for more information.\n";
    };
    // Options are recognised after a file name too, as in the case that ends with --disk, and a
    // long option may be shortened: --js is taken as --json. A disk number is checked as a whole,
    // so 12 is turned down rather than read as 1.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"d88ls", "--bogus", "in.d88"}, usage("unrecognized option '--bogus'")},
        {{"d88ls", "-x", "in.d88"}, usage("invalid option -- 'x'")},
        {{"d88ls", "-d"}, usage("option requires an argument -- 'd'")},
        {{"d88ls", "in.d88", "--disk"}, usage("option '--disk' requires an argument")},
        {{"./tools/d88ls", "--bogus", "in.d88"},
         usage("unrecognized option '--bogus'", "./tools/d88ls")},
        {{"d88ls", "-d", "3", "in.d88"}, usage("invalid disk number '3': give 1 or 2")},
        {{"d88ls", "--disk=12", "in.d88"}, usage("invalid disk number '12': give 1 or 2")},
        // Both options named, as the usage line spells them, whatever abbreviation was given.
        {{"d88ls", "--json", "--map", "in.d88"}, usage("--json and --map cannot be used together")},
        {{"d88ls", "--sums", "--js", "in.d88"}, usage("--sums and --json cannot be used together")},
        {{"d88ls", "--json"}, usage("no image file given")},
        {{"d88ls", "--help", "in.d88"}, usage("--help and --version take no other arguments")},
    };
    for (const auto& c : cases) {
        // Each case has at least one argument after the program name, so there is a second element
        // to show.
        SCOPED_TRACE(c.args[1]);
        const auto result = run(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
    // The same output twice is no conflict.
    EXPECT_EQ(run({"d88ls", "--json", "--json", "in.d88"}).status, 0);
}

}  // namespace
