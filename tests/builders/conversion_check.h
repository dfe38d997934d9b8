// What d88conv's outputs must be, whatever the input: for the tests that run it over every
// format's disks and over the damaged and hostile files of the malformed tables. Built into a
// tool test, which finds d88conv through D88CONV_EXE.
#pragma once

#include <string>
#include <vector>

#include "d88_file.h"

namespace testd88 {

// Every record of every track of every image as the reader gives it, a line each, its data as
// a hash. With `asConverted`, a record the dump holds no data of as d88conv writes it: a
// sector of zeros (up to N7).
std::vector<std::string> recordLines(D88File& d88, bool asConverted);

// Converts the file `input` of `folder` to D88 and to raw there. Each run ends with status 0,
// 1 or 2; a run that fails leaves nothing behind. A D88 file written is well-formed, re-reads
// record by record as the input does, and converts again to the same bytes; a raw image
// written holds whole sectors.
void expectConvertsSafely(const std::string& folder, const std::string& input);

}  // namespace testd88
