// Read-only access to floppy-disk image files: D88 files (one or more images back to back) and
// the single-image formats of formats.h, all behind one sector layer.
//
// The file's format is told by its content when it is opened. Whatever the container, the
// tools see images with a media type (as the D88 media byte), a name, and tracks of sector
// records searched by their C/H/R/N. Every number taken from the file is treated as hostile:
// offsets are summed in 64 bits, counts are bounded before use, and no read ever leaves the
// caller's buffer. A D88File holds every buffer it needs within itself (about 8 MiB: a track's
// records, the flux and sectors of a flux track, and a packed file's bytes unpacked): give it
// static storage or allocate it, not a small stack.
#pragma once

#include <cstdint>

#include "flux/mfm.h"
#include "formats/d88_layout.h"
#include "formats/formats.h"
#include "io/byte_order.h"
#include "io/byte_source.h"
#include "sector.h"

class D88File {
  public:
    D88File();
    ~D88File();
    D88File(const D88File&) = delete;
    D88File& operator=(const D88File&) = delete;

    // Opens and indexes `path` (closing any file open before); a null path only closes.
    // False only when the file cannot be opened (also a directory, or a pipe, which cannot
    // be read at any offset); a file with no image opens with 0 images.
    bool open(const char* path);
    void close();
    // The errno of a failed open, or of the first read of the file that failed other than at
    // its end (the bytes it should have given then count as absent); 0 when none did.
    int error() const { return source_.error(); }

    // The open file's format; D88 while none is open.
    const ContainerFormat& format() const { return *format_; }
    const char* formatName() const { return format_->name; }
    // Revolutions a flux dump holds of each track (0 for sector images). A track's are read
    // until it reads good: its records tell how many were (isWeak: good in only some).
    std::int32_t revolutions() const;
    // Header fields of the format worth showing (none for D88 and raw images).
    std::int32_t formatFactCount() const;
    const FormatFact& formatFact(std::int32_t index) const { return layout_.facts[index]; }

    std::int32_t imageCount() const { return imageCount_; }
    // True when a D88 file holds more images than the index keeps (d88::kMaxImages).
    bool hasMoreImages() const { return moreImages_; }
    // Selects image `index` in file order; on failure no image is selected.
    bool selectImage(std::int32_t index);
    std::int32_t mediaType() const { return mediaType_; }  // -1 while none is selected
    // The last selected image's name, NUL-terminated, at most 16 bytes; empty after a failed
    // selection. Closing the file keeps it (mediaType() then tells that none is selected).
    const char* name() const { return name_; }
    // The selected image's file offset (-1 when none) and size field, unsigned as stored (0
    // when none); for a single-image format, 0 and the file's size.
    std::int32_t imageOffset() const { return imageOffset_; }
    std::int64_t imageSize() const { return static_cast<std::uint32_t>(imageSize_); }
    // True when the selected image holds `track`.
    bool hasTrack(std::int32_t track) const;

    // Sector number with which a run continues on a new track, and after which it moves on.
    void setSectorRange(std::int32_t first, std::int32_t last);

    // For a walk over the tracks in a known order: while on, the tracks after the one read, in
    // that order, are read ahead, several decoded at once on helper threads, for the formats that
    // decode their tracks (flux dumps) and while no other D88File reads ahead. The results are
    // the same; a track read out of turn starts the reading ahead again from its place in the
    // order, and one the order does not name is read alone. Off by default: a search that reads
    // a few tracks would pay for the ones after them. readAhead(true) names every track in turn
    // (a conversion); `tracks` names `count` of them (a cut's files, each file's in turn), and a
    // count of 0 turns it off. Any change of file or image starts it again.
    void readAhead(bool on);
    void readAhead(const std::int32_t* tracks, std::int32_t count);

