// d88cut: cuts the title's files out of the disk images of a D88 file.
#pragma once

#include <cstdint>

#include "d88_file.h"

// The D88 file of the run; closed at program exit by its destructor.
extern D88File g_d88;

// The transfer buffer every read of the tool lands in: room for 77 cylinders of a 2HD disk.
constexpr std::int32_t kBufferSize = 77 * 2 * 8 * 1024;
extern std::uint8_t g_buffer[kBufferSize];

// The whole run for an argument vector: returns the exit status (0 done, 1 usage or open
// error, 2 some output file could not be written). May be called again in the same process.
int runD88cut(int argc, char** argv);
