// d88cut end to end: the built program runs in a temporary folder on images made by the
// builder; its output streams, exit status and every file it leaves are compared exactly.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/test_files.h"

namespace {

using testd88::Bytes;
using testd88::Image;
using testd88::TitleDisk;
using Files = std::map<std::string, Bytes>;

const std::string kOpenFailure =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab"
    "\x82\xdc\x82\xb9\x82\xf1\x2e\x0a";
const std::string kRecognised = "\x82\xf0\x94\x46\x8e\xaf\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x2e\x0a";
const std::string kDiskA2HD = "Disk A(2HD)" + kRecognised;
const std::string kDiskA2DD = "Disk A(2DD)" + kRecognised;
const std::string kDiskB2DD = "Disk B(2DD)" + kRecognised;

// The MUS lengths in file order; the files lie back to back from track 2, sector 1.
const std::int32_t kMusLengths[26] = {2048, 2048, 1024, 1024, 1024, 1024, 1024, 2048, 2048,
                                      2048, 1024, 1024, 1024, 2048, 1024, 2048, 2048, 2048,
                                      2048, 2048, 3072, 2048, 2048, 5120, 7168, 2048};

struct Position {
    std::int32_t track, r;
};

// The bytes of `length` consecutive sectors from `at`, as the builder filled them for `data`.
Bytes run(TitleDisk data, std::uint8_t seed, Position& at, std::int32_t length) {
    const std::int32_t perTrack = data == TitleDisk::A2HD ? 8 : 5;
    Bytes out;
    while (static_cast<std::int32_t>(out.size()) < length) {
        const Bytes sector = testd88::sectorData(data, seed, at.track, at.r);
        out.insert(out.end(), sector.begin(), sector.end());
        at = at.r == perTrack ? Position{at.track + 1, 1} : Position{at.track, at.r + 1};
    }
    return out;
}

std::string numbered(const char* format, int k) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, k);
    return buffer;
}

// What the plan of disk `layout` yields from an image filled as `data`, in writing order.
std::vector<std::pair<std::string, Bytes>> yieldAs(TitleDisk layout, TitleDisk data,
                                                   std::uint8_t seed = 0) {
    std::vector<std::pair<std::string, Bytes>> files;
    Position prog = layout == TitleDisk::A2HD ? Position{50, 1} : Position{71, 1};
    if (layout != TitleDisk::A2DD) {
        files.emplace_back("PROG", run(data, seed, prog, 196608));
    }
    if (layout == TitleDisk::B2DD) {
        return files;
    }
    Position at{2, 1};
    for (int k = 0; k < 26; ++k) {
        files.emplace_back(numbered("MUS%02d", k), run(data, seed, at, kMusLengths[k]));
    }
    const Bytes vd = run(data, seed, at, 7168);
    for (int k = 0; k < 14; ++k) {
        files.emplace_back(numbered("VD%03d", k),
                           Bytes(vd.begin() + 512 * k, vd.begin() + 512 * (k + 1)));
    }
    return files;
}

std::vector<std::pair<std::string, Bytes>> yield(TitleDisk disk, std::uint8_t seed = 0) {
    return yieldAs(disk, disk, seed);
}

std::string cuttingLines(const std::vector<std::pair<std::string, Bytes>>& files) {
    std::string out;
    for (const auto& file : files) {
        out += "cutting ... " + file.first + "\n";
    }
    return out;
}

// Where a file comes in d88cut's writing order: PROG, MUS00 to MUS25, VD000 to VD013.
int planTurn(const std::string& name) {
    if (name == "PROG") {
        return 0;
    }
    const int number = std::atoi(name.c_str() + (name.rfind("MUS", 0) == 0 ? 3 : 2));
    return name.rfind("MUS", 0) == 0 ? 1 + number : 27 + number;
}

