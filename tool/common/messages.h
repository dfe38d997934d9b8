// Every text the tools print. The Japanese texts are Shift_JIS (code page 932) bytes and are
// written as such, whatever the terminal expects.
#pragma once

#include <cstdint>

#include "media.h"

namespace message {

constexpr char kUsage[] = "Usage: %s [d88file] (DiskNo.)\n";
// What is wrong with an option, before the usage line: the program, then the option as given
// (its letter, or its long name). Worded as the GNU C library's getopt words them, and printed
// by the tools themselves, so that every platform prints the same line.
constexpr char kUnrecognizedOption[] = "%s: unrecognized option '%s'\n";
constexpr char kInvalidOption[] = "%s: invalid option -- '%c'\n";
constexpr char kOptionNeedsArgument[] = "%s: option requires an argument -- '%c'\n";
constexpr char kLongOptionNeedsArgument[] = "%s: option '%s' requires an argument\n";
constexpr char kLongOptionTakesNoArgument[] = "%s: option '%s' doesn't allow an argument\n";
// The program, the abbreviation as given; then kAmbiguousCandidate for each option it fits.
constexpr char kAmbiguousOption[] = "%s: option '%s' is ambiguous; possibilities:";
constexpr char kAmbiguousCandidate[] = " '--%s'";
// The other usage errors, each named before the usage line: the program first.
constexpr char kNoFileGiven[] = "%s: no image file given\n";
constexpr char kInvalidDiskNumber[] = "%s: invalid disk number '%s': give 1 or 2\n";
constexpr char kDiskNumberTwice[] = "%s: a disk number given twice: with -d and as '%s'\n";
constexpr char kSecondNotAFile[] =
    "%s: '%s' is not a file (with several files, give a disk number with -d)\n";
constexpr char kInfoNotAlone[] = "%s: --help and --version take no other arguments\n";
constexpr char kExclusiveOptions[] = "%s: %s and %s cannot be used together\n";
// After the usage line of every usage error: the program.
constexpr char kTryHelp[] = "Try '%s --help' for more information.\n";
// A second argument that names no file and is taken as the disk number its first character
// gives: the argument, the number.
constexpr char kTakenAsDiskNumber[] = "warning: '%s' is not a file; taken as disk number %d\n";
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
    "DIM, NFD, DCP, IMD, TD0, HFE, SCP, KryoFlux or MFI, told by their content) and writes\n"
    "them into the current directory, or -C's DIR: PROG, MUS00 to MUS25 and VD000 to\n"
    "VD013. Several files (a 2DD pair kept as two) are cut in order, as one run over all\n"
    "their images.\n"
    "Each image is recognised by its media type and signature; DiskNo. 1 or 2 forces\n"
    "every image of a known media type to be taken as disk A or disk B. A second argument\n"
    "that names an existing file, or looks like a file name (holds a dot or a path\n"
    "separator), is a file to cut, not a disk number.\n"
    "Files are written even from sectors the dump marks bad, with a warning; a later image\n"
    "never replaces a better copy of a file from an earlier one.\n"
    "Options (before the files; -- ends them):\n"
    "  -C DIR, --directory=DIR  write the files into DIR, which must exist\n"
    "  -d N, --disk=N           force disk number N (1 or 2), also for several files\n"
    "  -n, --no-clobber         leave a file that exists before the run as it is\n"
    "  --any-media              recognise images by their signature whatever their media byte\n"
    "Exit status: 0 done, 1 usage, open or read error, 2 an output file or standard output\n"
    "could not be written.\n";

// Before a console window of the tool's own closes (started from Explorer).
constexpr char kPressAKey[] = "Press a key to close this window.\n";

// d88cut's options for scripts: an output folder and files left as they are.
constexpr char kCannotUseDirectory[] = "error: cannot use directory %s: %s\n";  // path, reason
constexpr char kExistsNotReplaced[] = "warning: %s: exists; not replaced\n";

// d88conv: the images of its inputs written as one D88 file or one raw image.
namespace conv {
constexpr char kUsage[] = "Usage: %s [OPTIONS] [--] INPUT... OUTPUT\n";
constexpr char kHelp[] =
    "       d88conv -h | --help | --version\n"
    "Converts the disk images of the INPUT files (D88, raw, FDI, DIM, NFD, DCP, IMD, TD0,\n"
    "HFE, SCP, KryoFlux or MFI, told by their content) into OUTPUT: a D88 file holding\n"
    "every image in order, each sector record as the dump holds it (ID, status, deleted\n"
    "mark, density, differing copies), or a raw image of one image's sectors in order.\n"
    "OUTPUT is written whole under a temporary name beside it, then put in its place.\n"
    "Options (before the files; -- ends them):\n"
    "  -f FORMAT, --format=FORMAT  d88 or raw; without it, told by OUTPUT's extension:\n"
    "                              .d88 .d77 .d68 D88, .hdm .xdf .2hd .img .ima .raw raw\n"
    "  -i N, --image=N             convert image N only (0-based, across all inputs)\n"
    "  -n, --no-clobber            leave an existing OUTPUT as it is\n"
    "  --name=TEXT                 the D88 name of every image written (at most 16 bytes)\n"
    "Exit status: 0 written (or left as it was with -n), 1 usage, an input that cannot be\n"
    "opened or read or holds no image, 2 OUTPUT could not be written (also: the disk does\n"
    "not fit a raw image).\n";

// Usage errors, before the usage line: the program, then what was given.
constexpr char kMissingFiles[] = "%s: an INPUT and an OUTPUT file are needed\n";
constexpr char kUnknownFormat[] = "%s: unknown output format '%s': d88 or raw\n";
constexpr char kUnknownExtension[] =
    "%s: cannot tell the output format of '%s' by its extension: give -f d88 or -f raw\n";
constexpr char kBadImageNumber[] = "%s: invalid image number '%s'\n";
constexpr char kNameTooLong[] = "%s: name '%s' is longer than 16 bytes\n";

constexpr char kNoImage[] = "error: no image in %s\n";
// The image asked for, then how many the inputs hold.
constexpr char kNoSuchImage[] = "error: no image %d: the inputs hold %d images\n";
constexpr char kRawOfSeveral[] =
    "error: a raw image holds one image, the inputs hold %d: pick one with -i N\n";
// Track, then why; nothing is written.
constexpr char kRawMisfit[] = "error: track %d does not fit a raw image: %s\n";
constexpr char kMisfitMixedSizes[] = "sectors of size codes N%d and N%d";
constexpr char kMisfitSize[] = "size code N%d, the other tracks' N%d";
constexpr char kMisfitRange[] = "R%d outside the other tracks' R%d-%d";
constexpr char kMisfitCopies[] = "R%d has %d differing copies";
constexpr char kMisfitLarge[] = "size code N%d is larger than a raw image takes (N7)";
constexpr char kTooLarge[] = "error: image %d does not fit a D88 file: over 2 GiB\n";

// What the dump says of an image's records; the label is kImageLabel's.
constexpr char kImageLabel[] = "image %d";
constexpr char kDifferingCopiesKept[] =
    "warning: %s: track %d C%d H%d R%d has %d differing copies in the dump; all are kept\n";
constexpr char kMissingSectors[] = "warning: %d sectors missing; written as zeros\n";
constexpr char kShortSectors[] =
    "warning: %s: %d sectors hold fewer than %d bytes in the dump; zeros past their data\n";
// How many, then the last track the table holds.
constexpr char kTracksDropped[] =
    "warning: %d tracks past track %d dropped: a D88 track table holds no more\n";

constexpr char kWrote[] = "wrote %s: %s\n";        // OUTPUT, then kWroteDetail
constexpr char kWroteDetail[] = "%s, %lld bytes";  // format, size
constexpr char kFormatD88[] = "D88";
constexpr char kFormatRaw[] = "raw";
}  // namespace conv

// d88ls: one block per image, its first line unindented, the rest indented by two spaces.
constexpr char kD88lsUsage[] =
    "Usage: %s [-t|--tracks] [-d N|--disk=N] [--json|--sums|--map] d88file...\n";
constexpr char kD88lsHelp[] =
    "Lists each file's format (D88, raw, FDI, DIM, NFD r0, NFD r1, DCP, IMD, TD0, HFE,\n"
    "SCP, KryoFlux or MFI, told by its content) and its disk images with what d88cut\n"
    "would get from each: offset, size field, media type, track count and name, the disk\n"
    "it is recognised as, and whether each file of that disk is complete and free of\n"
    "sectors the dump marks bad; then which files a run of d88cut leaves, and from which\n"
    "image. Several files are listed in turn.\n"
    "  -t, --tracks  add the sector IDs of every track and the records the dump marks bad,\n"
    "                deleted, single density or repeated\n"
    "  -d N, --disk=N  recognise as d88cut with disk number N\n"
    "  --json        one JSON object per file, one a line\n"
    "  --sums        the SHA-256 of each file a run of d88cut over all the files writes, as\n"
    "                sha256sum prints them\n"
    "  --map         a map of each recognised disk: a character per sector\n"
    "Writes no file.\n"
    "Exit status: 0 a disk recognised and every file complete and clean, 3 listed but not\n"
    "so, 1 usage error or a file that cannot be opened or read.\n";

// Before the images: the file's format, then its header fields worth showing, one a line.
constexpr char kListFormat[] = "format %s\n";
constexpr char kListFormatFact[] = "field %s %lld\n";
constexpr char kListFormatFactHex[] = "field %s 0x%02llx\n";

constexpr char kListImageSeparator[] = "\n";  // a blank line between blocks
constexpr char kListNoImage[] = "no image in %s\n";
// The name follows in quotes, its control bytes escaped.
constexpr char kListImage[] = "image %d: offset %d, size %lld, media %s, tracks %d, name \"";
constexpr char kListImageEnd[] = "\"\n";
constexpr char kListUnreadableImage[] = "image %d: offset %d, header cannot be read\n";
constexpr char kListNameEscape[] = "\\x%02x";

constexpr char kListDisk[] = "  disk %s\n";
// Why an image is not recognised, after kListNotRecognised's prefix.
constexpr char kListNotRecognised[] = "  disk not recognised: %s\n";
constexpr char kReasonNotTheTitlesMedia[] = "no disk of the title has media type %s";
// Track, C, H, R of the probe sector, then kGapMissing or kGapShort.
constexpr char kReasonProbeGap[] = "probe track %d C%d H%d R%d %s";
constexpr char kReasonNoSignature[] = "no known signature at track %d C%d H%d R%d";
// Media type name, the disk's noun, then track, C, H, R of where its signature is.
constexpr char kReasonSignatureElsewhere[] =
    "media type %s, but the %s's signature is at track %d C%d H%d R%d";
constexpr char kReasonUnreadableImage[] = "header cannot be read";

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
// A flux dump's sector read good in only some of the revolutions (a weak sector): of all the
// file holds, or of those read before the track read good (and how many the file holds).
constexpr char kListFactWeak[] = " good in %d of %d revolutions";
constexpr char kListFactWeakOfRead[] = " good in %d of %d revolutions read, %d in the file";
constexpr char kListRecordStatus[] = " (status 0x%02x)\n";
// After the most record lines a track gets: track, how many more there are.
constexpr char kListRecordsNotListed[] = "  record track %d: %d more not listed\n";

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
    {media::k2D, "2D"}, {media::k2DD, "2DD"}, {media::k2HD, "2HD"},
    {media::k1D, "1D"}, {media::k1DD, "1DD"},
};

