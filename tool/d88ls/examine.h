// d88ls's examination: what a file holds and what a run of d88cut would yield from it, found
// once into plain data that each renderer (text, JSON, sums, map) only shows.
//
// A file's images, their recognition and files, and the run are kept whole. A track's records
// are not (a track may hold 65,535 of them): a renderer that lists them examines one track at
// a time, into a TrackListing that stays valid until the next read of the file.
#pragma once

#include <cstdint>

#include "common/title.h"
#include "d88_file.h"

namespace listing {

constexpr std::int32_t kDigestSize = 32;  // SHA-256

// What the listing of each file shows: prose, a JSON object, sha256sum lines or a disk map.
enum class Mode { Text, Json, Sums, Map };

struct Options {
    bool withTracks;
    std::int32_t diskNumber;
    Mode mode;
    std::int32_t firstPath;  // the argument index of the first file
    std::int32_t pathCount;
};

// What one file of the plan is in an image.
struct FileResult {
    PlanFile file;
    bool complete;
    SectorAddress stop;  // where the read stopped, when not complete
    const char* why;     // kGapMissing or kGapShort
    RunReport run;       // of the sectors the file's own bytes come from
    bool hasDigest;      // d88cut writes the file from this image's read
    std::uint8_t digest[kDigestSize];
};

// The map's sectors: R1 to R8 at most (the plans' sectors run from R1 to R5 or R8).
constexpr std::int32_t kMaxMapSector = 8;
constexpr std::int32_t kMaxMapCylinders = sector::kTrackCount / 2;
enum class MapColour : std::uint8_t { None, Good, Lost, Doubtful };
struct MapCell {
    char code;
    MapColour colour;
};
struct MapListing {
    std::int32_t cylinders;
    std::int32_t firstSector;
    std::int32_t lastSector;
    MapCell cells[kMaxMapCylinders][2][kMaxMapSector + 1];  // by cylinder, head, R
};

// What is known of one image.
struct ImageListing {
    bool readable;  // its header could be read
    std::int32_t offset;
    std::int64_t size;  // the size field, unsigned
    std::int32_t mediaType;
    char name[sector::kNameLength + 1];
    std::int32_t trackCount;
    char hexMedia[8];
    const char* mediaName;
    const DiskPlan* plan;  // null: not recognised
    char reason[160];      // why not
    std::int32_t fileCount;
    FileResult files[kFileSlotCount];
    MapListing map;  // filled for the map only
};

// What one file holds.
struct FileListing {
    const char* path;
    const char* formatName;
    FormatFact facts[ContainerLayout::kMaxFacts];
    std::int32_t factCount;
    bool moreImages;
    std::int32_t revolutions;  // of a flux dump's tracks; 0 for sector images
    std::int32_t imageCount;   // in the file
    std::int32_t examined;     // images examined: all, unless a read of the file failed
    ImageListing images[d88::kMaxImages];
    std::int32_t recognised;
    bool allClean;  // every planned file complete and free of sectors marked bad
};

// The copy of each unit a run of d88cut keeps (see isWorseCopy), over the files of the run.
struct KeptUnit {
    bool planned;  // a recognised disk holds it
    bool written;
    CopyQuality quality;
    std::int32_t image;   // within its file
    std::int32_t serial;  // the image counted over the whole run, which --sums spans
};
struct RunListing {
    KeptUnit units[kUnitCount];
    // Each file's digest as the kept copy of its unit gives it.
    std::uint8_t keptDigests[kFileSlotCount][kDigestSize];
    bool keptDigestValid[kFileSlotCount];
    std::int32_t imageSerial;
    // For the run over all the files (d88cut a.d88 b.d88): the number its next file's first
    // image gets, as d88cut numbers images across the files. 0 in a run of one file.
    std::int32_t firstImage;
};

// The title's 41 names in d88cut's order, with the unit each belongs to.
struct RunName {
    char text[title::kFileNameSize];
    std::int32_t unit;
};
void runNames(RunName (&names)[kFileSlotCount]);

// Forgets the kept copies (a new run); `serials` also restarts the image count.
void resetRun(RunListing& run, bool serials);

// Examines the open file: its images, their disks and files, and what the run keeps of them;
// `allFiles` (or null) also keeps them for the run over all the files, which goes on past
// this one.
void examineFile(D88File& file, const char* path, const Options& options, RunListing& run,
                 FileListing& listing, RunListing* allFiles = nullptr);

// A file's status once listed: 0 good, 3 listed but not good, 1 not read (`error`, the
// reader's error after every read of the listing).
int fileStatus(const FileListing& listing, int error);

// One track's records as the sector search sees them, in disk order.
struct TrackListing {
    std::int32_t track;
    std::int32_t recordCount;
    const SectorRecord* records;
    // With IDs: the track's IDs as the file lists them (C, H, R, N each), at most
    // d88::kMaxTrackRecords; `cut` when the file lists more. Each record's copy number among
    // the records with its ID, and how many there are.
    std::int32_t idCount;
    bool cut;
    const std::uint8_t* ids;
    const std::uint16_t* copyNumber;
    const std::uint16_t* copyCount;
};
void examineTrack(D88File& file, std::int32_t track, bool withIds, TrackListing& listing);

}  // namespace listing
