#include "d88ls/d88ls.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/command_line.h"
#include "common/digest.h"
#include "common/json.h"
#include "common/messages.h"
#include "common/platform.h"
#include "common/shift_jis.h"
#include "common/title.h"
#include "d88_file.h"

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

// What the listing of each file shows: prose, a JSON object, sha256sum lines or a disk map.
enum class Mode { Text, Json, Sums, Map };

struct Options {
    bool withTracks;
    std::int32_t diskNumber;
    Mode mode;
    std::int32_t firstPath;  // the argument index of the first file
    std::int32_t pathCount;
};

// How names and the map are shown, set once per run from the locale and standard output.
bool g_utf8Names = false;
bool g_colour = false;

constexpr std::int32_t kDigestSize = 32;  // SHA-256

// The copy of each unit a run of d88cut keeps (see isWorseCopy).
struct KeptUnit {
    bool planned;  // a recognised disk holds it
    bool written;
    CopyQuality quality;
    std::int32_t image;   // within its file
    std::int32_t serial;  // the image counted over the whole run, which --sums spans
};
KeptUnit g_units[kUnitCount];
// Each file's digest as the kept copy of its unit gives it.
std::uint8_t g_keptDigests[kFileSlotCount][kDigestSize];
bool g_keptDigestValid[kFileSlotCount];
std::int32_t g_imageSerial = 0;
// Whether every planned file so far is complete and free of sectors marked bad.
bool g_allClean = true;

// What one file of the plan is in the selected image.
struct FileResult {
    PlanFile file;
    bool complete;
    SectorAddress stop;  // where the read stopped, when not complete
    const char* why;     // kGapMissing or kGapShort
    RunReport run;       // of the sectors the file's own bytes come from
    bool hasDigest;      // d88cut writes the file from this image's read
    std::uint8_t digest[kDigestSize];
};
FileResult g_files[kFileSlotCount];
std::int32_t g_fileCount = 0;

// What is known of the selected image.
struct ImageResult {
    bool readable;  // its header could be read
    std::int32_t trackCount;
    char hexMedia[8];
    const char* mediaName;
    const DiskPlan* plan;  // null: not recognised
    char reason[160];      // why not
};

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
    enum { kJson = 256, kSums, kMap, kVersion };
    static const option kLongOptions[] = {
        {"tracks", no_argument, nullptr, 't'},       {"disk", required_argument, nullptr, 'd'},
        {"json", no_argument, nullptr, kJson},       {"sums", no_argument, nullptr, kSums},
        {"map", no_argument, nullptr, kMap},         {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion}, {nullptr, 0, nullptr, 0},
    };
    options = {false, 0, Mode::Text, 0, 0};
    bool modeGiven = false;
    // An unknown option, or one without its argument, is named before the usage line.
    optind = 0;
    opterr = 0;
    for (int got; (got = getopt_long(argc, argv, ":td:h", kLongOptions, nullptr)) != -1;) {
        if (got == '?' || got == ':') {
            printOptionError(program, got, argc, argv, kLongOptions);
            return usageError(program);
        }
        Mode mode = Mode::Text;
        if (got == 't') {
            options.withTracks = true;
            continue;
        }
        if (got == 'd' && (std::strcmp(optarg, "1") == 0 || std::strcmp(optarg, "2") == 0)) {
            options.diskNumber = optarg[0] - '0';
            continue;
        }
        if (got == kJson || got == kSums || got == kMap) {
            mode = got == kJson ? Mode::Json : got == kSums ? Mode::Sums : Mode::Map;
        }
        // An unknown option, a disk number not 1 or 2, help or version beside other arguments,
        // or two different outputs.
        if (mode == Mode::Text || (modeGiven && mode != options.mode)) {
            return usageError(program);
        }
        options.mode = mode;
        modeGiven = true;
    }
    if (argc - optind < 1) {
        return usageError(program);
    }
    options.firstPath = optind;
    options.pathCount = argc - optind;
    return -1;
}

void printEscaped(unsigned char byte) {
    std::printf(message::kListNameEscape, static_cast<unsigned>(byte));
}

