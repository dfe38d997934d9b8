// The listing as prose.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/command_line.h"
#include "common/messages.h"
#include "common/shift_jis.h"
#include "d88ls/render.h"

namespace listing {
namespace {

void printEscaped(unsigned char byte) {
    std::printf(message::kListNameEscape, static_cast<unsigned>(byte));
}

// Names are often Shift_JIS. On a UTF-8 terminal they are converted; elsewhere printed as
// their bytes. A control byte could drive the terminal, so those are escaped, as is a byte
// that does not convert.
void printName(const char* name, bool utf8Names) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name);
    const auto length = static_cast<std::int32_t>(std::strlen(name));
    // The header has no step because characters differ in length: every branch advances `at`
    // itself.
    for (std::int32_t at = 0; at < length;) {
        const std::uint8_t byte = bytes[at];
        if (byte < 0x20 || byte == 0x7F) {
            printEscaped(byte);
            ++at;
            continue;
        }
        // The bytes of a two-byte character go out one by one here. A Shift_JIS trail byte is 0x40
        // to 0xFC without 0x7F, so the control test above does not catch it.
        if (!utf8Names) {
            std::putchar(byte);
            ++at;
            continue;
        }
        char utf8[shift_jis::kMaxUtf8Char];
        std::int32_t utf8Length = 0;
        // The remaining length is passed so that a lead byte at the very end of the name is not
        // paired with what lies past it. A utf8Length still 0 means nothing was converted. The
        // loop ends only if at least one byte is taken.
        const std::int32_t taken = shift_jis::charToUtf8(bytes + at, length - at, utf8, utf8Length);
        if (utf8Length == 0) {
            printEscaped(byte);
        } else {
            std::fwrite(utf8, 1, static_cast<std::size_t>(utf8Length), stdout);
        }
        at += taken;
    }
}

// Builds each file's line from pieces that carry no newline: name and length, whether the read was
// complete, the bad sectors if there are some, then the line end.
void printFiles(const ImageListing& image) {
    for (std::int32_t i = 0; i < image.fileCount; ++i) {
        const FileResult& result = image.files[i];
        std::printf(message::kListFile, result.file.name, static_cast<int>(result.file.length));
        if (result.complete) {
            std::fputs(message::kListFileComplete, stdout);
        } else {
            // The stop address and the reason are used only for an incomplete file.
            std::printf(message::kListFileIncomplete, static_cast<int>(result.stop.track),
                        static_cast<int>(result.stop.c), static_cast<int>(result.stop.h),
                        static_cast<int>(result.stop.r), result.why);
        }
        const RunReport& run = result.run;
        // Independent of completeness: a file can be read in full and still include sectors marked
        // bad, and then both facts are on its line.
        if (run.badSectors > 0) {
            std::printf(message::kListFileMarkedBad, static_cast<int>(run.badSectors),
                        static_cast<int>(run.sectorsRead), static_cast<int>(run.firstBad.track),
                        static_cast<int>(run.firstBad.c), static_cast<int>(run.firstBad.h),
                        static_cast<int>(run.firstBad.r),
                        static_cast<unsigned>(run.firstBadStatus));
        }
        std::fputs(message::kLineEnd, stdout);
    }
}

// Finishes a run whose first R is already printed. A run of one adds nothing, so a lone 6 stays
// "6" and does not become "6-6".
void endRun(std::int32_t runFirst, std::int32_t runLast) {
    if (runLast != runFirst) {
        std::printf(message::kListSectorRunEnd, static_cast<int>(runLast));
    }
}

constexpr std::int32_t kIdBytes = 4;  // C, H, R, N

// The size code most of the track's records with its own C and H have (the first to get
// there on a tie); -1 when no record has them.
std::int32_t usualSizeCode(const TrackListing& track) {
    // One counter for each value the N byte can take, so no size code read from the dump can index
    // outside the array.
    std::int32_t votes[256] = {};
    std::int32_t best = 0;
    std::int32_t sizeCode = -1;
    for (std::int32_t i = 0; i < track.idCount; ++i) {
        const std::uint8_t* id = track.ids + kIdBytes * i;
        if (id[0] != cylinderOf(track.track) || id[1] != headOf(track.track)) {
            continue;
        }
        // The strict comparison lets the first code to reach a count keep its lead. Size codes 3,
        // 1, 1, 3 end with two votes each, but 1 got to two first and is returned.
        if (++votes[id[3]] > best) {
            best = votes[id[3]];
            sizeCode = id[3];
        }
    }
    return sizeCode;
}

