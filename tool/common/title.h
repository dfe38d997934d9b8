// What the tools know of the title's disks: how each is recognised and where its files lie.
// Both d88cut and d88ls take every location, length and signature from here.
#pragma once

#include <cstdint>

#include "d88_file.h"
#include "media.h"

constexpr std::int32_t MEDIA_2DD = media::k2DD;
constexpr std::int32_t MEDIA_2HD = media::k2HD;

namespace title {
constexpr std::int32_t kSizeCode = 3;  // every sector of the title holds 1,024 bytes
constexpr std::int32_t kSectorBytes = 128 << kSizeCode;
constexpr std::int32_t kSignatureLength = 8;
constexpr std::int32_t kProbeLength = 1024;
constexpr std::int32_t kProgLength = 0x30000;
// No file is cut from a longer read than PROG's.
constexpr std::int32_t kLongestRun = kProgLength;
constexpr std::int32_t kVdBlockLength = 7168;
constexpr std::int32_t kVdRecordLength = 512;
constexpr std::int32_t kVdRecordCount = kVdBlockLength / kVdRecordLength;

constexpr char kProgName[] = "PROG";
constexpr char kMusNameFormat[] = "MUS%02d";
constexpr char kVdNameFormat[] = "VD%03d";
constexpr char kVdBlockName[] = "VD000-VD013";
constexpr std::int32_t kFileNameSize = 16;  // room for any of the names above
}  // namespace title

// One row of a layout table; a row whose track is 0 ends the table.
struct MusEntry {
    std::int32_t track;
    std::int32_t sector;
    std::int32_t skip;
    std::int32_t length;
};

extern const std::uint8_t kSigDiskA2HD[title::kSignatureLength];
extern const std::uint8_t kSigDiskA2DD[title::kSignatureLength];
extern const std::uint8_t kSigDiskB2DD[title::kSignatureLength];
extern const MusEntry kMusTable2HD[27];
extern const MusEntry kMusTable2DD[27];

enum class Disk { None, A2HD, A2DD, B2DD };

// Where one disk's files lie. A track of 0 marks an item the disk does not hold.
struct DiskPlan {
    Disk disk;
    const char* label;  // as the recognition message names the disk
    const char* noun;   // as d88ls names the disk in prose: "2HD disk", "2DD disk A"
    std::int32_t mediaType;
    std::int32_t firstSector;  // the sector range of its media type
    std::int32_t lastSector;
    std::int32_t probeTrack;  // where its signature lies
    std::int32_t probeSector;
    const std::uint8_t* signature;
    std::int32_t forcedNumber;  // the disk number that forces an image to be this disk
    std::int32_t progTrack;
    std::int32_t progSector;
    const MusEntry* musTable;  // null: no MUS files
    std::int32_t vdTrack;
    std::int32_t vdSector;
};

// The disk's plan; Disk::None has none.
const DiskPlan* diskPlan(Disk disk);

// The plan whose probe tells the disks of a media type apart (they share it); null when no
// disk of the title has that media type.
const DiskPlan* probePlan(std::int32_t mediaType);

// The units d88cut writes in one run, each kept from one image: PROG, MUS00 to MUS25, and
// the VD block (its 14 records together).
constexpr std::int32_t kUnitCount = 1 + 26 + 1;
constexpr std::int32_t kVdUnit = kUnitCount - 1;
// The title's 41 files, each with a slot of its own in d88cut's writing order: its unit's, or
// for a VD record (a slice `offsetInBlock` bytes into the block) its own.
constexpr std::int32_t kFileSlotCount = kVdUnit + title::kVdRecordCount;
constexpr std::int32_t fileSlot(std::int32_t unit, std::int32_t offsetInBlock) {
    return unit == kVdUnit ? kVdUnit + offsetInBlock / title::kVdRecordLength : unit;
}

// One output file of a plan as d88cut makes it: the `length` bytes at `offset` of the run of
// `runLength` bytes (at most title::kLongestRun) read from `track`, `sector` on.
struct PlanFile {
    char name[title::kFileNameSize];
    std::int32_t track;
    std::int32_t sector;
    std::int32_t runLength;
    std::int32_t offset;
    std::int32_t length;
    // A slice of a block that is read once, with its first slice, and split (the VD records);
    // otherwise the file has its run to itself.
    bool sliceOfBlock;
    std::int32_t unit;  // the unit of the run it belongs to (see kUnitCount)
};

// File `index` of the plan, counted in d88cut's writing order; false past the last one.
bool planFile(const DiskPlan& plan, std::int32_t index, PlanFile& file);

// Has a flux dump's tracks decoded several at once, ahead of the reads: those of the plan's
// runs in the order d88cut reads them, after its probe's track when the probe is still to be
// read (D88File::readAhead).
void readAheadFor(D88File& d88, const DiskPlan& plan, bool probeFirst);

// Sets the plan's sector range and reads its probe sector into probeBuffer (at least
// kProbeLength bytes, zeroed first); returns the bytes read.
std::int32_t readProbe(D88File& d88, const DiskPlan& plan, std::uint8_t* probeBuffer);

// Tells which disk the selected image is: by its media type, then by diskNumber when that is
// 1 or 2, else by the signature at its probe sector. Sets the media type's sector range and
// reads the probe into probeBuffer (at least kProbeLength bytes) when the type is known.
Disk recogniseDisk(D88File& d88, std::int32_t diskNumber, std::uint8_t* probeBuffer);

// The disk whose signature the selected image holds at that disk's probe place, whatever its
// media type; sets that disk's sector range and reads its probe into probeBuffer. Disk::None
// when it holds none.
Disk findSignature(D88File& d88, std::uint8_t* probeBuffer);

// The media type's name ("2HD", ...), or its value in hex written into `text`.
const char* mediaTypeName(std::int32_t mediaType, char* text, std::int32_t textSize);

// How good a copy of a file (or of the VD block, taken as one) an image gave.
struct CopyQuality {
    std::int32_t bytes;       // delivered by the read
    std::int32_t badSectors;  // marked bad in the dump, among the sectors read
};
// A copy is worse when it delivers fewer bytes, or as many with more sectors marked bad; a
// later copy that is not worse replaces an earlier one.
constexpr bool isWorseCopy(const CopyQuality& later, const CopyQuality& earlier) {
    return later.bytes < earlier.bytes ||
           (later.bytes == earlier.bytes && later.badSectors > earlier.badSectors);
}

// Cylinder and head of a track index.
constexpr std::int32_t cylinderOf(std::int32_t track) {
    return track / 2;
}
constexpr std::int32_t headOf(std::int32_t track) {
    return track % 2;
}
