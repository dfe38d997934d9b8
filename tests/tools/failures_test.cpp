// Every failure said, never a silent success: inputs that cannot be opened or sought, standard
// output that cannot be written, files with more images than are read, and a run ended by a
// signal while a file is being written.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "builders/d88_builder.h"
#include "builders/flux_writers.h"
#include "builders/test_files.h"
#include "builders/title_output.h"

namespace {

using testd88::Bytes;
using testd88::Files;
using testd88::Image;
using testd88::TitleDisk;

class FailuresTest : public ::testing::Test {
  protected:
    testd88::TempDir dir;

    void expectFiles(const Files& expected) const {
        testd88::expectFolderFiles(dir.path(), expected);
    }
};

#ifndef _WIN32
// Opens `fifo` for writing in a process of its own (which waits there for a reader) and
// writes `bytes`; the caller ends it.
pid_t feedFifo(const std::string& fifo, const Bytes& bytes) {
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t ignored = write(fd, bytes.data(), bytes.size());
        }
        _exit(0);
    }
    return writer;
}
#endif

// Input that is no file to read at any offset is an open failure, with the system's reason.
TEST_F(FailuresTest, InputThatCannotBeOpened) {
    const Bytes disk = testd88::build(testd88::titleDisk(TitleDisk::A2HD));
    testd88::writeFile(dir.file("in.d88"), disk);
    std::filesystem::create_directory(dir.file("somedir"));
    struct Case {
        const char* what;
        std::string path;
        bool fifoWriter;
        bool pipedInput;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"a directory", "somedir", false, false, "Is a directory"},
        {"a missing file", "missing.d88", false, false, "No such file or directory"},
    };
    std::vector<std::string> entries = {"in.d88", "somedir"};
#ifndef _WIN32  // Windows has no named FIFO in the file system and no /dev/stdin
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    cases.push_back({"a named FIFO with a writer", "fifo", true, false, "Illegal seek"});
    cases.push_back({"standard input from a pipe", "/dev/stdin", false, true, "Illegal seek"});
    entries.insert(entries.begin(), "fifo");
#endif
    for (const char* tool : {"d88cut", "d88ls"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(tool) + " on " + c.what);
#ifndef _WIN32
            const pid_t writer = c.fifoWriter ? feedFifo(dir.file("fifo"), disk) : -1;
#endif
            testd88::RunStreams streams;
            if (c.pipedInput) {
                streams.input = disk;
            }
            const auto result =
                testd88::runProgram(std::string(tool) == "d88cut" ? D88CUT_EXE : D88LS_EXE,
                                    {tool, c.path}, dir.path(), streams);
#ifndef _WIN32
            if (writer > 0) {
                kill(writer, SIGKILL);
                waitpid(writer, nullptr, 0);
            }
#endif
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, testd88::kOpenFailure + "error: cannot open " + c.path + ": " +
                                      c.reason + "\n");
        }
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, entries) << "no file written";
}

// A standard output that takes nothing (a full disk) fails the run: d88ls with 1, d88cut with
// 2, its files still written. A run that writes nothing there does not fail.
TEST_F(FailuresTest, StandardOutputThatCannotBeWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device like /dev/full that refuses every write";
#else
    testd88::writeFile(dir.file("in.d88"), testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
    Image other;  // no disk of the title
    other.mediaType = 0x30;
    testd88::writeFile(dir.file("other.d88"), testd88::build(other));
    const std::string full = "error: cannot write standard output: No space left on device\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
        bool writesFiles;
    } cases[] = {
        {{"d88ls", "in.d88"}, 1, full, false},
        {{"d88ls", "-t", "in.d88"}, 1, full, false},  // more than one buffer's worth
        {{"d88ls", "--help"}, 1, full, false},
        {{"d88ls", "--version"}, 1, full, false},
        {{"d88ls", "missing.d88"},
         1,
         testd88::kOpenFailure + "error: cannot open missing.d88: No such file or directory\n",
         false},
        {{"d88cut", "in.d88"}, 2, testd88::kDiskA2HD + full, true},
        {{"d88cut", "--help"}, 2, full, false},
        {{"d88cut", "--version"}, 2, full, false},
        {{"d88cut", "other.d88"}, 0, "no known disk found in other.d88\n", false},
        {{"d88cut", "missing.d88"},
         1,
         testd88::kOpenFailure + "error: cannot open missing.d88: No such file or directory\n",
         false},
    };
    testd88::RunStreams streams;
    streams.outputPath = "/dev/full";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        testd88::writeFile(dir.file("in.d88"), testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
        testd88::writeFile(dir.file("other.d88"), testd88::build(other));
        const auto result = testd88::runProgram(c.args[0] == "d88cut" ? D88CUT_EXE : D88LS_EXE,
                                                c.args, dir.path(), streams);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        Files files = testd88::folderFiles(dir.path(), "other.d88");
        files.erase("in.d88");
        EXPECT_EQ(files.size(), c.writesFiles ? 41u : 0u);
    }
#endif
}

