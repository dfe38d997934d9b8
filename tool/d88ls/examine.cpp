#include "d88ls/examine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/digest.h"
#include "common/messages.h"

namespace listing {
namespace {

// The reads' buffers: fixed, one of each.
std::uint8_t g_probe[title::kProbeLength];
std::uint8_t g_run[title::kLongestRun];
// The sectors under a file that is part of its read, read again for what the dump says of
// them alone; apart from g_run, which keeps a block for the slices after.
std::uint8_t g_part[title::kLongestRun];
std::uint8_t g_sector[title::kSectorBytes];
constexpr std::int32_t kIdBytes = 4;  // C, H, R, N
// Room for every record a track can list and one more, which tells that the track goes on.
constexpr std::int32_t kTrackIdsSize = (d88::kMaxTrackRecords + 1) * kIdBytes;
std::uint8_t g_trackIds[kTrackIdsSize];
// A track's records sorted by ID (the ID above, the record's place below), to find copies.
std::uint64_t g_sortedIds[sector::kMaxTrackRecords];
std::uint16_t g_copyNumber[sector::kMaxTrackRecords];
std::uint16_t g_copyCount[sector::kMaxTrackRecords];

// The examination of one file, with what it reads through.
struct Examination {
    D88File& file;
    const Options& options;
    RunListing& run;
    FileListing& listing;
    RunListing* allFiles;  // null: no run over several files
};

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
const char* findGap(D88File& file, const DiskPlan& plan, std::int32_t track, std::int32_t sector,
                    std::int32_t runLength, std::int32_t delivered, SectorAddress& at) {
    at = sectorsOn(plan, track, sector, delivered / title::kSectorBytes);
    const std::int32_t wanted = std::min(title::kSectorBytes, runLength - delivered);
    const std::int32_t got =
        file.readSector(at.track, at.c, at.h, at.r, title::kSizeCode, g_sector, wanted);
    return got == 0 ? message::kGapMissing : message::kGapShort;
}

std::int32_t readRun(D88File& file, const SectorAddress& from, std::int32_t length,
                     std::uint8_t* to = g_run) {
    return file.readSectors(from.track, from.c, from.h, from.r, title::kSizeCode, to, length);
}

// What the dump says of the sectors the file's own bytes come from: for a slice of a block,
// only the sectors under the slice. A run the dump says nothing against (`whole`) says nothing
// against any of its sectors; else they are read again.
RunReport reportOfFile(D88File& file, const DiskPlan& plan, const PlanFile& planned,
                       std::int32_t delivered, const RunReport& whole) {
    const std::int32_t firstSector = planned.offset / title::kSectorBytes;
    const std::int32_t endByte = std::min(planned.offset + planned.length, delivered);
    if (endByte <= planned.offset) {
        return {};
    }
    const std::int32_t sectors = (endByte - 1) / title::kSectorBytes + 1 - firstSector;
    if (whole.badSectors == 0 && whole.differingCopies == 0) {
        RunReport clean = {};
        clean.sectorsRead = sectors;
        return clean;
    }
    readRun(file, sectorsOn(plan, planned.track, planned.sector, firstSector),
            sectors * title::kSectorBytes, g_part);
    return file.lastRun();
}

// Keeps the image's copy of the unit when a run of d88cut would (see output.cpp).
void offerCopy(RunListing& run, std::int32_t unit, std::int32_t image, const CopyQuality& quality) {
    KeptUnit& kept = run.units[unit];
    kept.planned = true;
    // d88cut writes no file it read nothing of; the VD block it writes as zeros.
    if (quality.bytes == 0 && unit != kVdUnit) {
        return;
    }
    if (!kept.written || !isWorseCopy(quality, kept.quality)) {
        kept = {true, true, quality, image, run.imageSerial};
    }
}

// Reads each file as d88cut does: complete when the read covers all of the file's bytes.
// With digests, each one of the bytes d88cut would write: what was read, zeros past it.
void gatherFiles(Examination& at, const DiskPlan& plan, std::int32_t index, bool withDigests,
                 ImageListing& image) {
    D88File& file = at.file;
    RunListing& run = at.run;
    image.fileCount = 0;
    PlanFile planned;
    // The slices of a block each name the whole block: it is read once, for the first, and
    // stays in g_run for the others (a flux dump's block across two tracks would have them
    // both decoded again for each slice).
    PlanFile lastRead = {};
    std::int32_t lastDelivered = 0;
    RunReport lastReport = {};
    for (std::int32_t k = 0; image.fileCount < kFileSlotCount && planFile(plan, k, planned); ++k) {
        FileResult& result = image.files[image.fileCount++];
        result = {};
        result.file = planned;
        std::int32_t delivered = 0;
        RunReport runReport = {};
        const bool runFits = planned.runLength > 0 && planned.runLength <= title::kLongestRun;
        const bool sameBlock =
            planned.sliceOfBlock && lastRead.sliceOfBlock && planned.track == lastRead.track &&
            planned.sector == lastRead.sector && planned.runLength == lastRead.runLength;
        if (runFits && sameBlock) {
            delivered = lastDelivered;
            runReport = lastReport;
        } else if (runFits) {
            if (withDigests) {
                std::memset(g_run, 0, static_cast<std::size_t>(planned.runLength));
            }
            delivered = readRun(
                file,
                {planned.track, cylinderOf(planned.track), headOf(planned.track), planned.sector},
                planned.runLength);
            runReport = file.lastRun();
            lastRead = planned;
            lastDelivered = delivered;
            lastReport = runReport;
        }
        if (planned.offset == 0) {
            offerCopy(run, planned.unit, index, {delivered, runReport.badSectors});
            if (at.allFiles != nullptr) {
                offerCopy(*at.allFiles, planned.unit, at.allFiles->firstImage + index,
                          {delivered, runReport.badSectors});
            }
        }
        // d88cut writes a file it read something of, and the VD records even as zeros.
        if (withDigests && runFits && (delivered > 0 || planned.sliceOfBlock) &&
            planned.offset + planned.length <= planned.runLength) {
            result.hasDigest =
                platform::sha256(g_run + planned.offset, planned.length, result.digest);
        }
        const KeptUnit& kept = run.units[planned.unit];
        const std::int32_t slot = fileSlot(planned.unit, planned.offset);
        if (kept.written && kept.serial == run.imageSerial && slot < kFileSlotCount) {
            run.keptDigestValid[slot] = result.hasDigest;
            std::memcpy(run.keptDigests[slot], result.digest, kDigestSize);
        }
        result.complete = delivered >= planned.offset + planned.length;
        if (!result.complete) {
            result.why = findGap(file, plan, planned.track, planned.sector, planned.runLength,
                                 delivered, result.stop);
        }
        // A file that is its whole run was told of by that read; a slice, by its own sectors.
        result.run = planned.offset == 0 && planned.length == planned.runLength
                         ? runReport
                         : reportOfFile(file, plan, planned, delivered, runReport);
        at.listing.allClean = at.listing.allClean && result.complete && result.run.badSectors == 0;
    }
}

// Recognises the image as d88cut does; when it is not, writes why into image.reason.
const DiskPlan* recognise(D88File& file, std::int32_t diskNumber, ImageListing& image) {
    const Disk disk = recogniseDisk(file, diskNumber, g_probe);
    if (disk != Disk::None) {
        return diskPlan(disk);
    }
    char* reason = image.reason;
    const std::size_t size = sizeof image.reason;
    const Disk elsewhere = findSignature(file, g_probe);
    if (elsewhere != Disk::None && diskPlan(elsewhere)->mediaType != file.mediaType()) {
        const DiskPlan& plan = *diskPlan(elsewhere);
        std::snprintf(
            reason, size, message::kReasonSignatureElsewhere, image.mediaName, plan.noun,
            static_cast<int>(plan.probeTrack), static_cast<int>(cylinderOf(plan.probeTrack)),
            static_cast<int>(headOf(plan.probeTrack)), static_cast<int>(plan.probeSector));
        return nullptr;
    }
    const DiskPlan* probe = probePlan(file.mediaType());
    if (probe == nullptr) {
        std::snprintf(reason, size, message::kReasonNotTheTitlesMedia, image.mediaName);
        return nullptr;
    }
    const std::int32_t track = probe->probeTrack;
    const std::int32_t got = readProbe(file, *probe, g_probe);
    if (got >= title::kSignatureLength) {
        std::snprintf(reason, size, message::kReasonNoSignature, static_cast<int>(track),
                      static_cast<int>(cylinderOf(track)), static_cast<int>(headOf(track)),
                      static_cast<int>(probe->probeSector));
        return nullptr;
    }
    SectorAddress gap;
    const char* why =
        findGap(file, *probe, track, probe->probeSector, title::kProbeLength, got, gap);
    std::snprintf(reason, size, message::kReasonProbeGap, static_cast<int>(gap.track),
                  static_cast<int>(gap.c), static_cast<int>(gap.h), static_cast<int>(gap.r), why);
    return nullptr;
}

// Which file of the plan each sector's bytes belong to (its letter), or 0.
char g_planSector[sector::kTrackCount][kMaxMapSector + 1];

void markPlanSectors(const DiskPlan& plan, const ImageListing& image) {
    std::memset(g_planSector, 0, sizeof g_planSector);
    for (std::int32_t i = 0; i < image.fileCount; ++i) {
        const PlanFile& file = image.files[i].file;
        const char letter = file.unit == 0         ? message::ls::kMapProg
                            : file.unit == kVdUnit ? message::ls::kMapVd
                                                   : message::ls::kMapMus;
        const std::int32_t first = file.offset / title::kSectorBytes;
        const std::int32_t end = (file.offset + file.length - 1) / title::kSectorBytes + 1;
        SectorAddress at = sectorsOn(plan, file.track, file.sector, first);
        for (std::int32_t k = first; k < end; ++k) {
            if (at.track >= 0 && at.track < sector::kTrackCount && at.r >= 0 &&
                at.r <= kMaxMapSector) {
                g_planSector[at.track][at.r] = letter;
            }
            advanceSectorAddress(plan.firstSector, plan.lastSector, at.track, at.c, at.h, at.r);
        }
    }
}

// The map's cell for sector R of the track.
MapCell sectorCell(D88File& file, std::int32_t track, std::int32_t r) {
    // The record the sector search takes: the first not marked bad, else the first.
    const SectorRecord* records = nullptr;
    const std::int32_t count = file.trackRecords(track, records);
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
    const bool weak = taken != nullptr && isWeak(*taken);
    // The reader tells what a read gets, the file's end included.
    const std::int32_t got = file.readSector(track, cylinderOf(track), headOf(track), r,
                                             title::kSizeCode, g_sector, title::kSectorBytes);
    const char planned = g_planSector[track][r];
    char code = message::ls::kMapGood;
    MapColour colour = planned != 0 ? MapColour::Good : MapColour::None;
    if (got == 0 || got < title::kSectorBytes) {
        code = got == 0 ? message::ls::kMapMissing : message::ls::kMapShort;
        colour = MapColour::Lost;
    } else if (file.lastRun().badSectors > 0) {
        code = message::ls::kMapBad;
        colour = MapColour::Lost;
    } else if (weak || deleted) {
        code = weak ? message::ls::kMapWeak : message::ls::kMapDeleted;
        colour = MapColour::Doubtful;
    } else if (planned != 0) {
        return {planned, colour};
    }
    return {planned != 0 ? static_cast<char>(code - 'a' + 'A') : code, colour};
}

// The map's cylinders: those of the plan's media, and more when the image holds more.
constexpr std::int32_t kMapCylinders2HD = 77;
constexpr std::int32_t kMapCylinders2DD = 80;

void examineMap(D88File& file, const DiskPlan& plan, ImageListing& image) {
    MapListing& map = image.map;
    markPlanSectors(plan, image);
    map.cylinders = plan.mediaType == MEDIA_2HD ? kMapCylinders2HD : kMapCylinders2DD;
    for (std::int32_t track = 0; track < sector::kTrackCount; ++track) {
        if (file.hasTrack(track)) {
            map.cylinders = std::max(map.cylinders, cylinderOf(track) + 1);
        }
    }
    map.cylinders = std::min(map.cylinders, kMaxMapCylinders);
    map.firstSector = plan.firstSector;
    map.lastSector = std::min(plan.lastSector, kMaxMapSector);
    for (std::int32_t cylinder = 0; cylinder < map.cylinders; ++cylinder) {
        for (std::int32_t head = 0; head < 2; ++head) {
            for (std::int32_t r = map.firstSector; r <= map.lastSector; ++r) {
                map.cells[cylinder][head][r] = sectorCell(file, 2 * cylinder + head, r);
            }
        }
    }
}

// Selects image `index` and finds what it holds: its header, its disk, and the disk's files.
void examineImage(Examination& at, std::int32_t index, ImageListing& image) {
    D88File& file = at.file;
    ++at.run.imageSerial;
    image = {};
    if (!file.selectImage(index)) {
        image.offset = file.imageOffset();
        std::snprintf(image.reason, sizeof image.reason, "%s", message::kReasonUnreadableImage);
        return;
    }
    image.readable = true;
    image.offset = file.imageOffset();
    image.size = file.imageSize();
    image.mediaType = file.mediaType();
    std::snprintf(image.name, sizeof image.name, "%s", file.name());
    for (std::int32_t track = 0; track < sector::kTrackCount; ++track) {
        image.trackCount += file.hasTrack(track) ? 1 : 0;
    }
    image.mediaName = mediaTypeName(file.mediaType(), image.hexMedia, sizeof image.hexMedia);
    // Read as d88cut reads it: a flux dump's tracks ahead of the reads, first those of the disk
    // its media type suggests.
    const DiskPlan* likely = probePlan(file.mediaType());
    if (likely != nullptr) {
        readAheadFor(file, *likely, true);
    }
    image.plan = recognise(file, at.options.diskNumber, image);
    if (image.plan != nullptr) {
        if (image.plan != likely) {
            readAheadFor(file, *image.plan, false);
        }
        const Mode mode = at.options.mode;
        gatherFiles(at, *image.plan, index, mode == Mode::Json || mode == Mode::Sums, image);
    }
    file.readAhead(false);
    if (image.plan != nullptr && at.options.mode == Mode::Map) {
        examineMap(file, *image.plan, image);
    }
}

}  // namespace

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

void resetRun(RunListing& run, bool serials) {
    for (KeptUnit& unit : run.units) {
        unit = {};
    }
    for (bool& valid : run.keptDigestValid) {
        valid = false;
    }
    if (serials) {
        run.imageSerial = 0;
        run.firstImage = 0;
    }
}

void examineFile(D88File& file, const char* path, const Options& options, RunListing& run,
                 FileListing& listing, RunListing* allFiles) {
    listing.path = path;
    listing.formatName = file.formatName();
    listing.factCount = std::min(file.formatFactCount(), ContainerLayout::kMaxFacts);
    for (std::int32_t i = 0; i < listing.factCount; ++i) {
        listing.facts[i] = file.formatFact(i);
    }
    listing.moreImages = file.hasMoreImages();
    listing.revolutions = file.revolutions();
    listing.imageCount = file.imageCount();
    listing.examined = 0;
    listing.recognised = 0;
    listing.allClean = true;
    // A run of d88cut over several files keeps one copy of each file over all of them.
    if (options.mode != Mode::Sums) {
        resetRun(run, false);
    }
    Examination at = {file, options, run, listing, allFiles};
    const std::int32_t count = std::min(listing.imageCount, d88::kMaxImages);
    while (listing.examined < count && file.error() == 0) {
        ImageListing& image = listing.images[listing.examined];
        examineImage(at, listing.examined++, image);
        listing.recognised += image.plan != nullptr ? 1 : 0;
    }
    if (allFiles != nullptr) {
        allFiles->firstImage += count;
    }
}

int fileStatus(const FileListing& listing, int error) {
    return error != 0 ? 1 : listing.recognised > 0 && listing.allClean ? 0 : 3;
}

void examineTrack(D88File& file, std::int32_t track, bool withIds, TrackListing& listing) {
    listing = {};
    listing.track = track;
    if (withIds) {
        const std::int32_t count = file.readTrackIds(track, g_trackIds, kTrackIdsSize) / kIdBytes;
        listing.cut = count > d88::kMaxTrackRecords;
        listing.idCount = std::min(count, d88::kMaxTrackRecords);
        listing.ids = g_trackIds;
    }
    listing.recordCount = file.trackRecords(track, listing.records);
    if (!withIds) {
        return;
    }
    const std::int32_t count = listing.recordCount;
    for (std::int32_t i = 0; i < count; ++i) {
        g_sortedIds[i] =
            static_cast<std::uint64_t>(listing.records[i].id) << 32 | static_cast<unsigned>(i);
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
    listing.copyNumber = g_copyNumber;
    listing.copyCount = g_copyCount;
}

}  // namespace listing
