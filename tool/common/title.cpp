/*
 * Keeps the layout of three disks in constant tables and works out from them which disk an image
 * is and where its files lie. Each DiskPlan row ties a media type, probe place and signature to
 * file locations; recogniseDisk and findSignature fetch the probe sector through readProbe and
 * compare it with those rows. planFile turns a plan and an index into one file's read, and
 * planTracks steps through planFile to list the tracks for readAheadFor. Nothing here changes
 * between calls except the caller's probe buffer and the sector range set on the D88File.
 */
#include "common/title.h"

#include <cstdio>
#include <cstring>

#include "common/messages.h"

// A namespace-scope const has internal linkage by default; the extern declarations in title.h are
// what let other files use these tables.
const std::uint8_t kSigDiskA2HD[title::kSignatureLength] = {0xB8, 0x3F, 0x12, 0x8E,
                                                            0xD0, 0xBC, 0x00, 0x20};
const std::uint8_t kSigDiskA2DD[title::kSignatureLength] = {0xFF, 0x98, 0xC3, 0x1E,
                                                            0x13, 0xFF, 0x04, 0x00};
// Differs from the 2HD signature only in its second byte, 0x41 against 0x3F, so a comparison has
// to include that byte.
const std::uint8_t kSigDiskB2DD[title::kSignatureLength] = {0xB8, 0x41, 0x12, 0x8E,
                                                            0xD0, 0xBC, 0x00, 0x20};

// The MUS files lie back to back; on the 2HD disk the VD block follows at track 8, sector 5.
const MusEntry kMusTable2HD[27] = {
    {2, 1, 0, 2048}, {2, 3, 0, 2048}, {2, 5, 0, 1024}, {2, 6, 0, 1024}, {2, 7, 0, 1024},
    {2, 8, 0, 1024}, {3, 1, 0, 1024}, {3, 2, 0, 2048}, {3, 4, 0, 2048}, {3, 6, 0, 2048},
    {3, 8, 0, 1024}, {4, 1, 0, 1024}, {4, 2, 0, 1024}, {4, 3, 0, 2048}, {4, 5, 0, 1024},
    {4, 6, 0, 2048}, {4, 8, 0, 2048}, {5, 2, 0, 2048}, {5, 4, 0, 2048}, {5, 6, 0, 2048},
    {5, 8, 0, 3072}, {6, 3, 0, 2048}, {6, 5, 0, 2048}, {6, 7, 0, 5120}, {7, 4, 0, 7168},
    {8, 3, 0, 2048}, {0, 0, 0, 0},
};

// The same files on 2DD disk A; its VD block follows at track 12, sector 3.
const MusEntry kMusTable2DD[27] = {
    {2, 1, 0, 2048},  {2, 3, 0, 2048}, {2, 5, 0, 1024}, {3, 1, 0, 1024}, {3, 2, 0, 1024},
    {3, 3, 0, 1024},  {3, 4, 0, 1024}, {3, 5, 0, 2048}, {4, 2, 0, 2048}, {4, 4, 0, 2048},
    {5, 1, 0, 1024},  {5, 2, 0, 1024}, {5, 3, 0, 1024}, {5, 4, 0, 2048}, {6, 1, 0, 1024},
    {6, 2, 0, 2048},  {6, 4, 0, 2048}, {7, 1, 0, 2048}, {7, 3, 0, 2048}, {7, 5, 0, 2048},
    {8, 2, 0, 3072},  {8, 5, 0, 2048}, {9, 2, 0, 2048}, {9, 4, 0, 5120}, {10, 4, 0, 7168},
    {12, 1, 0, 2048}, {0, 0, 0, 0},
};

namespace {

// Each disk's PROG starts at its media type's probe sector, so the probe reads PROG's start.
const DiskPlan kPlans[] = {
    {Disk::A2HD, "Disk A(2HD)", "2HD disk", MEDIA_2HD, 1, 8, 50, 1, kSigDiskA2HD, 1, 50, 1,
     kMusTable2HD, 8, 5},
    {Disk::A2DD, "Disk A(2DD)", "2DD disk A", MEDIA_2DD, 1, 5, 71, 1, kSigDiskA2DD, 1, 0, 0,
     kMusTable2DD, 12, 3},
    {Disk::B2DD, "Disk B(2DD)", "2DD disk B", MEDIA_2DD, 1, 5, 71, 1, kSigDiskB2DD, 2, 71, 1,
     nullptr, 0, 0},
};

}  // namespace

const DiskPlan* diskPlan(Disk disk) {
    for (const DiskPlan& plan : kPlans) {
        if (plan.disk == disk) {
            return &plan;
        }
    }
    return nullptr;
}

// The first row of the media type wins. That serves both 2DD disks only because their rows hold
// the same probe track, probe sector and sector range.
const DiskPlan* probePlan(std::int32_t mediaType) {
    for (const DiskPlan& plan : kPlans) {
        if (plan.mediaType == mediaType) {
            return &plan;
        }
    }
    return nullptr;
}

namespace {

// The tracks d88cut's runs of the plan read, in the order it reads them (a track the run
// before ended on is not named again): at most `room` of them. Returns how many.
std::int32_t planTracks(const DiskPlan& plan, std::int32_t* tracks, std::int32_t room) {
    std::int32_t count = 0;
    PlanFile file;
    for (std::int32_t k = 0; planFile(plan, k, file); ++k) {
        if (file.sliceOfBlock && file.offset != 0) {
            continue;  // read with the block's first slice
        }
        // The sectors as the reader's run steps through them.
        std::int32_t track = file.track;
        std::int32_t c = cylinderOf(track);
        std::int32_t h = headOf(track);
        std::int32_t r = file.sector;
        // One step for each 1,024-byte sector: the 7,168-byte VD block takes seven, on 2DD sectors
        // 3 to 5 of track 12 and then 1 to 4 of track 13.
        for (std::int32_t read = 0; read < file.runLength; read += title::kSectorBytes) {
            // Only the track listed last is compared, so a track that a later run comes back to is
            // listed again. Once the room is used up, further tracks are left out.
            if ((count == 0 || tracks[count - 1] != track) && count < room) {
                tracks[count++] = track;
            }
            advanceSectorAddress(plan.firstSector, plan.lastSector, track, c, h, r);
        }
    }
    return count;
}

}  // namespace

