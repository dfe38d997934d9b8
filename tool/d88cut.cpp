#include "d88cut.h"

#include <cstdio>

#include "command_line.h"
#include "messages.h"
#include "output.h"
#include "title.h"

D88File g_d88;
std::uint8_t g_buffer[kBufferSize];

namespace {

void runPlan(const DiskPlan& plan) {
    std::fflush(stdout);  // keeps the two streams in order when both go to one place
    std::fprintf(stderr, "%s%s", plan.label, message::kRecognisedTail);
    PlanFile file;
    for (std::int32_t index = 0; planFile(plan, index, file); ++index) {
        if (!file.sliceOfBlock) {
            cutFile(file.name, file.track, cylinderOf(file.track), headOf(file.track), file.sector,
                    title::kSizeCode, file.offset, file.length);
            continue;
        }
        // The block's records are written even when it could not be read: then as zeros.
        if (file.offset == 0) {
            const std::int32_t got = loadBlock(g_buffer, file.track, file.sector, file.runLength);
            if (got > 0 && got < file.runLength) {
                warnShortRead(title::kVdBlockName, got, file.runLength);
            }
        }
        saveFile(file.name, g_buffer + file.offset, file.length);
    }
}

}  // namespace

int runD88cut(int argc, char** argv) {
    const char* program = programName(argc, argv, "d88cut");
    if (answerInfoOption(argc, argv, "d88cut", message::kUsage, message::kD88cutHelp)) {
        return 0;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, message::kUsage, program);
        return 1;
    }
    // Only the first character counts: "1x" and "12" force disk 1.
    std::int32_t diskNumber = 0;
    if (argc == 3) {
        diskNumber = static_cast<signed char>(argv[2][0]) - '0';
        if (diskNumber != 1 && diskNumber != 2) {
            std::fprintf(stderr, message::kUsage, program);
            return 1;
        }
    }
    if (!g_d88.open(argv[1])) {
        std::fputs(message::kOpenFailure, stderr);
        return 1;
    }
    resetFailedWrites();
    std::int32_t recognised = 0;
    const std::int32_t imageCount = g_d88.imageCount();
    for (std::int32_t index = 0; index < imageCount; ++index) {
        g_d88.selectImage(index);  // a failed selection leaves an unknown media type
        const Disk disk = recogniseDisk(g_d88, diskNumber, g_buffer);
        if (disk != Disk::None) {
            runPlan(*diskPlan(disk));
            ++recognised;
        }
    }
    std::fflush(stdout);
    if (recognised == 0) {
        std::fprintf(stderr, message::kNoKnownDisk, argv[1]);
    }
    return failedWrites() == 0 ? 0 : 2;
}