// Both streams of a one-image run as one pipe shows them, events in order: the recognition
// line first, a file's warning or write error after its `cutting` line, the VD block's
// warning before the first VD record's `cutting` line, and the warning of a file with nothing
// to cut before the `cutting` line of the file after it.
std::string inEventOrder(const std::string& out, const std::string& err) {
    std::vector<std::string> messages;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = err.find('\n', at) + 1;
        messages.push_back(err.substr(at, end - at));
        at = end;
    }
    std::string both = messages.empty() ? "" : messages[0];
    auto about = [&](const std::string& prefix) {
        std::string found;
        for (std::size_t k = 1; k < messages.size(); ++k) {
            if (messages[k].find(prefix) != std::string::npos) {
                found += messages[k];
            }
        }
        return found;
    };
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at) + 1;
        const std::string line = out.substr(at, end - at);
        at = end;
        if (line == "cutting ... VD000\n") {
            both += about("warning: VD000-VD013:");
        }
        // A file with nothing to cut is told of where its turn came.
        const std::string cutting = "cutting ... ";
        if (line.rfind(cutting, 0) == 0) {
            const int turn =
                planTurn(line.substr(cutting.size(), line.size() - cutting.size() - 1));
            for (std::string& message : messages) {
                const std::size_t nothing = message.find(": nothing could be read;");
                if (nothing != std::string::npos &&
                    planTurn(message.substr(9, nothing - 9)) < turn) {
                    both += message;
                    message.clear();
                }
            }
        }
        both += line;
        if (line.rfind("cutting ... ", 0) == 0) {
            const std::string name = line.substr(12, line.size() - 13);
            both += about("warning: " + name + ":") + about("cannot write " + name + ":");
        }
    }
    return both;
}

Files asMap(const std::vector<std::pair<std::string, Bytes>>& files) {
    return Files(files.begin(), files.end());
}

class D88cutTest : public ::testing::Test {
  protected:
    testd88::TempDir dir;

    testd88::RunResult cut(const std::vector<Image>& images, std::vector<std::string> extra = {},
                           const testd88::RunOptions& options = {}) {
        testd88::writeFile(dir.file("in.d88"), testd88::build(images));
        std::vector<std::string> args{"d88cut", "in.d88"};
        args.insert(args.end(), extra.begin(), extra.end());
        return testd88::runProgram(D88CUT_EXE, args, dir.path(), options);
    }

    // Every file in the folder but the input, with its bytes.
    Files outputs() const { return outputsIn(dir.path()); }
    static Files outputsIn(const std::string& folder) {
        Files found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string fileName = entry.path().filename().string();
            if (fileName != "in.d88") {
                testd88::readFile(entry.path().string(), found[fileName]);
            }
        }
        return found;
    }

    void expectFiles(const Files& expected) const {
        const Files found = outputs();
        ASSERT_EQ(found.size(), expected.size());
        for (const auto& [fileName, bytes] : expected) {
            ASSERT_EQ(found.count(fileName), 1u) << fileName;
            EXPECT_TRUE(found.at(fileName) == bytes) << fileName << " differs";
        }
    }
};

