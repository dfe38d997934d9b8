// Every text the tools print. The Japanese texts are Shift_JIS (code page 932) bytes and are
// written as such, whatever the terminal expects.
#pragma once

#include <cstdint>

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
constexpr char kCannotOpen[] = "error: cannot open %s: %s\n";  // follows kOpenFailure
constexpr char kCannotRead[] = "error: cannot read %s: %s\n";
constexpr char kCannotWriteStandardOutput[] = "error: cannot write standard output: %s\n";
constexpr char kMoreImages[] =
    "warning: %s holds more than 64 images; only the first 64 are read\n";

// What the dump says of a file's sectors, in this order for one file.
// Name, sectors marked bad, sectors read, then track, C, H, R and status of the first.
constexpr char kMarkedBad[] =
    "warning: %s: %d of %d sectors marked bad in the dump, first at track %d C%d H%d R%d "
    "(status 0x%02x)\n";
constexpr char kDifferingCopies[] =
    "warning: %s: track %d C%d H%d R%d has %d differing copies in the dump; the first good one "
    "is used\n";
constexpr char kNotReplaced[] = "warning: %s: not replaced: image %d gave a better copy\n";
constexpr char kNothingRead[] = "warning: %s: nothing could be read; no file written\n";
constexpr char kNothingReadKept[] =
    "warning: %s: nothing could be read; the existing file was left as it was\n";

// Index, media type name, disk label.
constexpr char kAnyMediaWarning[] =
    "warning: image %d: media type %s, but it holds the %s signature; cut as that disk\n";
// Index, disk label, media type name.
constexpr char kAnyMediaHint[] =
    "hint: image %d holds the %s signature under media type %s; d88cut --any-media cuts it\n";
constexpr char kVersion[] = "%s %s\n";  // tool name, version

constexpr char kD88cutHelp[] =
    "       d88cut [options] [--] FILE [DiskNo.]\n"
    "       d88cut [options] [--] FILE FILE...\n"
    "Cuts the files of the title out of the disk images in image files (D88, raw, FDI,\n"
    "DIM, NFD, DCP, HFE or SCP, told by their content) and writes them into the current\n"
    "directory, or -C's DIR: PROG, MUS00 to MUS25 and VD000 to VD013. Several files (a 2DD\n"
    "pair kept as two) are cut in order, as one run over all their images.\n"
    "Each image is recognised by its media type and signature; DiskNo. 1 or 2 forces\n"
    "every image of a known media type to be taken as disk A or disk B. A second argument\n"
    "that names an existing file is a file to cut, not a disk number.\n"
    "Files are written even from sectors the dump marks bad, with a warning; a later image\n"
    "never replaces a better copy of a file from an earlier one.\n"
    "Options (before the files; -- ends them):\n"
    "  -C DIR, --directory=DIR  write the files into DIR, which must exist\n"
    "  -d N, --disk=N           force disk number N (1 or 2), also for several files\n"
    "  -n, --no-clobber         leave a file that exists before the run as it is\n"
    "  --any-media              recognise images by their signature whatever their media byte\n"
    "Exit status: 0 done, 1 usage, open or read error, 2 an output file or standard output\n"
    "could not be written.\n";

// d88cut's options for scripts: an output folder and files left as they are.
constexpr char kCannotUseDirectory[] = "error: cannot use directory %s: %s\n";  // path, reason
constexpr char kExistsNotReplaced[] = "warning: %s: exists; not replaced\n";

// d88ls: one block per image, its first line unindented, the rest indented by two spaces.
constexpr char kD88lsUsage[] = "Usage: %s [-t|--tracks] d88file\n";
constexpr char kD88lsHelp[] =
    "Lists the file's format (D88, raw, FDI, DIM, NFD r0, NFD r1 or DCP, told by its content)\n"
    "and its disk images with what d88cut would get from each: offset, size field, media\n"
    "type, track count and name, the disk it is recognised as, and whether each file of that\n"
    "disk is complete and free of sectors the dump marks bad; then which files a run of\n"
    "d88cut leaves, and from which image. -t, --tracks adds the sector IDs of every track and\n"
    "the records the dump marks bad, deleted, single density or repeated. -d N, --disk=N\n"
    "recognises as d88cut with disk number N. Writes no file.\n"
    "Exit status: 0 a disk recognised and every file complete and clean, 3 listed but not\n"
    "so, 1 usage or open error.\n";

