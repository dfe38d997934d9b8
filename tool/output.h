// Writing the tool's output files into the current directory.
#pragma once

#include <cstdint>

// The output file being written; -1 between files.
extern int g_out;

// Reads skip + length bytes of the run from (track, c, h, r, n) into g_buffer and writes
// `length` bytes from g_buffer + skip as `name`. False when nothing could be read: then no
// file is written. A short read still writes the full length, zeros past what was read.
bool cutFile(const char* name, std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
             std::int32_t n, std::int32_t skip, std::int32_t length);
// Reads `length` bytes of the run from `track`, `sector` into dest, zeros past what was read.
// Returns the bytes delivered; 0 after printing the read-error line.
std::int32_t loadBlock(std::uint8_t* dest, std::int32_t track, std::int32_t sector,
                       std::int32_t length);
// Writes `length` bytes from `data` as `name`. False when the file could not be written.
bool saveFile(const char* name, const std::uint8_t* data, std::int32_t length);

// Prints the warning for a file made from a short read.
void warnShortRead(const char* name, std::int32_t got, std::int32_t wanted);

// Output files that could not be written since the last reset.
std::int32_t failedWrites();
void resetFailedWrites();
