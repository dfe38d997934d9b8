// The container formats beside D88, and the one ordered identification that tells them apart.
//
// Every format but D88 holds one disk image. Each decodes its header once, at open, into a
// ContainerLayout (media type, name, where each track's IDs and data lie), and decodes a
// track into the sector layer's records when a sector of it is first searched. D88 keeps its
// own reader in d88_file.cpp: a file that is none of these formats is read as D88.
#pragma once

#include <cstdint>

// Installed headers name each other by relative paths, so they need no include path of their own.
#include "../flux/mfm.h"
#include "../io/byte_source.h"
#include "../sector.h"

enum class ImageFormat : std::uint8_t { D88, Raw, FDI, DIM, NFDr0, NFDr1, DCP, HFE, SCP, IMD };

// As both tools show it: "D88", "raw", "FDI", "DIM", "NFD r0", "NFD r1", "DCP", "HFE", "SCP",
// "IMD".
const char* formatName(ImageFormat format);

// A header field of the format worth showing, as d88ls lists it.
struct FormatFact {
    const char* label;
    std::int64_t value;
    bool hex;
};

// Sectors laid out by position (raw, FDI, DIM, DCP): IDs are made from the track and the
// sector's place in it.
struct Geometry {
    std::int32_t sectorsPerTrack;
    std::int32_t firstSector;  // R of a track's first sector
    std::int32_t sizeCode;
    std::int32_t track0SizeCode;  // track 0 of some media is stored at another sector size
    bool firstSectorOfDiskIsR1;   // the 2HS layout numbers the disk's very first sector 1
};

// Flux dumps (HFE, SCP): how their tracks are turned into cells.
struct FluxLayout {
    std::int32_t revolutions;  // per track; 0 for sector images
    double cell;               // the nominal cell length, in the file's flux unit
    std::int32_t sides;        // HFE: sides stored per cylinder
};

struct ContainerLayout {
    static constexpr std::int32_t kMaxFacts = 6;

    ImageFormat format;
    std::int32_t mediaType;  // as the D88 media byte
    char name[sector::kNameLength + 1];
    // Where each track's sector IDs lie (NFD) or 0 (the geometry formats); -1: absent.
    std::int64_t trackIds[sector::kTrackCount];
    // Where each track's first sector data lies; -1: not known (the track's records then
    // have no data). HFE: the bytes of both sides of the track's cylinder.
    std::int64_t trackData[sector::kTrackCount];
    Geometry geometry;
    FluxLayout flux;
    FormatFact facts[kMaxFacts];
    std::int32_t factCount;
};

// Identifies the open file by its content, in one order: the formats with a signature (NFD,
// DIM), then those told by their header's arithmetic (FDI, DCP), then a well-formed D88 file,
// then raw images by their exact size. Fills `layout` for a format other than D88 and returns
// its format; returns ImageFormat::D88 for a file that is none of the others.
ImageFormat identifyFormat(ByteSource& source, ContainerLayout& layout);

// Decodes track `track` of a non-D88 container into at most sector::kMaxTrackRecords records,
// in disk order; the data of decoded flux lands in `decoded` (`work` is room for the parts of
// revolutions decoded side by side). Returns how many; 0 for an absent track.
std::int32_t readContainerTrack(ByteSource& source, const ContainerLayout& layout,
                                std::int32_t track, SectorRecord* records,
                                mfm::DecodedTrack& decoded, mfm::FluxWork& work);
