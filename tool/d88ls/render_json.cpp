// The listing as JSON: one object per file, on a line of its own.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/json.h"
#include "common/messages.h"
#include "common/shift_jis.h"
#include "d88ls/render.h"

namespace listing {
namespace {

namespace key = message::ls::key;

// Writes an examined file to standard output as one JSON object, in a single forward pass through
// a JsonWriter. renderJson opens the object and calls the helpers in key order: the facts, each
// image with its files and, on request, its tracks, then the run. The helpers add to whatever
// object or array their caller has open, so every begin needs its end on each path. Almost
// everything comes from the finished listing; only the tracks are read from the disk file again
// while writing, which is why the error and the status come last.
constexpr unsigned char kReplacementCharacter[] = {0xEF, 0xBF, 0xBD};  // U+FFFD in UTF-8

// The name as UTF-8 for JSON: bytes that do not convert become U+FFFD; control bytes are
// kept, for the writer escapes them.
std::int32_t nameAsUtf8(const char* name, char* out) {
    // Unsigned bytes matter here: where char is signed, a byte from 0x80 up would be negative and
    // pass the test below as a control byte.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name);
    const auto length = static_cast<std::int32_t>(std::strlen(name));
    std::int32_t written = 0;
    for (std::int32_t at = 0; at < length;) {
        if (bytes[at] < 0x20 || bytes[at] == 0x7F) {
            out[written++] = static_cast<char>(bytes[at++]);
            continue;
        }
        std::int32_t utf8Length = 0;
        // Input and output advance by different amounts: the return value is the bytes consumed,
        // utf8Length the bytes produced. The Shift JIS pair 82 A0 moves `at` by 2 and becomes the
        // three bytes E3 81 82. The loop relies on at least one byte being consumed per call.
        at += shift_jis::charToUtf8(bytes + at, length - at, out + written, utf8Length);
        // Nothing was produced, so the replacement goes in and utf8Length counts it. With written
        // at 5, the bytes land at 5, 6 and 7, and the shared step below moves written to 8.
        if (utf8Length == 0) {
            for (const unsigned char byte : kReplacementCharacter) {
                out[written + utf8Length++] = static_cast<char>(byte);
            }
        }
        written += utf8Length;
    }
    // No NUL is added, so the caller must pass this length on with the buffer.
    return written;
}

void jsonField(JsonWriter& json, const char* name, std::int64_t value) {
    jsonKey(json, name);
    jsonInteger(json, value);
}

// Adds its four fields to an object the caller has already opened, so that the caller can put a
// reason or a status beside them before closing it.
void jsonAddress(JsonWriter& json, const SectorAddress& at) {
    jsonField(json, key::kTrack, at.track);
    jsonField(json, key::kC, at.c);
    jsonField(json, key::kH, at.h);
    jsonField(json, key::kR, at.r);
}

void jsonFiles(JsonWriter& json, const ImageListing& image) {
    jsonKey(json, key::kFiles);
    jsonBeginArray(json);
    for (std::int32_t i = 0; i < image.fileCount; ++i) {
        const FileResult& result = image.files[i];
        jsonBeginObject(json);
        jsonKey(json, key::kName);
        jsonString(json, result.file.name);
        jsonField(json, key::kLength, result.file.length);
        jsonKey(json, key::kComplete);
        jsonBool(json, result.complete);
        jsonKey(json, key::kStop);
        // The stop address and its reason have a meaning only for an incomplete file; the key
        // stays in either case, with null for a complete one.
        if (result.complete) {
            jsonNull(json);
        } else {
            jsonBeginObject(json);
            jsonAddress(json, result.stop);
            jsonKey(json, key::kWhy);
            jsonString(json, result.why);
            jsonEndObject(json);
        }
        jsonField(json, key::kSectorsRead, result.run.sectorsRead);
        jsonField(json, key::kBadSectors, result.run.badSectors);
        jsonKey(json, key::kFirstBad);
        if (result.run.badSectors == 0) {
            jsonNull(json);
        } else {
            jsonBeginObject(json);
            jsonAddress(json, result.run.firstBad);
            jsonField(json, key::kStatus, result.run.firstBadStatus);
            jsonEndObject(json);
        }
        jsonKey(json, key::kSha256);
        if (result.hasDigest) {
            // Two digits per byte and the NUL: 65 chars for a 32-byte digest.
            char hex[2 * kDigestSize + 1];
            toHex(result.digest, kDigestSize, hex);
            jsonString(json, hex);
        } else {
            jsonNull(json);
        }
        jsonEndObject(json);
    }
    jsonEndArray(json);
}

// Every record of every present track, in disk order, as the sector search sees them.
void jsonTracks(JsonWriter& json, D88File& file, std::int32_t revolutions) {
    // Works on the image currently selected in `file`, so the caller selects it first.
    jsonKey(json, key::kTracksDetail);
    jsonBeginArray(json);
    // Every track in order: the next ones decode while one is written out.
    file.readAhead(true);
    for (std::int32_t track = 0; track < sector::kTrackCount; ++track) {
        // An absent track leaves no entry, so a position in the array is not a track number; each
        // object carries its own.
        if (!file.hasTrack(track)) {
            continue;
        }
        jsonBeginObject(json);
        jsonField(json, key::kTrack, track);
        jsonKey(json, key::kRecords);
        jsonBeginArray(json);
        TrackListing listed;
        // The records stay valid only until the next read of the file, so this track is written
        // out in full before the loop examines another. The ID lists are not asked for, and their
        // fields in `listed` are not used.
        examineTrack(file, track, false, listed);
        for (std::int32_t i = 0; i < listed.recordCount; ++i) {
            const SectorRecord& record = listed.records[i];
            jsonBeginObject(json);
            // The ID packs C, H, R and N from the top byte down: 0x01000502 gives C 1, H 0, R 5, N
            // 2.
            jsonField(json, key::kC, record.id >> 24);
            jsonField(json, key::kH, (record.id >> 16) & 0xFF);
            jsonField(json, key::kR, (record.id >> 8) & 0xFF);
            jsonField(json, key::kN, record.id & 0xFF);
            jsonField(json, key::kSize, record.dataSize);
            jsonField(json, key::kStatus, record.status);
            jsonKey(json, key::kDeleted);
            jsonBool(json, record.deleted != 0);
            jsonField(json, key::kDensity, record.density);
            // Read counts exist only for a flux dump; for sector images both keys are left out,
            // not written as null.
            if (revolutions > 0) {
                jsonField(json, key::kGoodReads, record.goodReads);
                jsonField(json, key::kRevolutionsRead, record.revolutionsRead);
            }
            jsonEndObject(json);
        }
        jsonEndArray(json);
        jsonEndObject(json);
    }
    file.readAhead(false);
    jsonEndArray(json);
}

void jsonImage(JsonWriter& json, D88File& file, const FileListing& listing, std::int32_t index,
               const Options& options) {
    const ImageListing& image = listing.images[index];
    jsonBeginObject(json);
    jsonField(json, key::kIndex, index);
    jsonField(json, key::kOffset, image.offset);
    if (!image.readable) {
        // The same keys, in the same order, as the readable branch writes. A key added there
        // belongs here too, or the two kinds of image object would differ in shape.
        for (const char* absent : {key::kSize, key::kMediaType, key::kMedia, key::kName,
                                   key::kNameHex, key::kTracks, key::kDisk}) {
            jsonKey(json, absent);
            jsonNull(json);
        }
    } else {
        jsonField(json, key::kSize, image.size);
        jsonField(json, key::kMediaType, image.mediaType);
        jsonKey(json, key::kMedia);
        jsonString(json, image.mediaName);
        // Room for every name byte to become a UTF-8 character of the greatest length.
        char utf8[sector::kNameLength * shift_jis::kMaxUtf8Char];
        jsonKey(json, key::kName);
        jsonString(json, utf8, nameAsUtf8(image.name, utf8));
        char hex[2 * sector::kNameLength + 1];
        // The cap keeps the digits within `hex`. The hex form preserves the bytes that the UTF-8
        // name may have replaced by U+FFFD.
        const auto nameLength = static_cast<std::int32_t>(
            std::min(std::strlen(image.name), static_cast<std::size_t>(sector::kNameLength)));
        toHex(reinterpret_cast<const std::uint8_t*>(image.name), nameLength, hex);
        jsonKey(json, key::kNameHex);
        jsonString(json, hex);
        jsonField(json, key::kTracks, image.trackCount);
        jsonKey(json, key::kDisk);
        if (image.plan != nullptr) {
            jsonString(json, image.plan->label);
        } else {
            jsonNull(json);
        }
    }
    jsonKey(json, key::kReason);
    // For a readable image, exactly one of disk and reason is null.
    if (image.plan == nullptr) {
        jsonString(json, image.reason);
    } else {
        jsonNull(json);
    }
    jsonFiles(json, image);
    if (options.withTracks && image.readable) {
        selectExaminedImage(file, listing, index);
        jsonTracks(json, file, listing.revolutions);
    }
    jsonEndObject(json);
}

void jsonRun(JsonWriter& json, const RunListing& run) {
    RunName names[kFileSlotCount] = {};
    runNames(names);
    jsonKey(json, key::kRun);
    jsonBeginArray(json);
    // Several names can share a unit, and then they appear together with the same image number, or
    // not at all if the unit was not written.
    for (const RunName& name : names) {
        const KeptUnit& unit = run.units[name.unit];
        if (unit.written) {
            jsonBeginObject(json);
            jsonKey(json, key::kName);
            jsonString(json, name.text);
            jsonField(json, key::kImage, unit.image);
            jsonEndObject(json);
        }
    }
    jsonEndArray(json);
}

}  // namespace

void renderJson(D88File& file, const FileListing& listing, const Options& options,
                const RunListing& run) {
    JsonWriter json;
    jsonStart(json, stdout);
    jsonBeginObject(json);
    jsonKey(json, key::kPath);
    jsonString(json, listing.path);
    jsonKey(json, key::kFormat);
    jsonString(json, listing.formatName);
    jsonKey(json, key::kFields);
    jsonBeginObject(json);
    for (std::int32_t i = 0; i < listing.factCount; ++i) {
        jsonField(json, listing.facts[i].label, listing.facts[i].value);
    }
    jsonEndObject(json);
    jsonKey(json, key::kMoreImages);
    jsonBool(json, listing.moreImages);
    jsonKey(json, key::kImages);
    jsonBeginArray(json);
    // Runs to `examined`, not imageCount, because a failed read can leave later images unexamined.
    for (std::int32_t index = 0; index < listing.examined; ++index) {
        jsonImage(json, file, listing, index, options);
    }
    jsonEndArray(json);
    jsonRun(json, run);
    // Taken after the images, since writing their tracks may read the file and fail. The same
    // value feeds both the message and the status, so they agree.
    const int error = file.error();
    jsonKey(json, key::kError);
    if (error != 0) {
        jsonString(json, std::strerror(error));
    } else {
        jsonNull(json);
    }
    jsonField(json, key::kStatus, fileStatus(listing, error));
    jsonEndObject(json);
    jsonEndLine(json);
}

// Keeps path, format, images, error and status, with a null format and an empty image array, so a
// reader can loop over the images without a special case. The facts, moreImages and run keys are
// absent.
void renderJsonOpenFailure(const char* path, int error) {
    JsonWriter json;
    jsonStart(json, stdout);
    jsonBeginObject(json);
    jsonKey(json, key::kPath);
    jsonString(json, path);
    jsonKey(json, key::kFormat);
    jsonNull(json);
    jsonKey(json, key::kImages);
    jsonBeginArray(json);
    jsonEndArray(json);
    jsonKey(json, key::kError);
    jsonString(json, std::strerror(error));
    jsonField(json, key::kStatus, 1);
    jsonEndObject(json);
    jsonEndLine(json);
}

}  // namespace listing
