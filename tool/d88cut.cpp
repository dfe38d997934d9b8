#include "d88cut.h"

#include <cstdio>
#include <cstring>

#include "messages.h"
#include "output.h"
#include "title.h"

D88File g_d88;
std::uint8_t g_buffer[kBufferSize];

namespace {

bool isOption(const char* argument, const char* shortName, const char* longName) {
    return (shortName != nullptr && std::strcmp(argument, shortName) == 0) ||
           std::strcmp(argument, longName) == 0;
}

void cutMusFiles(const MusEntry* table) {
    for (std::int32_t k = 0; table[k].track != 0; ++k) {
        const MusEntry& row = table[k];
        char name[title::kFileNameSize];
        std::snprintf(name, sizeof name, title::kMusNameFormat, static_cast<int>(k));
        cutFile(name, row.track, cylinderOf(row.track), headOf(row.track), row.sector,
                title::kSizeCode, row.skip, row.length);
    }
}

void cutVdRecords(std::int32_t track, std::int32_t sector) {
    const std::int32_t got = loadBlock(g_buffer, track, sector, title::kVdBlockLength);
    if (got > 0 && got < title::kVdBlockLength) {
        warnShortRead(title::kVdBlockName, got, title::kVdBlockLength);
    }
    for (std::int32_t k = 0; k < title::kVdRecordCount; ++k) {
        char name[title::kFileNameSize];
        std::snprintf(name, sizeof name, title::kVdNameFormat, static_cast<int>(k));
        saveFile(name, g_buffer + title::kVdRecordLength * k, title::kVdRecordLength);
    }
}

void runPlan(const DiskPlan& plan) {
    std::fflush(stdout);  // keeps the two streams in order when both go to one place
    std::fprintf(stderr, "%s%s", plan.label, message::kRecognisedTail);
    if (plan.progTrack != 0) {
        cutFile(title::kProgName, plan.progTrack, cylinderOf(plan.progTrack),
                headOf(plan.progTrack), plan.progSector, title::kSizeCode, 0, title::kProgLength);
    }
    if (plan.musTable != nullptr) {
        cutMusFiles(plan.musTable);
    }
    if (plan.vdTrack != 0) {
        cutVdRecords(plan.vdTrack, plan.vdSector);
    }
}

}  // namespace

int runD88cut(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "d88cut";
    if (argc == 2 && isOption(argv[1], "-h", "--help")) {
        std::printf(message::kUsage, program);
        std::fputs(message::kD88cutHelp, stdout);
        return 0;
    }
    if (argc == 2 && isOption(argv[1], nullptr, "--version")) {
        std::printf(message::kVersion, "d88cut", D88CUT_VERSION);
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
