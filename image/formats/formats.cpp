#include "formats/formats.h"

#include <algorithm>
#include <cstring>

#include "formats/d88_layout.h"
#include "formats/format_decoders.h"
#include "io/byte_order.h"
#include "media.h"

namespace {

// A D88 header as real writers make it: a known media byte, a size field that fits the file
// and a first track entry where a track table of 164 or 160 entries ends. Only needed to keep
// such a file from being taken for a raw image of the same size.
bool identifyWellFormedD88(ByteSource& source, ContainerLayout& /*layout*/) {
    const std::uint8_t* header = nullptr;
    if (source.at(0, d88::kHeaderSize, header) < d88::kHeaderSize) {
        return false;
    }
    const std::uint8_t media = header[d88::kMediaTypeOffset];
    const std::int64_t sizeField = readLE32Unsigned(header + d88::kImageSizeOffset);
    const std::int32_t firstEntry = readLE32(header + d88::kTrackTableOffset);
    const bool knownMedia = media == media::k2D || media == media::k2DD || media == media::k2HD ||
                            media == media::k1D || media == media::k1DD;
    const bool nameEnds =
        std::find(header, header + d88::kNameLength + 1, 0) != header + d88::kNameLength + 1;
    return knownMedia && sizeField >= d88::kShortHeaderSize && sizeField <= source.size() &&
           (firstEntry == 0 || firstEntry == d88::kShortHeaderSize ||
            firstEntry == d88::kHeaderSize) &&
           nameEnds;
}

struct FormatEntry {
    ImageFormat format;
    bool (*identify)(ByteSource&, ContainerLayout&);
};

// The first entry that takes the file wins. A file none of them takes is read as D88, so
// every odd or damaged D88 file opens as it always has.
constexpr FormatEntry kFormats[] = {
    // Signatures.
    {ImageFormat::HFE, identifyHfe},
    {ImageFormat::SCP, identifyScp},
    {ImageFormat::NFDr0, identifyNfdR0},
    {ImageFormat::NFDr1, identifyNfdR1},
    {ImageFormat::DIM, identifyDim},
    {ImageFormat::IMD, identifyImd},
    // The header's arithmetic agrees with the file.
    {ImageFormat::FDI, identifyFdi},
    {ImageFormat::DCP, identifyDcp},
    {ImageFormat::D88, identifyWellFormedD88},
    // No header at all: the exact size of one of the title's geometries.
    {ImageFormat::Raw, identifyRaw},
};

}  // namespace

const char* formatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::D88:
            return "D88";
        case ImageFormat::Raw:
            return "raw";
        case ImageFormat::FDI:
            return "FDI";
        case ImageFormat::DIM:
            return "DIM";
        case ImageFormat::NFDr0:
            return "NFD r0";
        case ImageFormat::NFDr1:
            return "NFD r1";
        case ImageFormat::DCP:
            return "DCP";
        case ImageFormat::HFE:
            return "HFE";
        case ImageFormat::SCP:
            return "SCP";
        case ImageFormat::IMD:
            return "IMD";
    }
    return "D88";
}

ImageFormat identifyFormat(ByteSource& source, ContainerLayout& layout) {
    for (const FormatEntry& entry : kFormats) {
        resetLayout(layout, entry.format);
        if (entry.identify(source, layout)) {
            return entry.format;
        }
    }
    resetLayout(layout, ImageFormat::D88);
    return ImageFormat::D88;
}

std::int32_t readContainerTrack(ByteSource& source, const ContainerLayout& layout,
                                std::int32_t track, SectorRecord* records,
                                mfm::DecodedTrack& decoded, mfm::FluxWork& work) {
    if (track < 0 || track >= sector::kTrackCount || layout.trackIds[track] < 0) {
        return 0;
    }
    switch (layout.format) {
        case ImageFormat::NFDr0:
            return readNfdR0Track(source, layout, track, records);
        case ImageFormat::NFDr1:
            return readNfdR1Track(source, layout, track, records);
        case ImageFormat::Raw:
        case ImageFormat::FDI:
        case ImageFormat::DIM:
        case ImageFormat::DCP:
            return readGeometryTrack(layout, track, records);
        case ImageFormat::HFE:
            return readHfeTrack(source, layout, track, records, decoded, work);
        case ImageFormat::SCP:
            return readScpTrack(source, layout, track, records, decoded, work);
        case ImageFormat::IMD:
            return readImdTrack(source, layout, track, records, decoded, work);
        case ImageFormat::D88:
            break;
    }
    return 0;
}

void resetLayout(ContainerLayout& layout, ImageFormat format) {
    layout.format = format;
    layout.mediaType = 0;
    std::memset(layout.name, 0, sizeof layout.name);
    std::fill(layout.trackIds, layout.trackIds + sector::kTrackCount, -1);
    std::fill(layout.trackData, layout.trackData + sector::kTrackCount, -1);
    layout.geometry = {};
    layout.flux = {};
    layout.factCount = 0;
}

void addFact(ContainerLayout& layout, const char* label, std::int64_t value, bool hex) {
    if (layout.factCount < ContainerLayout::kMaxFacts) {
        layout.facts[layout.factCount++] = {label, value, hex};
    }
}