    // Copies at most maxLength data bytes of the sector with ID (c, h, r, n) in `track`.
    // Returns the bytes copied: 0 when the sector is absent, fewer when the file ends early.
    // Of several records with that ID, the first not marked bad in the dump is used; when all
    // are marked bad, the first.
    std::int32_t readSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                            std::int32_t n, std::uint8_t* dest, std::int32_t maxLength);
    // Reads `length` bytes of consecutive sectors from the given address on. Returns `length`
    // or, when a sector is missing or short, the bytes of the whole sectors before it.
    std::int32_t readSectors(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                             std::int32_t n, std::uint8_t* dest, std::int32_t length);
    // Writes C, H, R, N of the track's records in disk order, 4 bytes each, at most maxBytes.
    // Returns the bytes written.
    std::int32_t readTrackIds(std::int32_t track, std::uint8_t* dest, std::int32_t maxBytes);
    // What the dump says of the sectors the last readSector or readSectors used.
    const RunReport& lastRun() const { return lastRun_; }

    // The records of `track` as the sector search sees them, in disk order: at most
    // sector::kMaxTrackRecords (a D88 track whose counts disagree may hold more). Returns how
    // many; `records` stays valid until the next read.
    std::int32_t trackRecords(std::int32_t track, const SectorRecord*& records);
    // Copies at most maxLength bytes of the data of `record`, one of those the last
    // trackRecords gave. Returns the bytes copied: fewer than its dataSize when the file ends
    // early.
    std::int32_t readRecordData(const SectorRecord& record, std::uint8_t* dest,
                                std::int32_t maxLength) {
        return copyRecordData(record, dest, maxLength);
    }

  private:
    void clearSelection();
    void dropTrackTable();
    bool walkTrack(std::int32_t track);
    std::int32_t walkAhead(std::int32_t track);
    void loadAhead();
    void stopAhead();
    void chainBySector();
    const SectorRecord* findRecord(std::int32_t track, std::uint32_t wanted,
                                   std::int32_t& differingCopies);
    bool sameData(const SectorRecord& first, const SectorRecord& other);
    std::int32_t readOneSector(const SectorAddress& at, std::int32_t n, std::uint8_t* dest,
                               std::int32_t maxLength);
    std::int32_t copyRecordData(const SectorRecord& record, std::uint8_t* dest,
                                std::int32_t maxLength);

    ByteSource source_;
    const ContainerFormat* format_;
    std::int32_t imageCount_;
    bool moreImages_;
    std::int32_t firstSector_;
    std::int32_t lastSector_;
    std::int32_t imageOffsets_[d88::kMaxImages];
    std::int32_t imageSize_;
    std::int32_t imageOffset_;
    std::int32_t mediaType_;
    char name_[d88::kNameLength + 1];
    // Where the tracks of the file (of the selected image, in a D88 file) lie.
    ContainerLayout layout_;

    // The walk of the last track a sector was searched in; dropped on any change of file,
    // image or sector range. A track of more than kMaxTrackRecords records (a D88 track whose
    // counts disagree) keeps the first ones here; its format searches past them.
    std::int32_t walkedTrack_;  // -1: none
    std::int32_t walkedRecords_;
    SectorRecord trackRecords_[sector::kMaxTrackRecords];
    // The walked records of each sector number R, chained in disk order, so that a search
    // passes only the records that share its R (-1 ends a chain).
    std::int32_t firstWithSector_[256];
    std::int32_t nextWithSector_[sector::kMaxTrackRecords];
    // The record found past the table by the last search.
    SectorRecord pastTableRecord_;

    RunReport lastRun_;
    // Reading ahead is on and this file has the slots (d88_file.cpp).
    bool haveSlots_;
    // Where the walked track's decoded data lies: decoded_, or the slot it was read ahead in.
    const mfm::DecodedTrack* walkedDecoded_;
    // The sectors of the last flux track decoded; its records' data lies here. The work is
    // room for parts of its revolutions decoded side by side.
    mfm::DecodedTrack decoded_;
    mfm::FluxWork fluxWork_;
    // The data of one copy of a sector, to compare another copy with.
    std::uint8_t copyData_[ByteSource::kWindowSize];
};