// d88ls over several files, and its output for scripts: JSON Lines, sha256sum lines and the
// disk map.
namespace ls {
constexpr char kFileHeader[] = "%s:\n";  // before each listing, when there are several files
constexpr char kFileSeparator[] = "\n";  // a blank line between listings
// After the listings of several files, the run of d88cut over all of them, as one for a file.
constexpr char kAllFiles[] = "all files:\n";
constexpr char kSumLine[] = "%s  %s\n";  // hex digest, file name, as sha256sum prints them
constexpr char kHexByte[] = "%02x";

// The keys of the JSON object of a file, and of its images, files and records.
namespace key {
constexpr char kPath[] = "path";
constexpr char kFormat[] = "format";
constexpr char kError[] = "error";
constexpr char kStatus[] = "status";
constexpr char kFields[] = "fields";
constexpr char kMoreImages[] = "more_images";
constexpr char kImages[] = "images";
constexpr char kIndex[] = "index";
constexpr char kOffset[] = "offset";
constexpr char kSize[] = "size";
constexpr char kMediaType[] = "media_type";
constexpr char kMedia[] = "media";
constexpr char kName[] = "name";
constexpr char kNameHex[] = "name_hex";
constexpr char kTracks[] = "tracks";
constexpr char kDisk[] = "disk";
constexpr char kReason[] = "reason";
constexpr char kFiles[] = "files";
constexpr char kLength[] = "length";
constexpr char kComplete[] = "complete";
constexpr char kStop[] = "stop";
constexpr char kTrack[] = "track";
constexpr char kC[] = "c";
constexpr char kH[] = "h";
constexpr char kR[] = "r";
constexpr char kN[] = "n";
constexpr char kWhy[] = "why";
constexpr char kSectorsRead[] = "sectors_read";
constexpr char kBadSectors[] = "bad_sectors";
constexpr char kFirstBad[] = "first_bad";
constexpr char kSha256[] = "sha256";
constexpr char kTracksDetail[] = "tracks_detail";
constexpr char kRecords[] = "records";
constexpr char kDeleted[] = "deleted";
constexpr char kDensity[] = "density";
constexpr char kGoodReads[] = "good_reads";
constexpr char kRevolutionsRead[] = "revolutions_read";
constexpr char kRun[] = "run";
constexpr char kImage[] = "image";
}  // namespace key

// The map: a header line per image, a row per cylinder with both heads side by side.
constexpr char kMapImage[] = "image %d: %s\n";  // index, disk label
constexpr char kMapNotRecognised[] = "image %d: disk not recognised: %s\n";
constexpr char kMapHeadStart[] = "    C  ";
constexpr char kMapHead[] = "H%-*d";  // head number, padded to the row's width
constexpr char kMapRowStart[] = "  %3d  ";
constexpr char kMapHeadGap[] = "  ";
constexpr char kMapRowEnd[] = "\n";
// One character per sector, lower case off the plan's files, upper case on them.
constexpr char kMapGood = '.';
constexpr char kMapProg = 'P';
constexpr char kMapMus = 'M';
constexpr char kMapVd = 'V';
constexpr char kMapMissing = 'x';
constexpr char kMapShort = 's';
constexpr char kMapBad = 'b';
constexpr char kMapWeak = 'w';
constexpr char kMapDeleted = 'd';
// Colours on a terminal: good sectors of the plan green, lost ones red, doubtful ones yellow.
constexpr char kColourGood[] = "\x1b[32m";
constexpr char kColourLost[] = "\x1b[31m";
constexpr char kColourDoubtful[] = "\x1b[33m";
constexpr char kColourEnd[] = "\x1b[0m";
constexpr char kMapLegend[] =
    "\n"
    "legend: a character per sector, R1 first; upper case: a sector of the plan's files\n"
    "  P M V  read good: PROG, a MUS file, the VD block\n"
    "  .      read good, of no planned file\n"
    "  x X    missing: no record of that ID with size code 3\n"
    "  s S    short: fewer than 1,024 bytes\n"
    "  b B    marked bad in the dump\n"
    "  w W    weak: read good in only some revolutions of a flux dump\n"
    "  d D    written with a deleted-data mark\n";
}  // namespace ls

}  // namespace message
