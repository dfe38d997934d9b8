// The raw writer: the selected image's sectors, C by C, head by head, R in order, all of one
// size code and one R range. A disk is written as its tracks are read where they turn out as
// its first one holding sectors (every track alike, as most disks are); any other disk is
// planned in a first pass over its tracks, so a track that does not fit is told before
// anything is written, and the second writes it.
#pragma once

#include <cstdint>

#include "d88conv/convert.h"

namespace rawwriter {

struct Plan {
    std::int32_t sizeCode;
    std::int32_t firstSector;
    std::int32_t lastSector;
    std::int32_t heads;
    std::int32_t cylinders;  // 0: no track holds a record
};

// Plans the selected image of g_input; Refused (said) when a track does not fit.
Outcome plan(Plan& plan);
// Appends its sectors to the output stream.
Outcome writeImage(const Plan& plan, ImageReport& report);
// Plans and writes the selected image in one pass over its tracks; `replan` when the disk is
// not as its first track holding sectors says (another shape on most tracks, a track past
// its range or of another size, one side only): what was written is then to be dropped, and
// the image planned and written again.
Outcome writeInOnePass(Plan& plan, ImageReport& report, bool& replan);

}  // namespace rawwriter
