#include "d88cut/d88cut.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/command_line.h"
#include "common/messages.h"
#include "common/output.h"
#include "common/platform.h"
#include "common/title.h"

D88File g_d88;
std::uint8_t g_buffer[kBufferSize];

namespace {

struct Options {
    std::int32_t diskNumber;  // 0: by signature
    bool anyMedia;            // recognise by signature whatever the media type
    bool noClobber;           // leave files that exist as they are
    const char* directory;    // where the files go; null: the current directory
    char** paths;             // the input files, in order
    int pathCount;
    // The second of two arguments named no file but looks like a file name: it must open
    // before anything is cut.
    bool secondMustOpen;
};

// A second argument that names no file is a file all the same when it looks like a file name:
// longer than a disk number, with a dot or a path separator in it (a mistyped name must not
// be taken as disk number 2 and cut a wrong PROG).
bool looksLikeFileName(const char* argument) {
    return std::strlen(argument) > 1 && std::strpbrk(argument, "./\\") != nullptr;
}

// Parses the command line; returns -1 to go on, else the exit status.
int parseOptions(int argc, char** argv, Options& options) {
    const char* program = programName(argc, argv, "d88cut");
    if (answerInfoOption(argc, argv, "d88cut", message::kUsage, message::kD88cutHelp)) {
        return 0;
    }
    enum { kAnyMedia = 256, kInfo };
    static const option kLongOptions[] = {
        {"directory", required_argument, nullptr, 'C'},
        {"disk", required_argument, nullptr, 'd'},
        {"no-clobber", no_argument, nullptr, 'n'},
        {"any-media", no_argument, nullptr, kAnyMedia},
        {"help", no_argument, nullptr, kInfo},
        {"version", no_argument, nullptr, kInfo},
        {nullptr, 0, nullptr, 0},
    };
    options = {0, false, false, nullptr, nullptr, 0, false};
    // Options come before the files: a leading '+' stops at the first argument that is not one.
    // Each usage error names its problem before the usage line.
    optind = 0;
    opterr = 0;
    for (int got; (got = getopt_long(argc, argv, "+:C:d:nh", kLongOptions, nullptr)) != -1;) {
        if (got == '?' || got == ':') {
            printOptionError(program, got, argc, argv, kLongOptions);
            return usageError(program, message::kUsage);
        }
        if (got == 'C') {
            options.directory = optarg;
        } else if (got == 'd') {
            if (!diskNumberOption(program, optarg, options.diskNumber)) {
                return usageError(program, message::kUsage);
            }
        } else if (got == 'n') {
            options.noClobber = true;
        } else if (got == kAnyMedia) {
            options.anyMedia = true;
        } else {
            printMessage(stderr, message::kInfoNotAlone, program);
            return usageError(program, message::kUsage);
        }
    }
    const int rest = argc - optind;
    if (rest < 1) {
        printMessage(stderr, message::kNoFileGiven, program);
        return usageError(program, message::kUsage);
    }
    options.paths = argv + optind;
    options.pathCount = rest;
    const char* second = rest >= 2 ? argv[optind + 1] : nullptr;
    if (second == nullptr || platform::namesFile(second)) {
        return -1;
    }
    // From the third argument on, every one is a file.
    if (rest > 2) {
        printMessage(stderr, message::kSecondNotAFile, program, second);
        return usageError(program, message::kUsage);
    }
    if (looksLikeFileName(second)) {
        options.secondMustOpen = true;
        return -1;
    }
    // Otherwise the disk number it always was, from its first character ("1x" forces disk 1).
    options.pathCount = 1;
    if (options.diskNumber != 0) {
        printMessage(stderr, message::kDiskNumberTwice, program, second);
        return usageError(program, message::kUsage);
    }
    if (second[0] != '1' && second[0] != '2') {
        printMessage(stderr, message::kInvalidDiskNumber, program, second);
        return usageError(program, message::kUsage);
    }
    options.diskNumber = second[0] - '0';
    if (second[1] != '\0') {
        printMessage(stderr, message::kTakenAsDiskNumber, second,
                     static_cast<int>(options.diskNumber));
    }
    return -1;
}

// Cuts the files of the plan, up to a read error: the file whose read failed is not written.
void runPlan(const DiskPlan& plan, std::int32_t imageIndex) {
    flushStandardOutput();  // keeps the two streams in order when both go to one place
    printText(stderr, plan.label);
    printText(stderr, message::kRecognisedTail, platform::TextEncoding::Cp932);
    PlanFile file;
    bool keepBlock = true;
    for (std::int32_t index = 0; planFile(plan, index, file) && g_d88.error() == 0; ++index) {
        const std::int32_t slot = fileSlot(file.unit, file.offset);
        if (!file.sliceOfBlock) {
            if (!keepsExisting(file.name, slot)) {
                cutFile(file.name, file.unit, imageIndex, file.track, cylinderOf(file.track),
                        headOf(file.track), file.sector, title::kSizeCode, file.offset,
                        file.length);
            }
        } else {
            // The block's records are written even when it could not be read: then as zeros.
            if (file.offset == 0) {
                const std::int32_t got =
                    loadBlock(g_buffer, file.track, file.sector, file.runLength);
                keepBlock =
                    g_d88.error() == 0 && acceptCopy(title::kVdBlockName, file.unit, imageIndex,
                                                     got, file.runLength, nullptr);
            }
            if (keepBlock && !keepsExisting(file.name, slot)) {
                saveFile(file.name, g_buffer + file.offset, file.length);
            }
        }
    }
}

// Why an image was not recognised but would have been with --any-media.
struct Hint {
    std::int32_t image;  // -1: none
    Disk disk;
    std::int32_t mediaType;
};

// Cuts the images of one input file; `firstImage` numbers its first image in the run, and
// comes back numbering the next file's. Returns false when the file could not be opened or
// read to its end.
bool cutImageFile(const Options& options, const char* path, std::int32_t& firstImage) {
    flushStandardOutput();
    if (!g_d88.open(path)) {
        printOpenFailure(path, g_d88.error());
        return false;
    }
    if (g_d88.hasMoreImages()) {
        printPathLine(stderr, message::kMoreImages, path);
    }
    std::int32_t recognised = 0;
    Hint hint = {-1, Disk::None, 0};
    const std::int32_t imageCount = g_d88.imageCount();
    const std::int32_t base = firstImage;
    firstImage += imageCount;
    // A read that failed, from the file's first on, ends its images: what the reader gives
    // past it is not the file's.
    for (std::int32_t index = 0; index < imageCount && g_d88.error() == 0; ++index) {
        const std::int32_t runIndex = base + index;  // counted across the files of the run
        g_d88.selectImage(index);  // a failed selection leaves an unknown media type
        // The disk its probe tells is most likely the one whose probe it is.
        const DiskPlan* likely = probePlan(g_d88.mediaType());
        if (likely != nullptr) {
            readAheadFor(g_d88, *likely, true);
        }
        Disk disk = recogniseDisk(g_d88, options.diskNumber, g_buffer);
        // A signature under a media type that is not its disk's: the media byte is wrong.
        if (disk == Disk::None && g_d88.error() == 0 && (options.anyMedia || hint.image < 0)) {
            const Disk found = findSignature(g_d88, g_buffer);
            if (found != Disk::None && diskPlan(found)->mediaType != g_d88.mediaType()) {
                if (options.anyMedia) {
                    char hex[8];
                    flushStandardOutput();
                    printMessage(stderr, message::kAnyMediaWarning, static_cast<int>(runIndex),
                                 mediaTypeName(g_d88.mediaType(), hex, sizeof hex),
                                 diskPlan(found)->label);
                    disk = found;
                } else {
                    hint = {runIndex, found, g_d88.mediaType()};
                }
            }
        }
        if (disk != Disk::None && g_d88.error() == 0) {
            ++recognised;
            if (diskPlan(disk) != likely) {
                readAheadFor(g_d88, *diskPlan(disk), false);
            }
            runPlan(*diskPlan(disk), runIndex);
        }
        g_d88.readAhead(false);
    }
    flushStandardOutput();
    if (g_d88.error() != 0) {
        printPathLine(stderr, message::kCannotRead, path, std::strerror(g_d88.error()));
        g_d88.close();
        return false;
    }
    g_d88.close();
    if (recognised == 0) {
        printPathLine(stderr, message::kNoKnownDisk, path);
        if (hint.image >= 0) {
            char hex[8];
            printMessage(stderr, message::kAnyMediaHint, static_cast<int>(hint.image),
                         diskPlan(hint.disk)->label,
                         mediaTypeName(hint.mediaType, hex, sizeof hex));
        }
    }
    return true;
}

// Started from Explorer, the files go into a folder beside the first input, named after it
// (game.d88: game), not into a working folder the user did not choose.
constexpr std::size_t kWindowFolderSize = 3 * 32768;  // the longest Windows path, in UTF-8
char g_windowFolder[kWindowFolderSize];

// The folder beside `path` named after it: its name without the extension, or with "-files"
// added when it has none. False when the name does not fit.
bool folderBeside(const char* path, char* folder, std::size_t size) {
    const std::size_t length = std::strlen(path);
    std::size_t nameStart = length;
    while (nameStart > 0 && path[nameStart - 1] != '/' && path[nameStart - 1] != '\\') {
        --nameStart;
    }
    const char* dot = std::strrchr(path + nameStart, '.');
    const bool hasExtension = dot != nullptr && dot > path + nameStart;
    const int printed =
        hasExtension ? std::snprintf(folder, size, "%.*s", static_cast<int>(dot - path), path)
                     : std::snprintf(folder, size, "%s-files", path);
    return printed > 0 && static_cast<std::size_t>(printed) < size;
}

int cutFiles(int argc, char** argv, bool ownWindow) {
    Options options;
    const int status = parseOptions(argc, argv, options);
    if (status >= 0) {
        return status;
    }
    int error = 0;
    if (ownWindow && options.directory == nullptr) {
        if (!folderBeside(options.paths[0], g_windowFolder, sizeof g_windowFolder)) {
            printMessage(stderr, message::kCannotUseDirectory, options.paths[0],
                         std::strerror(ENAMETOOLONG));
            return 1;
        }
        options.directory = g_windowFolder;
        if (!platform::makeFolder(options.directory, error)) {
            printMessage(stderr, message::kCannotUseDirectory, options.directory,
                         std::strerror(error));
            return 1;
        }
    }
    if (!platform::openOutputFolder(options.directory, error)) {
        printPathLine(stderr, message::kCannotUseDirectory, options.directory,
                      std::strerror(error));
        return 1;
    }
    // A second file that cannot be opened stops the run before anything is cut.
    if (options.secondMustOpen) {
        if (!g_d88.open(options.paths[1])) {
            printOpenFailure(options.paths[1], g_d88.error());
            platform::closeOutputFolder();
            return 1;
        }
        g_d88.close();
    }
    // One run over the images of all the files, as if they were one file: the worse-copy
    // rule and no-clobber hold across them.
    resetRun(options.noClobber);
    bool allRead = true;
    std::int32_t firstImage = 0;
    for (int k = 0; k < options.pathCount; ++k) {
        allRead = cutImageFile(options, options.paths[k], firstImage) && allRead;
    }
    platform::closeOutputFolder();
    if (!allRead) {
        return 1;
    }
    return failedWrites() == 0 ? 0 : 2;
}

}  // namespace

int runD88cut(int argc, char** argv) {
    // A console window of its own closes when the run ends: it waits until a key is pressed.
    const bool ownWindow = platform::hasOwnConsoleWindow();
    const int status = cutFiles(argc, argv, ownWindow);
    if (ownWindow) {
        flushStandardOutput();
        platform::waitForKeyBeforeClosing(message::kPressAKey);
    }
    return status;
}
