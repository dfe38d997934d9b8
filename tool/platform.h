// What the tools need of the system beyond standard C++, in one place: platform_posix.cpp on
// Linux and the other POSIX systems, platform_windows.cpp on Windows (CMake builds the one that
// fits the target). Text crosses this interface as UTF-8 bytes, whatever the system uses.
#pragma once

#include <cstdint>

namespace platform {

// Runs `run` over the command line, with standard output and standard error left as bytes
// (Windows adds no \r to a line). On Windows the command line is taken as UTF-16 and handed on
// as UTF-8, so a name outside the console's code page reaches the tool as typed.
int runTool(int argc, char** argv, int (*run)(int argc, char** argv));

// The system's reason for a failure of writeFileReplacing, as text: strerror on POSIX,
// FormatMessage on Windows.
const char* errorText(int error);

// True when `name` exists, whatever it is (a link is not followed).
bool exists(const char* name);

// Writes `length` bytes as the file `name`: in full under a temporary name in the same folder
// first, then moved over any file of that name in one step, so a failed write never leaves a
// truncated file nor destroys an earlier one. False, with the system's code for the reason in
// `error` (errno on POSIX, GetLastError() on Windows), when it could not.
bool writeFileReplacing(const char* name, const std::uint8_t* data, std::int32_t length,
                        int& error);

// Makes an interrupt or a termination (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl+C,
// Ctrl+Break and closing the console) remove the temporary file being written before the
// process ends as it would have.
void removeTemporaryOnSignal();

}  // namespace platform
