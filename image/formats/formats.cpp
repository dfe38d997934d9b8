#include "formats/formats.h"

#include <algorithm>
#include <cstring>

// Each format's row, at the end of its own file.
extern const ContainerFormat kHfeFormat, kScpFormat, kNfdR0Format, kNfdR1Format, kDimFormat,
    kFdiFormat, kDcpFormat, kRawFormat, kImdFormat, kTd0Format, kKryoFluxFormat, kMfiFormat;

namespace {

// The formats in the order they are tried; the first that takes the file wins.
constexpr const ContainerFormat* kFormats[] = {
    // A whole D88 file, whose images' sizes chain to the file's end: its name is free text,
    // which may begin with a signature below.
    &kD88Format,
    // Signatures.
    &kHfeFormat,
    &kScpFormat,
    &kNfdR0Format,
    &kNfdR1Format,
    &kDimFormat,
    &kImdFormat,
    &kTd0Format,
    &kMfiFormat,
    // The header's arithmetic agrees with the file.
    &kFdiFormat,
    &kDcpFormat,
    // A stream of flux codes whose out-of-band blocks are well formed.
    &kKryoFluxFormat,
    // No header at all: the exact size of a common geometry, unless a D88 header is there.
    &kRawFormat,
};

}  // namespace

const ContainerFormat& identifyFormat(ByteSource& source, ContainerLayout& layout) {
    for (const ContainerFormat* format : kFormats) {
        resetLayout(layout);
        if (format->identify(source, layout)) {
            return *format;
        }
    }
    resetLayout(layout);
    return d88HeaderHoldsUp(source) ? kD88Format : kUnknownFormat;
}

void resetLayout(ContainerLayout& layout) {
    layout.mediaType = 0;
    std::memset(layout.name, 0, sizeof layout.name);
    std::fill(layout.trackIds, layout.trackIds + sector::kTrackCount, -1);
    std::fill(layout.trackData, layout.trackData + sector::kTrackCount, -1);
    layout.geometry = {};
    layout.flux = {};
    layout.packed = false;
    layout.unpacked.length = 0;
    layout.unpacked.cut = false;
    layout.factCount = 0;
}

void addFact(ContainerLayout& layout, const char* label, std::int64_t value, bool hex) {
    if (layout.factCount < ContainerLayout::kMaxFacts) {
        layout.facts[layout.factCount++] = {label, value, hex};
    }
}
