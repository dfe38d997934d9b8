// Every text the tools print. The Japanese texts are Shift_JIS (code page 932) bytes and are
// written as such, whatever the terminal expects.
#pragma once

namespace message {

constexpr char kUsage[] = "Usage: %s [d88file] (DiskNo.)\n";
// "ファイルをオープンできません.\n"
constexpr char kOpenFailure[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab"
    "\x82\xdc\x82\xb9\x82\xf1\x2e\x0a";
// Follows the disk's label, as in "Disk A(2HD)を認識しました.\n"
constexpr char kRecognisedTail[] = "\x82\xf0\x94\x46\x8e\xaf\x82\xb5\x82\xdc\x82\xb5\x82\xbd.\n";

constexpr char kCutting[] = "cutting ... %s\n";
constexpr char kReadError[] = "read error = %04x\n";
constexpr char kShortRead[] = "warning: %s: only %d of %d bytes could be read\n";
constexpr char kNoKnownDisk[] = "no known disk found in %s\n";
constexpr char kCannotWrite[] = "error: cannot write %s: %s\n";
constexpr char kVersion[] = "%s %s\n";  // tool name, version

constexpr char kD88cutHelp[] =
    "Cuts the files of the title out of the disk images in a D88 file and writes them\n"
    "into the current directory: PROG, MUS00 to MUS25 and VD000 to VD013.\n"
    "Each image is recognised by its media type and signature; DiskNo. 1 or 2 forces\n"
    "every image of a known media type to be taken as disk A or disk B.\n"
    "Exit status: 0 done, 1 usage or open error, 2 an output file could not be written.\n";

}  // namespace message