TEST_F(D88cutTest, CutsThe2HDDisk) {
    const auto files = yield(TitleDisk::A2HD);
    ASSERT_EQ(files.size(), 41u);
    const auto result = cut({testd88::titleDisk(TitleDisk::A2HD)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, cuttingLines(files));
    EXPECT_EQ(result.err, kDiskA2HD);
    expectFiles(asMap(files));
#ifndef _WIN32  // file permissions do not apply on Windows
    struct stat info {};
    ASSERT_EQ(stat(dir.file("PROG").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "a plain create under umask 022";
#endif
}

TEST_F(D88cutTest, CutsThe2DDPairInEitherOrder) {
    const Image a = testd88::titleDisk(TitleDisk::A2DD);
    const Image b = testd88::titleDisk(TitleDisk::B2DD);
    const auto filesA = yield(TitleDisk::A2DD);
    const auto filesB = yield(TitleDisk::B2DD);
    Files all = asMap(filesA);
    all.insert(filesB.begin(), filesB.end());
    ASSERT_EQ(all.size(), 41u);

    const auto ab = cut({a, b});
    EXPECT_EQ(ab.status, 0);
    EXPECT_EQ(ab.out, cuttingLines(filesA) + cuttingLines(filesB));
    EXPECT_EQ(ab.err, kDiskA2DD + kDiskB2DD);
    expectFiles(all);
    testd88::RunOptions merged;
    merged.mergeStreams = true;
    EXPECT_EQ(cut({a, b}, {}, merged).out,
              kDiskA2DD + cuttingLines(filesA) + kDiskB2DD + cuttingLines(filesB))
        << "the second disk's line comes after the first disk's files";

    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    const auto ba = cut({b, a});
    EXPECT_EQ(ba.out, cuttingLines(filesB) + cuttingLines(filesA));
    EXPECT_EQ(ba.err, kDiskB2DD + kDiskA2DD);
    expectFiles(all);
}

struct ForcedCase {
    const char* what;
    Image image;
    std::string diskNumber;
    std::string err;
    std::vector<std::pair<std::string, Bytes>> files;
};

// A forced disk number overrides the signature: the image's own sectors are cut by the plan
// of the disk it is forced to be.
TEST_F(D88cutTest, DiskNumberForcesEveryImage) {
    Image blankHd = testd88::titleDisk(TitleDisk::A2HD);  // its probe sector has no signature
    testd88::findRecord(blankHd, 50, 1)->data.assign(1024, 0);
    auto fromBlank = yield(TitleDisk::A2HD);
    std::fill(fromBlank[0].second.begin(), fromBlank[0].second.begin() + 1024, 0);

    const ForcedCase cases[] = {
        {"1 takes disk B as disk A", testd88::titleDisk(TitleDisk::B2DD), "1", kDiskA2DD,
         yieldAs(TitleDisk::A2DD, TitleDisk::B2DD)},
        {"2 takes disk A as disk B", testd88::titleDisk(TitleDisk::A2DD), "2", kDiskB2DD,
         yieldAs(TitleDisk::B2DD, TitleDisk::A2DD)},
        {"1x counts as 1, and says so", blankHd, "1x",
         "warning: '1x' is not a file; taken as disk number 1\n" + kDiskA2HD, fromBlank},
        {"2 on a 2HD image cuts nothing",
         testd88::titleDisk(TitleDisk::A2HD),
         "2",
         "no known disk found in in.d88\n",
         {}},
    };
    for (const ForcedCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        const auto result = cut({c.image}, {c.diskNumber});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, cuttingLines(c.files));
        EXPECT_EQ(result.err, c.err);
        expectFiles(asMap(c.files));
    }
}

TEST_F(D88cutTest, CommandLineErrors) {
    testd88::writeFile(dir.file("in.d88"), testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
    // The problem, then the usage line and the pointer to --help.
    auto usage = [](const std::string& problem) {
        return "d88cut: " + problem +
               "\nUsage: d88cut [d88file] (DiskNo.)\nTry 'd88cut --help' for more information.\n";
    };
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"d88cut"}, 1, usage("no image file given")},
        {{"d88cut", "in.d88", "1", "2"},
         1,
         usage("'1' is not a file (with several files, give a disk number with -d)")},
        {{"d88cut", "in.d88", "0"}, 1, usage("invalid disk number '0': give 1 or 2")},
        {{"d88cut", "in.d88", "3"}, 1, usage("invalid disk number '3': give 1 or 2")},
        {{"d88cut", "in.d88", "-1"}, 1, usage("invalid disk number '-1': give 1 or 2")},
        {{"d88cut", "in.d88", ""}, 1, usage("invalid disk number '': give 1 or 2")},
        {{"d88cut", "in.d88", "3x"}, 1, usage("invalid disk number '3x': give 1 or 2")},
        // The usage check comes first.
        {{"d88cut", "missing.d88", "9"}, 1, usage("invalid disk number '9': give 1 or 2")},
        {{"d88cut", "missing.d88"},
         1,
         kOpenFailure + "error: cannot open missing.d88: No such file or directory\n"},
        // A directory cannot be read as a file: it is no image file at all.
        {{"d88cut", "."}, 1, kOpenFailure + "error: cannot open .: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no argument");
        const auto result = testd88::runProgram(D88CUT_EXE, c.args, dir.path());
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    expectFiles({});
}

TEST_F(D88cutTest, HelpAndVersion) {
    for (const char* option : {"-h", "--help"}) {
        const auto help = testd88::runProgram(D88CUT_EXE, {"d88cut", option}, dir.path());
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: d88cut [d88file] (DiskNo.)\n", 0), 0u);
        EXPECT_NE(help.out.find("PROG"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
    const auto version = testd88::runProgram(D88CUT_EXE, {"d88cut", "--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("d88cut ") + D88CUT_VERSION + "\n");
}

TEST_F(D88cutTest, SkipsUnknownMediaTypes) {
    Image other = testd88::titleDisk(TitleDisk::A2HD);
    for (std::uint8_t media : {0x00, 0x30, 0x40, 0xFF}) {
        other.mediaType = media;
        const auto result = cut({other});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        char media_name[8];
        std::snprintf(media_name, sizeof media_name, "%s",
                      media == 0x00   ? "2D"
                      : media == 0x30 ? "1D"
                      : media == 0x40 ? "1DD"
                                      : "0xff");
        // The image holds the 2HD disk's signature: the media byte is what is wrong.
        EXPECT_EQ(result.err,
                  "no known disk found in in.d88\nhint: image 0 holds the Disk A(2HD) "
                  "signature under media type " +
                      std::string(media_name) + "; d88cut --any-media cuts it\n");
    }
    // Of several such images the hint names the first.
    Image as1D = testd88::titleDisk(TitleDisk::A2HD);
    as1D.mediaType = 0x30;
    Image asFF = as1D;
    asFF.mediaType = 0xFF;
    const auto several = cut({as1D, asFF, as1D});
    EXPECT_EQ(several.err,
              "no known disk found in in.d88\nhint: image 0 holds the Disk A(2HD) "
              "signature under media type 1D; d88cut --any-media cuts it\n");
    expectFiles({});
}

// With both streams in one pipe (2>&1), a file's marked-bad warning comes after its cutting
// line, not before the lines still waiting in standard output's buffer.
TEST_F(D88cutTest, MarkedBadWarningAfterItsCuttingLine) {
    Image image = testd88::titleDisk(TitleDisk::A2HD);
    testd88::findRecord(image, 6, 1)->status = 0xB0;  // MUS20's second sector
    const auto apart = cut({image});
    EXPECT_EQ(apart.err, kDiskA2HD +
                             "warning: MUS20: 1 of 3 sectors marked bad in the dump, first at "
                             "track 6 C3 H0 R1 (status 0xb0)\n");
    testd88::RunOptions merged;
    merged.mergeStreams = true;
    EXPECT_EQ(cut({image}, {}, merged).out, inEventOrder(apart.out, apart.err));
}

struct DamageCase {
    const char* what;
    Position missing;
    std::string out;
    std::string err;
    Files files;
};

// Sectors missing from a 2HD disk: each output that needs them is left out, or written at
// full length with zeros where the sectors could not be read.
TEST_F(D88cutTest, MissingSectors) {
    const auto complete = yield(TitleDisk::A2HD);
    const Files all = asMap(complete);
    auto without = [&](const std::string& fileName) {
        Files files = all;
        files.erase(fileName);
        std::string out;
        for (const auto& file : complete) {
            if (file.first != fileName) {
                out += "cutting ... " + file.first + "\n";
            }
        }
        return std::pair<Files, std::string>(files, out);
    };
    auto zeroed = [&](std::vector<std::pair<std::string, std::size_t>> from) {
        Files files = all;
        for (const auto& [fileName, offset] : from) {
            std::fill(files[fileName].begin() + offset, files[fileName].end(), 0);
        }
        return files;
    };
    const std::string lines = cuttingLines(complete);
    const auto [noMus03, noMus03Out] = without("MUS03");
    const auto [noProg, noProgOut] = without("PROG");
    Files noVd = zeroed({});
    for (auto& [fileName, bytes] : noVd) {
        if (fileName.rfind("VD", 0) == 0) {
            bytes.assign(512, 0);
        }
    }
    const std::string noVdOut = [&] {
        std::string out = lines;
        out.insert(out.find("cutting ... VD000"), "read error = 0805\n");
        return out;
    }();
    const DamageCase cases[] = {
        {"first sector of MUS03",
         {2, 6},
         noMus03Out,
         kDiskA2HD + "warning: MUS03: nothing could be read; no file written\n",
         noMus03},
        {"third sector of MUS20",
         {6, 2},
         lines,
         kDiskA2HD + "warning: MUS20: only 2048 of 3072 bytes could be read\n",
         zeroed({{"MUS20", 2048}})},
        {"last sector of PROG",
         {73, 8},
         lines,
         kDiskA2HD + "warning: PROG: only 195584 of 196608 bytes could be read\n",
         zeroed({{"PROG", 195584}})},
        {"sixth sector of the VD block",
         {9, 2},
         lines,
         kDiskA2HD + "warning: VD000-VD013: only 5120 of 7168 bytes could be read\n",
         zeroed({{"VD010", 0}, {"VD011", 0}, {"VD012", 0}, {"VD013", 0}})},
        {"first sector of the VD block", {8, 5}, noVdOut, kDiskA2HD, noVd},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        Image image = testd88::titleDisk(TitleDisk::A2HD);
        testd88::removeSector(image, c.missing.track, c.missing.r);
        const auto result = cut({image});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        expectFiles(c.files);
        testd88::RunOptions merged;
        merged.mergeStreams = true;
        EXPECT_EQ(cut({image}, {}, merged).out, inEventOrder(c.out, c.err));
    }
    // A missing probe sector, forced: PROG cannot start, everything else is cut.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    Image noProbe = testd88::titleDisk(TitleDisk::A2HD);
    testd88::removeSector(noProbe, 50, 1);
    const auto forced = cut({noProbe}, {"1"});
    EXPECT_EQ(forced.out, noProgOut);
    EXPECT_EQ(forced.err, kDiskA2HD + "warning: PROG: nothing could be read; no file written\n");
    expectFiles(noProg);
}

TEST_F(D88cutTest, DiskAVdBlockUnreadable) {
    Image image = testd88::titleDisk(TitleDisk::A2DD);
    testd88::removeSector(image, 12, 3);
    const auto result = cut({image});
    EXPECT_NE(result.out.find("cutting ... MUS25\nread error = 0c03\ncutting ... VD000\n"),
              std::string::npos);
    EXPECT_EQ(outputs().at("VD013"), Bytes(512, 0));
}

// Bytes left over from an earlier image must never make a damaged image pass for a disk.
TEST_F(D88cutTest, MissingProbeSectorAfterAGoodDisk) {
    const Image good = testd88::titleDisk(TitleDisk::B2DD);
    Image damaged = testd88::titleDisk(TitleDisk::B2DD, 7);
    testd88::removeSector(damaged, 71, 1);
    const auto result = cut({good, damaged});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "cutting ... PROG\n");
    EXPECT_EQ(result.err, kDiskB2DD);
    expectFiles(asMap(yield(TitleDisk::B2DD)));

    Image onlyDamaged = testd88::titleDisk(TitleDisk::A2HD);
    testd88::removeSector(onlyDamaged, 50, 1);
    const auto alone = cut({onlyDamaged});
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.err, "no known disk found in in.d88\n");
}

TEST_F(D88cutTest, LaterCopyOfADiskReplacesTheEarlierFiles) {
    const auto result =
        cut({testd88::titleDisk(TitleDisk::A2HD, 1), testd88::titleDisk(TitleDisk::A2HD, 2)});
    const auto second = yield(TitleDisk::A2HD, 2);
    EXPECT_EQ(result.out, cuttingLines(yield(TitleDisk::A2HD, 1)) + cuttingLines(second));
    EXPECT_EQ(result.err, kDiskA2HD + kDiskA2HD);
    expectFiles(asMap(second));
}

TEST_F(D88cutTest, RerunReplacesExistingFiles) {
    testd88::writeFile(dir.file("PROG"), Bytes(300000, 0x55));
    testd88::writeFile(dir.file("VD013"), Bytes(3, 0x55));
    std::filesystem::permissions(dir.file("VD013"), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_write);
    cut({testd88::titleDisk(TitleDisk::A2HD, 1)});
    const auto result = cut({testd88::titleDisk(TitleDisk::A2HD, 3)});
    EXPECT_EQ(result.status, 0);
    expectFiles(asMap(yield(TitleDisk::A2HD, 3)));
}

// A read-only file is replaced as any other: on POSIX the folder's permission decides, and on
// Windows, where the read-only attribute would refuse the move, the tool does the same.
TEST_F(D88cutTest, ReplacesAReadOnlyFile) {
    testd88::writeFile(dir.file("PROG"), Bytes(300000, 0x55));
    namespace fs = std::filesystem;
    fs::permissions(dir.file("PROG"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto result = cut({testd88::titleDisk(TitleDisk::A2HD)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, kDiskA2HD);
    expectFiles(asMap(yield(TitleDisk::A2HD)));
}

// A path in Japanese opens, whatever the console's code page (Windows takes the command line
// as UTF-16).
TEST_F(D88cutTest, OpensAFileNamedInJapanese) {
    const std::string name = "ãã£ã¹ã¯A.d88";  // ディスクA
    testd88::writeFile(dir.file("in.d88"), testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
    std::filesystem::rename(dir.file("in.d88"), std::filesystem::u8path(dir.file(name)));
    for (const char* tool : {"d88cut", "d88ls"}) {
        SCOPED_TRACE(tool);
        const auto result = testd88::runProgram(
            std::string(tool) == "d88cut" ? D88CUT_EXE : D88LS_EXE, {tool, name}, dir.path());
        EXPECT_EQ(result.status, 0) << result.err;
    }
    Files expected = asMap(yield(TitleDisk::A2HD));
    testd88::readFile(dir.file(name), expected["in.d88"]);  // outputs() skips only "in.d88"
    Files found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string fileName = entry.path().filename().u8string();
        testd88::readFile(entry.path().u8string(), found[fileName == name ? "in.d88" : fileName]);
    }
    EXPECT_TRUE(found == expected);
}

// An existing file that another program holds open cannot be replaced on Windows: the error
// line with the system's reason, the earlier file kept, no temporary file left, status 2.
TEST_F(D88cutTest, FileHeldOpenIsKept) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX replaces a file that another process holds open";
#else
    const Bytes oldProg = {'o', 'l', 'd'};
    testd88::writeFile(dir.file("PROG"), oldProg);
    // Open as most programs open a file: sharing reading and writing, not deleting.
    const HANDLE held =
        CreateFileW(std::filesystem::u8path(dir.file("PROG")).wstring().c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto result = cut({testd88::titleDisk(TitleDisk::A2HD)});
    CloseHandle(held);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, cuttingLines(yield(TitleDisk::A2HD)));
    const std::string prefix = kDiskA2HD + "error: cannot write PROG: ";
    ASSERT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    const std::string reason = result.err.substr(prefix.size());
    EXPECT_GT(reason.size(), 1u) << "the system's reason as text";
    EXPECT_EQ(reason.find_first_of("\r\n"), reason.size() - 1) << "one line: " << reason;
    Files expected = asMap(yield(TitleDisk::A2HD));
    expected["PROG"] = oldProg;
    expectFiles(expected);
#endif
}

// A file that cannot be written is reported, leaves nothing behind, and the run goes on.
TEST_F(D88cutTest, OutputThatCannotBeWritten) {
    std::filesystem::create_directory(dir.file("MUS05"));
    std::filesystem::create_directory(dir.file("VD013"));
    const auto result = cut({testd88::titleDisk(TitleDisk::A2HD)});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, cuttingLines(yield(TitleDisk::A2HD)));
    const std::string reason = testd88::folderInTheWayReason();
    EXPECT_EQ(result.err, kDiskA2HD + "error: cannot write MUS05: " + reason + "\n" +
                              "error: cannot write VD013: " + reason + "\n");
    Files expected = asMap(yield(TitleDisk::A2HD));
    expected.erase("MUS05");
    expected.erase("VD013");
    expected["MUS05"] = {};  // the directories stay as they were
    expected["VD013"] = {};
    expectFiles(expected);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("MUS05")));
}

#ifndef _WIN32
// Mounts a tmpfs of `bytes` on `folder`, in a mount namespace of this test process's own (of a
// user namespace of its own when it is not root); false when the system allows neither.
bool mountSmallFilesystem(const std::string& folder, long bytes) {
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(getuid());
        const std::string gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        auto put = [](const char* path, const std::string& text) {
            std::FILE* file = std::fopen(path, "w");
            const bool written = file != nullptr && std::fputs(text.c_str(), file) >= 0;
            return file != nullptr && std::fclose(file) == 0 && written;
        };
        if (!put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", uid + " " + uid + " 1") ||
            !put("/proc/self/gid_map", gid + " " + gid + " 1")) {
            return false;
        }
    }
    // Private, so that the mount never shows outside this process.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    const std::string size = "size=" + std::to_string(bytes);
    return mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
}
#endif

struct WriteCase {
    const char* what;
    bool writeFails;  // PROG cannot be written: the error line, the old PROG kept, status 2
    std::string reason;
    std::int32_t staleTemporaries = 0;  // .PROG.<pid>-K.tmp of a crashed run, K from 0
    bool smallFilesystem = false;       // too small for PROG, large enough for the others
    testd88::RunOptions options = {};
};

// Writes that fail for real (and the two setups in which a write must still succeed): each
// failed file is reported, its earlier file stays, no temporary file is left behind, the run
// goes on with the other files, and ends with status 2.
TEST_F(D88cutTest, WritesThatFail) {
#ifdef _WIN32
    GTEST_SKIP() << "every row needs POSIX: RLIMIT_FSIZE, a tmpfs, descriptor 0 closed, or "
                    "temporary files made in the child before it runs (its pid in their names)";
#else
    const auto files = yield(TitleDisk::A2HD);
    const Bytes oldProg = {'o', 'l', 'd'};
    testd88::RunOptions fileSizeLimit;
    fileSizeLimit.fileSizeLimit = 100000;  // below PROG's 196,608 bytes, above the others
    testd88::RunOptions noStdin;
    noStdin.closeStdin = true;
    const WriteCase cases[] = {
        {"a file larger than RLIMIT_FSIZE", true, "File too large", 0, false, fileSizeLimit},
        {"every temporary name taken", true, "File exists", 100},
        {"a stale temporary of a crashed run is skipped and kept", false, "", 1},
        {"standard input closed: the D88 file takes descriptor 0", false, "", 0, false, noStdin},
        // Last, as it ends the test where no small filesystem can be had.
        {"a full filesystem", true, "No space left on device", 0, true},
    };
    const long page = sysconf(_SC_PAGESIZE);
    for (const WriteCase& c : cases) {
        for (const bool merged : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (merged ? ", both streams in one pipe" : ""));
            std::filesystem::remove_all(dir.path());
            std::filesystem::create_directory(dir.path());
            testd88::writeFile(dir.file("in.d88"),
                               testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
            std::string work = dir.path();
            if (c.smallFilesystem) {
                // The old PROG and the 40 other files take 43 pages; PROG alone needs 48.
                work = dir.file("small");
                std::filesystem::create_directory(work);
                if (!mountSmallFilesystem(work, 46 * page)) {
                    GTEST_SKIP() << "no small filesystem can be mounted here";
                }
            }
            testd88::writeFile(work + "/PROG", oldProg);
            testd88::RunOptions options = c.options;
            options.mergeStreams = merged;
            const std::int32_t stale = c.staleTemporaries;
            options.inChild = [stale] {
                for (std::int32_t k = 0; k < stale; ++k) {
                    const std::string name =
                        ".PROG." + std::to_string(getpid()) + "-" + std::to_string(k) + ".tmp";
                    testd88::writeFile(name, {'s', 't', 'a', 'l', 'e'});
                }
            };
            const auto result =
                testd88::runProgram(D88CUT_EXE, {"d88cut", dir.file("in.d88")}, work, options);

            Files expected = asMap(files);
            std::string err = kDiskA2HD;
            if (c.writeFails) {
                expected["PROG"] = oldProg;
                err += "error: cannot write PROG: " + c.reason + "\n";
            }
            for (std::int32_t k = 0; k < stale; ++k) {
                expected[".PROG." + std::to_string(result.pid) + "-" + std::to_string(k) + ".tmp"] =
                    {'s', 't', 'a', 'l', 'e'};
            }
            EXPECT_EQ(result.status, c.writeFails ? 2 : 0);
            if (merged) {
                EXPECT_EQ(result.out, inEventOrder(cuttingLines(files), err));
            } else {
                EXPECT_EQ(result.out, cuttingLines(files));
                EXPECT_EQ(result.err, err);
            }
            const Files found = outputsIn(work);
            if (c.smallFilesystem) {
                umount2(work.c_str(), MNT_DETACH);
            }
            EXPECT_EQ(found.size(), expected.size());
            for (const auto& [fileName, bytes] : found) {
                ASSERT_EQ(expected.count(fileName), 1u) << fileName << " is left";
                EXPECT_TRUE(expected.at(fileName) == bytes) << fileName << " differs";
            }
        }
    }
#endif
}

// The Japanese messages a person reads: in UTF-8 on a terminal whose locale takes it, so the
// open failure's two lines (one with the path) are one encoding there; as their Shift_JIS bytes
// on any other terminal, and in a pipe or a file whatever the locale.
TEST_F(D88cutTest, JapaneseMessagesReadableOnATerminal) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows console is tested through the platform layer (console_test)";
#else
    testd88::writeFile(dir.file("in.d88"), testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
    const std::string utf8Recognised = u8"Disk A(2HD)を認識しました.\n";
    const std::string utf8OpenFailure = u8"ファイルをオープンできません.\n";
    const std::string missing = "error: cannot open \xe3\x81\x82.d88: No such file or directory\n";
    const struct {
        const char* what;
        bool terminal;
        const char* locale;
        std::string recognised;
        std::string openFailure;
    } cases[] = {
        {"a UTF-8 terminal", true, "LC_ALL=C.UTF-8", utf8Recognised, utf8OpenFailure},
        {"LANG alone says UTF-8", true, "LANG=C.UTF-8", utf8Recognised, utf8OpenFailure},
        {"a terminal in the C locale", true, "LC_ALL=C", kDiskA2HD, kOpenFailure},
        {"a pipe in a UTF-8 locale", false, "LC_ALL=C.UTF-8", kDiskA2HD, kOpenFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> environment{c.locale};
        if (std::string(c.locale).rfind("LANG=", 0) == 0) {
            environment.emplace_back("LC_ALL=");
            environment.emplace_back("LC_CTYPE=");
        }
        testd88::RunOptions options;
        options.terminal = c.terminal;
        options.mergeStreams = !c.terminal;
        options.environment = environment;
        const std::string out = dir.path() + "/out";
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        const auto cut =
            testd88::runProgram(D88CUT_EXE, {"d88cut", "-C", "out", "in.d88"}, dir.path(), options);
        EXPECT_EQ(cut.status, 0);
        EXPECT_EQ(cut.out.rfind(c.recognised, 0), 0u) << cut.out.substr(0, 40);
        // A path in UTF-8 beside the message: one encoding on the UTF-8 terminal.
        const auto failed =
            testd88::runProgram(D88CUT_EXE, {"d88cut", "\xe3\x81\x82.d88"}, dir.path(), options);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.out, c.openFailure + missing);
        // d88ls says the open failure the same way.
        const auto listed =
            testd88::runProgram(D88LS_EXE, {"d88ls", "\xe3\x81\x82.d88"}, dir.path(), options);
        EXPECT_EQ(listed.status, 1);
        EXPECT_EQ(listed.out, c.openFailure + missing);
    }
#endif
}

}  // namespace
