#include "d88_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr std::int64_t kLargestOffset = std::numeric_limits<std::int32_t>::max();

bool isByte(std::int32_t value) {
    return value >= 0 && value <= 0xFF;
}

std::uint32_t packSectorId(std::uint32_t c, std::uint32_t h, std::uint32_t r, std::uint32_t n) {
    return c << 24 | h << 16 | r << 8 | n;
}

std::uint32_t recordId(const std::uint8_t* header) {
    return packSectorId(header[d88::kRecordCOffset], header[d88::kRecordHOffset],
                        header[d88::kRecordROffset], header[d88::kRecordNOffset]);
}

}  // namespace

std::int32_t readLE16(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(bytes[0] | bytes[1] << 8);
}

std::int32_t readLE32(const std::uint8_t* bytes) {
    const std::uint32_t value =
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}

void advanceSectorAddress(std::int32_t firstSector, std::int32_t lastSector, std::int32_t& track,
                          std::int32_t& c, std::int32_t& h, std::int32_t& r) {
    if (r != lastSector) {
        ++r;
        return;
    }
    ++track;
    if (h == 0) {
        h = 1;
    } else {
        h = 0;
        ++c;
    }
    r = firstSector;
}

// The record table and the window are left as they are: nothing reads them before a walk or a
// refill writes them, and zeroing 1.1 MiB would be most of a run's start-up cost.
// cppcheck-suppress uninitMemberVar
D88File::D88File()
    : file_(nullptr),
      imageCount_(0),
      firstSector_(1),
      lastSector_(16),
      imageOffsets_(),
      imageSize_(0),
      imageOffset_(0),
      trackOffsets_(),
      mediaType_(-1),
      name_(),
      walkedTrack_(-1),
      walkedRecords_(0),
      walkTruncated_(false),
      walkResumeOffset_(0),
      windowStart_(0),
      windowLength_(0) {}

D88File::~D88File() {
    close();
}

bool D88File::open(const char* path) {
    close();
    if (path == nullptr) {
        return true;
    }
    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) {
        return false;
    }
    // The window below does the buffering; a second buffer in stdio would only copy twice.
    std::setvbuf(file_, nullptr, _IONBF, 0);

    std::int64_t runningOffset = 0;
    while (imageCount_ < d88::kMaxImages) {
        imageOffsets_[imageCount_] = static_cast<std::int32_t>(runningOffset);
        const std::uint8_t* header = nullptr;
        if (windowAt(runningOffset, d88::kHeaderSize, header) < d88::kHeaderSize) {
            break;
        }
        const std::int32_t sizeField = readLE32(header + d88::kImageSizeOffset);
        ++imageCount_;
        // A size that does not even cover its own header would lead back to the same bytes.
        if (sizeField < d88::kHeaderSize) {
            break;
        }
        runningOffset += sizeField;
        if (runningOffset > kLargestOffset) {
            break;
        }
    }
    return true;
}

void D88File::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    imageCount_ = 0;
    mediaType_ = -1;
    // The track table of the old file must not be used on the next one.
    imageSize_ = 0;
    imageOffset_ = -1;
    dropTrackTable();
    windowStart_ = 0;
    windowLength_ = 0;
}

bool D88File::selectImage(std::int32_t index) {
    if (file_ == nullptr) {
        return false;
    }
    clearSelection();
    if (index < 0 || index >= imageCount_) {
        return false;
    }
    imageOffset_ = imageOffsets_[index];
    const std::uint8_t* header = nullptr;
    if (windowAt(imageOffset_, d88::kHeaderSize, header) < d88::kHeaderSize) {
        return false;
    }
    for (std::int32_t track = 0; track < d88::kTrackCount; ++track) {
        trackOffsets_[track] = readLE32(header + d88::kTrackTableOffset + 4 * track);
    }
    mediaType_ = header[d88::kMediaTypeOffset];
    imageSize_ = readLE32(header + d88::kImageSizeOffset);
    const std::uint8_t* rawName = header + d88::kNameOffset;
    const std::size_t nameLength = std::find(rawName, rawName + d88::kNameLength, 0) - rawName;
    std::memcpy(name_, rawName, nameLength);
    std::memset(name_ + nameLength, 0, d88::kNameLength - nameLength);
    return true;
}

void D88File::clearSelection() {
    imageOffset_ = -1;
    mediaType_ = -1;
    imageSize_ = 0;
    name_[0] = '\0';
    dropTrackTable();
}

void D88File::dropTrackTable() {
    walkedTrack_ = -1;
    walkedRecords_ = 0;
    walkTruncated_ = false;
}

void D88File::setSectorRange(std::int32_t first, std::int32_t last) {
    firstSector_ = first;
    lastSector_ = last;
    dropTrackTable();
}

std::int64_t D88File::trackStart(std::int32_t track) const {
    if (track < 0 || track >= d88::kTrackCount) {
        return -1;
    }
    const std::int32_t entry = trackOffsets_[track];
    if (entry <= 0 || entry > imageSize_) {
        return -1;
    }
    return static_cast<std::int64_t>(imageOffset_) + entry;
}

bool D88File::hasTrack(std::int32_t track) const {
    return trackStart(track) >= 0;
}

