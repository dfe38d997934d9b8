// Checks a D88 file for what a well-formed one holds, apart from the reader: each image's size
// field covers it exactly and the images fill the file; each track entry is 0 or points at its
// track's first record; a track's records lie one after the other, each stating the number of
// records in its track and a data size that reaches the next record, the next track or the
// image's end; tracks in table order, no byte of an image outside a track.
#pragma once

#include <string>

#include "builders/d88_builder.h"

namespace testd88 {

// Empty when `bytes` is a well-formed D88 file of at least one image; else what is wrong.
std::string d88Malformation(const Bytes& bytes);

}  // namespace testd88
