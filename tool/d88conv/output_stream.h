// The output file as d88conv writes it: appended to through one fixed buffer, so that a
// track's records go to the system in large writes, and patched where a header's fields are
// known only once what follows it is written. Behind it, the platform's output file: nothing
// stands at the output's name until closeStream.
#pragma once

#include <cstdint>

namespace stream {

// The most bytes one reserve may ask for.
constexpr std::int32_t kBufferSize = 1024 * 1024;

// Starts the file `name` of the output folder. False when it cannot be created.
bool open(const char* name);
// Room for `length` bytes (at most kBufferSize) at the end of the file, to be filled and then
// committed, wholly or in part; null when making room failed.
std::uint8_t* reserve(std::int32_t length);
void commit(std::int32_t length);
bool putZeros(std::int64_t length);
// Writes over bytes already put, from `offset` on.
bool patch(std::int64_t offset, const std::uint8_t* data, std::int32_t length);
// Writes the rest and puts the file in its place. False when that failed: nothing stands there.
bool close();
// Removes what was written; nothing stands at the name.
void drop();
// Starts the file of the last open again, empty.
bool restart();

// Bytes put since open.
std::int64_t size();
// The system's code for the first failure (as platform::errorText takes it); 0 while none.
int error();

}  // namespace stream