// Names are often Shift_JIS. On a UTF-8 terminal they are converted; elsewhere printed as
// their bytes. A control byte could drive the terminal, so those are escaped, as is a byte
// that does not convert.
void printName(const char* name) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name);
    const auto length = static_cast<std::int32_t>(std::strlen(name));
    for (std::int32_t at = 0; at < length;) {
        const std::uint8_t byte = bytes[at];
        if (byte < 0x20 || byte == 0x7F) {
            printEscaped(byte);
            ++at;
            continue;
        }
        if (!g_utf8Names) {
            std::putchar(byte);
            ++at;
            continue;
        }
        char utf8[shift_jis::kMaxUtf8Char];
        std::int32_t utf8Length = 0;
        const std::int32_t taken = shift_jis::charToUtf8(bytes + at, length - at, utf8, utf8Length);
        if (utf8Length == 0) {
            printEscaped(byte);
        } else {
            std::fwrite(utf8, 1, static_cast<std::size_t>(utf8Length), stdout);
        }
        at += taken;
    }
}

constexpr unsigned char kReplacementCharacter[] = {0xEF, 0xBF, 0xBD};  // U+FFFD in UTF-8

// The name as UTF-8 for JSON: bytes that do not convert become U+FFFD; control bytes are
// kept, for the writer escapes them.
std::int32_t nameAsUtf8(const char* name, char* out) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name);
    const auto length = static_cast<std::int32_t>(std::strlen(name));
    std::int32_t written = 0;
    for (std::int32_t at = 0; at < length;) {
        if (bytes[at] < 0x20 || bytes[at] == 0x7F) {
            out[written++] = static_cast<char>(bytes[at++]);
            continue;
        }
        std::int32_t utf8Length = 0;
        at += shift_jis::charToUtf8(bytes + at, length - at, out + written, utf8Length);
        if (utf8Length == 0) {
            for (const unsigned char byte : kReplacementCharacter) {
                out[written + utf8Length++] = static_cast<char>(byte);
            }
        }
        written += utf8Length;
    }
    return written;
}

// Writes `size` bytes as lower-case hex, NUL-terminated, into `text` (2 * size + 1 bytes).
void toHex(const std::uint8_t* bytes, std::int32_t size, char* text) {
    for (std::int32_t i = 0; i < size; ++i) {
        std::snprintf(text + 2 * i, 3, message::ls::kHexByte, static_cast<unsigned>(bytes[i]));
    }
    text[2 * size] = '\0';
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
        kept = {true, true, quality, image, g_imageSerial};
    }
}

// Reads each file as d88cut does: complete when the read covers all of the file's bytes.
// With digests, each one of the bytes d88cut would write: what was read, zeros past it.
void gatherFiles(const DiskPlan& plan, std::int32_t image, bool withDigests) {
    g_fileCount = 0;
    PlanFile file;
    for (std::int32_t index = 0; g_fileCount < kFileSlotCount && planFile(plan, index, file);
         ++index) {
        FileResult& result = g_files[g_fileCount++];
        result = {};
        result.file = file;
        std::int32_t delivered = 0;
        const bool runFits = file.runLength > 0 && file.runLength <= title::kLongestRun;
        if (runFits) {
            if (withDigests) {
                std::memset(g_run, 0, static_cast<std::size_t>(file.runLength));
            }
            delivered =
                readRun({file.track, cylinderOf(file.track), headOf(file.track), file.sector},
                        file.runLength);
        }
        const RunReport runReport = runFits ? g_d88File.lastRun() : RunReport{};
        if (file.offset == 0) {
            offerCopy(file.unit, image, {delivered, runReport.badSectors});
        }
        // d88cut writes a file it read something of, and the VD records even as zeros.
        if (withDigests && runFits && (delivered > 0 || file.sliceOfBlock) &&
            file.offset + file.length <= file.runLength) {
            result.hasDigest = platform::sha256(g_run + file.offset, file.length, result.digest);
        }
        const KeptUnit& kept = g_units[file.unit];
        const std::int32_t runIndex = fileSlot(file.unit, file.offset);
        if (kept.written && kept.serial == g_imageSerial && runIndex < kFileSlotCount) {
            g_keptDigestValid[runIndex] = result.hasDigest;
            std::memcpy(g_keptDigests[runIndex], result.digest, kDigestSize);
        }
        result.complete = delivered >= file.offset + file.length;
        if (!result.complete) {
            result.why =
                findGap(plan, file.track, file.sector, file.runLength, delivered, result.stop);
        }
        // A file that is its whole run was told of by that read; a slice, by its own sectors.
        result.run = file.offset == 0 && file.length == file.runLength
                         ? runReport
                         : reportOfFile(plan, file, delivered);
        g_allClean = g_allClean && result.complete && result.run.badSectors == 0;
    }
}

