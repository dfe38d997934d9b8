// D88: one or more images back to back, each a header (name, media type, size, a table of
// track offsets) and tracks that are chains of records, a 16-byte ID header before each
// sector's data. Every number in it is hostile: offsets are summed in 64 bits and bounded.
#include <algorithm>
#include <cstdint>

#include "formats/d88_layout.h"
#include "formats/formats.h"
#include "io/byte_order.h"
#include "media.h"

namespace {

bool isKnownMediaByte(std::uint8_t media) {
    return media == media::k2D || media == media::k2DD || media == media::k2HD ||
           media == media::k1D || media == media::k1DD;
}

// A D88 header as real writers make it: a known media byte, a NUL-terminated name, a size
// field that covers a header and fits the file, and a first track entry where a track table
// of 164 or 160 entries ends.
bool headerWellFormed(const std::uint8_t* header, std::int64_t fileSize) {
    const std::int64_t sizeField = readLE32Unsigned(header + d88::kImageSizeOffset);
    const std::int32_t firstEntry = readLE32(header + d88::kTrackTableOffset);
    const bool nameEnds =
        std::find(header, header + d88::kNameLength + 1, 0) != header + d88::kNameLength + 1;
    return isKnownMediaByte(header[d88::kMediaTypeOffset]) && sizeField >= d88::kShortHeaderSize &&
           sizeField <= fileSize &&
           (firstEntry == 0 || firstEntry == d88::kShortHeaderSize ||
            firstEntry == d88::kHeaderSize) &&
           nameEnds;
}

// A whole D88 file: well-formed headers whose size fields lead from one to the next and end
// exactly at the file's end. No other format's header does that, so it is tried first: a
// D88 name is free text and may begin with another format's signature.
bool identifyD88(ByteSource& source, ContainerLayout& /*layout*/) {
    std::int64_t offset = 0;
    for (std::int32_t image = 0; image < d88::kMaxImages; ++image) {
        const std::uint8_t* header = nullptr;
        if (source.at(offset, d88::kHeaderSize, header) < d88::kHeaderSize ||
            !headerWellFormed(header, source.size() - offset)) {
            return false;
        }
        offset += readLE32Unsigned(header + d88::kImageSizeOffset);
        if (offset == source.size()) {
            return true;
        }
    }
    return false;
}

// Each image's size field leads to the next header.
std::int32_t indexD88Images(ByteSource& source, std::int32_t* offsets, bool& moreImages) {
    std::int32_t count = 0;
    std::int64_t runningOffset = 0;
    moreImages = false;
    while (count < d88::kMaxImages) {
        offsets[count] = static_cast<std::int32_t>(runningOffset);
        const std::uint8_t* header = nullptr;
        if (source.at(runningOffset, d88::kHeaderSize, header) < d88::kHeaderSize) {
            return count;
        }
        const std::int32_t sizeField = readLE32(header + d88::kImageSizeOffset);
        ++count;
        // A size that does not even cover its own header would lead back to the same bytes:
        // no image follows it.
        if (sizeField < d88::kHeaderSize) {
            return count;
        }
        runningOffset += sizeField;
        if (runningOffset > d88::kLargestOffset) {
            return count;
        }
    }
    const std::uint8_t* header = nullptr;
    moreImages = source.at(runningOffset, d88::kHeaderSize, header) == d88::kHeaderSize;
    return count;
}

// A track is present when its entry points inside the image.
bool selectD88Image(ByteSource& source, std::int32_t offset, ContainerLayout& layout,
                    std::int32_t& imageSize) {
    const std::uint8_t* header = nullptr;
    if (source.at(offset, d88::kHeaderSize, header) < d88::kHeaderSize) {
        return false;
    }
    imageSize = readLE32(header + d88::kImageSizeOffset);
    // A table of 160 entries: its first track starts where the table ends, and the last four
    // entries are bytes of that track's first record.
    std::int32_t firstEntry = 0;
    for (std::int32_t track = 0; track < d88::kTrackCount && firstEntry == 0; ++track) {
        firstEntry = readLE32(header + d88::kTrackTableOffset + 4 * track);
    }
    const std::int32_t tableEntries =
        firstEntry == d88::kShortHeaderSize ? d88::kShortTrackCount : d88::kTrackCount;
    std::fill(layout.trackIds, layout.trackIds + sector::kTrackCount, -1);
    for (std::int32_t track = 0; track < tableEntries; ++track) {
        const std::int32_t entry = readLE32(header + d88::kTrackTableOffset + 4 * track);
        if (entry > 0 && entry <= imageSize) {
            layout.trackIds[track] = static_cast<std::int64_t>(offset) + entry;
        }
    }
    layout.mediaType = header[d88::kMediaTypeOffset];
    copyImageName(layout.name, header + d88::kNameOffset, d88::kNameLength);
    return true;
}

// The record whose 16-byte header is `header` and whose data follows it at `offset`.
SectorRecord d88Record(const std::uint8_t* header, std::int64_t offset) {
    return {packSectorId(header[d88::kRecordCOffset], header[d88::kRecordHOffset],
                         header[d88::kRecordROffset], header[d88::kRecordNOffset]),
            readLE16(header + d88::kRecordDataSizeOffset),
            offset + d88::kRecordHeaderSize,
            header[d88::kRecordStatusOffset],
            header[d88::kRecordDeletedOffset],
            header[d88::kRecordDensityOffset],
            0,
            0,
            false};
}

// Walks the track's records once, with the stopping rules of the sector search: a short
// header, a record count of 0, or the record whose position is its own count less one. A
// track of more records than the table holds is cut there (see searchPastD88Records).
std::int32_t readD88Track(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                          SectorRecord* records, mfm::DecodedTrack& /*decoded*/,
                          mfm::FluxWork& /*work*/) {
    std::int32_t count = 0;
    std::int64_t offset = layout.trackIds[track];
    for (std::int32_t position = 0; position < d88::kMaxTrackRecords; ++position) {
        const std::uint8_t* header = nullptr;
        if (source.at(offset, d88::kRecordHeaderSize, header) < d88::kRecordHeaderSize) {
            break;
        }
        const std::int32_t recordCount = readLE16(header + d88::kRecordCountOffset);
        if (recordCount == 0) {
            break;
        }
        records[count] = d88Record(header, offset);
        offset += d88::kRecordHeaderSize + records[count].dataSize;
        ++count;
        if (position == recordCount - 1) {
            break;
        }
    }
    return count;
}

// Past a full table no record's count can end the walk any more: only a count of 0 or the
// end of the file does. The first record with the ID is used there. A walk that filled the
// table was cut unless its last record's count ended it.
bool searchPastD88Records(ByteSource& source, const SectorRecord* records, std::uint32_t wanted,
                          SectorRecord& found) {
    const SectorRecord& last = records[d88::kMaxTrackRecords - 1];
    const std::uint8_t* header = nullptr;
    if (source.at(last.dataOffset - d88::kRecordHeaderSize, d88::kRecordHeaderSize, header) <
            d88::kRecordHeaderSize ||
        readLE16(header + d88::kRecordCountOffset) == d88::kMaxTrackRecords) {
        return false;
    }
    std::int64_t offset = last.dataOffset + last.dataSize;
    for (;;) {
        if (source.at(offset, d88::kRecordHeaderSize, header) < d88::kRecordHeaderSize ||
            readLE16(header + d88::kRecordCountOffset) == 0) {
            return false;
        }
        found = d88Record(header, offset);
        if (found.id == wanted) {
            return true;
        }
        offset += d88::kRecordHeaderSize + found.dataSize;
    }
}

// Unlike the sector search, a record count of 0 does not end the listing.
std::int32_t listD88TrackIds(ByteSource& source, const ContainerLayout& layout, std::int32_t track,
                             std::uint8_t* dest, std::int32_t maxBytes) {
    std::int32_t written = 0;
    std::int64_t offset = layout.trackIds[track];
    for (std::int32_t position = 0; written <= static_cast<std::int64_t>(maxBytes) - 4;
         ++position) {
        const std::uint8_t* header = nullptr;
        if (source.at(offset, d88::kRecordHeaderSize, header) < d88::kRecordHeaderSize) {
            break;
        }
        std::copy(header, header + 4, dest + written);
        written += 4;
        offset += d88::kRecordHeaderSize + readLE16(header + d88::kRecordDataSizeOffset);
        if (position == readLE16(header + d88::kRecordCountOffset) - 1) {
            break;
        }
    }
    return written;
}

// Taken only as the last resort, never by identification.
bool identifyNothing(ByteSource& /*source*/, ContainerLayout& /*layout*/) {
    return false;
}

}  // namespace

