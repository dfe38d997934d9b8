#include "d88cut.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "messages.h"
#include "output.h"
#include "title.h"

D88File g_d88;
std::uint8_t g_buffer[kBufferSize];

namespace {

struct Options {
    std::int32_t diskNumber;  // 0: by signature
    bool anyMedia;            // recognise by signature whatever the media type
    const char* path;
};

// Parses the command line; returns -1 to go on, else the exit status.
int parseOptions(int argc, char** argv, Options& options) {
    const char* program = programName(argc, argv, "d88cut");
    if (answerInfoOption(argc, argv, "d88cut", message::kUsage, message::kD88cutHelp)) {
        return 0;
    }
    enum { kAnyMedia = 256 };
    static const option kLongOptions[] = {
        {"any-media", no_argument, nullptr, kAnyMedia},
        {nullptr, 0, nullptr, 0},
    };
    options = {0, false, nullptr};
    // Options come before the files; a leading '+' stops at the first argument that is not
    // one, and ':' keeps getopt's own messages out of the usage error's output.
    optind = 0;
    opterr = 0;
    for (int got; (got = getopt_long(argc, argv, "+:", kLongOptions, nullptr)) != -1;) {
        if (got != kAnyMedia) {
            std::fprintf(stderr, message::kUsage, program);
            return 1;
        }
        options.anyMedia = true;
    }
    const int rest = argc - optind;
    if (rest != 1 && rest != 2) {
        std::fprintf(stderr, message::kUsage, program);
        return 1;
    }
    options.path = argv[optind];
    // Only the first character counts: "1x" and "12" force disk 1.
    if (rest == 2) {
        options.diskNumber = static_cast<signed char>(argv[optind + 1][0]) - '0';
        if (options.diskNumber != 1 && options.diskNumber != 2) {
            std::fprintf(stderr, message::kUsage, program);
            return 1;
        }
    }
    return -1;
}

// Cuts the files of the plan; false when the file could not be read on (a read error).
bool runPlan(const DiskPlan& plan, std::int32_t imageIndex) {
    flushStandardOutput();  // keeps the two streams in order when both go to one place
    std::fprintf(stderr, "%s%s", plan.label, message::kRecognisedTail);
    PlanFile file;
    bool keepBlock = true;
    for (std::int32_t index = 0; planFile(plan, index, file); ++index) {
        if (!file.sliceOfBlock) {
            cutFile(file.name, file.unit, imageIndex, file.track, cylinderOf(file.track),
                    headOf(file.track), file.sector, title::kSizeCode, file.offset, file.length);
        } else {
            // The block's records are written even when it could not be read: then as zeros.
            if (file.offset == 0) {
                const std::int32_t got =
                    loadBlock(g_buffer, file.track, file.sector, file.runLength);
                keepBlock = acceptCopy(title::kVdBlockName, file.unit, imageIndex, got,
                                       file.runLength, nullptr);
            }
            if (keepBlock) {
                saveFile(file.name, g_buffer + file.offset, file.length);
            }
        }
        if (g_d88.error() != 0) {
            return false;
        }
    }
    return true;
}

// Why an image was not recognised but would have been with --any-media.
struct Hint {
    std::int32_t image;  // -1: none
    Disk disk;
    std::int32_t mediaType;
};

}  // namespace

int runD88cut(int argc, char** argv) {
    Options options;
    const int status = parseOptions(argc, argv, options);
    if (status >= 0) {
        return status;
    }
    if (!g_d88.open(options.path)) {
        std::fputs(message::kOpenFailure, stderr);
        std::fprintf(stderr, message::kCannotOpen, options.path, std::strerror(g_d88.error()));
        return 1;
    }
    if (g_d88.hasMoreImages()) {
        std::fprintf(stderr, message::kMoreImages, options.path);
    }
    resetRun();
    std::int32_t recognised = 0;
    Hint hint = {-1, Disk::None, 0};
    const std::int32_t imageCount = g_d88.imageCount();
    for (std::int32_t index = 0; index < imageCount; ++index) {
        g_d88.selectImage(index);  // a failed selection leaves an unknown media type
        Disk disk = recogniseDisk(g_d88, options.diskNumber, g_buffer);
        // A signature under a media type that is not its disk's: the media byte is wrong.
        if (disk == Disk::None && (options.anyMedia || hint.image < 0)) {
            const Disk found = findSignature(g_d88, g_buffer);
            if (found != Disk::None && diskPlan(found)->mediaType != g_d88.mediaType()) {
                if (options.anyMedia) {
                    char hex[8];
                    flushStandardOutput();
                    std::fprintf(stderr, message::kAnyMediaWarning, static_cast<int>(index),
                                 mediaTypeName(g_d88.mediaType(), hex, sizeof hex),
                                 diskPlan(found)->label);
                    disk = found;
                } else {
                    hint = {index, found, g_d88.mediaType()};
                }
            }
        }
        if (disk != Disk::None) {
            ++recognised;
            if (!runPlan(*diskPlan(disk), index)) {
                break;
            }
        }
        if (g_d88.error() != 0) {
            break;
        }
    }
    flushStandardOutput();
    if (g_d88.error() != 0) {
        std::fprintf(stderr, message::kCannotRead, options.path, std::strerror(g_d88.error()));
        return 1;
    }
    if (recognised == 0) {
        std::fprintf(stderr, message::kNoKnownDisk, options.path);
        if (hint.image >= 0) {
            char hex[8];
            std::fprintf(stderr, message::kAnyMediaHint, static_cast<int>(hint.image),
                         diskPlan(hint.disk)->label,
                         mediaTypeName(hint.mediaType, hex, sizeof hex));
        }
    }
    return failedWrites() == 0 ? 0 : 2;
}