void readAheadFor(D88File& d88, const DiskPlan& plan, bool probeFirst) {
    constexpr std::int32_t kRoom = 2 * sector::kTrackCount;
    std::int32_t tracks[kRoom];
    std::int32_t count = 0;
    if (probeFirst) {
        tracks[count++] = plan.probeTrack;
    }
    count += planTracks(plan, tracks + count, kRoom - count);
    d88.readAhead(tracks, count);
}

// The sector range stays set on d88 after the return, so reads that follow use this plan's range.
std::int32_t readProbe(D88File& d88, const DiskPlan& plan, std::uint8_t* probeBuffer) {
    d88.setSectorRange(plan.firstSector, plan.lastSector);
    // Zeroed first, so that bytes of an earlier read can never pass for a signature.
    std::memset(probeBuffer, 0, title::kProbeLength);
    return d88.readSectors(plan.probeTrack, cylinderOf(plan.probeTrack), headOf(plan.probeTrack),
                           plan.probeSector, title::kSizeCode, probeBuffer, title::kProbeLength);
}

Disk recogniseDisk(D88File& d88, std::int32_t diskNumber, std::uint8_t* probeBuffer) {
    // An unknown media type returns before any read, leaving the sector range and probeBuffer
    // untouched.
    const DiskPlan* probe = probePlan(d88.mediaType());
    if (probe == nullptr) {
        return Disk::None;
    }
    // The probe is read even when diskNumber decides, since this call also sets the sector range.
    // A read shorter than the signature counts as no signature.
    const bool signatureRead = readProbe(d88, *probe, probeBuffer) >= title::kSignatureLength;
    for (const DiskPlan& plan : kPlans) {
        if (plan.mediaType != probe->mediaType) {
            continue;
        }
        // With diskNumber 0 the signature decides; any other number ignores it and must equal
        // forcedNumber. So 2 picks disk B on a 2DD image, but gives None on a 2HD one, whose only
        // row has 1.
        const bool isThisDisk = diskNumber == 0
                                    ? signatureRead && std::memcmp(probeBuffer, plan.signature,
                                                                   title::kSignatureLength) == 0
                                    : diskNumber == plan.forcedNumber;
        if (isThisDisk) {
            return plan.disk;
        }
    }
    return Disk::None;
}

Disk findSignature(D88File& d88, std::uint8_t* probeBuffer) {
    // Returning at the first match leaves that disk's range and probe in place. Without a match,
    // those of the last row remain.
    for (const DiskPlan& plan : kPlans) {
        if (readProbe(d88, plan, probeBuffer) >= title::kSignatureLength &&
            std::memcmp(probeBuffer, plan.signature, title::kSignatureLength) == 0) {
            return plan.disk;
        }
    }
    return Disk::None;
}

const char* mediaTypeName(std::int32_t mediaType, char* text, std::int32_t textSize) {
    for (const message::MediaTypeName& known : message::kMediaTypeNames) {
        if (known.mediaType == mediaType) {
            return known.name;
        }
    }
    // Only this path writes to text, so the result may point into the caller's buffer and lasts no
    // longer than it. Only the low 8 bits of the type are shown.
    std::snprintf(text, static_cast<std::size_t>(textSize), message::kUnknownMediaType,
                  static_cast<unsigned>(mediaType & 0xFF));
    return text;
}

// The index is used up group by group, PROG, MUS, then VD, and groups the disk lacks take no
// numbers. On 2HD, index 30 becomes 29 after PROG and 3 after the 26 MUS rows, giving VD003 at
// offset 1,536.
bool planFile(const DiskPlan& plan, std::int32_t index, PlanFile& file) {
    if (index < 0) {
        return false;
    }
    if (plan.progTrack != 0) {
        if (index == 0) {
            file = {{}, plan.progTrack,     plan.progSector, title::kProgLength,
                    0,  title::kProgLength, false,           0};
            std::snprintf(file.name, sizeof file.name, "%s", title::kProgName);
            return true;
        }
        --index;
    }
    if (plan.musTable != nullptr) {
        std::int32_t rows = 0;
        while (plan.musTable[rows].track != 0) {
            ++rows;
        }
        if (index < rows) {
            const MusEntry& row = plan.musTable[index];
            // The run covers the skipped bytes too, as reading starts at the row's sector. The
            // unit does not depend on PROG being present: MUS00 is unit 1 even on 2DD disk A,
            // where its index is 0.
            file = {{},       row.track,  row.sector, row.skip + row.length,
                    row.skip, row.length, false,      1 + index};
            std::snprintf(file.name, sizeof file.name, title::kMusNameFormat,
                          static_cast<int>(index));
            return true;
        }
        index -= rows;
    }
    // The VD records are slices of one block, read as a whole.
    if (plan.vdTrack != 0 && index < title::kVdRecordCount) {
        file = {{},
                plan.vdTrack,
                plan.vdSector,
                title::kVdBlockLength,
                title::kVdRecordLength * index,
                title::kVdRecordLength,
                true,
                kVdUnit};
        std::snprintf(file.name, sizeof file.name, title::kVdNameFormat, static_cast<int>(index));
        return true;
    }
    return false;
}
