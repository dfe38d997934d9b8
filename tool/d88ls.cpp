#include "d88ls.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "d88_file.h"
#include "messages.h"
#include "title.h"

namespace {

D88File g_d88File;
std::uint8_t g_probe[title::kProbeLength];
std::uint8_t g_run[title::kLongestRun];
std::uint8_t g_sector[title::kSectorBytes];
constexpr std::int32_t kIdBytes = 4;  // C, H, R, N
// Room for every record a track can list and one more, which tells that the track goes on.
constexpr std::int32_t kTrackIdsSize = (d88::kMaxTrackRecords + 1) * kIdBytes;
std::uint8_t g_trackIds[kTrackIdsSize];

struct SectorAddress {
    std::int32_t track;
    std::int32_t c;
    std::int32_t h;
    std::int32_t r;
};

int usageError(const char* program) {
    std::fprintf(stderr, message::kD88lsUsage, program);
    return 1;
}

// The media type's name, or its value in hex; `text` holds the latter.
const char* mediaTypeName(std::int32_t mediaType, char* text, std::int32_t textSize) {
    for (const message::MediaTypeName& known : message::kMediaTypeNames) {
        if (known.mediaType == mediaType) {
            return known.name;
        }
    }
    std::snprintf(text, static_cast<std::size_t>(textSize), message::kListUnknownMediaType,
                  static_cast<unsigned>(mediaType));
    return text;
}

// Names are printed as their bytes (often Shift_JIS), but a control byte could drive the
// terminal, so those are escaped.
void printName(const char* name) {
    for (const char* at = name; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x20 || byte == 0x7F) {
            std::printf(message::kListNameEscape, static_cast<unsigned>(byte));
        } else {
            std::putchar(byte);
        }
    }
}

// The sector at which a run of the plan's media type from (track, sector) stopped after
// `delivered` bytes, and why: the kGapMissing or kGapShort text.
const char* findGap(const DiskPlan& plan, std::int32_t track, std::int32_t sector,
                    std::int32_t runLength, std::int32_t delivered, SectorAddress& at) {
    at = {track, cylinderOf(track), headOf(track), sector};
    for (std::int32_t k = 0; k < delivered / title::kSectorBytes; ++k) {
        advanceSectorAddress(plan.firstSector, plan.lastSector, at.track, at.c, at.h, at.r);
    }
    const std::int32_t wanted = std::min(title::kSectorBytes, runLength - delivered);
    const std::int32_t got =
        g_d88File.readSector(at.track, at.c, at.h, at.r, title::kSizeCode, g_sector, wanted);
    return got == 0 ? message::kGapMissing : message::kGapShort;
}

// Reads each file as d88cut does: complete when the read covers all of the file's bytes.
void listFiles(const DiskPlan& plan) {
    PlanFile file;
    for (std::int32_t index = 0; planFile(plan, index, file); ++index) {
        std::int32_t delivered = 0;
        if (file.runLength > 0 && file.runLength <= title::kLongestRun) {
            delivered =
                g_d88File.readSectors(file.track, cylinderOf(file.track), headOf(file.track),
                                      file.sector, title::kSizeCode, g_run, file.runLength);
        }
        if (delivered >= file.offset + file.length) {
            std::printf(message::kListFileComplete, file.name, static_cast<int>(file.length));
            continue;
        }
        SectorAddress gap;
        const char* why = findGap(plan, file.track, file.sector, file.runLength, delivered, gap);
        std::printf(message::kListFileIncomplete, file.name, static_cast<int>(file.length),
                    static_cast<int>(gap.track), static_cast<int>(gap.c), static_cast<int>(gap.h),
                    static_cast<int>(gap.r), why);
    }
}

// Recognises the image as d88cut does without a disk number, and tells why when it fails.
void listDisk(const char* mediaName) {
    const Disk disk = recogniseDisk(g_d88File, 0, g_probe);
    if (disk != Disk::None) {
        const DiskPlan& plan = *diskPlan(disk);
        std::printf(message::kListDisk, plan.label);
        listFiles(plan);
        return;
    }
    const DiskPlan* probe = probePlan(g_d88File.mediaType());
    if (probe == nullptr) {
        std::printf(message::kListNotTheTitlesMedia, mediaName);
        return;
    }
    const std::int32_t track = probe->probeTrack;
    const std::int32_t got =
        g_d88File.readSectors(track, cylinderOf(track), headOf(track), probe->probeSector,
                              title::kSizeCode, g_probe, title::kProbeLength);
    if (got >= title::kSignatureLength) {
        std::printf(message::kListNoSignature, static_cast<int>(track),
                    static_cast<int>(cylinderOf(track)), static_cast<int>(headOf(track)),
                    static_cast<int>(probe->probeSector));
        return;
    }
    SectorAddress gap;
    const char* why = findGap(*probe, track, probe->probeSector, title::kProbeLength, got, gap);
    std::printf(message::kListProbeGap, static_cast<int>(gap.track), static_cast<int>(gap.c),
                static_cast<int>(gap.h), static_cast<int>(gap.r), why);
}

void endRun(std::int32_t runFirst, std::int32_t runLast) {
    if (runLast != runFirst) {
        std::printf(message::kListSectorRunEnd, static_cast<int>(runLast));
    }
}

