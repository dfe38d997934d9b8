// The D88 writer: an image of the reader's, a track at a time as it walks them, appended to
// the output stream. Each record keeps its C, H, R, N, status, deleted and density bytes and
// the data the reader holds; the header (name, media type, size field, track table) is
// patched in once the image's tracks are written.
#pragma once

#include <cstdint>

#include "d88conv/convert.h"
#include "formats/d88_layout.h"
#include "sector.h"

namespace d88writer {

// The track table of a D88 header: its 164 entries, whatever the reader can hold.
constexpr std::int32_t kTableTracks = d88::kTrackCount;

// Appends the selected image of g_input as a D88 image named `name` (zeros after the name).
// `runIndex` numbers it in errors.
Outcome writeImage(const char (&name)[sector::kNameLength + 1], std::int32_t runIndex,
                   ImageReport& report);

}  // namespace d88writer
