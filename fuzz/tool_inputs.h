// What the tool targets run: a command line read from the input, over the title's disks and a
// file of the input's own bytes. The input up to its first NUL is the arguments, one a line;
// the bytes after the NUL are that file. An argument "@" and a letter names a file made once:
//   @h @a @b   the 2HD disk, 2DD disks A and B, trimmed to the tracks the tools read (D88)
//   @p         2DD disk B's probe track alone     @e  an empty file   @n  a short text file
//   @m         a file that does not exist           @d  a folder, empty but for what a run puts
//   @f         the input's bytes after the NUL      there (outputFolder below)
// A line "%utf8" runs the tool in a UTF-8 locale (else C) and is no argument. In any other
// argument '/' becomes '_': the tool can name no folder but the one it runs in, its parent
// (runFolder) and @d, all in the target's scratch folder.
#pragma once

#include <getopt.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzzd88 {

struct ToolRun {
    std::vector<std::string> arguments;  // the first is the tool's name
    bool utf8;
};

ToolRun toolRun(const char* tool, const std::uint8_t* data, std::size_t size);

// Whether getopt_long, given `shortOptions` and `options` as the tool states them, finds the
// option `wanted` (its short letter or its long value) among the arguments.
bool asksFor(std::vector<std::string> arguments, const char* shortOptions, const option* options,
             int wanted);

// Runs the tool on the arguments in workFolder() and comes back; returns its status.
int runTool(int (*tool)(int, char**), std::vector<std::string> arguments);

// Inside the scratch folder: the folder holding the two below, the one a tool runs in, and @d.
const std::filesystem::path& runFolder();
const std::filesystem::path& workFolder();
const std::filesystem::path& outputFolder();
// The folder holding the files made once; nothing is written there after.
const std::filesystem::path& filesFolder();

}  // namespace fuzzd88