// The size code most of the track's records with its own C and H have (the first to get
// there on a tie); -1 when no record has them.
std::int32_t usualSizeCode(std::int32_t track, std::int32_t count) {
    std::int32_t votes[256] = {};
    std::int32_t best = 0;
    std::int32_t sizeCode = -1;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* id = g_trackIds + kIdBytes * i;
        if (id[0] != cylinderOf(track) || id[1] != headOf(track)) {
            continue;
        }
        if (++votes[id[3]] > best) {
            best = votes[id[3]];
            sizeCode = id[3];
        }
    }
    return sizeCode;
}

// Lists the IDs in disk order. Consecutive records with the track's own C and H and its usual
// size code share one group, their R values as ascending runs ("R1-4,6,5,7-8"); every other
// record stands on its own with its full ID.
void listTrack(std::int32_t track) {
    std::int32_t count = g_d88File.readTrackIds(track, g_trackIds, kTrackIdsSize) / kIdBytes;
    const bool cut = count > d88::kMaxTrackRecords;
    count = std::min(count, d88::kMaxTrackRecords);
    std::printf(message::kListTrack, static_cast<int>(track));
    if (count == 0) {
        std::fputs(message::kListTrackNoRecords, stdout);
    }
    const std::int32_t sizeCode = usualSizeCode(track, count);
    bool inGroup = false;
    std::int32_t runFirst = 0;
    std::int32_t runLast = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* id = g_trackIds + kIdBytes * i;
        const std::int32_t r = id[2];
        const bool regular =
            id[0] == cylinderOf(track) && id[1] == headOf(track) && id[3] == sizeCode;
        if (regular && inGroup) {
            if (r != runLast + 1) {
                endRun(runFirst, runLast);
                std::printf(message::kListSectorNext, static_cast<int>(r));
                runFirst = r;
            }
            runLast = r;
            continue;
        }
        if (inGroup) {
            endRun(runFirst, runLast);
            std::printf(message::kListGroupEnd, static_cast<int>(sizeCode));
            inGroup = false;
        }
        if (i > 0) {
            std::fputs(message::kListGroupSeparator, stdout);
        }
        if (regular) {
            std::printf(message::kListGroupStart, static_cast<int>(id[0]), static_cast<int>(id[1]));
            std::printf(message::kListSectorFirst, static_cast<int>(r));
            runFirst = r;
            runLast = r;
            inGroup = true;
        } else {
            std::printf(message::kListRecord, static_cast<int>(id[0]), static_cast<int>(id[1]),
                        static_cast<int>(r), static_cast<int>(id[3]));
        }
    }
    if (inGroup) {
        endRun(runFirst, runLast);
        std::printf(message::kListGroupEnd, static_cast<int>(sizeCode));
    }
    if (cut) {
        std::fputs(message::kListTrackCut, stdout);
    }
    std::fputs(message::kListTrackEnd, stdout);
}

void listImage(std::int32_t index, bool withTracks) {
    if (!g_d88File.selectImage(index)) {
        std::printf(message::kListUnreadableImage, static_cast<int>(index),
                    static_cast<int>(g_d88File.imageOffset()));
        return;
    }
    std::int32_t trackCount = 0;
    for (std::int32_t track = 0; track < d88::kTrackCount; ++track) {
        trackCount += g_d88File.hasTrack(track) ? 1 : 0;
    }
    char hexName[8];
    const char* mediaName = mediaTypeName(g_d88File.mediaType(), hexName, sizeof hexName);
    std::printf(message::kListImage, static_cast<int>(index),
                static_cast<int>(g_d88File.imageOffset()), static_cast<int>(g_d88File.imageSize()),
                mediaName, static_cast<int>(trackCount));
    printName(g_d88File.name());
    std::fputs(message::kListImageEnd, stdout);
    listDisk(mediaName);
    if (withTracks) {
        for (std::int32_t track = 0; track < d88::kTrackCount; ++track) {
            if (g_d88File.hasTrack(track)) {
                listTrack(track);
            }
        }
    }
}

}  // namespace

int runD88ls(int argc, char** argv) {
    const char* program = programName(argc, argv, "d88ls");
    if (answerInfoOption(argc, argv, "d88ls", message::kD88lsUsage, message::kD88lsHelp)) {
        return 0;
    }
    bool withTracks = false;
    bool optionsEnded = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const bool isOptionLike = !optionsEnded && argument[0] == '-' && argument[1] != '\0';
        if (isOptionLike && std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
        } else if (isOptionLike && isOption(argument, "-t", "--tracks")) {
            withTracks = true;
        } else if (isOptionLike || path != nullptr) {
            return usageError(program);  // an unknown option or a second file
        } else {
            path = argument;
        }
    }
    if (path == nullptr) {
        return usageError(program);
    }
    if (!g_d88File.open(path)) {
        std::fputs(message::kOpenFailure, stderr);
        return 1;
    }
    std::printf(message::kListFormat, g_d88File.formatName());
    for (std::int32_t i = 0; i < g_d88File.formatFactCount(); ++i) {
        const FormatFact& fact = g_d88File.formatFact(i);
        std::printf(fact.hex ? message::kListFormatFactHex : message::kListFormatFact, fact.label,
                    static_cast<long long>(fact.value));
    }
    const std::int32_t imageCount = g_d88File.imageCount();
    if (imageCount == 0) {
        std::printf(message::kListNoImage, path);
    }
    for (std::int32_t index = 0; index < imageCount; ++index) {
        if (index > 0) {
            std::fputs(message::kListImageSeparator, stdout);
        }
        listImage(index, withTracks);
    }
    g_d88File.close();
    std::fflush(stdout);
    return 0;
}
