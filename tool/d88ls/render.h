// d88ls's renderers: each shows an examined file (examine.h) one way, on standard output.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/messages.h"
#include "d88_file.h"
#include "d88ls/examine.h"

namespace listing {

// The listing as prose: the format, each image with its disk and files (and its tracks with
// -t), then what the run writes. `utf8Names`: names converted for a UTF-8 terminal.
void renderText(D88File& file, const FileListing& listing, const Options& options,
                const RunListing& run, bool utf8Names);

// After the listings of several files: the run of d88cut over all of them together.
void renderAllFilesRun(const RunListing& allFiles);

// The listing as one JSON object on a line of its own (JSON Lines over several files).
void renderJson(D88File& file, const FileListing& listing, const Options& options,
                const RunListing& run);
// The object of a file that could not be opened.
void renderJsonOpenFailure(const char* path, int error);

// The files a run of d88cut writes, with their digests, as sha256sum prints them: once, after
// every file of the run.
void renderSums(const RunListing& run);

// The map of each image's sectors; `colour`: with the terminal's colours.
void renderMap(const FileListing& listing, bool colour);

// Selects image `index` again for its tracks, when the examination went on past it.
inline void selectExaminedImage(D88File& file, const FileListing& listing, std::int32_t index) {
    if (listing.examined > 1) {
        file.selectImage(index);
    }
}

// Writes `size` bytes as lower-case hex, NUL-terminated, into `text` (2 * size + 1 bytes).
inline void toHex(const std::uint8_t* bytes, std::int32_t size, char* text) {
    for (std::int32_t i = 0; i < size; ++i) {
        std::snprintf(text + 2 * i, 3, message::ls::kHexByte, static_cast<unsigned>(bytes[i]));
    }
    text[2 * size] = '\0';
}

}  // namespace listing