// Recognises the image as d88cut does; when it is not, writes why into image.reason.
const DiskPlan* recognise(std::int32_t diskNumber, ImageResult& image) {
    const Disk disk = recogniseDisk(g_d88File, diskNumber, g_probe);
    if (disk != Disk::None) {
        return diskPlan(disk);
    }
    char* reason = image.reason;
    const std::size_t size = sizeof image.reason;
    const Disk elsewhere = findSignature(g_d88File, g_probe);
    if (elsewhere != Disk::None && diskPlan(elsewhere)->mediaType != g_d88File.mediaType()) {
        const DiskPlan& plan = *diskPlan(elsewhere);
        std::snprintf(
            reason, size, message::kReasonSignatureElsewhere, image.mediaName, plan.noun,
            static_cast<int>(plan.probeTrack), static_cast<int>(cylinderOf(plan.probeTrack)),
            static_cast<int>(headOf(plan.probeTrack)), static_cast<int>(plan.probeSector));
        return nullptr;
    }
    const DiskPlan* probe = probePlan(g_d88File.mediaType());
    if (probe == nullptr) {
        std::snprintf(reason, size, message::kReasonNotTheTitlesMedia, image.mediaName);
        return nullptr;
    }
    const std::int32_t track = probe->probeTrack;
    const std::int32_t got = readProbe(g_d88File, *probe, g_probe);
    if (got >= title::kSignatureLength) {
        std::snprintf(reason, size, message::kReasonNoSignature, static_cast<int>(track),
                      static_cast<int>(cylinderOf(track)), static_cast<int>(headOf(track)),
                      static_cast<int>(probe->probeSector));
        return nullptr;
    }
    SectorAddress gap;
    const char* why = findGap(*probe, track, probe->probeSector, title::kProbeLength, got, gap);
    std::snprintf(reason, size, message::kReasonProbeGap, static_cast<int>(gap.track),
                  static_cast<int>(gap.c), static_cast<int>(gap.h), static_cast<int>(gap.r), why);
    return nullptr;
}

// Selects image `index` and finds what it holds: its header, its disk, and the disk's files.
void examineImage(std::int32_t index, const Options& options, ImageResult& image) {
    ++g_imageSerial;
    image = {};
    g_fileCount = 0;
    if (!g_d88File.selectImage(index)) {
        std::snprintf(image.reason, sizeof image.reason, "%s", message::kReasonUnreadableImage);
        return;
    }
    image.readable = true;
    for (std::int32_t track = 0; track < d88::kTrackCount; ++track) {
        image.trackCount += g_d88File.hasTrack(track) ? 1 : 0;
    }
    image.mediaName = mediaTypeName(g_d88File.mediaType(), image.hexMedia, sizeof image.hexMedia);
    image.plan = recognise(options.diskNumber, image);
    if (image.plan != nullptr) {
        gatherFiles(*image.plan, index, options.mode == Mode::Json || options.mode == Mode::Sums);
    }
}

