// The container formats: one table of them, a row per format (ContainerFormat), and the
// layout each decoder fills when it takes a file.
//
// Each format is a file of its own in this folder that ends in its row: its name, how it is
// told from the others by its content, how it lists its images and how it reads a track into
// the sector layer's records. formats.cpp lists the rows in the order they are tried. A
// decoder decodes its header once, at open, into a ContainerLayout (media type, name, where
// each track's IDs and data lie), and a track when a sector of it is first searched.
#pragma once

#include <cstdint>

// Installed headers name each other by relative paths, so they need no include path of their own.
#include "../flux/mfm.h"
#include "../io/byte_source.h"
#include "../sector.h"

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

// Flux dumps (HFE, SCP, KryoFlux, MFI): how their tracks are turned into cells.
struct FluxLayout {
    std::int32_t revolutions;  // per track; 0 for sector images
    double cell;               // the nominal cell length, in the file's flux unit
    std::int32_t sides;        // HFE: sides stored per cylinder
    // The layout's version where it changes how tracks are read: HFE 3 (opcodes among the
    // cells) or 1; MFI 2 (MAMEFLOPPYIMAGE) or 1 (MESSFLOPPYIMAGE, cells of orientations).
    std::int32_t version;
};

// The bytes after a packed file's header (TD0's advanced compression), unpacked once when the
// file is identified, so that its tracks are read from here as a stored file's are from the
// file. Only the bytes unpacked are ever written: the room is not cleared, and a small file
// touches only the pages its stream fills.
struct UnpackedBytes {
    // Room for any disk a drive writes (2.88 MB and the headers); a stream that goes on past
    // it is read up to it.
    static constexpr std::int32_t kRoom = 4 << 20;
    std::int32_t length;
    bool cut;  // the stream goes on past the room
    std::uint8_t bytes[kRoom];
};

struct ContainerLayout {
    static constexpr std::int32_t kMaxFacts = 7;

    std::int32_t mediaType;  // as the D88 media byte
    char name[sector::kNameLength + 1];
    // Where each track's first record lies (D88, of the selected image), its sector IDs lie
    // (NFD), or 0 (the geometry formats); -1: absent.
    std::int64_t trackIds[sector::kTrackCount];
    // Where each track's first sector data lies; -1: not known (the track's records then
    // have no data). HFE: the bytes of both sides of the track's cylinder.
    std::int64_t trackData[sector::kTrackCount];
    Geometry geometry;
    FluxLayout flux;
    bool packed;  // TD0: everything after the header is LZHUF-packed
    UnpackedBytes unpacked;
    FormatFact facts[kMaxFacts];
    std::int32_t factCount;
};

// A track's records, decoded into room for sector::kMaxTrackRecords, in disk order; the data
// of decoded flux lands in `decoded` (`work` is room for the parts of revolutions decoded side
// by side). Returns how many; called only for a track the layout holds.
using TrackReader = std::int32_t (*)(ByteSource& source, const ContainerLayout& layout,
                                     std::int32_t track, SectorRecord* records,
                                     mfm::DecodedTrack& decoded, mfm::FluxWork& work);

// A flux track read in two steps, for a walk that decodes several at once: `decode` loads what
// the track needs from the file into the slot and decodes it, touching nothing but the slot
// and reading the file only at offsets of its own (ByteSource::readInto, readSibling), so that
// it runs on a helper beside other slots; `finish`, on the walk's thread, reads on from the file
// where the decoding needs more (a revolution past those loaded), then leaves the track's
// records in the slot and returns how many. The slot (flux_stream.h) is the decoder's; the
// facade keeps a few.
struct TrackSlot;
struct TrackSteps {
    void (*decode)(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                   TrackSlot& slot);
    std::int32_t (*finish)(ByteSource& source, const ContainerLayout& layout, TrackSlot& slot);
    // A walk uses a slot for each this many tracks it names, from 2 to 16 slots (one of them
    // the walked track's): each slot and helper more costs pages (a third of a megabyte) and
    // wakes, which a walk over every track (164) pays back at once, but a cut's 33 only where a
    // track is slow to read. MFI's are inflated first (2: 16 slots); an SCP track decodes in
    // about the time a few helpers cost (10: 3 slots).
    std::int32_t tracksPerSlot;
};

// One format, as the reader sees it. The entries after readTrack are for formats that hold
// several images or list more than the search reads; null for the others.
struct ContainerFormat {
    const char* name;  // as both tools show it: "D88", "raw", "NFD r0" ...
    // Looks only at the file's content; on success fills the layout and returns true.
    bool (*identify)(ByteSource& source, ContainerLayout& layout);
    TrackReader readTrack;
    // Writes the offsets of the file's images, at most d88::kMaxImages; returns how many, and
    // sets moreImages when the file holds more. Null: one image, at offset 0.
    std::int32_t (*indexImages)(ByteSource& source, std::int32_t* offsets, bool& moreImages);
    // Reads the header of the image at `offset` into the layout (media type, name, tracks)
    // and its size. Null: the one image is the whole file, as identify laid it out.
    bool (*selectImage)(ByteSource& source, std::int32_t offset, ContainerLayout& layout,
                        std::int32_t& imageSize);
    // Writes C, H, R, N of the track's records as the file stores them, 4 bytes each, at most
    // maxBytes; returns the bytes written. Null: the IDs of readTrack's records.
    std::int32_t (*listTrackIds)(ByteSource& source, const ContainerLayout& layout,
                                 std::int32_t track, std::uint8_t* dest, std::int32_t maxBytes);
    // When a track holds more records than readTrack keeps (sector::kMaxTrackRecords), finds
    // the first record with ID `wanted` past them. Null: no track holds more.
    bool (*searchPastRecords)(ByteSource& source, const SectorRecord* records, std::uint32_t wanted,
                              SectorRecord& found);
    // Null: readTrack is the only way its tracks are read.
    const TrackSteps* steps = nullptr;
};

// D88, which takes every file no other format takes, so that every odd or damaged D88 file
// opens as it always has; also the format of no file.
extern const ContainerFormat kD88Format;
// A file that no format takes and whose D88 header does not hold up either (a text, a picture,
// an empty file): read as D88 all the same, where nothing is found, but named "unknown".
extern const ContainerFormat kUnknownFormat;
// Whether the file's first D88 header holds up, damaged or not: the file holds a whole header,
// its media byte is a known one and its size field is no larger than the file (or, for a file
// cut short, its track table starts where a header ends).
bool d88HeaderHoldsUp(ByteSource& source);
// Whether the file's first D88 header is as real writers make it (a known media byte, a
// NUL-terminated name, a size field that fits the file, the table where a header ends): such
// a file of a raw image's size is a D88 file padded, not a raw image.
bool d88HeaderWellFormed(ByteSource& source);

// Identifies the open file by its content: the first row of the table that takes it, else
// D88. Fills `layout` for it.
const ContainerFormat& identifyFormat(ByteSource& source, ContainerLayout& layout);

// For the decoders: an empty layout (no tracks, no facts), and a fact to show.
void resetLayout(ContainerLayout& layout);
void addFact(ContainerLayout& layout, const char* label, std::int64_t value, bool hex);
