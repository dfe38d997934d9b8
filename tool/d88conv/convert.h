// d88conv: writes the images the reader reads as one D88 file or one raw image.
#pragma once

#include <cstdint>

#include "d88_file.h"

// The input file being read; closed at program exit by its destructor.
extern D88File g_input;

// How writing an image ended.
enum class Outcome : std::uint8_t {
    Written,
    InputFailed,   // a read of the input failed (status 1): said by the caller
    OutputFailed,  // the output could not be written (status 2): said by the caller
    Refused,       // the image does not fit the output format (status 2): said already
};

// What the dump says of the records or sectors an image gave, for its warnings.
struct ImageReport {
    std::int32_t sectors;  // records (D88) or sectors (raw) written from the dump
    std::int32_t badSectors;
    SectorAddress firstBad;
    std::uint8_t firstBadStatus;
    std::int32_t differingCopies;  // good copies of the first ID whose copies differ; 0: none
    SectorAddress firstDiffering;
    std::int32_t missingSectors;  // raw: sectors written as zeros, no record of them there
    std::int32_t shortSectors;    // raw: records holding less than a sector
    std::int32_t sectorBytes;     // raw: a sector's bytes
    std::int32_t droppedTracks;   // D88: tracks past its table
};

// The whole run for an argument vector: returns the exit status (0 written, 1 usage or an
// input that cannot be read, 2 the output could not be written). May be called again in the
// same process.
int runD88conv(int argc, char** argv);