void printFilesText() {
    for (std::int32_t i = 0; i < g_fileCount; ++i) {
        const FileResult& result = g_files[i];
        std::printf(message::kListFile, result.file.name, static_cast<int>(result.file.length));
        if (result.complete) {
            std::fputs(message::kListFileComplete, stdout);
        } else {
            std::printf(message::kListFileIncomplete, static_cast<int>(result.stop.track),
                        static_cast<int>(result.stop.c), static_cast<int>(result.stop.h),
                        static_cast<int>(result.stop.r), result.why);
        }
        const RunReport& run = result.run;
        if (run.badSectors > 0) {
            std::printf(message::kListFileMarkedBad, static_cast<int>(run.badSectors),
                        static_cast<int>(run.sectorsRead), static_cast<int>(run.firstBad.track),
                        static_cast<int>(run.firstBad.c), static_cast<int>(run.firstBad.h),
                        static_cast<int>(run.firstBad.r),
                        static_cast<unsigned>(run.firstBadStatus));
        }
        std::fputs(message::kLineEnd, stdout);
    }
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
    const std::int32_t revolutions = g_d88File.revolutions();
    // A hostile track can repeat one ID tens of thousands of times: past this many lines the
    // rest is counted, not listed.
    constexpr std::int32_t kMostRecordLines = 1024;
    std::int32_t listed = 0;
    std::int32_t unlisted = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const SectorRecord& record = records[i];
        const std::int32_t copies = g_copyCount[i];
        const std::int32_t copy = g_copyNumber[i];
        const bool bad = isMarkedBad(record.status);
        const bool weak = record.goodReads > 0 && record.goodReads < revolutions;
        if (!bad && record.deleted == 0 && record.density == sector::kDensityDouble &&
            copies == 1 && !weak) {
            continue;
        }
        if (listed == kMostRecordLines) {
            ++unlisted;
            continue;
        }
        ++listed;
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
        if (weak) {
            separate();
            std::printf(message::kListFactWeak, static_cast<int>(record.goodReads),
                        static_cast<int>(revolutions));
        }
        std::printf(message::kListRecordStatus, static_cast<unsigned>(record.status));
    }
    if (unlisted > 0) {
        std::printf(message::kListRecordsNotListed, static_cast<int>(track),
                    static_cast<int>(unlisted));
    }
}

void printImageText(std::int32_t index, const ImageResult& image, const Options& options) {
    if (!image.readable) {
        std::printf(message::kListUnreadableImage, static_cast<int>(index),
                    static_cast<int>(g_d88File.imageOffset()));
        return;
    }
    std::printf(message::kListImage, static_cast<int>(index),
                static_cast<int>(g_d88File.imageOffset()), static_cast<int>(g_d88File.imageSize()),
                image.mediaName, static_cast<int>(image.trackCount));
    printName(g_d88File.name());
    std::fputs(message::kListImageEnd, stdout);
    if (image.plan != nullptr) {
        std::printf(message::kListDisk, image.plan->label);
        printFilesText();
    } else {
        std::printf(message::kListNotRecognised, image.reason);
    }
    if (options.withTracks) {
        for (std::int32_t track = 0; track < d88::kTrackCount; ++track) {
            if (g_d88File.hasTrack(track)) {
                listTrackIds(track);
                listFlaggedRecords(track);
            }
        }
    }
}

// The title's 41 names in d88cut's order, with the unit each belongs to.
struct RunName {
    char text[title::kFileNameSize];
    std::int32_t unit;
};
void runNames(RunName (&names)[kFileSlotCount]) {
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
}

void listRun() {
    RunName names[kFileSlotCount] = {};
    runNames(names);
    std::int32_t written = 0;
    for (const RunName& name : names) {
        written += g_units[name.unit].written ? 1 : 0;
    }
    std::printf(message::kListRunStart, static_cast<int>(written), kFileSlotCount);
    for (const RunName& name : names) {
        const KeptUnit& unit = g_units[name.unit];
        if (unit.written) {
            std::printf(message::kListRunWrites, name.text, static_cast<int>(unit.image));
        } else {
            std::printf(unit.planned ? message::kListRunNothingRead : message::kListRunNotPlanned,
                        name.text);
        }
    }
}

// The files a run of d88cut writes, with their digests, as sha256sum prints them.
void printSums() {
    RunName names[kFileSlotCount] = {};
    runNames(names);
    for (std::int32_t i = 0; i < kFileSlotCount; ++i) {
        if (g_units[names[i].unit].written && g_keptDigestValid[i]) {
            char hex[2 * kDigestSize + 1];
            toHex(g_keptDigests[i], kDigestSize, hex);
            std::printf(message::ls::kSumLine, hex, names[i].text);
        }
    }
}

namespace key = message::ls::key;

void jsonField(JsonWriter& json, const char* name, std::int64_t value) {
    jsonKey(json, name);
    jsonInteger(json, value);
}

void jsonAddress(JsonWriter& json, const SectorAddress& at) {
    jsonField(json, key::kTrack, at.track);
    jsonField(json, key::kC, at.c);
    jsonField(json, key::kH, at.h);
    jsonField(json, key::kR, at.r);
}

