// d88cut's options for scripts and archives, end to end: several input files cut as one run,
// -d, -C (an output folder), -n (no-clobber), the options' errors, and the demo file maker's
// help. Every row compares the output streams, the exit status and the whole tree of files
// the run leaves in its temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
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
using testd88::TitleDisk;

const std::string kNoSuchFile = "No such file or directory";

// The files of `lists`, later ones over earlier ones, each name under `folder` ("" or "out/").
Files merged(const std::vector<FileList>& lists, const std::string& folder = "") {
    Files files;
    for (const FileList& list : lists) {
        for (const auto& [name, bytes] : list) {
            files[folder + name] = bytes;
        }
    }
    return files;
}

std::string lines(const std::vector<FileList>& lists) {
    std::string out;
    for (const FileList& list : lists) {
        out += testd88::cuttingLines(list);
    }
    return out;
}

std::string exists(const std::string& name) {
    return "warning: " + name + ": exists; not replaced\n";
}

std::string openFailure(const std::string& path) {
    return testd88::kOpenFailure + "error: cannot open " + path + ": " + kNoSuchFile + "\n";
}

class CutOptionsTest : public ::testing::Test {
  protected:
    testd88::TempDir dir;
    std::set<std::string> inputs;

    void clearFolder() {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        inputs.clear();
    }

    void put(const std::string& name, const std::vector<Image>& images) {
        testd88::writeFile(dir.file(name), testd88::build(images));
        inputs.insert(name);
    }

    testd88::RunResult cut(std::vector<std::string> args) const {
        args.insert(args.begin(), "d88cut");
        return testd88::runProgram(D88CUT_EXE, args, dir.path());
    }

    // Every file under the folder but the inputs, by its path from there; a folder as its
    // path and a slash, with no bytes, so that nothing the run leaves goes unseen.
    Files tree() const {
        Files found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            const std::string path = entry.path().lexically_relative(dir.path()).generic_string();
            if (entry.is_directory()) {
                found[path + "/"] = {};
            } else if (inputs.count(path) == 0) {
                testd88::readFile(entry.path().string(), found[path]);
            }
        }
        return found;
    }

    void expectTree(const Files& expected) const {
        const Files found = tree();
        for (const auto& [path, bytes] : expected) {
            const auto at = found.find(path);
            if (at == found.end()) {
                ADD_FAILURE() << path << " missing";
            } else {
                EXPECT_TRUE(at->second == bytes) << path << " differs";
            }
        }
        for (const auto& entry : found) {
            EXPECT_EQ(expected.count(entry.first), 1u) << entry.first << " not expected";
        }
    }
};

struct RunCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    Files tree;  // what the run leaves, the inputs left out
};

