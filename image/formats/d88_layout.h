// The D88 layout, written down once.
//
// A D88 image starts with a 688-byte header (name, media type, size field, track table);
// each track is a chain of sector records, a 16-byte ID header followed by the sector data.
#pragma once

#include <cstdint>
#include <limits>

#include "../sector.h"

namespace d88 {
constexpr std::int32_t kMaxImages = 64;
// Offsets and sizes are 32-bit fields: the reader takes none past 2 GiB, in an image or in
// the file.
constexpr std::int64_t kLargestOffset = std::numeric_limits<std::int32_t>::max();
// A D88 header's track table: 164 entries, fewer than the sector model holds.
constexpr std::int32_t kTrackCount = 164;
static_assert(kTrackCount <= sector::kTrackCount, "every D88 track fits the sector model");
constexpr std::int32_t kNameLength = sector::kNameLength;

constexpr std::int32_t kHeaderSize = 0x2B0;
// Older writers end the track table after 160 entries.
constexpr std::int32_t kShortHeaderSize = 0x2A0;
constexpr std::int32_t kShortTrackCount = 160;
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
constexpr std::int32_t kRecordDensityOffset = 6;
constexpr std::int32_t kRecordDeletedOffset = 7;
constexpr std::int32_t kRecordStatusOffset = 8;
constexpr std::int32_t kRecordDataSizeOffset = 14;

// The largest record count a record can state; also the size of the reader's record table.
constexpr std::int32_t kMaxTrackRecords = sector::kMaxTrackRecords;
}  // namespace d88