void jsonFiles(JsonWriter& json) {
    jsonKey(json, key::kFiles);
    jsonBeginArray(json);
    for (std::int32_t i = 0; i < g_fileCount; ++i) {
        const FileResult& result = g_files[i];
        jsonBeginObject(json);
        jsonKey(json, key::kName);
        jsonString(json, result.file.name);
        jsonField(json, key::kLength, result.file.length);
        jsonKey(json, key::kComplete);
        jsonBool(json, result.complete);
        jsonKey(json, key::kStop);
        if (result.complete) {
            jsonNull(json);
        } else {
            jsonBeginObject(json);
            jsonAddress(json, result.stop);
            jsonKey(json, key::kWhy);
            jsonString(json, result.why);
            jsonEndObject(json);
        }
        jsonField(json, key::kSectorsRead, result.run.sectorsRead);
        jsonField(json, key::kBadSectors, result.run.badSectors);
        jsonKey(json, key::kFirstBad);
        if (result.run.badSectors == 0) {
            jsonNull(json);
        } else {
            jsonBeginObject(json);
            jsonAddress(json, result.run.firstBad);
            jsonField(json, key::kStatus, result.run.firstBadStatus);
            jsonEndObject(json);
        }
        jsonKey(json, key::kSha256);
        if (result.hasDigest) {
            char hex[2 * kDigestSize + 1];
            toHex(result.digest, kDigestSize, hex);
            jsonString(json, hex);
        } else {
            jsonNull(json);
        }
        jsonEndObject(json);
    }
    jsonEndArray(json);
}

// Every record of every present track, in disk order, as the sector search sees them.
void jsonTracks(JsonWriter& json) {
    const std::int32_t revolutions = g_d88File.revolutions();
    jsonKey(json, key::kTracksDetail);
    jsonBeginArray(json);
    for (std::int32_t track = 0; track < d88::kTrackCount; ++track) {
        if (!g_d88File.hasTrack(track)) {
            continue;
        }
        jsonBeginObject(json);
        jsonField(json, key::kTrack, track);
        jsonKey(json, key::kRecords);
        jsonBeginArray(json);
        const SectorRecord* records = nullptr;
        const std::int32_t count = g_d88File.trackRecords(track, records);
        for (std::int32_t i = 0; i < count; ++i) {
            const SectorRecord& record = records[i];
            jsonBeginObject(json);
            jsonField(json, key::kC, record.id >> 24);
            jsonField(json, key::kH, (record.id >> 16) & 0xFF);
            jsonField(json, key::kR, (record.id >> 8) & 0xFF);
            jsonField(json, key::kN, record.id & 0xFF);
            jsonField(json, key::kSize, record.dataSize);
            jsonField(json, key::kStatus, record.status);
            jsonKey(json, key::kDeleted);
            jsonBool(json, record.deleted != 0);
            jsonField(json, key::kDensity, record.density);
            if (revolutions > 0) {
                jsonField(json, key::kGoodReads, record.goodReads);
            }
            jsonEndObject(json);
        }
        jsonEndArray(json);
        jsonEndObject(json);
    }
    jsonEndArray(json);
}

void jsonImage(JsonWriter& json, std::int32_t index, const ImageResult& image,
               const Options& options) {
    jsonBeginObject(json);
    jsonField(json, key::kIndex, index);
    jsonField(json, key::kOffset, g_d88File.imageOffset());
    if (!image.readable) {
        for (const char* absent : {key::kSize, key::kMediaType, key::kMedia, key::kName,
                                   key::kNameHex, key::kTracks, key::kDisk}) {
            jsonKey(json, absent);
            jsonNull(json);
        }
    } else {
        jsonField(json, key::kSize, g_d88File.imageSize());
        jsonField(json, key::kMediaType, g_d88File.mediaType());
        jsonKey(json, key::kMedia);
        jsonString(json, image.mediaName);
        char utf8[sector::kNameLength * shift_jis::kMaxUtf8Char];
        jsonKey(json, key::kName);
        jsonString(json, utf8, nameAsUtf8(g_d88File.name(), utf8));
        char hex[2 * sector::kNameLength + 1];
        const auto nameLength = static_cast<std::int32_t>(
            std::min(std::strlen(g_d88File.name()), static_cast<std::size_t>(sector::kNameLength)));
        toHex(reinterpret_cast<const std::uint8_t*>(g_d88File.name()), nameLength, hex);
        jsonKey(json, key::kNameHex);
        jsonString(json, hex);
        jsonField(json, key::kTracks, image.trackCount);
        jsonKey(json, key::kDisk);
        if (image.plan != nullptr) {
            jsonString(json, image.plan->label);
        } else {
            jsonNull(json);
        }
    }
    jsonKey(json, key::kReason);
    if (image.plan == nullptr) {
        jsonString(json, image.reason);
    } else {
        jsonNull(json);
    }
    jsonFiles(json);
    if (options.withTracks && image.readable) {
        jsonTracks(json);
    }
    jsonEndObject(json);
}

