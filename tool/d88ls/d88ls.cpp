#include "d88ls/d88ls.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/command_line.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/shift_jis.h"
#include "d88_file.h"
#include "d88ls/examine.h"
#include "d88ls/render.h"

namespace {

using listing::Mode;
using listing::Options;

// The reader and what it finds: fixed, one of each (a listing holds every image of a file).
D88File g_d88File;
listing::FileListing g_listing;
listing::RunListing g_run;
listing::RunListing g_allFiles;  // the run over all the files, for the text listing

// The option that asks for an output mode, as the usage line names it.
const char* modeOption(Mode mode) {
    switch (mode) {
        case Mode::Json:
            return "--json";
        case Mode::Sums:
            return "--sums";
        case Mode::Map:
            return "--map";
        case Mode::Text:
            break;
    }
    return "";
}

// Parses the command line; returns -1 to go on, else the exit status.
int parseOptions(int argc, char** argv, Options& options) {
    const char* program = programName(argc, argv, "d88ls");
    if (answerInfoOption(argc, argv, "d88ls", message::kD88lsUsage, message::kD88lsHelp)) {
        return 0;
    }
    enum { kJson = 256, kSums, kMap, kVersion };
    static const option kLongOptions[] = {
        {"tracks", no_argument, nullptr, 't'},       {"disk", required_argument, nullptr, 'd'},
        {"json", no_argument, nullptr, kJson},       {"sums", no_argument, nullptr, kSums},
        {"map", no_argument, nullptr, kMap},         {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0},
    };
    options = {false, 0, Mode::Text, 0, 0};
    bool modeGiven = false;
    // Each usage error names its problem before the usage line.
    optind = 0;
    opterr = 0;
    for (int got; (got = getopt_long(argc, argv, ":td:h", kLongOptions, nullptr)) != -1;) {
        if (got == '?' || got == ':') {
            printOptionError(program, got, argc, argv, kLongOptions);
            return usageError(program, message::kD88lsUsage);
        }
        if (got == 't') {
            options.withTracks = true;
            continue;
        }
        if (got == 'd') {
            if (!diskNumberOption(program, optarg, options.diskNumber)) {
                return usageError(program, message::kD88lsUsage);
            }
            continue;
        }
        if (got != kJson && got != kSums && got != kMap) {
            printMessage(stderr, message::kInfoNotAlone, program);
            return usageError(program, message::kD88lsUsage);
        }
        const Mode mode = got == kJson ? Mode::Json : got == kSums ? Mode::Sums : Mode::Map;
        if (modeGiven && mode != options.mode) {
            printMessage(stderr, message::kExclusiveOptions, program, modeOption(options.mode),
                         modeOption(mode));
            return usageError(program, message::kD88lsUsage);
        }
        options.mode = mode;
        modeGiven = true;
    }
    if (argc - optind < 1) {
        printMessage(stderr, message::kNoFileGiven, program);
        return usageError(program, message::kD88lsUsage);
    }
    options.firstPath = optind;
    options.pathCount = argc - optind;
    return -1;
}

// Lists one file in the run's mode; returns its status: 0 good, 3 listed but not good, 1 not
// opened or not read. `listedBefore`: a listing was printed before, to separate this one from.
int listFile(const char* path, const Options& options, bool severalFiles, bool& listedBefore,
             bool utf8Names, bool colour) {
    if (!g_d88File.open(path)) {
        const int error = g_d88File.error();
        flushStandardOutput();
        printOpenFailure(path, error);
        if (options.mode == Mode::Json) {
            listing::renderJsonOpenFailure(path, error);
        }
        return 1;
    }
    const bool prose = options.mode == Mode::Text || options.mode == Mode::Map;
    if (prose && listedBefore) {
        std::fputs(message::ls::kFileSeparator, stdout);
    }
    if (prose && severalFiles) {
        printPathLine(stdout, message::ls::kFileHeader, path);
    }
    listedBefore = true;
    const bool allFiles = options.mode == Mode::Text && severalFiles;
    listing::examineFile(g_d88File, path, options, g_run, g_listing,
                         allFiles ? &g_allFiles : nullptr);
    switch (options.mode) {
        case Mode::Text:
            listing::renderText(g_d88File, g_listing, options, g_run, utf8Names);
            break;
        case Mode::Json:
            listing::renderJson(g_d88File, g_listing, options, g_run);
            break;
        case Mode::Map:
            listing::renderMap(g_listing, colour);
            break;
        case Mode::Sums:  // once, after every file
            break;
    }
    const int error = g_d88File.error();
    if (error != 0) {
        flushStandardOutput();
        printPathLine(stderr, message::kCannotRead, path, std::strerror(error));
    }
    g_d88File.close();
    return listing::fileStatus(g_listing, error);
}

int listFiles(int argc, char** argv) {
    Options options;
    const int status = parseOptions(argc, argv, options);
    if (status >= 0) {
        return status;
    }
    // How names and the map are shown, set once per run from the locale and standard output.
    const bool utf8Names = options.mode == Mode::Text && shift_jis::localeIsUtf8();
    const bool colour = options.mode == Mode::Map && platform::standardOutputIsTerminal() &&
                        std::getenv("NO_COLOR") == nullptr;
    bool listedBefore = false;
    listing::resetRun(g_run, true);
    listing::resetRun(g_allFiles, true);
    // Any file not opened or not read makes the run's status 1; else any not good, 3.
    int worst = 0;
    for (std::int32_t i = 0; i < options.pathCount; ++i) {
        const int fileStatus = listFile(argv[options.firstPath + i], options, options.pathCount > 1,
                                        listedBefore, utf8Names, colour);
        worst = fileStatus == 1 || worst == 1 ? 1 : std::max(worst, fileStatus);
    }
    if (options.mode == Mode::Sums) {
        listing::renderSums(g_run);
    }
    // Several files end with what one run of d88cut over all of them writes.
    if (options.mode == Mode::Text && options.pathCount > 1 && listedBefore) {
        std::fputs(message::ls::kFileSeparator, stdout);
        listing::renderAllFilesRun(g_allFiles);
    }
    if (options.mode == Mode::Map && listedBefore) {
        std::fputs(message::ls::kMapLegend, stdout);
    }
    return worst;
}

}  // namespace

int runD88ls(int argc, char** argv) {
    // A console window of its own closes when the run ends: it waits until a key is pressed.
    const bool ownWindow = platform::hasOwnConsoleWindow();
    const int status = listFiles(argc, argv);
    if (ownWindow) {
        flushStandardOutput();
        platform::waitForKeyBeforeClosing(message::kPressAKey);
    }
    return status;
}