// d88ls's block of an image with nothing but its header.
std::string blankBlock(int index) {
    return "image " + std::to_string(index) + ": offset " + std::to_string(688 * index) +
           ", size 688, media 2HD, tracks 0, name \"\"\n"
           "  disk not recognised: probe track 50 C25 H0 R1 missing\n";
}

// A write() that takes fewer bytes than it was given (a pipe, a signal) goes on with the rest:
// every file comes out whole and right, not with its start written again.
TEST_F(FailuresTest, ShortWritesWriteTheRest) {
#ifndef SHORT_WRITES
    GTEST_SKIP() << "short writes are made by LD_PRELOAD, which this system has not";
#else
    testd88::writeFile(dir.file("in.d88"), testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
    testd88::RunOptions shortWrites;
    // A sanitized tool wants its runtime first among the libraries; the shim goes before it.
    shortWrites.environment = {std::string("LD_PRELOAD=") + SHORT_WRITES,
                               "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    const auto result =
        testd88::runProgram(D88CUT_EXE, {"d88cut", "in.d88"}, dir.path(), shortWrites);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, testd88::kDiskA2HD);
    expectFiles(testd88::asMap(testd88::planFiles(TitleDisk::A2HD)));
#endif
}

// A path is shown as a name is: its control bytes (an escape, a newline) as \xNN, so that no
// file name can forge a line or drive the terminal, in every line of both tools that shows it.
TEST_F(FailuresTest, PathsShownWithControlBytesEscaped) {
#ifdef _WIN32
    GTEST_SKIP() << "control bytes make no Windows file name";
#else
    const std::string odd = "a\x1b[2J\n\x7f.d88";
    const std::string shown = "a\\x1b[2J\\x0a\\x7f.d88";
    Image small;
    small.mediaType = 0x30;
    testd88::writeFile(dir.file(odd), testd88::build(std::vector<Image>(65, small)));
    testd88::writeFile(dir.file("empty\t"), {});
    const std::string more =
        "warning: " + shown + " holds more than 64 images; only the first 64 are read\n";
    const struct {
        const char* program;
        std::vector<std::string> args;
        int status;
        std::string out;  // text that must be in standard output
        std::string err;  // text that must be in standard error
    } cases[] = {
        {D88LS_EXE, {"d88ls", odd, "empty\t"}, 3, shown + ":\nformat D88\n" + more, ""},
        {D88LS_EXE, {"d88ls", "empty\t"}, 3, "no image in empty\\x09\n", ""},
        {D88LS_EXE,
         {"d88ls", "no\x1b.d88"},
         1,
         "",
         "error: cannot open no\\x1b.d88: No such file or directory\n"},
        {D88CUT_EXE, {"d88cut", odd}, 0, "", more + "no known disk found in " + shown + "\n"},
        {D88CUT_EXE,
         {"d88cut", "no\x1b.d88"},
         1,
         "",
         "error: cannot open no\\x1b.d88: No such file or directory\n"},
        {D88CUT_EXE,
         {"d88cut", "-C", "out\x07", odd},
         1,
         "",
         "error: cannot use directory out\\x07: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto result = testd88::runProgram(c.program, c.args, dir.path());
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out.substr(0, 300);
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        for (const std::string* stream : {&result.out, &result.err}) {
            EXPECT_EQ(stream->find('\x1b'), std::string::npos) << "an escape reached the terminal";
            EXPECT_EQ(stream->find('\x07'), std::string::npos);
        }
    }
#endif
}

// Images after the 64th are not read, and both tools say so once.
TEST_F(FailuresTest, MoreThan64Images) {
    const std::string more =
        "warning: in.d88 holds more than 64 images; only the first 64 are read\n";
    const Image blank;
    const Image first = testd88::titleDisk(TitleDisk::A2HD, 1);
    const Image second = testd88::titleDisk(TitleDisk::A2HD, 2);
    std::string blanks63;
    for (int k = 0; k < 63; ++k) {
        blanks63 += blankBlock(k) + "\n";
    }
    const std::string diskAt63 = testd88::listed2HD(63, 688 * 63, first);
    const std::string fromImage63 = testd88::runSection([](const std::string&) { return 63; });
    const std::string notPlanned =
        testd88::runSection([](const std::string&) { return testd88::kNotPlanned; });
    struct Case {
        const char* what;
        std::vector<Image> images;
        std::string cutOut, cutErr;
        Files files;
        int listStatus;
        std::string listOut;
    };
    std::vector<Image> disk64th(63, blank);
    disk64th.push_back(first);
    std::vector<Image> disk65th(64, blank);
    disk65th.push_back(first);
    std::vector<Image> disks64thAnd65th = disk64th;
    disks64thAnd65th.push_back(second);
    // A size field of 0 leads back to its own header: the 64th image is the last one.
    std::vector<Image> lastSizeField0(64, blank);
    lastSizeField0.back().sizeField = 0;
    const testd88::FileList files = testd88::planFiles(TitleDisk::A2HD, 1);
    const Case cases[] = {
        {"64 images, the disk last", disk64th, testd88::cuttingLines(files), testd88::kDiskA2HD,
         testd88::asMap(files), 0, "format D88\n" + blanks63 + diskAt63 + fromImage63},
        {"the disk 65th",
         disk65th,
         "",
         more + "no known disk found in in.d88\n",
         {},
         3,
         "format D88\n" + more + blanks63 + blankBlock(63) + notPlanned},
        {"disks 64th and 65th: the 65th is not cut", disks64thAnd65th, testd88::cuttingLines(files),
         more + testd88::kDiskA2HD, testd88::asMap(files), 0,
         "format D88\n" + more + blanks63 + diskAt63 + fromImage63},
        {"64 images, the last with a size field of 0: none more",
         lastSizeField0,
         "",
         "no known disk found in in.d88\n",
         {},
         3,
         "format D88\n" + blanks63 +
             "image 63: offset 43344, size 0, media 2HD, tracks 0, name \"\"\n"
             "  disk not recognised: probe track 50 C25 H0 R1 missing\n" +
             notPlanned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        testd88::writeFile(dir.file("in.d88"), testd88::build(c.images));
        const auto result = testd88::runProgram(D88CUT_EXE, {"d88cut", "in.d88"}, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.cutOut);
        EXPECT_EQ(result.err, c.cutErr);
        expectFiles(c.files);
        const auto listing = testd88::runProgram(D88LS_EXE, {"d88ls", "in.d88"}, dir.path());
        EXPECT_EQ(listing.status, c.listStatus);
        EXPECT_EQ(listing.out, c.listOut);
        EXPECT_EQ(listing.err, "");
    }
}

// A signal that comes while a file is being written removes its temporary file, and the run
// ends by that signal. strace holds the run at the rename that would end the write: the
// rename is made to fail with EINTR and the signal is raised there, so the temporary file
// still exists when the handler runs and only the handler can remove it. With -C the handler
// removes it from the output folder.
TEST_F(FailuresTest, SignalDuringAWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "needs POSIX signals and strace to hold the run at its rename";
#else
    std::string whyNot;
    const std::string strace = testd88::findStrace(dir.path(), whyNot);
    if (strace.empty()) {
        GTEST_SKIP() << whyNot;
    }
    const testd88::FileList files = testd88::planFiles(TitleDisk::A2HD);
    const struct {
        const char* name;
        int signal;
        int rename;  // the rename it comes at, from 1 (PROG's)
        Files left;
        std::string out;
        const char* folder;  // the output folder, -C's; null: the current directory
    } cases[] = {
        {"SIGTERM", SIGTERM, 1, {}, "cutting ... PROG\n", nullptr},
        {"SIGHUP", SIGHUP, 1, {}, "cutting ... PROG\n", nullptr},
        // MUS08's: PROG and MUS00 to MUS07 are written and stay.
        {"SIGINT", SIGINT, 10, testd88::asMap(testd88::FileList(files.begin(), files.begin() + 9)),
         testd88::cuttingLines(testd88::FileList(files.begin(), files.begin() + 10)), nullptr},
        // MUS00's, in the output folder: PROG is written there and stays.
        {"SIGTERM", SIGTERM, 2, testd88::asMap(testd88::FileList(files.begin(), files.begin() + 1)),
         testd88::cuttingLines(testd88::FileList(files.begin(), files.begin() + 2)), "out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.folder != nullptr ? " -C " : "") +
                     (c.folder != nullptr ? c.folder : ""));
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        testd88::writeFile(dir.file("in.d88"), testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
        // Files are renamed into place relative to the output folder: renameat.
        const std::string inject =
            "inject=rename,renameat,renameat2:error=EINTR:signal=" + std::string(c.name) +
            ":when=" + std::to_string(c.rename);
        std::vector<std::string> args{"strace", "-f", "-o", "/dev/null", "-e", inject, D88CUT_EXE};
        if (c.folder != nullptr) {
            std::filesystem::create_directory(dir.file(c.folder));
            args.insert(args.end(), {"-C", c.folder});
        }
        args.emplace_back("in.d88");
        const auto result = testd88::runProgram(strace, args, dir.path());
        EXPECT_EQ(result.signal, c.signal) << "strace ends as the program it traced did";
        // Lines still in the stream's buffer die with the process; none is ever made up.
        EXPECT_EQ(c.out.rfind(result.out, 0), 0u) << result.out;
        EXPECT_EQ(result.err, testd88::kDiskA2HD);
        if (c.folder == nullptr) {
            expectFiles(c.left);
        } else {
            expectFiles({{c.folder, {}}});  // the folder itself, read as no bytes
            const Files found = testd88::folderFiles(dir.file(c.folder));
            EXPECT_EQ(found.size(), c.left.size());
            for (const auto& [name, bytes] : c.left) {
                EXPECT_TRUE(found.count(name) == 1 && found.at(name) == bytes) << name;
            }
        }
    }
#endif
}

// A read of the image file that fails in the middle (EIO, made by strace at the file's Nth
// read, for every N the run makes) ends that file's images: d88cut writes the files before
// it, each whole and right, neither the one whose read failed nor any later file or image, and
// goes on with the next input file; both tools say `cannot read` and end with status 1, and
// d88ls's JSON names the error.
TEST_F(FailuresTest, ReadErrorInTheMiddleOfAFile) {
#ifdef _WIN32
    GTEST_SKIP() << "needs strace to make a read fail";
#else
    std::string whyNot;
    const std::string strace = testd88::findStrace(dir.path(), whyNot);
    if (strace.empty()) {
        GTEST_SKIP() << whyNot;
    }
    // Two copies of the disk with other data: a file shows which image it came from.
    const Bytes disk = testd88::build(
        {testd88::titleDisk(TitleDisk::A2HD), testd88::titleDisk(TitleDisk::A2HD, 9)});
    const testd88::FileList first = testd88::planFiles(TitleDisk::A2HD);
    const testd88::FileList second = testd88::planFiles(TitleDisk::A2HD, 9);
    const std::string cannotRead = "error: cannot read in.d88: Input/output error\n";
    // The reads the tool makes of in.d88, as strace counts them.
    const auto readsOf = [&](const std::vector<std::string>& tool) {
        std::vector<std::string> args{
            "strace",           "-f", "-o",           dir.file("trace"), "-P",
            dir.file("in.d88"), "-e", "trace=pread64"};
        args.insert(args.end(), tool.begin(), tool.end());
        testd88::runProgram(strace, args, dir.path());
        Bytes trace;
        testd88::readFile(dir.file("trace"), trace);
        std::filesystem::remove(dir.file("trace"));
        return std::count(trace.begin(), trace.end(), '\n') - 1;  // and the exit line
    };
    const auto failingRead = [&](std::int64_t when, const std::vector<std::string>& tool) {
        std::vector<std::string> args{
            "strace", "-f",
            "-o",     "/dev/null",
            "-P",     dir.file("in.d88"),
            "-e",     "inject=pread64:error=EIO:when=" + std::to_string(when)};
        args.insert(args.end(), tool.begin(), tool.end());
        // LeakSanitizer cannot work under ptrace, and would say so at the exit.
        testd88::RunOptions noLeakCheck;
        noLeakCheck.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        return testd88::runProgram(strace, args, dir.path(), noLeakCheck);
    };

    const auto reset = [&] {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        testd88::writeFile(dir.file("in.d88"), disk);
    };
    reset();
    const std::int64_t cutReads = readsOf({D88CUT_EXE, "in.d88"});
    ASSERT_GT(cutReads, 4);
    bool someWrittenFirst = false;
    for (std::int64_t when = 1; when <= cutReads; ++when) {
        SCOPED_TRACE("d88cut, read " + std::to_string(when) + " of " + std::to_string(cutReads));
        reset();
        const auto result = failingRead(when, {D88CUT_EXE, "in.d88"});
        EXPECT_EQ(result.status, 1);
        ASSERT_GE(result.err.size(), cannotRead.size());
        EXPECT_EQ(result.err.substr(result.err.size() - cannotRead.size()), cannotRead);
        // The cutting lines: a prefix of the first image's files, then, only when that image
        // was cut whole, a prefix of the second's.
        std::vector<std::string> cut;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            ASSERT_EQ(line.rfind("cutting ... ", 0), 0u) << line;
            cut.push_back(line.substr(12));
        }
        const std::size_t fromFirst = std::min(cut.size(), first.size());
        ASSERT_LT(cut.size(), 2 * first.size()) << "the failed read spoils some file";
        Files expected;
        for (std::size_t k = 0; k < cut.size(); ++k) {
            const auto& file = k < fromFirst ? first[k] : second[k - fromFirst];
            EXPECT_EQ(cut[k], file.first) << "no later file is cut";
            expected[file.first] = file.second;
        }
        expectFiles(expected);
        someWrittenFirst = someWrittenFirst || !cut.empty();
    }
    EXPECT_TRUE(someWrittenFirst) << "no read failed after the first file was cut";

    // The next input file is cut as if alone.
    reset();
    testd88::writeFile(dir.file("next.d88"), testd88::build(testd88::titleDisk(TitleDisk::A2HD)));
    const auto next = failingRead(cutReads / 2, {D88CUT_EXE, "in.d88", "next.d88"});
    EXPECT_EQ(next.status, 1);
    EXPECT_NE(next.err.find(cannotRead + testd88::kDiskA2HD), std::string::npos) << next.err;
    Files expected = testd88::asMap(first);
    expected["next.d88"] = testd88::build(testd88::titleDisk(TitleDisk::A2HD));
    expectFiles(expected);

    reset();
    const std::int64_t listReads = readsOf({D88LS_EXE, "in.d88"});
    ASSERT_GT(listReads, 4);
    for (std::int64_t when = 1; when <= listReads; ++when) {
        SCOPED_TRACE("d88ls, read " + std::to_string(when) + " of " + std::to_string(listReads));
        const auto text = failingRead(when, {D88LS_EXE, "in.d88"});
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.err, cannotRead);
        const auto json = failingRead(when, {D88LS_EXE, "--json", "in.d88"});
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.err, cannotRead);
        const nlohmann::json listed = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_FALSE(listed.is_discarded()) << json.out.substr(0, 200);
        EXPECT_EQ(listed["error"], "Input/output error");
        EXPECT_EQ(listed["status"], 1);
    }
#endif
}

// With no helper thread (none can be started), a flux dump decodes on the caller alone, to the
// same listing and the same files. strace makes every thread creation fail.
TEST_F(FailuresTest, FluxWithoutHelperThreads) {
#ifdef _WIN32
    GTEST_SKIP() << "needs strace to refuse the threads";
#else
    std::string whyNot;
    const std::string strace = testd88::findStrace(dir.path(), whyNot);
    if (strace.empty()) {
        GTEST_SKIP() << whyNot;
    }
    Image image = testd88::titleDisk(TitleDisk::A2HD);
    image.tracks.erase(std::remove_if(image.tracks.begin(), image.tracks.end(),
                                      [](const auto& track) {
                                          return !(track.first >= 2 && track.first <= 8) &&
                                                 track.first != 50;
                                      }),
                       image.tracks.end());
    testd88::FluxOptions options;
    options.damage = {{5, 8, testd88::FluxFault::DataCrc, 0b01}};
    const auto scp = testd88::writeScp(image, options);
    ASSERT_TRUE(scp.has_value());
    const std::vector<std::string> noThreads{strace,      "-f", "-o",
                                             "/dev/null", "-e", "inject=clone,clone3:error=EAGAIN"};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{D88LS_EXE, "-t", "disk.scp"}, {D88CUT_EXE, "disk.scp"}}) {
        SCOPED_TRACE(args[0]);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        testd88::writeFile(dir.file("disk.scp"), *scp);
        const auto alone = testd88::runProgram(args[0], args, dir.path());
        const Files written = testd88::folderFiles(dir.path());
        std::vector<std::string> traced = noThreads;
        traced.insert(traced.end(), args.begin(), args.end());
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        testd88::writeFile(dir.file("disk.scp"), *scp);
        // LeakSanitizer cannot work under ptrace, and would say so at the exit.
        testd88::RunOptions noLeakCheck;
        noLeakCheck.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        const auto withoutHelpers = testd88::runProgram(strace, traced, dir.path(), noLeakCheck);
        EXPECT_EQ(withoutHelpers.status, alone.status);
        EXPECT_EQ(withoutHelpers.out, alone.out);
        EXPECT_EQ(withoutHelpers.err, alone.err);
        EXPECT_NE(alone.out.find("MUS20"), std::string::npos) << alone.out;
        expectFiles(written);
    }
#endif
}

}  // namespace
