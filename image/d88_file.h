// Read-only access to D88 files: one or more floppy-disk images stored back to back.
//
// A D88 image starts with a 688-byte header (name, media type, size field, track table);
// each track is a chain of sector records, a 16-byte ID header followed by the sector data.
// Every number taken from the file is treated as hostile: offsets are summed in 64 bits,
// counts are bounded before use, and no read ever leaves the caller's buffer.
#pragma once

#include <cstdint>
#include <cstdio>

// Little-endian values, assembled byte by byte so the host's byte order never matters.
std::int32_t readLE16(const std::uint8_t* bytes);  // 0 to 65535
std::int32_t readLE32(const std::uint8_t* bytes);  // the 32 bits taken as a signed value

// The layout of the format, written down once.
namespace d88 {
constexpr std::int32_t kMaxImages = 64;
constexpr std::int32_t kTrackCount = 164;
constexpr std::int32_t kNameLength = 16;

constexpr std::int32_t kHeaderSize = 0x2B0;
constexpr std::int32_t kNameOffset = 0x00;
constexpr std::int32_t kMediaTypeOffset = 0x1B;
constexpr std::int32_t kImageSizeOffset = 0x1C;
constexpr std::int32_t kTrackTableOffset = 0x20;

constexpr std::int32_t kRecordHeaderSize = 16;
constexpr std::int32_t kRecordCOffset = 0;
constexpr std::int32_t kRecordHOffset = 1;
constexpr std::int32_t kRecordROffset = 2;
constexpr std::int32_t kRecordNOffset = 3;
constexpr std::int32_t kRecordCountOffset = 4;
constexpr std::int32_t kRecordDataSizeOffset = 14;

// The largest record count a record can state; also the size of the track table below.
constexpr std::int32_t kMaxTrackRecords = 65535;
// Bytes read from the file at a time; record headers and sector data are served from them.
// Larger than any record's data, so every read fits in one window.
constexpr std::int32_t kWindowSize = 64 * 1024;
}  // namespace d88

// Steps a sector address to the next sector of a run: sectors firstSector..lastSector on each
// track, then the next track, whose head flips and whose cylinder grows after head 1.
void advanceSectorAddress(std::int32_t firstSector, std::int32_t lastSector, std::int32_t& track,
                          std::int32_t& c, std::int32_t& h, std::int32_t& r);

class D88File {
  public:
    D88File();
    ~D88File();
    D88File(const D88File&) = delete;
    D88File& operator=(const D88File&) = delete;

    // Opens and indexes `path` (closing any file open before); a null path only closes.
    // False only when the file cannot be opened; a file with no image opens with 0 images.
    bool open(const char* path);
    void close();

    std::int32_t imageCount() const { return imageCount_; }
    // Selects image `index` in file order; on failure no image is selected.
    bool selectImage(std::int32_t index);
    std::int32_t mediaType() const { return mediaType_; }  // -1 while none is selected
    const char* name() const { return name_; }             // NUL-terminated, at most 16 bytes
    // The selected image's file offset (-1 when none) and size field (0 when none).
    std::int32_t imageOffset() const { return imageOffset_; }
    std::int32_t imageSize() const { return imageSize_; }
    // True when the selected image's track table gives `track` a usable entry.
    bool hasTrack(std::int32_t track) const;

    // Sector number with which a run continues on a new track, and after which it moves on.
    void setSectorRange(std::int32_t first, std::int32_t last);

    // Copies at most maxLength data bytes of the sector with ID (c, h, r, n) in `track`.
    // Returns the bytes copied: 0 when the sector is absent, fewer when the file ends early.
    std::int32_t readSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                            std::int32_t n, std::uint8_t* dest, std::int32_t maxLength);
    // Reads `length` bytes of consecutive sectors from the given address on. Returns `length`
    // or, when a sector is missing or short, the bytes of the whole sectors before it.
    std::int32_t readSectors(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                             std::int32_t n, std::uint8_t* dest, std::int32_t length);
    // Writes C, H, R, N of the track's records in disk order, 4 bytes each, at most maxBytes.
    // Returns the bytes written.
    std::int32_t readTrackIds(std::int32_t track, std::uint8_t* dest, std::int32_t maxBytes);

  private:
    // One record the sector search compares, as the walk over its track found it.
    struct TrackRecord {
        std::uint32_t id;  // C, H, R, N packed by packSectorId
        std::int32_t dataSize;
        std::int64_t dataOffset;  // in the file
    };

    void clearSelection();
    void dropTrackTable();
    std::int64_t trackStart(std::int32_t track) const;  // -1 when the track is absent
    bool walkTrack(std::int32_t track);
    std::int32_t copyRecordData(const TrackRecord& record, std::uint8_t* dest,
                                std::int32_t maxLength);
    std::int32_t windowAt(std::int64_t offset, std::int32_t length, const std::uint8_t*& bytes);

    std::FILE* file_;
    std::int32_t imageCount_;
    std::int32_t firstSector_;
    std::int32_t lastSector_;
    std::int32_t imageOffsets_[d88::kMaxImages];
    std::int32_t imageSize_;
    std::int32_t imageOffset_;
    std::int32_t trackOffsets_[d88::kTrackCount];
    std::int32_t mediaType_;
    char name_[d88::kNameLength + 1];

    // The walk of the last track a sector was searched in; dropped on any change of file,
    // image or sector range. A walk that compares more than kMaxTrackRecords records (possible
    // only when the records' counts disagree) keeps the first ones here and is searched past
    // them by walking the file again from walkResumeOffset_.
    std::int32_t walkedTrack_;  // -1: none
    std::int32_t walkedRecords_;
    bool walkTruncated_;
    std::int64_t walkResumeOffset_;
    TrackRecord trackRecords_[d88::kMaxTrackRecords];

    // The bytes of the file at windowStart_, so that nearby reads need no system call.
    std::int64_t windowStart_;
    std::int32_t windowLength_;
    std::uint8_t window_[d88::kWindowSize];
};