// Lists the IDs in disk order. Consecutive records with the track's own C and H and its usual
// size code share one group, their R values as ascending runs ("R1-4,6,5,7-8"); every other
// record stands on its own with its full ID.
void listTrackIds(const TrackListing& track) {
    std::printf(message::kListTrack, static_cast<int>(track.track));
    if (track.idCount == 0) {
        std::fputs(message::kListTrackNoRecords, stdout);
    }
    // Settled before the first ID is printed, since a group's membership depends on the whole
    // track. With no records it is -1 and the loop below does not run.
    const std::int32_t sizeCode = usualSizeCode(track);
    bool inGroup = false;
    std::int32_t runFirst = 0;
    std::int32_t runLast = 0;
    for (std::int32_t i = 0; i < track.idCount; ++i) {
        const std::uint8_t* id = track.ids + kIdBytes * i;
        const std::int32_t r = id[2];
        const bool regular =
            id[0] == cylinderOf(track.track) && id[1] == headOf(track.track) && id[3] == sizeCode;
        // Inside a group a record prints only when it breaks the run; otherwise runLast just moves
        // on, and the end of the run is printed later.
        if (regular && inGroup) {
            // A gap, a step back or a repeat starts a new run. For 1,2,3,4,6,5,7,8: 6 is not 4 +
            // 1, so "-4" and ",6" are printed; 5 is not 7, so ",5"; 7 is not 6, so ",7"; 8 extends
            // that run, and its "-8" comes when the group closes.
            if (r != runLast + 1) {
                endRun(runFirst, runLast);
                std::printf(message::kListSectorNext, static_cast<int>(r));
                runFirst = r;
            }
            runLast = r;
            continue;
        }
        // A record that does not fit closes the open group first. The shared size code is printed
        // here, after the last run, because it holds for the whole group.
        if (inGroup) {
            endRun(runFirst, runLast);
            std::printf(message::kListGroupEnd, static_cast<int>(sizeCode));
            inGroup = false;
        }
        // Records that continue a group have already left by the `continue` above, so the
        // separator falls only between groups and single records.
        if (i > 0) {
            std::fputs(message::kListGroupSeparator, stdout);
        }
        if (regular) {
            std::printf(message::kListGroupStart, static_cast<int>(id[0]), static_cast<int>(id[1]));
            std::printf(message::kListSectorFirst, static_cast<int>(r));
            runFirst = r;
            runLast = r;
            inGroup = true;
        } else {
            std::printf(message::kListRecord, static_cast<int>(id[0]), static_cast<int>(id[1]),
                        static_cast<int>(r), static_cast<int>(id[3]));
        }
    }
    // A group that reaches the last record has had neither its run end nor its size code printed
    // yet.
    if (inGroup) {
        endRun(runFirst, runLast);
        std::printf(message::kListGroupEnd, static_cast<int>(sizeCode));
    }
    if (track.cut) {
        std::fputs(message::kListTrackCut, stdout);
    }
    std::fputs(message::kListTrackEnd, stdout);
}

// A line for each record of the track that is marked bad, deleted, not double density, or
// one of several copies of an ID, as the sector search sees the track.
void listFlaggedRecords(const TrackListing& track, std::int32_t revolutions) {
    // A hostile track can repeat one ID tens of thousands of times: past this many lines the
    // rest is counted, not listed.
    constexpr std::int32_t kMostRecordLines = 1024;
    std::int32_t listed = 0;
    std::int32_t unlisted = 0;
    for (std::int32_t i = 0; i < track.recordCount; ++i) {
        const SectorRecord& record = track.records[i];
        const std::int32_t copies = track.copyCount[i];
        const std::int32_t copy = track.copyNumber[i];
        const bool bad = isMarkedBad(record.status);
        const bool weak = isWeak(record);
        // A record is passed over only if all five facts are ordinary. This comes before the line
        // limit, so ordinary records use up no lines and are not in the unlisted count.
        if (!bad && record.deleted == 0 && record.density == sector::kDensityDouble &&
            copies == 1 && !weak) {
            continue;
        }
        // With 1030 flagged records, 1024 get a line and the other 6 are counted for the closing
        // line.
        if (listed == kMostRecordLines) {
            ++unlisted;
            continue;
        }
        ++listed;
        // The ID packs C, H, R and N from the top byte down: 0x19000103 is C25 H0 R1 N3.
        std::printf(message::kListFlaggedRecord, static_cast<int>(track.track),
                    static_cast<int>(record.id >> 24), static_cast<int>((record.id >> 16) & 0xFF),
                    static_cast<int>((record.id >> 8) & 0xFF), static_cast<int>(record.id & 0xFF));
        bool first = true;
        // Called before each fact. It prints the separator for every fact but the record's first,
        // so the facts can come in whatever combination holds.
        auto separate = [&first] {
            if (!first) {
                std::fputs(message::kListFactSeparator, stdout);
            }
            first = false;
        };
        if (bad) {
            separate();
            std::fputs(message::kListFactMarkedBad, stdout);
        }
        if (record.deleted != 0) {
            separate();
            std::fputs(message::kListFactDeleted, stdout);
        }
        if (record.density == sector::kDensitySingle) {
            separate();
            // A density that is neither single nor double is shown as its raw value.
            std::fputs(message::kListFactSingleDensity, stdout);
        } else if (record.density != sector::kDensityDouble) {
            separate();
            std::printf(message::kListFactDensity, static_cast<unsigned>(record.density));
        }
        if (copies > 1) {
            separate();
            std::printf(message::kListFactCopy, static_cast<int>(copy), static_cast<int>(copies));
        }
        // When fewer revolutions were read than the dump has, the good reads are set against those
        // read, with the total as a third number; otherwise two numbers are enough.
        if (weak && record.revolutionsRead < revolutions) {
            separate();
            std::printf(message::kListFactWeakOfRead, static_cast<int>(record.goodReads),
                        static_cast<int>(record.revolutionsRead), static_cast<int>(revolutions));
        } else if (weak) {
            separate();
            std::printf(message::kListFactWeak, static_cast<int>(record.goodReads),
                        static_cast<int>(revolutions));
        }
        // Ends the line that kListFlaggedRecord began, whichever facts came between.
        std::printf(message::kListRecordStatus, static_cast<unsigned>(record.status));
    }
    if (unlisted > 0) {
        std::printf(message::kListRecordsNotListed, static_cast<int>(track.track),
                    static_cast<int>(unlisted));
    }
}

