// Drives every operation of D88File over arbitrary bytes, for the targets of the reader. Besides
// the sanitizers' checks it asserts what each operation promises about its result: counts
// within their bounds and no byte written past the length a caller gave. The input is read from
// memory, and the work per input is bounded: every track of every image is probed, but only the
// first present tracks of an image are read in full, as every track's records go through the
// same code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d88_file.h"

// Opens the bytes and, when they are a flux dump (HFE, SCP) as `fluxDumps` asks or a sector
// image as it does not, reads every image: `tracksReadPerImage` of its present tracks in full.
// A file of the other kind is only opened, as another target reads it.
void checkReader(const std::uint8_t* data, std::size_t size, bool fluxDumps,
                 std::int32_t tracksReadPerImage);