// A 2DD pair kept as two files, and more: the files are cut in order as one run over all their
// images. A second argument that names no file is a disk number, as it always was, unless it
// looks like a file name.
TEST_F(CutOptionsTest, SeveralInputFiles) {
    const FileList a = testd88::planFiles(TitleDisk::A2DD);
    const FileList b = testd88::planFiles(TitleDisk::B2DD);
    const FileList bNamed2 = testd88::planFiles(TitleDisk::B2DD, 5);
    const FileList bAsA = testd88::planFiles(TitleDisk::A2DD, TitleDisk::B2DD);
    const FileList aAsB = testd88::planFiles(TitleDisk::B2DD, TitleDisk::A2DD);
    const FileList hd = testd88::planFiles(TitleDisk::A2HD);
    Image musShort1 = testd88::titleDisk(TitleDisk::A2HD, 1);
    testd88::removeSector(musShort1, 6, 2);  // MUS20's third sector
    Image musShort3 = testd88::titleDisk(TitleDisk::A2HD, 3);
    testd88::removeSector(musShort3, 6, 2);
    Files kept = merged({testd88::planFiles(TitleDisk::A2HD, 3)});
    kept["MUS20"] = testd88::asMap(testd88::planFiles(TitleDisk::A2HD, 2)).at("MUS20");
    const std::string musShort = "warning: MUS20: only 2048 of 3072 bytes could be read\n";
    Image noDisk;
    noDisk.mediaType = 0x30;
    Image hdAs2DD = testd88::titleDisk(TitleDisk::A2HD);
    hdAs2DD.mediaType = 0x10;

    const RunCase cases[] = {
        {"a pair",
         {"a.d88", "b.d88"},
         0,
         lines({a, b}),
         testd88::kDiskA2DD + testd88::kDiskB2DD,
         merged({a, b})},
        {"a pair, disk B first",
         {"b.d88", "a.d88"},
         0,
         lines({b, a}),
         testd88::kDiskB2DD + testd88::kDiskA2DD,
         merged({a, b})},
        // Disk B's copy, cut by disk A's plan, is as good as disk A's: it replaces it.
        {"a pair forced as disk 1",
         {"-d", "1", "a.d88", "b.d88"},
         0,
         lines({a, bAsA}),
         testd88::kDiskA2DD + testd88::kDiskA2DD,
         merged({bAsA})},
        {"--disk=2 on disk B and the 2HD disk: only disk B is 2DD",
         {"--disk=2", "b.d88", "hd.d88"},
         0,
         lines({b}),
         testd88::kDiskB2DD + "no known disk found in hd.d88\n",
         merged({b})},
        {"a second argument 1x that names no file forces disk 1, and says so",
         {"b.d88", "1x"},
         0,
         lines({bAsA}),
         "warning: '1x' is not a file; taken as disk number 1\n" + testd88::kDiskA2DD,
         merged({bAsA})},
        // A mistyped file name is no disk number: the run stops before it cuts a wrong PROG.
        {"a second argument with a dot that names no file cannot be opened: nothing is cut",
         {"a.d88", "2dd-b.hef"},
         1,
         "",
         openFailure("2dd-b.hef"),
         {}},
        {"nor can one with a path separator",
         {"b.d88", "dumps/a"},
         1,
         "",
         openFailure("dumps/a"),
         {}},
        {"a second argument 2x that names no file forces disk 2, and says so",
         {"a.d88", "2x"},
         0,
         lines({aAsB}),
         "warning: '2x' is not a file; taken as disk number 2\n" + testd88::kDiskB2DD,
         merged({aAsB})},
        {"a second argument 2 that names a file is cut",
         {"a.d88", "2"},
         0,
         lines({a, bNamed2}),
         testd88::kDiskA2DD + testd88::kDiskB2DD,
         merged({a, bNamed2})},
        {"three files, the middle one with no disk",
         {"a.d88", "none.d88", "b.d88"},
         0,
         lines({a, b}),
         testd88::kDiskA2DD + "no known disk found in none.d88\n" + testd88::kDiskB2DD,
         merged({a, b})},
        // A second argument that names no file is a disk number: missing.d88 comes third.
        {"four files, the third missing: the others are cut",
         {"a.d88", "none.d88", "missing.d88", "b.d88"},
         1,
         lines({a, b}),
         testd88::kDiskA2DD + "no known disk found in none.d88\n" + openFailure("missing.d88") +
             testd88::kDiskB2DD,
         merged({a, b})},
        {"the last of three missing",
         {"a.d88", "b.d88", "missing.d88"},
         1,
         lines({a, b}),
         testd88::kDiskA2DD + testd88::kDiskB2DD + openFailure("missing.d88"),
         merged({a, b})},
        // Images are numbered across the files: clean2.d88's only image is image 1 of the run.
        {"the worse-copy rule across three files",
         {"short1.d88", "clean2.d88", "short3.d88"},
         0,
         lines({hd, hd}) + testd88::cuttingLines(hd, {"MUS20"}),
         testd88::kDiskA2HD + musShort + testd88::kDiskA2HD + testd88::kDiskA2HD + musShort +
             "warning: MUS20: not replaced: image 1 gave a better copy\n",
         kept},
        {"the hint counts images across the files",
         {"a.d88", "as2dd.d88"},
         0,
         lines({a}),
         testd88::kDiskA2DD +
             "no known disk found in as2dd.d88\nhint: image 1 holds the Disk A(2HD) signature "
             "under media type 2DD; d88cut --any-media cuts it\n",
         merged({a})},
        {"so does --any-media's warning",
         {"--any-media", "a.d88", "as2dd.d88"},
         0,
         lines({a, hd}),
         testd88::kDiskA2DD +
             "warning: image 1: media type 2DD, but it holds the Disk A(2HD) signature; cut as "
             "that disk\n" +
             testd88::kDiskA2HD,
         merged({a, hd})},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        clearFolder();
        put("a.d88", {testd88::titleDisk(TitleDisk::A2DD)});
        put("b.d88", {testd88::titleDisk(TitleDisk::B2DD)});
        put("2", {testd88::titleDisk(TitleDisk::B2DD, 5)});
        put("hd.d88", {testd88::titleDisk(TitleDisk::A2HD)});
        put("none.d88", {noDisk});
        put("as2dd.d88", {hdAs2DD});
        put("short1.d88", {musShort1});
        put("clean2.d88", {testd88::titleDisk(TitleDisk::A2HD, 2)});
        put("short3.d88", {musShort3});
        const auto result = cut(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        expectTree(c.tree);
    }
}

// Wrong command lines: a line that names the problem (getopt's own words for an option),
// the usage line and the pointer to --help, with the program's name as invoked; nothing is
// read or written.
TEST_F(CutOptionsTest, CommandLineErrors) {
    auto usage = [](const std::string& problem, const std::string& program = "d88cut") {
        return program + ": " + problem + "\nUsage: " + program + " [d88file] (DiskNo.)\nTry '" +
               program + " --help' for more information.\n";
    };
    auto invalidDisk = [&](const std::string& number) {
        return usage("invalid disk number '" + number + "': give 1 or 2");
    };
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"d88cut", "--bogus"}, usage("unrecognized option '--bogus'")},
        {{"d88cut", "-x", "in.d88"}, usage("invalid option -- 'x'")},
        {{"./my-d88cut", "--bogus", "in.d88"},
         usage("unrecognized option '--bogus'", "./my-d88cut")},
        {{"d88cut", "-nx", "in.d88"}, usage("invalid option -- 'x'")},
        {{"d88cut", "-C"}, usage("option requires an argument -- 'C'")},
        {{"d88cut", "in.d88", "--directory"}, invalidDisk("--directory")},  // after the file
        {{"d88cut", "--directory"}, usage("option '--directory' requires an argument")},
        {{"d88cut", "--no-clobber=yes", "in.d88"},
         usage("option '--no-clobber' doesn't allow an argument")},
        // An abbreviation of two options, named as getopt names it.
        {{"d88cut", "--d=1", "in.d88"},
         usage("option '--d=1' is ambiguous; possibilities: '--directory' '--disk'")},
        {{"d88cut", "--di", "in.d88"},
         usage("option '--di' is ambiguous; possibilities: '--directory' '--disk'")},
        {{"d88cut", "-d", "3", "in.d88"}, invalidDisk("3")},
        {{"d88cut", "-d", "1x", "in.d88"}, invalidDisk("1x")},  // -d takes exactly 1 or 2
        {{"d88cut", "--disk=", "in.d88"}, invalidDisk("")},
        {{"d88cut", "-d", "1", "in.d88", "2"},
         usage("a disk number given twice: with -d and as '2'")},
        {{"d88cut", "in.d88", "1", "in.d88"},
         usage("'1' is not a file (with several files, give a disk number with -d)")},
        {{"d88cut", "in.d88", "missing.d88", "in.d88"},
         usage("'missing.d88' is not a file (with several files, give a disk number with -d)")},
        {{"d88cut", "-n"}, usage("no image file given")},
        {{"d88cut", "-h", "in.d88"}, usage("--help and --version take no other arguments")},
        {{"d88cut", "in.d88", "--version"}, invalidDisk("--version")},
        {{"d88cut", "-C", "missing", "in.d88", "9"}, invalidDisk("9")},  // usage comes first
        {{"d88cut", "--", "in.d88", "-1"}, invalidDisk("-1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        clearFolder();
        put("in.d88", {testd88::titleDisk(TitleDisk::A2HD)});
        const auto result = testd88::runProgram(D88CUT_EXE, c.args, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        expectTree({});
    }
}

// -C DIR writes the files, and the temporary files, into DIR; the input paths keep their
// meaning. A DIR that cannot be used ends the run before any input is read.
TEST_F(CutOptionsTest, OutputFolder) {
    const FileList a = testd88::planFiles(TitleDisk::A2DD);
    const FileList b = testd88::planFiles(TitleDisk::B2DD);
    const FileList aAsB = testd88::planFiles(TitleDisk::B2DD, TitleDisk::A2DD);
    const Files outFolder = {{"out/", {}}};
    auto inOut = [&](const std::vector<FileList>& lists) {
        Files files = merged(lists, "out/");
        files.insert(outFolder.begin(), outFolder.end());
        return files;
    };
    Files here = merged({a});
    here.insert(outFolder.begin(), outFolder.end());
    const RunCase cases[] = {
        {"-C", {"-C", "out", "a.d88"}, 0, lines({a}), testd88::kDiskA2DD, inOut({a})},
        {"--directory=",
         {"--directory=out", "a.d88"},
         0,
         lines({a}),
         testd88::kDiskA2DD,
         inOut({a})},
        {"a pair",
         {"--directory", "out", "a.d88", "b.d88"},
         0,
         lines({a, b}),
         testd88::kDiskA2DD + testd88::kDiskB2DD,
         inOut({a, b})},
        {"the folder's path as given",
         {"-C", "./out/", "a.d88"},
         0,
         lines({a}),
         testd88::kDiskA2DD,
         inOut({a})},
        {"with -d",
         {"-C", "out", "-d", "2", "a.d88"},
         0,
         lines({aAsB}),
         testd88::kDiskB2DD,
         inOut({aAsB})},
        {"with a disk number after the file",
         {"-n", "-C", "out", "a.d88", "2"},
         0,
         lines({aAsB}),
         testd88::kDiskB2DD,
         inOut({aAsB})},
        {"-- before a file named -x.d88",
         {"-C", "out", "--", "-x.d88"},
         0,
         lines({b}),
         testd88::kDiskB2DD,
         inOut({b})},
        {"-- alone", {"--", "a.d88"}, 0, lines({a}), testd88::kDiskA2DD, here},
        {"a missing folder",
         {"-C", "missing", "a.d88"},
         1,
         "",
         "error: cannot use directory missing: " + kNoSuchFile + "\n",
         outFolder},
        // The input is never opened: only the folder is named.
        {"a missing folder and a missing file",
         {"-C", "missing", "missing.d88"},
         1,
         "",
         "error: cannot use directory missing: " + kNoSuchFile + "\n",
         outFolder},
        {"a file standing at DIR",
         {"-C", "a.d88", "a.d88"},
         1,
         "",
         "error: cannot use directory a.d88: Not a directory\n",
         outFolder},
        {"a path through a file",
         {"-C", "a.d88/out", "a.d88"},
         1,
         "",
         "error: cannot use directory a.d88/out: " + testd88::pathThroughFileReason() + "\n",
         outFolder},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        clearFolder();
        std::filesystem::create_directory(dir.file("out"));
        put("a.d88", {testd88::titleDisk(TitleDisk::A2DD)});
        put("b.d88", {testd88::titleDisk(TitleDisk::B2DD)});
        put("-x.d88", {testd88::titleDisk(TitleDisk::B2DD)});
        const auto result = cut(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        expectTree(c.tree);
    }
    // With standard input closed the folder may get descriptor 0: it is a folder as any other.
    clearFolder();
    std::filesystem::create_directory(dir.file("out"));
    put("a.d88", {testd88::titleDisk(TitleDisk::A2DD)});
    put("b.d88", {testd88::titleDisk(TitleDisk::B2DD)});
    testd88::RunOptions noInput;
    noInput.closeStdin = true;
    const auto closed = testd88::runProgram(D88CUT_EXE, {"d88cut", "-C", "out", "a.d88", "b.d88"},
                                            dir.path(), noInput);
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(closed.out, lines({a, b}));
    expectTree(inOut({a, b}));
}

// -n leaves a file of a planned name that was there before the run as it is, once said; the
// files the run itself writes are replaced by later copies as always.
TEST_F(CutOptionsTest, NoClobber) {
    const Bytes old(10, 0x55);
    const FileList hd = testd88::planFiles(TitleDisk::A2HD);
    const FileList a = testd88::planFiles(TitleDisk::A2DD);
    const FileList b = testd88::planFiles(TitleDisk::B2DD);
    auto with = [&](Files files, const std::vector<std::string>& oldNames) {
        for (const std::string& name : oldNames) {
            files[name] = old;
        }
        return files;
    };
    Image noMus03 = testd88::titleDisk(TitleDisk::A2HD);
    testd88::removeSector(noMus03, 2, 6);
    Files allButMus03 = merged({hd});
    allButMus03.erase("MUS03");
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> existing;  // paths of files there before the run
        int status;
        std::string out;
        std::string err;
        Files tree;
    } cases[] = {
        {"PROG and a VD record",
         {"-n", "hd.d88"},
         {"PROG", "VD003"},
         0,
         testd88::cuttingLines(hd, {"PROG", "VD003"}),
         testd88::kDiskA2HD + exists("PROG") + exists("VD003"),
         with(merged({hd}), {"PROG", "VD003"})},
        {"nothing there: as without -n",
         {"--no-clobber", "hd.d88"},
         {},
         0,
         lines({hd}),
         testd88::kDiskA2HD,
         merged({hd})},
        // Said once; the second image's copies replace the first's.
        {"two images of the disk",
         {"-n", "twice.d88"},
         {"MUS05"},
         0,
         testd88::cuttingLines(hd, {"MUS05"}) + testd88::cuttingLines(hd, {"MUS05"}),
         testd88::kDiskA2HD + exists("MUS05") + testd88::kDiskA2HD,
         with(merged({testd88::planFiles(TitleDisk::A2HD, 2)}), {"MUS05"})},
        {"a pair as two files",
         {"-n", "a.d88", "b.d88"},
         {"MUS00", "PROG"},
         0,
         testd88::cuttingLines(a, {"MUS00"}),
         testd88::kDiskA2DD + exists("MUS00") + testd88::kDiskB2DD + exists("PROG"),
         with(merged({a}), {"MUS00", "PROG"})},
        {"a file whose first sector is missing",
         {"-n", "nomus03.d88"},
         {"MUS03"},
         0,
         testd88::cuttingLines(hd, {"MUS03"}),
         testd88::kDiskA2HD + exists("MUS03"),
         with(allButMus03, {"MUS03"})},
        // The output folder's files count, not those of the current directory.
        {"in the output folder",
         {"-n", "-C", "out", "b.d88"},
         {"out/PROG", "MUS00"},
         0,
         "",
         testd88::kDiskB2DD + exists("PROG"),
         {{"out/", {}}, {"out/PROG", old}, {"MUS00", old}}},
        {"the current directory's files under -C",
         {"-n", "-C", "out", "a.d88"},
         {"PROG", "MUS00"},
         0,
         lines({a}),
         testd88::kDiskA2DD,
         with(merged({a}, "out/"), {"PROG", "MUS00"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearFolder();
        std::filesystem::create_directory(dir.file("out"));
        put("hd.d88", {testd88::titleDisk(TitleDisk::A2HD)});
        put("twice.d88",
            {testd88::titleDisk(TitleDisk::A2HD, 1), testd88::titleDisk(TitleDisk::A2HD, 2)});
        put("a.d88", {testd88::titleDisk(TitleDisk::A2DD)});
        put("b.d88", {testd88::titleDisk(TitleDisk::B2DD)});
        put("nomus03.d88", {noMus03});
        for (const std::string& path : c.existing) {
            testd88::writeFile(dir.file(path), old);
        }
        const auto result = cut(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        Files expected = c.tree;
        expected["out/"] = {};
        expectTree(expected);
    }
}

// A folder standing at a planned name cannot be written over: without -n that is a failed
// write (status 2), with it the folder is left as it is and the run succeeds.
TEST_F(CutOptionsTest, NoClobberLeavesAFolderAtAPlannedName) {
    const FileList hd = testd88::planFiles(TitleDisk::A2HD);
    Files expected = merged({hd});
    expected.erase("MUS05");
    expected["MUS05/"] = {};
    for (const bool noClobber : {false, true}) {
        SCOPED_TRACE(noClobber ? "-n" : "without -n");
        clearFolder();
        std::filesystem::create_directory(dir.file("MUS05"));
        put("hd.d88", {testd88::titleDisk(TitleDisk::A2HD)});
        const auto result = noClobber ? cut({"-n", "hd.d88"}) : cut({"hd.d88"});
        EXPECT_EQ(result.status, noClobber ? 0 : 2);
        EXPECT_EQ(result.out, noClobber ? testd88::cuttingLines(hd, {"MUS05"}) : lines({hd}));
        EXPECT_EQ(result.err,
                  testd88::kDiskA2HD + (noClobber ? exists("MUS05")
                                                  : "error: cannot write MUS05: " +
                                                        testd88::folderInTheWayReason() + "\n"));
        expectTree(expected);
    }
}

TEST_F(CutOptionsTest, HelpNamesTheOptions) {
    const auto help = cut({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"-C DIR, --directory=DIR", "-d N, --disk=N", "-n, --no-clobber",
                               "--any-media", "FILE FILE..."}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

// The README's first command: the demo file, cut whole. Asked for help, the demo maker answers
// it instead of writing a file of that name.
TEST_F(CutOptionsTest, DemoFile) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const auto help =
            testd88::runProgram(MAKE_DEMO_D88_EXE, {"make_demo_d88", option}, dir.path());
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out,
                  "Usage: make_demo_d88 [FILE]\nWrites FILE (demo.d88 by default): one 2HD disk "
                  "of the title's layout with made-up data.\n");
        EXPECT_EQ(help.err, "");
        expectTree({});
    }
    const auto wrong = testd88::runProgram(MAKE_DEMO_D88_EXE, {"make_demo_d88", "-x"}, dir.path());
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "Usage: make_demo_d88 [FILE]\n");
    expectTree({});

    const auto made = testd88::runProgram(MAKE_DEMO_D88_EXE, {"make_demo_d88"}, dir.path());
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out, "wrote demo.d88\n");
    inputs.insert("demo.d88");
    const FileList hd = testd88::planFiles(TitleDisk::A2HD);
    const auto result = cut({"demo.d88"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, lines({hd}));
    EXPECT_EQ(result.err, testd88::kDiskA2HD);
    expectTree(merged({hd}));
}

}  // namespace