// Walks the track's records once, with the stopping rules of the sector search: a short
// header, a record count of 0, or the record whose position is its own count less one.
bool D88File::walkTrack(std::int32_t track) {
    if (file_ == nullptr) {
        return false;
    }
    const std::int64_t start = trackStart(track);
    if (start < 0) {
        return false;
    }
    if (walkedTrack_ == track) {
        return true;
    }
    walkedRecords_ = 0;
    walkTruncated_ = false;
    std::int64_t offset = start;
    for (std::int32_t position = 0;; ++position) {
        if (position == d88::kMaxTrackRecords) {
            walkTruncated_ = true;
            walkResumeOffset_ = offset;
            break;
        }
        const std::uint8_t* header = nullptr;
        if (windowAt(offset, d88::kRecordHeaderSize, header) < d88::kRecordHeaderSize) {
            break;
        }
        const std::int32_t recordCount = readLE16(header + d88::kRecordCountOffset);
        const std::int32_t dataSize = readLE16(header + d88::kRecordDataSizeOffset);
        if (recordCount == 0) {
            break;
        }
        trackRecords_[walkedRecords_++] = {recordId(header), dataSize,
                                           offset + d88::kRecordHeaderSize};
        offset += d88::kRecordHeaderSize + dataSize;
        if (position == recordCount - 1) {
            break;
        }
    }
    walkedTrack_ = track;
    return true;
}

std::int32_t D88File::readSector(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                                 std::int32_t n, std::uint8_t* dest, std::int32_t maxLength) {
    if (!walkTrack(track)) {
        return 0;
    }
    if (!isByte(c) || !isByte(h) || !isByte(r) || !isByte(n)) {
        return 0;  // IDs are single bytes: nothing else can match
    }
    const std::uint32_t wanted = packSectorId(c, h, r, n);
    for (std::int32_t i = 0; i < walkedRecords_; ++i) {
        if (trackRecords_[i].id == wanted) {
            return copyRecordData(trackRecords_[i], dest, maxLength);
        }
    }
    if (!walkTruncated_) {
        return 0;
    }
    // Past the table no record's count can end the walk any more: only a count of 0 or the
    // end of the file does.
    std::int64_t offset = walkResumeOffset_;
    for (;;) {
        const std::uint8_t* header = nullptr;
        if (windowAt(offset, d88::kRecordHeaderSize, header) < d88::kRecordHeaderSize) {
            return 0;
        }
        const std::int32_t dataSize = readLE16(header + d88::kRecordDataSizeOffset);
        if (readLE16(header + d88::kRecordCountOffset) == 0) {
            return 0;
        }
        if (recordId(header) == wanted) {
            return copyRecordData({wanted, dataSize, offset + d88::kRecordHeaderSize}, dest,
                                  maxLength);
        }
        offset += d88::kRecordHeaderSize + dataSize;
    }
}

std::int32_t D88File::copyRecordData(const TrackRecord& record, std::uint8_t* dest,
                                     std::int32_t maxLength) {
    const std::uint8_t* data = nullptr;
    const std::int32_t copied =
        windowAt(record.dataOffset, std::min(record.dataSize, maxLength), data);
    if (copied > 0) {
        std::memcpy(dest, data, static_cast<std::size_t>(copied));
    }
    return copied;
}

std::int32_t D88File::readSectors(std::int32_t track, std::int32_t c, std::int32_t h,
                                  std::int32_t r, std::int32_t n, std::uint8_t* dest,
                                  std::int32_t length) {
    if (length <= 0 || !isByte(n)) {
        return 0;
    }
    // From size code 24 on a sector is larger than any run, so the run is one chunk.
    const std::int32_t sectorBytes = n < 24 ? 128 << n : std::numeric_limits<std::int32_t>::max();
    std::int32_t total = 0;
    while (total < length) {
        const std::int32_t chunk = std::min(sectorBytes, length - total);
        if (readSector(track, c, h, r, n, dest + total, chunk) < chunk) {
            return total;
        }
        total += chunk;
        advanceSectorAddress(firstSector_, lastSector_, track, c, h, r);
    }
    return total;
}

std::int32_t D88File::readTrackIds(std::int32_t track, std::uint8_t* dest, std::int32_t maxBytes) {
    if (file_ == nullptr) {
        return 0;
    }
    const std::int64_t start = trackStart(track);
    if (start < 0) {
        return 0;
    }
    std::int32_t written = 0;
    std::int64_t offset = start;
    // Unlike the sector search, a record count of 0 does not end the listing.
    for (std::int32_t position = 0; written <= static_cast<std::int64_t>(maxBytes) - 4;
         ++position) {
        const std::uint8_t* header = nullptr;
        if (windowAt(offset, d88::kRecordHeaderSize, header) < d88::kRecordHeaderSize) {
            break;
        }
        std::memcpy(dest + written, header, 4);
        written += 4;
        offset += d88::kRecordHeaderSize + readLE16(header + d88::kRecordDataSizeOffset);
        if (position == readLE16(header + d88::kRecordCountOffset) - 1) {
            break;
        }
    }
    return written;
}

// Points `bytes` at the file's bytes from `offset` on, in the window, refilling it from
// `offset` on when it does not hold all `length` of them (at most kWindowSize). Returns how
// many of them there are: fewer at the end of the file, 0 when none can be read.
std::int32_t D88File::windowAt(std::int64_t offset, std::int32_t length,
                               const std::uint8_t*& bytes) {
    if (file_ == nullptr || offset < 0 || length <= 0) {
        return 0;
    }
    length = std::min(length, d88::kWindowSize);
    if (offset < windowStart_ || offset + length > windowStart_ + windowLength_) {
        windowLength_ = 0;
        if (fseeko(file_, offset, SEEK_SET) != 0) {
            return 0;
        }
        windowStart_ = offset;
        windowLength_ = static_cast<std::int32_t>(std::fread(window_, 1, d88::kWindowSize, file_));
    }
    bytes = window_ + (offset - windowStart_);
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(length, windowStart_ + windowLength_ - offset));
}