void jsonRun(JsonWriter& json) {
    RunName names[kFileSlotCount] = {};
    runNames(names);
    jsonKey(json, key::kRun);
    jsonBeginArray(json);
    for (const RunName& name : names) {
        const KeptUnit& unit = g_units[name.unit];
        if (unit.written) {
            jsonBeginObject(json);
            jsonKey(json, key::kName);
            jsonString(json, name.text);
            jsonField(json, key::kImage, unit.image);
            jsonEndObject(json);
        }
    }
    jsonEndArray(json);
}

// The map's cylinders: those of the plan's media, and more when the image holds more.
constexpr std::int32_t kMapCylinders2HD = 77;
constexpr std::int32_t kMapCylinders2DD = 80;
constexpr std::int32_t kMaxMapSector = 8;  // the plans' sectors run from R1 to R5 or R8
// Which file of the plan each sector's bytes belong to (its letter), or 0.
char g_planSector[d88::kTrackCount][kMaxMapSector + 1];

void markPlanSectors(const DiskPlan& plan) {
    std::memset(g_planSector, 0, sizeof g_planSector);
    for (std::int32_t i = 0; i < g_fileCount; ++i) {
        const PlanFile& file = g_files[i].file;
        const char letter = file.unit == 0         ? message::ls::kMapProg
                            : file.unit == kVdUnit ? message::ls::kMapVd
                                                   : message::ls::kMapMus;
        const std::int32_t first = file.offset / title::kSectorBytes;
        const std::int32_t end = (file.offset + file.length - 1) / title::kSectorBytes + 1;
        SectorAddress at = sectorsOn(plan, file.track, file.sector, first);
        for (std::int32_t k = first; k < end; ++k) {
            if (at.track >= 0 && at.track < d88::kTrackCount && at.r >= 0 &&
                at.r <= kMaxMapSector) {
                g_planSector[at.track][at.r] = letter;
            }
            advanceSectorAddress(plan.firstSector, plan.lastSector, at.track, at.c, at.h, at.r);
        }
    }
}

// The map's character for sector R of the track, and its colour (null: none).
char sectorCharacter(std::int32_t track, std::int32_t r, const char*& colour) {
    // The record the sector search takes: the first not marked bad, else the first.
    const SectorRecord* records = nullptr;
    const std::int32_t count = g_d88File.trackRecords(track, records);
    const std::uint32_t wanted = packSectorId(static_cast<std::uint32_t>(cylinderOf(track)),
                                              static_cast<std::uint32_t>(headOf(track)),
                                              static_cast<std::uint32_t>(r), title::kSizeCode);
    const SectorRecord* taken = nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        if (records[i].id == wanted && (taken == nullptr || isMarkedBad(taken->status)) &&
            (taken == nullptr || !isMarkedBad(records[i].status))) {
            taken = records + i;
        }
    }
    const bool deleted =
        taken != nullptr && (taken->deleted != 0 || taken->status == sector::kStatusDeletedData);
    const std::int32_t revolutions = g_d88File.revolutions();
    const bool weak = taken != nullptr && taken->goodReads > 0 && taken->goodReads < revolutions;
    // The reader tells what a read gets, the file's end included.
    const std::int32_t got = g_d88File.readSector(track, cylinderOf(track), headOf(track), r,
                                                  title::kSizeCode, g_sector, title::kSectorBytes);
    const char planned = g_planSector[track][r];
    char code = message::ls::kMapGood;
    colour = planned != 0 ? message::ls::kColourGood : nullptr;
    if (got == 0 || got < title::kSectorBytes) {
        code = got == 0 ? message::ls::kMapMissing : message::ls::kMapShort;
        colour = message::ls::kColourLost;
    } else if (g_d88File.lastRun().badSectors > 0) {
        code = message::ls::kMapBad;
        colour = message::ls::kColourLost;
    } else if (weak || deleted) {
        code = weak ? message::ls::kMapWeak : message::ls::kMapDeleted;
        colour = message::ls::kColourDoubtful;
    } else if (planned != 0) {
        return planned;
    }
    return planned != 0 ? static_cast<char>(code - 'a' + 'A') : code;
}