void printImage(D88File& file, std::int32_t index, const FileListing& listing,
                const Options& options, bool utf8Names) {
    const ImageListing& image = listing.images[index];
    if (!image.readable) {
        std::printf(message::kListUnreadableImage, static_cast<int>(index),
                    static_cast<int>(image.offset));
        return;
    }
    std::printf(message::kListImage, static_cast<int>(index), static_cast<int>(image.offset),
                static_cast<long long>(image.size), image.mediaName,
                static_cast<int>(image.trackCount));
    printName(image.name, utf8Names);
    std::fputs(message::kListImageEnd, stdout);
    if (image.plan != nullptr) {
        std::printf(message::kListDisk, image.plan->label);
        printFiles(image);
    } else {
        std::printf(message::kListNotRecognised, image.reason);
    }
    // The track lines are the only part that goes back to the file; everything above comes from
    // the finished listing.
    if (!options.withTracks) {
        return;
    }
    // hasTrack and examineTrack take no image index, so this image has to be selected before the
    // loop.
    selectExaminedImage(file, listing, index);
    // Every track in order: the next ones decode while one is listed.
    file.readAhead(true);
    for (std::int32_t track = 0; track < sector::kTrackCount; ++track) {
        if (file.hasTrack(track)) {
            TrackListing records;
            examineTrack(file, track, true, records);
            listTrackIds(records);
            listFlaggedRecords(records, listing.revolutions);
        }
    }
    // Pairs with the call before the loop; there is no return between them, so read-ahead is not
    // left on for the next image.
    file.readAhead(false);
}

// The run's files: a line of how many are written (`start`, kListRunStart or its text without
// the blank line before it), then each file.
void printRun(const RunListing& run, const char* start = message::kListRunStart) {
    RunName names[kFileSlotCount] = {};
    runNames(names);
    // Counted in a pass of its own, because the total is printed above the files. The flag is kept
    // by unit, so a unit shared by several names counts once for each name.
    std::int32_t written = 0;
    for (const RunName& name : names) {
        written += run.units[name.unit].written ? 1 : 0;
    }
    // `start` is used as the format, so a text passed in must take exactly these two ints, written
    // files and then all files.
    std::printf(start, static_cast<int>(written), kFileSlotCount);
    for (const RunName& name : names) {
        const KeptUnit& unit = run.units[name.unit];
        if (unit.written) {
            std::printf(message::kListRunWrites, name.text, static_cast<int>(unit.image));
        } else {
            // Two reasons for a missing file: its unit was planned but nothing could be read, or
            // no recognised disk holds it.
            std::printf(unit.planned ? message::kListRunNothingRead : message::kListRunNotPlanned,
                        name.text);
        }
    }
}

}  // namespace

// Prints from the general to the particular: format and header facts, warnings about the images, a
// block for each examined image, then the files of the run.
void renderText(D88File& file, const FileListing& listing, const Options& options,
                const RunListing& run, bool utf8Names) {
    std::printf(message::kListFormat, listing.formatName);
    for (std::int32_t i = 0; i < listing.factCount; ++i) {
        const FormatFact& fact = listing.facts[i];
        // Both formats take a label and a long long, so the same arguments serve either.
        std::printf(fact.hex ? message::kListFormatFactHex : message::kListFormatFact, fact.label,
                    static_cast<long long>(fact.value));
    }
    if (listing.moreImages) {
        printPathLine(stdout, message::kMoreImages, listing.path);
    }
    if (listing.imageCount == 0) {
        printPathLine(stdout, message::kListNoImage, listing.path);
    }
    for (std::int32_t index = 0; index < listing.examined; ++index) {
        if (index > 0) {
            std::fputs(message::kListImageSeparator, stdout);
        }
        printImage(file, index, listing, options, utf8Names);
    }
    // Tested after the images, since listing their tracks reads the file too. After an error, or
    // with no image, the run's summary is left out.
    if (file.error() == 0 && listing.imageCount > 0) {
        printRun(run);
    }
}

void renderAllFilesRun(const RunListing& allFiles) {
    std::fputs(message::ls::kAllFiles, stdout);
    // The + 1 skips the newline that begins kListRunStart, so that text must go on starting with
    // exactly one.
    printRun(allFiles, message::kListRunStart + 1);
}

}  // namespace listing
