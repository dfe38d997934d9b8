#include "d88ls.h"

#include <getopt.h>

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
// A track's records sorted by ID (the ID above, the record's place below), to find copies.
std::uint64_t g_sortedIds[sector::kMaxTrackRecords];
// Each record's copy number among the track's records with its ID, and how many there are.
std::uint16_t g_copyNumber[sector::kMaxTrackRecords];
std::uint16_t g_copyCount[sector::kMaxTrackRecords];

struct Options {
    bool withTracks;
    std::int32_t diskNumber;
    const char* path;
};

// The copy of each unit a run of d88cut keeps (see isWorseCopy).
struct KeptUnit {
    bool planned;  // a recognised disk holds it
    bool written;
    CopyQuality quality;
    std::int32_t image;
};
KeptUnit g_units[kUnitCount];
// Whether every planned file so far is complete and free of sectors marked bad.
bool g_allClean = true;

int usageError(const char* program) {
    std::fprintf(stderr, message::kD88lsUsage, program);
    return 1;
}

// Parses the command line; returns -1 to go on, else the exit status.
int parseOptions(int argc, char** argv, Options& options) {
    const char* program = programName(argc, argv, "d88ls");
    if (answerInfoOption(argc, argv, "d88ls", message::kD88lsUsage, message::kD88lsHelp)) {
        return 0;
    }
    static const option kLongOptions[] = {
        {"tracks", no_argument, nullptr, 't'},
        {"disk", required_argument, nullptr, 'd'},
        {nullptr, 0, nullptr, 0},
    };
    options = {false, 0, nullptr};
    optind = 0;
    opterr = 0;
    for (int got; (got = getopt_long(argc, argv, ":td:", kLongOptions, nullptr)) != -1;) {
        if (got == 't') {
            options.withTracks = true;
        } else if (got == 'd' && (std::strcmp(optarg, "1") == 0 || std::strcmp(optarg, "2") == 0)) {
            options.diskNumber = optarg[0] - '0';
        } else {
            return usageError(program);  // an unknown option, or a disk number not 1 or 2
        }
    }
    if (argc - optind != 1) {
        return usageError(program);
    }
    options.path = argv[optind];
    return -1;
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

// The address `sectors` sectors on from (track, sector) in a run of the plan's media type.
SectorAddress sectorsOn(const DiskPlan& plan, std::int32_t track, std::int32_t sector,
                        std::int32_t sectors) {
    SectorAddress at = {track, cylinderOf(track), headOf(track), sector};
    for (std::int32_t k = 0; k < sectors; ++k) {
        advanceSectorAddress(plan.firstSector, plan.lastSector, at.track, at.c, at.h, at.r);
    }
    return at;
}

// The sector at which a run of the plan's media type from (track, sector) stopped after
// `delivered` bytes, and why: the kGapMissing or kGapShort text.
const char* findGap(const DiskPlan& plan, std::int32_t track, std::int32_t sector,
                    std::int32_t runLength, std::int32_t delivered, SectorAddress& at) {
    at = sectorsOn(plan, track, sector, delivered / title::kSectorBytes);
    const std::int32_t wanted = std::min(title::kSectorBytes, runLength - delivered);
    const std::int32_t got =
        g_d88File.readSector(at.track, at.c, at.h, at.r, title::kSizeCode, g_sector, wanted);
    return got == 0 ? message::kGapMissing : message::kGapShort;
}

std::int32_t readRun(const SectorAddress& from, std::int32_t length) {
    return g_d88File.readSectors(from.track, from.c, from.h, from.r, title::kSizeCode, g_run,
                                 length);
}

// What the dump says of the sectors the file's own bytes come from: for a slice of a block,
// only the sectors under the slice.
RunReport reportOfFile(const DiskPlan& plan, const PlanFile& file, std::int32_t delivered) {
    const std::int32_t firstSector = file.offset / title::kSectorBytes;
    const std::int32_t endByte = std::min(file.offset + file.length, delivered);
    if (endByte <= file.offset) {
        return {};
    }
    const std::int32_t sectors = (endByte - 1) / title::kSectorBytes + 1 - firstSector;
    readRun(sectorsOn(plan, file.track, file.sector, firstSector), sectors * title::kSectorBytes);
    return g_d88File.lastRun();
}

// Keeps the image's copy of the unit when a run of d88cut would (see output.cpp).
void offerCopy(std::int32_t unit, std::int32_t image, const CopyQuality& quality) {
    KeptUnit& kept = g_units[unit];
    kept.planned = true;
    // d88cut writes no file it read nothing of; the VD block it writes as zeros.
    if (quality.bytes == 0 && unit != kVdUnit) {
        return;
    }
    if (!kept.written || !isWorseCopy(quality, kept.quality)) {
        kept = {true, true, quality, image};
    }
}

// Reads each file as d88cut does: complete when the read covers all of the file's bytes.
void listFiles(const DiskPlan& plan, std::int32_t image) {
    PlanFile file;
    for (std::int32_t index = 0; planFile(plan, index, file); ++index) {
        std::int32_t delivered = 0;
        if (file.runLength > 0 && file.runLength <= title::kLongestRun) {
            delivered =
                readRun({file.track, cylinderOf(file.track), headOf(file.track), file.sector},
                        file.runLength);
        }
        if (file.offset == 0) {
            offerCopy(file.unit, image, {delivered, g_d88File.lastRun().badSectors});
        }
        const bool complete = delivered >= file.offset + file.length;
        std::printf(message::kListFile, file.name, static_cast<int>(file.length));
        if (complete) {
            std::fputs(message::kListFileComplete, stdout);
        } else {
            SectorAddress gap;
            const char* why =
                findGap(plan, file.track, file.sector, file.runLength, delivered, gap);
            std::printf(message::kListFileIncomplete, static_cast<int>(gap.track),
                        static_cast<int>(gap.c), static_cast<int>(gap.h), static_cast<int>(gap.r),
                        why);
        }
        const RunReport run = reportOfFile(plan, file, delivered);
        if (run.badSectors > 0) {
            std::printf(message::kListFileMarkedBad, static_cast<int>(run.badSectors),
                        static_cast<int>(run.sectorsRead), static_cast<int>(run.firstBad.track),
                        static_cast<int>(run.firstBad.c), static_cast<int>(run.firstBad.h),
                        static_cast<int>(run.firstBad.r),
                        static_cast<unsigned>(run.firstBadStatus));
        }
        std::fputs(message::kLineEnd, stdout);
        g_allClean = g_allClean && complete && run.badSectors == 0;
    }
}

// Recognises the image as d88cut does, and tells why when it fails.
bool listDisk(std::int32_t image, std::int32_t diskNumber, const char* mediaName) {
    const Disk disk = recogniseDisk(g_d88File, diskNumber, g_probe);
    if (disk != Disk::None) {
        const DiskPlan& plan = *diskPlan(disk);
        std::printf(message::kListDisk, plan.label);
        listFiles(plan, image);
        return true;
    }
    const Disk elsewhere = findSignature(g_d88File, g_probe);
    if (elsewhere != Disk::None && diskPlan(elsewhere)->mediaType != g_d88File.mediaType()) {
        const DiskPlan& plan = *diskPlan(elsewhere);
        std::printf(message::kListSignatureElsewhere, mediaName, plan.noun,
                    static_cast<int>(plan.probeTrack),
                    static_cast<int>(cylinderOf(plan.probeTrack)),
                    static_cast<int>(headOf(plan.probeTrack)), static_cast<int>(plan.probeSector));
        return false;
    }
    const DiskPlan* probe = probePlan(g_d88File.mediaType());
    if (probe == nullptr) {
        std::printf(message::kListNotTheTitlesMedia, mediaName);
        return false;
    }
    g_d88File.setSectorRange(probe->firstSector, probe->lastSector);
    const std::int32_t track = probe->probeTrack;
    const std::int32_t got =
        g_d88File.readSectors(track, cylinderOf(track), headOf(track), probe->probeSector,
                              title::kSizeCode, g_probe, title::kProbeLength);
    if (got >= title::kSignatureLength) {
        std::printf(message::kListNoSignature, static_cast<int>(track),
                    static_cast<int>(cylinderOf(track)), static_cast<int>(headOf(track)),
                    static_cast<int>(probe->probeSector));
        return false;
    }
    SectorAddress gap;
    const char* why = findGap(*probe, track, probe->probeSector, title::kProbeLength, got, gap);
    std::printf(message::kListProbeGap, static_cast<int>(gap.track), static_cast<int>(gap.c),
                static_cast<int>(gap.h), static_cast<int>(gap.r), why);
    return false;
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
void listTrackIds(std::int32_t track) {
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

// A line for each record of the track that is marked bad, deleted, not double density, or
// one of several copies of an ID, as the sector search sees the track.
void listFlaggedRecords(std::int32_t track) {
    const SectorRecord* records = nullptr;
    const std::int32_t count = g_d88File.trackRecords(track, records);
    for (std::int32_t i = 0; i < count; ++i) {
        g_sortedIds[i] = static_cast<std::uint64_t>(records[i].id) << 32 | static_cast<unsigned>(i);
    }
    std::sort(g_sortedIds, g_sortedIds + count);
    for (std::int32_t first = 0; first < count;) {
        std::int32_t end = first + 1;
        while (end < count && g_sortedIds[end] >> 32 == g_sortedIds[first] >> 32) {
            ++end;
        }
        for (std::int32_t k = first; k < end; ++k) {
            const auto place = static_cast<std::uint32_t>(g_sortedIds[k]);
            g_copyNumber[place] = static_cast<std::uint16_t>(k - first + 1);
            g_copyCount[place] = static_cast<std::uint16_t>(end - first);
        }
        first = end;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const SectorRecord& record = records[i];
        const std::int32_t copies = g_copyCount[i];
        const std::int32_t copy = g_copyNumber[i];
        const bool bad = isMarkedBad(record.status);
        if (!bad && record.deleted == 0 && record.density == sector::kDensityDouble &&
            copies == 1) {
            continue;
        }
        std::printf(message::kListFlaggedRecord, static_cast<int>(track),
                    static_cast<int>(record.id >> 24), static_cast<int>((record.id >> 16) & 0xFF),
                    static_cast<int>((record.id >> 8) & 0xFF), static_cast<int>(record.id & 0xFF));
        bool first = true;
        auto separate = [&first] {
            if (!first) {
                std::fputs(message::kListFactSeparator, stdout);
            }
            first = false;
        };
        if (bad) {
            separate();
            std::fputs(message::kListFactMarkedBad, stdout);
        }
        if (record.deleted != 0) {
            separate();
            std::fputs(message::kListFactDeleted, stdout);
        }
        if (record.density == sector::kDensitySingle) {
            separate();
            std::fputs(message::kListFactSingleDensity, stdout);
        } else if (record.density != sector::kDensityDouble) {
            separate();
            std::printf(message::kListFactDensity, static_cast<unsigned>(record.density));
        }
        if (copies > 1) {
            separate();
            std::printf(message::kListFactCopy, static_cast<int>(copy), static_cast<int>(copies));
        }
        std::printf(message::kListRecordStatus, static_cast<unsigned>(record.status));
    }
}

bool listImage(std::int32_t index, const Options& options) {
    if (!g_d88File.selectImage(index)) {
        std::printf(message::kListUnreadableImage, static_cast<int>(index),
                    static_cast<int>(g_d88File.imageOffset()));
        return false;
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
    const bool recognised = listDisk(index, options.diskNumber, mediaName);
    if (options.withTracks) {
        for (std::int32_t track = 0; track < d88::kTrackCount; ++track) {
            if (g_d88File.hasTrack(track)) {
                listTrackIds(track);
                listFlaggedRecords(track);
            }
        }
    }
    return recognised;
}

// The title's 41 names in d88cut's order, with the unit each belongs to.
void listRun() {
    struct Name {
        char text[title::kFileNameSize];
        std::int32_t unit;
    };
    Name names[kUnitCount - 1 + title::kVdRecordCount];
    std::int32_t count = 0;
    std::snprintf(names[count].text, title::kFileNameSize, "%s", title::kProgName);
    names[count++].unit = 0;
    for (std::int32_t k = 0; k < kVdUnit - 1; ++k) {
        std::snprintf(names[count].text, title::kFileNameSize, title::kMusNameFormat,
                      static_cast<int>(k));
        names[count++].unit = 1 + k;
    }
    for (std::int32_t k = 0; k < title::kVdRecordCount; ++k) {
        std::snprintf(names[count].text, title::kFileNameSize, title::kVdNameFormat,
                      static_cast<int>(k));
        names[count++].unit = kVdUnit;
    }
    std::int32_t written = 0;
    for (const Name& name : names) {
        written += g_units[name.unit].written ? 1 : 0;
    }
    std::printf(message::kListRunStart, static_cast<int>(written), static_cast<int>(count));
    for (const Name& name : names) {
        const KeptUnit& unit = g_units[name.unit];
        if (unit.written) {
            std::printf(message::kListRunWrites, name.text, static_cast<int>(unit.image));
        } else {
            std::printf(unit.planned ? message::kListRunNothingRead : message::kListRunNotPlanned,
                        name.text);
        }
    }
}

}  // namespace

int runD88ls(int argc, char** argv) {
    Options options;
    const int status = parseOptions(argc, argv, options);
    if (status >= 0) {
        return status;
    }
    if (!g_d88File.open(options.path)) {
        std::fputs(message::kOpenFailure, stderr);
        std::fprintf(stderr, message::kCannotOpen, options.path, std::strerror(g_d88File.error()));
        return 1;
    }
    std::printf(message::kListFormat, g_d88File.formatName());
    for (std::int32_t i = 0; i < g_d88File.formatFactCount(); ++i) {
        const FormatFact& fact = g_d88File.formatFact(i);
        std::printf(fact.hex ? message::kListFormatFactHex : message::kListFormatFact, fact.label,
                    static_cast<long long>(fact.value));
    }
    if (g_d88File.hasMoreImages()) {
        std::printf(message::kMoreImages, options.path);
    }
    for (KeptUnit& unit : g_units) {
        unit = {};
    }
    g_allClean = true;
    std::int32_t recognised = 0;
    const std::int32_t imageCount = g_d88File.imageCount();
    if (imageCount == 0) {
        std::printf(message::kListNoImage, options.path);
    }
    for (std::int32_t index = 0; index < imageCount && g_d88File.error() == 0; ++index) {
        if (index > 0) {
            std::fputs(message::kListImageSeparator, stdout);
        }
        recognised += listImage(index, options) ? 1 : 0;
    }
    if (g_d88File.error() != 0) {
        flushStandardOutput();
        std::fprintf(stderr, message::kCannotRead, options.path, std::strerror(g_d88File.error()));
        g_d88File.close();
        return 1;
    }
    if (imageCount > 0) {
        listRun();
    }
    g_d88File.close();
    return recognised > 0 && g_allClean ? 0 : 3;
}