bool d88HeaderHoldsUp(ByteSource& source) {
    const std::uint8_t* header = nullptr;
    if (source.at(0, d88::kHeaderSize, header) < d88::kHeaderSize) {
        return false;
    }
    // A file cut short keeps a size field larger than itself; its track table still starts
    // where a header ends, which the bytes of another kind of file do not.
    const std::int32_t firstEntry = readLE32(header + d88::kTrackTableOffset);
    const bool cutShort = firstEntry == d88::kShortHeaderSize || firstEntry == d88::kHeaderSize;
    return isKnownMediaByte(header[d88::kMediaTypeOffset]) &&
           (readLE32Unsigned(header + d88::kImageSizeOffset) <= source.size() || cutShort);
}

bool d88HeaderWellFormed(ByteSource& source) {
    const std::uint8_t* header = nullptr;
    return source.at(0, d88::kHeaderSize, header) == d88::kHeaderSize &&
           headerWellFormed(header, source.size());
}

extern const ContainerFormat kD88Format = {
    "D88",          identifyD88,     readD88Track,         indexD88Images,
    selectD88Image, listD88TrackIds, searchPastD88Records,
};

extern const ContainerFormat kUnknownFormat = {
    "unknown",      identifyNothing, readD88Track,         indexD88Images,
    selectD88Image, listD88TrackIds, searchPastD88Records,
};
