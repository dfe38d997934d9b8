// Writing the tool's output files into the output folder (the current directory unless told
// otherwise), one copy of each unit (PROG, a MUS file, the VD block) per run: the best an image
// gave.
#pragma once

#include <cstdint>

#include "common/title.h"

// Starts a run: no unit has been written, no output file has failed. With `noClobber`, files
// of the planned names that exist when the run first comes to them are left as they are.
void resetRun(bool noClobber);
// True, after saying so the first time, when the run leaves the existing file `name` as it is
// (`noClobber`). `slot` tells the title's files apart: see fileSlot in title.h.
bool keepsExisting(const char* name, std::int32_t slot);
// Output files that could not be written since the run started.
std::int32_t failedWrites();

// Reads skip + length bytes of the run from (track, c, h, r, n) into g_buffer and writes
// `length` bytes from g_buffer + skip as `name`, unless image `imageIndex` gave a worse copy of
// `unit` than an earlier image of this run. False when nothing could be read, or a read of the
// file failed (g_d88.error()): then no file is written. A short read still writes the full
// length, zeros past what was read.
bool cutFile(const char* name, std::int32_t unit, std::int32_t imageIndex, std::int32_t track,
             std::int32_t c, std::int32_t h, std::int32_t r, std::int32_t n, std::int32_t skip,
             std::int32_t length);
// Reads `length` bytes of the run from `track`, `sector` into dest, zeros past what was read.
// Returns the bytes delivered; 0 after printing the read-error line (not for a failed read of
// the file, which the run reports).
std::int32_t loadBlock(std::uint8_t* dest, std::int32_t track, std::int32_t sector,
                       std::int32_t length);
// Says what the dump holds of the copy of `unit` the last read gave (`got` of `wanted` bytes),
// and whether it replaces this run's earlier copy; when it does not, says which image gave the
// better one. `cutting` names the file whose cutting line goes first when it does (or null).
bool acceptCopy(const char* name, std::int32_t unit, std::int32_t imageIndex, std::int32_t got,
                std::int32_t wanted, const char* cutting);
// Writes `length` bytes from `data` as `name`. False when the file could not be written.
bool saveFile(const char* name, const std::uint8_t* data, std::int32_t length);
