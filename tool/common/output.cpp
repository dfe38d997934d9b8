#include "common/output.h"

#include <cstdio>
#include <cstring>

#include "common/command_line.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/title.h"
#include "d88cut/d88cut.h"

namespace {

std::int32_t g_failedWrites = 0;

// With no-clobber, what the run found of each of the title's files when it first came to it.
enum class Slot : std::uint8_t { Unseen, Existing, Free };
bool g_noClobber = false;
Slot g_slots[kFileSlotCount];

// The copy of each unit written in this run, and the image it came from.
struct KeptCopy {
    bool written;
    CopyQuality quality;
    std::int32_t image;
};
KeptCopy g_kept[kUnitCount];

// Writes the file, or says why it could not and counts the failure.
bool writeOutputFile(const char* name, const std::uint8_t* data, std::int32_t length) {
    int failure = 0;
    if (platform::writeFileReplacing(name, data, length, failure)) {
        return true;
    }
    flushStandardOutput();
    printMessage(stderr, message::kCannotWrite, name, platform::errorText(failure));
    ++g_failedWrites;
    return false;
}

void warn(const char* format, const char* name) {
    flushStandardOutput();  // keeps the two streams in order when both go to one place
    printMessage(stderr, format, name);
}

}  // namespace

void resetRun(bool noClobber) {
    g_failedWrites = 0;
    for (KeptCopy& kept : g_kept) {
        kept = {};
    }
    g_noClobber = noClobber;
    for (Slot& slot : g_slots) {
        slot = Slot::Unseen;
    }
}

bool keepsExisting(const char* name, std::int32_t slot) {
    if (!g_noClobber || slot < 0 || slot >= kFileSlotCount) {
        return false;
    }
    // Only this slot ever writes `name`, and not before its first look here: what exists now
    // was there before the run.
    if (g_slots[slot] == Slot::Unseen) {
        const bool exists = platform::existsInOutputFolder(name);
        g_slots[slot] = exists ? Slot::Existing : Slot::Free;
        if (exists) {
            warn(message::kExistsNotReplaced, name);
        }
    }
    return g_slots[slot] == Slot::Existing;
}

std::int32_t failedWrites() {
    return g_failedWrites;
}

bool acceptCopy(const char* name, std::int32_t unit, std::int32_t imageIndex, std::int32_t got,
                std::int32_t wanted, const char* cutting) {
    const RunReport& run = g_d88.lastRun();
    const CopyQuality quality = {got, run.badSectors};
    KeptCopy& kept = g_kept[unit];
    const bool replaces = !kept.written || !isWorseCopy(quality, kept.quality);
    if (replaces && cutting != nullptr) {
        std::printf(message::kCutting, cutting);
    }
    const bool shortRead = got > 0 && got < wanted;
    if (shortRead || run.badSectors > 0 || run.differingCopies > 0 || !replaces) {
        flushStandardOutput();  // keeps the two streams in order when both go to one place
    }
    if (shortRead) {
        printMessage(stderr, message::kShortRead, name, static_cast<int>(got),
                     static_cast<int>(wanted));
    }
    if (run.badSectors > 0) {
        const SectorAddress& at = run.firstBad;
        printMessage(stderr, message::kMarkedBad, name, static_cast<int>(run.badSectors),
                     static_cast<int>(run.sectorsRead), static_cast<int>(at.track),
                     static_cast<int>(at.c), static_cast<int>(at.h), static_cast<int>(at.r),
                     static_cast<unsigned>(run.firstBadStatus));
    }
    if (run.differingCopies > 0) {
        const SectorAddress& at = run.firstDiffering;
        printMessage(stderr, message::kDifferingCopies, name, static_cast<int>(at.track),
                     static_cast<int>(at.c), static_cast<int>(at.h), static_cast<int>(at.r),
                     static_cast<int>(run.differingCopies));
    }
    if (!replaces) {
        printMessage(stderr, message::kNotReplaced, name, static_cast<int>(kept.image));
        return false;
    }
    kept = {true, quality, imageIndex};
    return true;
}

bool cutFile(const char* name, std::int32_t unit, std::int32_t imageIndex, std::int32_t track,
             std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n, std::int32_t skip,
             std::int32_t length) {
    if (skip < 0 || length < 0 || length > kBufferSize - skip) {
        return false;
    }
    const std::int32_t wanted = skip + length;
    // Zeroed first, so that what cannot be read is never filled from an earlier file.
    std::memset(g_buffer, 0, static_cast<std::size_t>(wanted));
    const std::int32_t got = g_d88.readSectors(track, c, h, r, n, g_buffer, wanted);
    if (g_d88.error() != 0) {
        return false;  // a read error: the run ends, and says so, without this file
    }
    if (got == 0) {
        const bool exists = platform::existsInOutputFolder(name);
        warn(exists ? message::kNothingReadKept : message::kNothingRead, name);
        return false;
    }
    if (acceptCopy(name, unit, imageIndex, got, wanted, name)) {
        writeOutputFile(name, g_buffer + skip, length);
    }
    return true;
}

std::int32_t loadBlock(std::uint8_t* dest, std::int32_t track, std::int32_t sector,
                       std::int32_t length) {
    if (length > 0) {
        std::memset(dest, 0, static_cast<std::size_t>(length));
    }
    const std::int32_t got = g_d88.readSectors(track, cylinderOf(track), headOf(track), sector,
                                               title::kSizeCode, dest, length);
    if (got != 0 || g_d88.error() != 0) {
        return got;  // a read error is said once, by the run
    }
    // Where the block starts, as track and sector.
    std::printf(message::kReadError,
                static_cast<unsigned>(track) * 256u + static_cast<unsigned>(sector));
    return 0;
}

bool saveFile(const char* name, const std::uint8_t* data, std::int32_t length) {
    std::printf(message::kCutting, name);
    return writeOutputFile(name, data, length);
}