void printMap(std::int32_t index, const ImageResult& image) {
    if (!image.readable) {
        std::printf(message::ls::kMapNotRecognised, static_cast<int>(index), image.reason);
        return;
    }
    if (image.plan == nullptr) {
        std::printf(message::ls::kMapNotRecognised, static_cast<int>(index), image.reason);
        return;
    }
    const DiskPlan& plan = *image.plan;
    std::printf(message::ls::kMapImage, static_cast<int>(index), plan.label);
    markPlanSectors(plan);
    std::int32_t cylinders = plan.mediaType == MEDIA_2HD ? kMapCylinders2HD : kMapCylinders2DD;
    for (std::int32_t track = 0; track < d88::kTrackCount; ++track) {
        if (g_d88File.hasTrack(track)) {
            cylinders = std::max(cylinders, cylinderOf(track) + 1);
        }
    }
    const std::int32_t first = plan.firstSector;
    const std::int32_t last = std::min(plan.lastSector, kMaxMapSector);
    const int width = static_cast<int>(last - first + 1) + 2;
    std::fputs(message::ls::kMapHeadStart, stdout);
    std::printf(message::ls::kMapHead, width - 1, 0);
    std::printf(message::ls::kMapHead, 0, 1);
    std::fputs(message::ls::kMapRowEnd, stdout);
    for (std::int32_t cylinder = 0; cylinder < cylinders; ++cylinder) {
        std::printf(message::ls::kMapRowStart, static_cast<int>(cylinder));
        for (std::int32_t head = 0; head < 2; ++head) {
            if (head > 0) {
                std::fputs(message::ls::kMapHeadGap, stdout);
            }
            for (std::int32_t r = first; r <= last; ++r) {
                const char* colour = nullptr;
                const char code = sectorCharacter(2 * cylinder + head, r, colour);
                if (g_colour && colour != nullptr) {
                    std::printf("%s%c%s", colour, code, message::ls::kColourEnd);
                } else {
                    std::putchar(code);
                }
            }
        }
        std::fputs(message::ls::kMapRowEnd, stdout);
    }
}

void resetRun() {
    for (KeptUnit& unit : g_units) {
        unit = {};
    }
    for (bool& valid : g_keptDigestValid) {
        valid = false;
    }
}

// Whether a listing was printed yet, to separate the next one from it.
bool g_listedBefore = false;

void jsonOpenFailure(const char* path, int error) {
    JsonWriter json;
    jsonStart(json, stdout);
    jsonBeginObject(json);
    jsonKey(json, key::kPath);
    jsonString(json, path);
    jsonKey(json, key::kFormat);
    jsonNull(json);
    jsonKey(json, key::kImages);
    jsonBeginArray(json);
    jsonEndArray(json);
    jsonKey(json, key::kError);
    jsonString(json, std::strerror(error));
    jsonField(json, key::kStatus, 1);
    jsonEndObject(json);
    jsonEndLine(json);
}

void jsonHead(JsonWriter& json, const char* path) {
    jsonStart(json, stdout);
    jsonBeginObject(json);
    jsonKey(json, key::kPath);
    jsonString(json, path);
    jsonKey(json, key::kFormat);
    jsonString(json, g_d88File.formatName());
    jsonKey(json, key::kFields);
    jsonBeginObject(json);
    for (std::int32_t i = 0; i < g_d88File.formatFactCount(); ++i) {
        const FormatFact& fact = g_d88File.formatFact(i);
        jsonField(json, fact.label, fact.value);
    }
    jsonEndObject(json);
    jsonKey(json, key::kMoreImages);
    jsonBool(json, g_d88File.hasMoreImages());
    jsonKey(json, key::kImages);
    jsonBeginArray(json);
}