// Before the images: the file's format, then its header fields worth showing, one a line.
constexpr char kListFormat[] = "format %s\n";
constexpr char kListFormatFact[] = "field %s %lld\n";
constexpr char kListFormatFactHex[] = "field %s 0x%02llx\n";

constexpr char kListImageSeparator[] = "\n";  // a blank line between blocks
constexpr char kListNoImage[] = "no image in %s\n";
// The name follows in quotes, its control bytes escaped.
constexpr char kListImage[] = "image %d: offset %d, size %d, media %s, tracks %d, name \"";
constexpr char kListImageEnd[] = "\"\n";
constexpr char kListUnreadableImage[] = "image %d: offset %d, header cannot be read\n";
constexpr char kListNameEscape[] = "\\x%02x";

constexpr char kListDisk[] = "  disk %s\n";
constexpr char kListNotTheTitlesMedia[] =
    "  disk not recognised: no disk of the title has media type %s\n";
// Track, C, H, R of the probe sector, then kGapMissing or kGapShort.
constexpr char kListProbeGap[] = "  disk not recognised: probe track %d C%d H%d R%d %s\n";
constexpr char kListNoSignature[] =
    "  disk not recognised: no known signature at track %d C%d H%d R%d\n";
// Media type name, the disk's noun, then track, C, H, R of where its signature is.
constexpr char kListSignatureElsewhere[] =
    "  disk not recognised: media type %s, but the %s's signature is at track %d C%d H%d R%d\n";

// A file line: the name and length, then how it ends, each ending the line in kLineEnd.
constexpr char kListFile[] = "  file %-5s %6d";
constexpr char kListFileComplete[] = " complete";
// Track, C, H, R of the first sector the read stops at, and why.
constexpr char kListFileIncomplete[] = " incomplete: track %d C%d H%d R%d %s";
constexpr char kGapMissing[] = "missing";  // no record with that C, H, R and size code
constexpr char kGapShort[] = "short";      // a record holding fewer data bytes than a sector
// Sectors marked bad, sectors read, track, C, H, R and status of the first marked bad.
constexpr char kListFileMarkedBad[] =
    "; %d of %d sectors marked bad, first at track %d C%d H%d R%d (status 0x%02x)";
constexpr char kLineEnd[] = "\n";

// A track line: "  track 50: C25 H0 R1-8 N3", groups of IDs in disk order.
constexpr char kListTrack[] = "  track %d:";
constexpr char kListTrackNoRecords[] = " no records";
constexpr char kListGroupSeparator[] = ";";
constexpr char kListGroupStart[] = " C%d H%d R";
constexpr char kListGroupEnd[] = " N%d";
constexpr char kListRecord[] = " C%d H%d R%d N%d";
constexpr char kListSectorFirst[] = "%d";
constexpr char kListSectorNext[] = ",%d";
constexpr char kListSectorRunEnd[] = "-%d";
constexpr char kListTrackCut[] = " ...";  // more records than the listing holds
constexpr char kListTrackEnd[] = "\n";
// After a track line, a line for each record the dump says something of: its ID, the facts
// separated by ", ", then its status byte.
constexpr char kListFlaggedRecord[] = "  record track %d C%d H%d R%d N%d:";
constexpr char kListFactSeparator[] = ",";
constexpr char kListFactMarkedBad[] = " marked bad";
constexpr char kListFactDeleted[] = " deleted";
constexpr char kListFactSingleDensity[] = " single density";
constexpr char kListFactDensity[] = " density 0x%02x";
constexpr char kListFactCopy[] = " copy %d of %d";
// A flux dump's sector read good in only some of the revolutions (a weak sector).
constexpr char kListFactWeak[] = " good in %d of %d revolutions";
constexpr char kListRecordStatus[] = " (status 0x%02x)\n";

// After the images: the files a run of d88cut leaves.
constexpr char kListRunStart[] = "\nrun: %d of %d files written\n";
constexpr char kListRunWrites[] = "  writes %-5s from image %d\n";
constexpr char kListRunNothingRead[] = "  no %-5s: nothing could be read\n";
constexpr char kListRunNotPlanned[] = "  no %-5s: no recognised disk holds it\n";

// A media type with no name, in hex.
constexpr char kUnknownMediaType[] = "0x%02x";
// Names of the D88 media type byte's values.
struct MediaTypeName {
    std::int32_t mediaType;
    const char* name;
};
constexpr MediaTypeName kMediaTypeNames[] = {
    {0x00, "2D"}, {0x10, "2DD"}, {0x20, "2HD"}, {0x30, "1D"}, {0x40, "1DD"},
};

}  // namespace message
