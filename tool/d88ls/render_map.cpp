// The map of each image's sectors: one row per cylinder, a character per sector.
#include <cstdint>
#include <cstdio>

#include "common/command_line.h"
#include "common/messages.h"
#include "d88ls/render.h"

namespace listing {
namespace {

// By MapColour: none, good, lost, doubtful.
constexpr const char* kColours[] = {nullptr, message::ls::kColourGood, message::ls::kColourLost,
                                    message::ls::kColourDoubtful};

// Prints one image's block: a line with its label, a heading line for the two heads, then the
// rows, with head 0's sectors to the left of head 1's.
void printMap(std::int32_t index, const ImageListing& image, bool colour) {
    // Tested before the plan or the map is used: an image that is unreadable or has no plan gets
    // just its reason.
    if (!image.readable || image.plan == nullptr) {
        std::printf(message::ls::kMapNotRecognised, static_cast<int>(index), image.reason);
        return;
    }
    const MapListing& map = image.map;
    std::printf(message::ls::kMapImage, static_cast<int>(index), image.plan->label);
    // The columns one head takes, two more than its sectors: sectors 1 to 8 give 8 + 2 = 10, so
    // the first heading is passed 9 and the second 0.
    const int width = static_cast<int>(map.lastSector - map.firstSector + 1) + 2;
    std::fputs(message::ls::kMapHeadStart, stdout);
    std::printf(message::ls::kMapHead, width - 1, 0);
    std::printf(message::ls::kMapHead, 0, 1);
    std::fputs(message::ls::kMapRowEnd, stdout);
    for (std::int32_t cylinder = 0; cylinder < map.cylinders; ++cylinder) {
        std::printf(message::ls::kMapRowStart, static_cast<int>(cylinder));
        for (std::int32_t head = 0; head < 2; ++head) {
            if (head > 0) {
                std::fputs(message::ls::kMapHeadGap, stdout);
            }
            // Cells are indexed by R itself, not by its distance from firstSector, and lastSector
            // is included.
            for (std::int32_t r = map.firstSector; r <= map.lastSector; ++r) {
                const MapCell& cell = map.cells[cylinder][head][r];
                // Null when colour is off and also where the table entry is null; either way the
                // character goes out bare. The table is indexed by MapColour's value, so the two
                // must keep the same order.
                const char* code = colour ? kColours[static_cast<int>(cell.colour)] : nullptr;
                if (code != nullptr) {
                    std::printf("%s%c%s", code, cell.code, message::ls::kColourEnd);
                } else {
                    std::putchar(cell.code);
                }
            }
        }
        std::fputs(message::ls::kMapRowEnd, stdout);
    }
}

}  // namespace

void renderMap(const FileListing& listing, bool colour) {
    if (listing.imageCount == 0) {
        printPathLine(stdout, message::kListNoImage, listing.path);
    }
    for (std::int32_t index = 0; index < listing.examined; ++index) {
        if (index > 0) {
            std::fputs(message::kListImageSeparator, stdout);
        }
        printMap(index, listing.images[index], colour);
    }
}

}  // namespace listing