void printFormatText(const char* path) {
    std::printf(message::kListFormat, g_d88File.formatName());
    for (std::int32_t i = 0; i < g_d88File.formatFactCount(); ++i) {
        const FormatFact& fact = g_d88File.formatFact(i);
        std::printf(fact.hex ? message::kListFormatFactHex : message::kListFormatFact, fact.label,
                    static_cast<long long>(fact.value));
    }
    if (g_d88File.hasMoreImages()) {
        std::printf(message::kMoreImages, path);
    }
}

// Lists one file in the run's mode; returns its status: 0 good, 3 listed but not good, 1 not
// opened or not read.
int listFile(const char* path, const Options& options, bool severalFiles) {
    if (!g_d88File.open(path)) {
        const int error = g_d88File.error();
        flushStandardOutput();
        printOpenFailure(path, error);
        if (options.mode == Mode::Json) {
            jsonOpenFailure(path, error);
        }
        return 1;
    }
    const bool prose = options.mode == Mode::Text || options.mode == Mode::Map;
    if (prose && g_listedBefore) {
        std::fputs(message::ls::kFileSeparator, stdout);
    }
    if (prose && severalFiles) {
        std::printf(message::ls::kFileHeader, path);
    }
    g_listedBefore = true;
    JsonWriter json;
    if (options.mode == Mode::Text) {
        printFormatText(path);
    } else if (options.mode == Mode::Json) {
        jsonHead(json, path);
    }
    // A run of d88cut over several files keeps one copy of each file over all of them.
    if (options.mode != Mode::Sums) {
        resetRun();
    }
    g_allClean = true;
    std::int32_t recognised = 0;
    const std::int32_t imageCount = g_d88File.imageCount();
    if (imageCount == 0 && prose) {
        std::printf(message::kListNoImage, path);
    }
    for (std::int32_t index = 0; index < imageCount && g_d88File.error() == 0; ++index) {
        ImageResult image;
        examineImage(index, options, image);
        recognised += image.plan != nullptr ? 1 : 0;
        if (prose && index > 0) {
            std::fputs(message::kListImageSeparator, stdout);
        }
        if (options.mode == Mode::Text) {
            printImageText(index, image, options);
        } else if (options.mode == Mode::Map) {
            printMap(index, image);
        } else if (options.mode == Mode::Json) {
            jsonImage(json, index, image, options);
        }
    }
    const int error = g_d88File.error();
    const int status = error != 0 ? 1 : recognised > 0 && g_allClean ? 0 : 3;
    if (options.mode == Mode::Json) {
        jsonEndArray(json);
        jsonRun(json);
        jsonKey(json, key::kError);
        if (error != 0) {
            jsonString(json, std::strerror(error));
        } else {
            jsonNull(json);
        }
        jsonField(json, key::kStatus, status);
        jsonEndObject(json);
        jsonEndLine(json);
    }
    if (error != 0) {
        flushStandardOutput();
        std::fprintf(stderr, message::kCannotRead, path, std::strerror(error));
    } else if (options.mode == Mode::Text && imageCount > 0) {
        listRun();
    }
    g_d88File.close();
    return status;
}

}  // namespace

int runD88ls(int argc, char** argv) {
    Options options;
    const int status = parseOptions(argc, argv, options);
    if (status >= 0) {
        return status;
    }
    g_utf8Names = options.mode == Mode::Text && shift_jis::localeIsUtf8();
    g_colour = options.mode == Mode::Map && platform::standardOutputIsTerminal() &&
               std::getenv("NO_COLOR") == nullptr;
    g_listedBefore = false;
    g_imageSerial = 0;
    resetRun();
    // Any file not opened or not read makes the run's status 1; else any not good, 3.
    int worst = 0;
    for (std::int32_t i = 0; i < options.pathCount; ++i) {
        const int fileStatus =
            listFile(argv[options.firstPath + i], options, options.pathCount > 1);
        worst = fileStatus == 1 || worst == 1 ? 1 : std::max(worst, fileStatus);
    }
    if (options.mode == Mode::Sums) {
        printSums();
    }
    if (options.mode == Mode::Map && g_listedBefore) {
        std::fputs(message::ls::kMapLegend, stdout);
    }
    return worst;
}
