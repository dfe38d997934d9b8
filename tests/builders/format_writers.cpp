/*
 * Turns a logical disk image into the file bytes of many disk formats. writeImage picks the
 * writer: D88 goes to `build`, the flux formats go to flux_writers.h, and the sector formats are
 * written here. The sector writers start from tracksOf, which sorts the tracks by index and
 * refuses what only D88 can hold; then they check the records against their format and give
 * nullopt rather than a file that loses something. Fixed headers are zero-filled buffers with
 * fields set in place, and sector data is appended behind them. TD0 is built unpacked first, and
 * packTd0 then compresses what follows its 12-byte header.
 */
#include "builders/format_writers.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "builders/flux_writers.h"

namespace testd88 {
namespace {

// 1,024 is 128 << 3, the size that kSizeCode stands for, so the two have to change together.
constexpr std::int32_t kSectorBytes = 1024;
constexpr std::uint8_t kSizeCode = 3;
constexpr std::uint8_t kMedia2HD = 0x20;
constexpr std::uint8_t kMedia2DD = 0x10;
constexpr std::uint8_t kDensityFM = 0x40;
// Status bytes as the image's records carry them; 0 is a clean read. The writers compare against
// these exact values and refuse a status they have no way to store.
constexpr std::uint8_t kStatusDeleted = 0x10;
constexpr std::uint8_t kStatusDataCrc = 0xB0;
constexpr std::uint8_t kStatusNoData = 0xF0;
constexpr std::uint8_t kMaxSectorCode = 6;

// Tracks are indexed 2C + H over both sides, so 77 cylinders give the indexes 0 to 153.
struct Geometry {
    std::int32_t cylinders;
    std::int32_t sectors;
    std::int32_t tracks() const { return 2 * cylinders; }
    std::int32_t trackBytes() const { return sectors * kSectorBytes; }
};

// Gives the one fixed layout that the sector-array formats can hold per media type: 77 x 2 x 8 x
// 1,024 = 1,261,568 bytes for 2HD and 80 x 2 x 5 x 1,024 = 819,200 for 2DD. Other media types have
// none, which makes their writers give up.
std::optional<Geometry> geometryOf(std::uint8_t mediaType) {
    if (mediaType == kMedia2HD) {
        return Geometry{77, 8};
    }
    if (mediaType == kMedia2DD) {
        return Geometry{80, 5};
    }
    return std::nullopt;
}

// Cuts the text at `room` and writes no NUL of its own. The end of the string comes from the
// zero-filled buffer, so `room` has to leave out a byte that the format wants kept as NUL.
void putText(Bytes& out, std::size_t at, const std::string& text, std::size_t room) {
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), room));
}

// The image's tracks by index, or nullopt when it uses a field only D88 can hold or lists a
// track twice or outside 0..maxTrack.
std::optional<std::map<std::int32_t, const Track*>> tracksOf(const Image& image,
                                                             std::int32_t maxTrack) {
    if (image.sizeField || !image.trackEntryOverrides.empty()) {
        return std::nullopt;
    }
    // The map only points into `image`, so the image must outlive it. Its key order gives the
    // writers ascending tracks, whatever order the image lists them in.
    std::map<std::int32_t, const Track*> tracks;
    for (const auto& [index, track] : image.tracks) {
        // emplace reports false in `second` when the index is there already, which is how a track
        // listed twice is caught.
        if (index < 0 || index > maxTrack || !tracks.emplace(index, &track).second) {
            return std::nullopt;
        }
        for (const Record& record : track.records) {
            // A count or size set by hand is acceptable as long as it agrees with the real one; a
            // false one could only be told in D88.
            if (record.count && *record.count != track.records.size()) {
                return std::nullopt;
            }
            if (record.dataSize && *record.dataSize != record.data.size()) {
                return std::nullopt;
            }
        }
    }
    return tracks;
}

// True when the track is what a sector-array format stores: R 1..S in order, with the
// track's own C and H, N 3, full data and no flags.
bool isPlainTrack(const Track& track, std::int32_t index, const Geometry& geometry) {
    if (static_cast<std::int32_t>(track.records.size()) != geometry.sectors) {
        return false;
    }
    for (std::int32_t k = 0; k < geometry.sectors; ++k) {
        const Record& record = track.records[k];
        // The ID must follow from the position, because a sector array stores no IDs: in track 5
        // the third record has to be C 2, H 1, R 3. A mismatch would be lost without trace in the
        // file.
        if (record.c != index / 2 || record.h != index % 2 || record.r != k + 1 ||
            record.n != kSizeCode || record.data.size() != kSectorBytes || record.status != 0 ||
            record.density != 0 || record.deleted != 0) {
            return false;
        }
    }
    return true;
}

void appendTrack(Bytes& out, const Track& track) {
    for (const Record& record : track.records) {
        out.insert(out.end(), record.data.begin(), record.data.end());
    }
}

// The sectors back to back, track after track, for raw and FDI: every track must be there.
std::optional<Bytes> sectorArray(const Image& image, const Geometry& geometry) {
    const auto tracks = tracksOf(image, geometry.tracks() - 1);
    // tracksOf has ruled out duplicates and indexes beyond the last track, so the right number of
    // tracks means that none is missing. A gap would shift all later tracks, since position is the
    // only thing that tells them apart here.
    if (!tracks || static_cast<std::int32_t>(tracks->size()) != geometry.tracks()) {
        return std::nullopt;
    }
    Bytes out;
    for (const auto& [index, track] : *tracks) {
        if (!isPlainTrack(*track, index, geometry)) {
            return std::nullopt;
        }
        appendTrack(out, *track);
    }
    return out;
}

std::optional<Bytes> writeRaw(const Image& image) {
    const auto geometry = geometryOf(image.mediaType);
    if (!geometry) {
        return std::nullopt;
    }
    return sectorArray(image, *geometry);
}

// FDI: a 4,096-byte header of eight LE32 fields, then the raw sectors.
namespace fdi {
constexpr std::size_t kHeaderSize = 4096;
constexpr std::size_t kFddTypeOffset = 0x04;
constexpr std::size_t kHeaderSizeOffset = 0x08;
constexpr std::size_t kDataSizeOffset = 0x0C;
constexpr std::size_t kSectorSizeOffset = 0x10;
constexpr std::size_t kSectorsOffset = 0x14;
constexpr std::size_t kSurfacesOffset = 0x18;
constexpr std::size_t kCylindersOffset = 0x1C;
constexpr std::uint32_t kFddType2HD = 0x90;
constexpr std::uint32_t kFddType2DD = 0x10;
}  // namespace fdi

std::optional<Bytes> writeFdi(const Image& image) {
    const auto geometry = geometryOf(image.mediaType);
    if (!geometry) {
        return std::nullopt;
    }
    const auto data = sectorArray(image, *geometry);
    if (!data) {
        return std::nullopt;
    }
    // The eight fields take up 32 bytes; the rest of the 4,096 stays zero, as does the first
    // field, which is not set.
    Bytes out(fdi::kHeaderSize, 0);
    putLE32(out, fdi::kFddTypeOffset,
            image.mediaType == kMedia2HD ? fdi::kFddType2HD : fdi::kFddType2DD);
    putLE32(out, fdi::kHeaderSizeOffset, fdi::kHeaderSize);
    putLE32(out, fdi::kDataSizeOffset, static_cast<std::uint32_t>(data->size()));
    putLE32(out, fdi::kSectorSizeOffset, kSectorBytes);
    putLE32(out, fdi::kSectorsOffset, static_cast<std::uint32_t>(geometry->sectors));
    putLE32(out, fdi::kSurfacesOffset, 2);
    putLE32(out, fdi::kCylindersOffset, static_cast<std::uint32_t>(geometry->cylinders));
    out.insert(out.end(), data->begin(), data->end());
    return out;
}

// The stored tracks of a 2HD disk with track map (DIM, DCP): each present track whole, in
// track order; `stored[t]` tells which are there.
std::optional<Bytes> storedTracks(const Image& image, std::vector<bool>& stored) {
    // The track-map writers know only the 2HD layout; the geometry below can therefore be
    // dereferenced without a check.
    if (image.mediaType != kMedia2HD) {
        return std::nullopt;
    }
    const Geometry geometry = *geometryOf(kMedia2HD);
    const auto tracks = tracksOf(image, geometry.tracks() - 1);
    if (!tracks) {
        return std::nullopt;
    }
    // Sized to all 154 tracks, so that callers can write a flag for the absent ones too. The
    // vector is meaningful only when the function returns data.
    stored.assign(geometry.tracks(), false);
    Bytes out;
    for (const auto& [index, track] : *tracks) {
        // Unlike in sectorArray a track may be missing, but one that is listed must be complete:
        // an entry with no records fails this test and the whole image is refused.
        if (!isPlainTrack(*track, index, geometry)) {
            return std::nullopt;
        }
        stored[index] = true;
        appendTrack(out, *track);
    }
    return out;
}

// DIM: a 256-byte header (media byte, a flag per track, the signature, a comment), then the
// flagged tracks.
namespace dim {
constexpr std::size_t kHeaderSize = 0x100;
constexpr std::size_t kMediaOffset = 0x00;
constexpr std::size_t kTrackFlagsOffset = 0x01;
constexpr std::size_t kSignatureOffset = 0xAB;
constexpr char kSignature[] = "DIFC HEADER  ";  // 13 bytes and the NUL after them
constexpr std::size_t kCommentOffset = 0xC2;
constexpr std::size_t kCommentRoom = 59;  // of 60, the last keeps the NUL
constexpr std::size_t kMarkOffset = 0xFE;
constexpr std::uint8_t kMark = 0x19;
// The format's own media code, not the image's: the outer kMedia2HD is 0x20. The same name is used
// in both scopes, so the writer has to qualify it with dim::.
constexpr std::uint8_t kMedia2HD = 0x00;
}  // namespace dim

std::optional<Bytes> writeDim(const Image& image) {
    std::vector<bool> stored;
    const auto data = storedTracks(image, stored);
    if (!data) {
        return std::nullopt;
    }
    Bytes out(dim::kHeaderSize, 0);
    out[dim::kMediaOffset] = dim::kMedia2HD;
    // 154 flags from offset 1 end at 0x9A, below the signature at 0xAB.
    for (std::size_t t = 0; t < stored.size(); ++t) {
        out[dim::kTrackFlagsOffset + t] = stored[t] ? 1 : 0;
    }
    // sizeof counts the NUL as well, so 14 bytes are copied.
    std::memcpy(out.data() + dim::kSignatureOffset, dim::kSignature, sizeof dim::kSignature);
    putText(out, dim::kCommentOffset, image.name, dim::kCommentRoom);
    out[dim::kMarkOffset] = dim::kMark;
    out.insert(out.end(), data->begin(), data->end());
    return out;
}

// DCP: a media byte, a map byte per track and an all-tracks flag, then the mapped tracks.
namespace dcp {
constexpr std::size_t kHeaderSize = 0xA2;
constexpr std::size_t kMediaOffset = 0x00;
constexpr std::size_t kTrackMapOffset = 0x01;
// The map has room for 160 tracks, 0x01 to 0xA0, before this flag; the 154 tracks of the 2HD
// layout leave its last six bytes zero.
constexpr std::size_t kAllTracksOffset = 0xA1;
constexpr std::uint8_t kMedia2HD = 0x01;
}  // namespace dcp

std::optional<Bytes> writeDcp(const Image& image) {
    std::vector<bool> stored;
    const auto data = storedTracks(image, stored);
    if (!data) {
        return std::nullopt;
    }
    Bytes out(dcp::kHeaderSize, 0);
    out[dcp::kMediaOffset] = dcp::kMedia2HD;
    for (std::size_t t = 0; t < stored.size(); ++t) {
        out[dcp::kTrackMapOffset + t] = stored[t] ? 1 : 0;
    }
    // Set only when no track is absent. The map bytes are written either way, so the two agree.
    out[dcp::kAllTracksOffset] =
        std::all_of(stored.begin(), stored.end(), [](bool s) { return s; }) ? 1 : 0;
    out.insert(out.end(), data->begin(), data->end());
    return out;
}

// NFD, both revisions: the signature, a comment and the header size, then per-sector IDs
// with status, and the sector data after the header.
namespace nfd {
constexpr char kSignatureR0[] = "T98FDDIMAGE.R0";  // with its NUL: 15 bytes
constexpr char kSignatureR1[] = "T98FDDIMAGE.R1";
constexpr std::size_t kCommentOffset = 0x10;
constexpr std::size_t kCommentRoom = 255;
constexpr std::size_t kHeaderSizeOffset = 0x110;
constexpr std::size_t kHeadsOffset = 0x115;
constexpr std::size_t kIdSize = 16;

// The 16-byte sector ID of both revisions, up to the status bytes.
constexpr std::size_t kIdC = 0, kIdH = 1, kIdR = 2, kIdN = 3, kIdMfm = 4, kIdDeleted = 5,
                      kIdStatus = 6;
// Byte 10 holds the PDA in r0 but the retry count in r1, where the PDA moves on to byte 11. That
// is why putNfdId takes the PDA's offset from its caller.
constexpr std::size_t kR0PdaOffset = 10;
constexpr std::size_t kR1RetryOffset = 10;
constexpr std::size_t kR1PdaOffset = 11;

// r0: a fixed table of 163 tracks x 26 slots at 0x120; a slot with C 0xFF is unused.
constexpr std::size_t kR0TableOffset = 0x120;
constexpr std::int32_t kR0Tracks = 163;
constexpr std::int32_t kR0Slots = 26;
// The table ends at 0x120 + 163 x 26 x 16 = 0x10A00, and 16 zero bytes follow it before the sector
// data.
constexpr std::size_t kR0HeaderSize = 0x10A10;
constexpr std::uint8_t kUnusedSlot = 0xFF;

// r1: a table offset per track at 0x120, then per-track tables from 0x3C0 on.
constexpr std::size_t kR1TrackHeadsOffset = 0x120;
constexpr std::int32_t kR1Tracks = 164;
constexpr std::size_t kR1FixedSize = 0x3C0;
constexpr std::size_t kR1TrackIdSize = 16;  // wSector, wDiag, reserved
constexpr std::size_t kR1DiagCountOffset = 2;
// A diag entry: Cmd C H R N byStatus ST0 ST1 ST2 byRetry, its data length, PDA.
constexpr std::size_t kDiagRetryOffset = 9;
constexpr std::size_t kDiagLengthOffset = 0x0A;

constexpr std::int32_t kMaxSizeCode = 7;
constexpr std::uint8_t kPda2HD = 0x90;
constexpr std::uint8_t kPda2DD = 0x10;
}  // namespace nfd

// Whether each record's data is exactly 128 << N bytes, as NFD stores it.
bool hasNfdData(const Track& track) {
    for (const Record& record : track.records) {
        // The limit on N is tested first, so the shift is by 7 at most and the largest sector is
        // 16,384 bytes.
        if (record.n > nfd::kMaxSizeCode || record.data.size() != static_cast<std::size_t>(128)
                                                                      << record.n) {
            return false;
        }
    }
    return true;
}

// Fills the part of a sector ID common to both revisions; `at` is the start of the 16 bytes, which
// must exist already. Bytes not set here keep what the buffer holds, zero for a new header.
void putNfdId(Bytes& out, std::size_t at, const Record& record, std::uint8_t pda,
              std::size_t pdaOffset) {
    out[at + nfd::kIdC] = record.c;
    out[at + nfd::kIdH] = record.h;
    out[at + nfd::kIdR] = record.r;
    out[at + nfd::kIdN] = record.n;
    out[at + nfd::kIdMfm] = record.density == kDensityFM ? 0 : 1;
    out[at + nfd::kIdDeleted] = record.deleted != 0 ? 1 : 0;
    out[at + nfd::kIdStatus] = record.status;
    out[at + pdaOffset] = pda;
}

// Makes a zeroed header of `size` bytes with the fields that do not depend on the tracks. The
// header size field is left to the caller, since r1 learns it only after its tables are laid out.
// The comment takes at most 0x10 to 0x10E, which keeps 0x10F as its NUL.
Bytes nfdHeaderStart(const char* signature, const Image& image, std::size_t size) {
    Bytes out(size, 0);
    std::memcpy(out.data(), signature, std::strlen(signature) + 1);
    putText(out, nfd::kCommentOffset, image.name, nfd::kCommentRoom);
    out[nfd::kHeadsOffset] = 2;
    return out;
}

// Also serves as the check on the media type: both NFD writers refuse an image for which this
// gives nothing.
std::optional<std::uint8_t> pdaOf(std::uint8_t mediaType) {
    if (mediaType == kMedia2HD) {
        return nfd::kPda2HD;
    }
    if (mediaType == kMedia2DD) {
        return nfd::kPda2DD;
    }
    return std::nullopt;
}

std::optional<Bytes> writeNfdR0(const Image& image) {
    const auto pda = pdaOf(image.mediaType);
    const auto tracks = tracksOf(image, nfd::kR0Tracks - 1);
    if (!pda || !tracks) {
        return std::nullopt;
    }
    Bytes out = nfdHeaderStart(nfd::kSignatureR0, image, nfd::kR0HeaderSize);
    putLE32(out, nfd::kHeaderSizeOffset, nfd::kR0HeaderSize);
    // All 4,238 slots are marked unused first, so only the slots overwritten below count as
    // sectors. A zeroed slot would read as a sector with C 0.
    for (std::int32_t t = 0; t < nfd::kR0Tracks; ++t) {
        for (std::int32_t slot = 0; slot < nfd::kR0Slots; ++slot) {
            out[nfd::kR0TableOffset + (t * nfd::kR0Slots + slot) * nfd::kIdSize] = nfd::kUnusedSlot;
        }
    }
    for (const auto& [index, track] : *tracks) {
        if (track->records.size() > nfd::kR0Slots || !hasNfdData(*track)) {
            return std::nullopt;
        }
        for (std::size_t slot = 0; slot < track->records.size(); ++slot) {
            const Record& record = track->records[slot];
            // A real sector with C 0xFF could not be told from an unused slot, so the image is
            // refused.
            if (record.c == nfd::kUnusedSlot) {
                return std::nullopt;
            }
            // A slot's place follows from track and position alone: the third record of track 2 is
            // slot 2 x 26 + 2 = 54, at 0x120 + 54 x 16 = 0x480.
            putNfdId(out, nfd::kR0TableOffset + (index * nfd::kR0Slots + slot) * nfd::kIdSize,
                     record, *pda, nfd::kR0PdaOffset);
        }
        // The data has no offsets of its own; it must follow in the same track and slot order as
        // the IDs, whose N gives each length.
        appendTrack(out, *track);
    }
    return out;
}

}  // namespace

// Works in two passes over the same sorted tracks: the first lays out all the tables, the second
// appends all the data. The header must be complete before any data goes in, as its size is where
// the data starts. `extras` adds retry counts per (track, record position) and diag entries per
// track; extras for a track that the image does not list are ignored.
std::optional<Bytes> writeNfdR1(const Image& image, const NfdR1Extras& extras) {
    const auto pda = pdaOf(image.mediaType);
    const auto tracks = tracksOf(image, nfd::kR1Tracks - 1);
    if (!pda || !tracks) {
        return std::nullopt;
    }
    const auto retriesOf = [&](std::int32_t track, std::size_t k) -> std::uint8_t {
        const auto found = extras.retries.find({track, k});
        return found != extras.retries.end() ? found->second : 0;
    };
    const auto diagsOf = [&](std::int32_t track) {
        const auto found = extras.diags.find(track);
        return found != extras.diags.end() ? found->second
                                           : std::vector<std::pair<std::uint32_t, std::uint8_t>>{};
    };
    Bytes out = nfdHeaderStart(nfd::kSignatureR1, image, nfd::kR1FixedSize);
    for (const auto& [index, track] : *tracks) {
        const auto diags = diagsOf(index);
        // A track without records still gets a table when it has diag entries. For a skipped track
        // the offset stays 0, which no real table has, as they begin at 0x3C0.
        if (track->records.empty() && diags.empty()) {
            continue;  // only tracks with records get a table
        }
        if (track->records.size() > 0xFFFF || !hasNfdData(*track)) {
            return std::nullopt;
        }
        // Tables are stacked at the current end of the header. A track of 8 sectors and no diags
        // takes 16 + 8 x 16 = 144 bytes, so if the first table is at 0x3C0 the next one starts at
        // 0x450.
        const std::size_t table = out.size();
        putLE32(out, nfd::kR1TrackHeadsOffset + 4 * index, static_cast<std::uint32_t>(table));
        const std::size_t entries = track->records.size() + diags.size();
        // Growing the buffer before the fields are set matters, because the put calls and putNfdId
        // write in place. The added bytes are zero, so fields not named below read as 0.
        out.resize(table + nfd::kR1TrackIdSize + entries * nfd::kIdSize, 0);
        putLE16(out, table, static_cast<std::uint32_t>(track->records.size()));  // wSector
        putLE16(out, table + nfd::kR1DiagCountOffset, static_cast<std::uint32_t>(diags.size()));
        for (std::size_t k = 0; k < track->records.size(); ++k) {
            const std::size_t at = table + nfd::kR1TrackIdSize + k * nfd::kIdSize;
            putNfdId(out, at, track->records[k], *pda, nfd::kR1PdaOffset);
            out[at + nfd::kR1RetryOffset] = retriesOf(index, k);
        }
        for (std::size_t k = 0; k < diags.size(); ++k) {
            // Diag entries share the array with the sector IDs and come after all of them, which
            // is also the order of their data in the second pass.
            const std::size_t at =
                table + nfd::kR1TrackIdSize + (track->records.size() + k) * nfd::kIdSize;
            out[at + nfd::kDiagRetryOffset] = diags[k].second;
            putLE32(out, at + nfd::kDiagLengthOffset, diags[k].first);
        }
    }
    // Only now is the size final: the fixed part and every table, with no data yet appended.
    putLE32(out, nfd::kHeaderSizeOffset, static_cast<std::uint32_t>(out.size()));
    for (const auto& [index, track] : *tracks) {
        for (std::size_t k = 0; k < track->records.size(); ++k) {
            const Bytes& data = track->records[k].data;
            out.insert(out.end(), data.begin(), data.end());
            // Each retry is a further full copy of the sector, straight after the first. Inverting
            // the bytes makes a reader that picks up a retry, or miscounts the copies, give
            // visibly different data.
            for (std::uint8_t copy = 0; copy < retriesOf(index, k); ++copy) {
                for (const std::uint8_t byte : data) {
                    out.push_back(static_cast<std::uint8_t>(~byte));
                }
            }
        }
        // The stated length is that of one read, so an entry of 1,024 bytes with 2 retries takes
        // up 3,072 bytes. Skipping it needs both numbers.
        for (const auto& [length, retries] : diagsOf(index)) {
            out.insert(out.end(), static_cast<std::size_t>(length) * (1 + retries), 0xDD);
        }
    }
    return out;
}

namespace {

// The records of a track as a per-track sector format stores them: one size code, data of
// exactly 128 << N bytes (none for a record that reads as having no data), one density.
bool isUniformTrack(const Track& track) {
    for (const Record& record : track.records) {
        // Only a record that has both the no-data status and no bytes is let off the size test.
        // One with the status but with data left fails the status test below.
        const bool noData = record.status == kStatusNoData && record.data.empty();
        if (record.n != track.records.front().n || record.n > kMaxSectorCode ||
            record.density != track.records.front().density ||
            (!noData && record.data.size() != static_cast<std::size_t>(128) << record.n)) {
            return false;
        }
        // A deleted mark reads with status 0x10 (or 0xB0), and status 0x10 only with the mark.
        const bool deletedRead = record.status == kStatusDeleted;
        // Worked through: status 0x10 needs the mark and the mark needs 0x10, except that 0xB0
        // goes with or without it. So a marked record with status 0 is refused, and so is one with
        // the no-data status, since the formats keep a flag and not the status byte.
        if ((record.status != 0 && !deletedRead && record.status != kStatusDataCrc && !noData) ||
            deletedRead != (record.deleted != 0 && record.status != kStatusDataCrc)) {
            return false;
        }
    }
    return true;
}

bool allBytesEqual(const Bytes& data) {
    // For empty data the lambda is not run and the answer is true, so a caller that goes on to use
    // data[0] must rule out empty data first.
    return std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; });
}

// IMD: a text line and comment ended by 0x1A; per track a mode, the cylinder, the head with
// map flags, the sector count and size code, the R map and any C and H maps, then a typed
// record per sector (a sector of one repeated byte is stored as that byte).
namespace imd {
constexpr char kHeaderLine[] = "IMD 1.18: 26/12/2026 02:00:00\r\n";
constexpr std::uint8_t kCommentEnd = 0x1A;
constexpr std::uint8_t kModeFm500 = 0, kModeFm250 = 2, kModeMfm500 = 3, kModeMfm250 = 5;
constexpr std::uint8_t kCylinderMapFlag = 0x80, kHeadMapFlag = 0x40;
// Types are sums, not bit masks: 1 for stored data, then 1 if compressed, 2 if deleted and 4 for a
// data error. A plain sector is 1, and a deleted, compressed one with an error is 1 + 1 + 2 + 4 =
// 8. Type 0 stands apart and has no bytes after it.
constexpr std::uint8_t kTypeNoData = 0, kTypeNormal = 1, kCompressed = 1, kDeleted = 2, kError = 4;
}  // namespace imd

std::optional<Bytes> writeImd(const Image& image) {
    // Index 255 is cylinder 127, head 1, so the cylinder always fits its byte.
    const auto tracks = tracksOf(image, 255);
    if (!tracks) {
        return std::nullopt;
    }
    // Any media type other than 2HD is written at the 250 kbit/s modes; the type itself is not
    // checked.
    const bool highDensity = image.mediaType == kMedia2HD;
    Bytes out(imd::kHeaderLine, imd::kHeaderLine + std::strlen(imd::kHeaderLine));
    out.insert(out.end(), image.name.begin(), image.name.end());
    out.push_back(imd::kCommentEnd);
    for (const auto& [index, track] : *tracks) {
        if (track->records.empty()) {
            continue;  // an unformatted track is not stored
        }
        // The count is one byte, and size code and density are stored once for the track, so mixed
        // tracks cannot be expressed.
        if (track->records.size() > 255 || !isUniformTrack(*track)) {
            return std::nullopt;
        }
        const bool fm = track->records.front().density == kDensityFM;
        const auto c = static_cast<std::uint8_t>(index / 2);
        const auto h = static_cast<std::uint8_t>(index % 2);
        // A map is stored only when at least one record's ID differs from the physical position;
        // then it lists the value for every record, not just the odd ones.
        const bool cylinderMap = std::any_of(track->records.begin(), track->records.end(),
                                             [&](const Record& r) { return r.c != c; });
        const bool headMap = std::any_of(track->records.begin(), track->records.end(),
                                         [&](const Record& r) { return r.h != h; });
        out.push_back(fm ? (highDensity ? imd::kModeFm500 : imd::kModeFm250)
                         : (highDensity ? imd::kModeMfm500 : imd::kModeMfm250));
        out.push_back(c);
        out.push_back(static_cast<std::uint8_t>(h | (cylinderMap ? imd::kCylinderMapFlag : 0) |
                                                (headMap ? imd::kHeadMapFlag : 0)));
        out.push_back(static_cast<std::uint8_t>(track->records.size()));
        out.push_back(track->records.front().n);
        for (const Record& record : track->records) {
            out.push_back(record.r);
        }
        // The maps must come in the order R, C, H, each complete before the next, and their
        // presence must match the flags in the head byte. Otherwise a reader would take map bytes
        // for sector records.
        for (const Record& record : track->records) {
            if (cylinderMap) {
                out.push_back(record.c);
            }
        }
        for (const Record& record : track->records) {
            if (headMap) {
                out.push_back(record.h);
            }
        }
        for (const Record& record : track->records) {
            // isUniformTrack lets empty data through only with the no-data status, so this covers
            // just those records, and the code below can use data[0].
            if (record.data.empty()) {
                out.push_back(imd::kTypeNoData);
                continue;
            }
            const bool compress = allBytesEqual(record.data);
            out.push_back(
                static_cast<std::uint8_t>(imd::kTypeNormal + (compress ? imd::kCompressed : 0) +
                                          (record.deleted != 0 ? imd::kDeleted : 0) +
                                          (record.status == kStatusDataCrc ? imd::kError : 0)));
            if (compress) {
                out.push_back(record.data[0]);
            } else {
                out.insert(out.end(), record.data.begin(), record.data.end());
            }
        }
    }
    return out;
}

// TD0: a 12-byte header, an optional comment block, then per track a 4-byte header and per
// sector a 6-byte header and a data block; with advanced compression ("td") everything after
// the header is packed with LZHUF. Teledisk's CRC: polynomial 0xA097, from 0, MSB first.
namespace td0 {
constexpr std::uint8_t kVersion = 21;  // Teledisk 2.1x
constexpr std::uint8_t kRate250 = 0, kRate500 = 2;
constexpr std::uint8_t kDrive1200 = 2, kDrive720 = 3;
constexpr std::uint8_t kCommentFlag = 0x80;
constexpr std::uint8_t kFmFlag = 0x80;
constexpr std::uint8_t kFlagCrcError = 0x02, kFlagDeleted = 0x04, kFlagNoData = 0x20;
constexpr std::uint8_t kEnd = 0xFF;
constexpr std::uint8_t kLargestSizeCode = 7;

// Pass an earlier result as `value` to continue over a second piece; the default 0 starts afresh.
// Headers and sectors keep only the low byte of the result, while the file header and the comment
// keep all 16 bits.
std::uint16_t crc(const std::uint8_t* bytes, std::size_t length, std::uint16_t value = 0) {
    for (std::size_t i = 0; i < length; ++i) {
        value ^= static_cast<std::uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            value = static_cast<std::uint16_t>((value & 0x8000) != 0 ? (value << 1) ^ 0xA097
                                                                     : value << 1);
        }
    }
    return value;
}

// A sector's data block as Teledisk 2.15 packs it: a sector of one repeated word as that
// pattern; else runs of 4 or more repeated words as pattern fragments and the rest as literal
// fragments, unless that comes out longer than the sector, which is then stored as it is.
Bytes encodeData(const Bytes& data) {
    // Reads a little-endian word. The data must be of even length and not empty, which holds for
    // the sizes of 128 << N that writeTd0 lets through.
    const auto wordAt = [&](std::size_t at) { return data[at] | data[at + 1] << 8; };
    std::size_t run = 0;
    while (run + 2 <= data.size() && wordAt(run) == wordAt(0)) {
        run += 2;
    }
    // The scan reached the end, so every word equals the first. The block is encoding 1, a 16-bit
    // count and the word: 1,024 zero bytes become 01 00 02 00 00, the count being 512.
    if (run == data.size()) {
        Bytes block{1, 0, 0, data[0], data[1]};
        putLE16(block, 1, static_cast<std::uint32_t>(data.size() / 2));
        return block;
    }
    Bytes rle{2};
    Bytes literal;
    const auto flushLiteral = [&] {
        // A fragment's length is one byte, so long literals are cut at 255 bytes, even in the
        // middle of a word. With nothing collected the loop writes no fragment.
        for (std::size_t at = 0; at < literal.size(); at += 255) {
            const std::size_t length = std::min<std::size_t>(255, literal.size() - at);
            rle.push_back(0);
            rle.push_back(static_cast<std::uint8_t>(length));
            rle.insert(rle.end(), literal.begin() + at, literal.begin() + at + length);
        }
        literal.clear();
    };
    for (std::size_t at = 0; at < data.size();) {
        std::size_t words = 1;
        while (at + 2 * words + 2 <= data.size() && wordAt(at + 2 * words) == wordAt(at)) {
            ++words;
        }
        // A run of 3 words is 6 bytes, no more than the 4-byte pattern and the 2-byte head of the
        // literal fragment after it would take. From 4 words on, the pattern pays.
        if (words >= 4) {
            // The literals collected so far lie before this run and must be written first, or the
            // sector would unpack out of order.
            flushLiteral();
            // The repeat count is one byte too: 600 words become fragments of 255, 255 and 90.
            for (std::size_t left = words; left > 0;) {
                const std::size_t count = std::min<std::size_t>(255, left);
                rle.insert(rle.end(),
                           {1, static_cast<std::uint8_t>(count), data[at], data[at + 1]});
                left -= count;
            }
            at += 2 * words;
        } else {
            literal.insert(literal.end(), data.begin() + at, data.begin() + at + 2);
            at += 2;
        }
    }
    flushLiteral();
    // For 1,024 bytes with no runs the fragments come to 1 + 5 x 2 + 1,024 = 1,035, so encoding 0
    // with its single extra byte is used instead.
    if (rle.size() > data.size()) {
        Bytes raw{0};
        raw.insert(raw.end(), data.begin(), data.end());
        return raw;
    }
    return rle;
}

// LZHUF as Teledisk packs: LZSS over a 4,096-byte window that starts as spaces (matches of
// 3 to 60 bytes), literals and lengths coded by an adaptive Huffman tree of 314 symbols, the
// upper 6 bits of a match's distance by a fixed code of 3 to 8 bits and the lower 6 bits as
// they are; bits MSB first, the last byte padded with zeros.
class LzhufWriter {
  public:
    // 256 literals and 58 match lengths (3 to 60) make 314 symbols. A binary tree with that many
    // leaves has 627 nodes, and the root is the last one. Values from kTree up in `child` and
    // `parent` stand for leaves: symbol s is kTree + s.
    static constexpr int kSymbols = 314, kTree = 2 * kSymbols - 1, kRoot = kTree - 1;

    // Builds the starting tree with each symbol counted once. Nodes lie in order of rising count
    // and siblings side by side, the first at an even index; putSymbol, rebuild and update all
    // depend on both. A reader has to begin with the same tree.
    LzhufWriter() : freq(kTree + 1), parent(kTree + kSymbols), child(kTree) {
        for (int i = 0; i < kSymbols; ++i) {
            freq[i] = 1;
            child[i] = i + kTree;
            parent[i + kTree] = i;
        }
        for (int i = 0, node = kSymbols; node <= kRoot; i += 2, ++node) {
            freq[node] = freq[i] + freq[i + 1];
            child[node] = i;
            parent[i] = parent[i + 1] = node;
        }
        // A sentinel above any real count, since counts stop at 0x8000. It ends the upward search
        // in update without a bounds test.
        freq[kTree] = 0xFFFF;
        parent[kRoot] = 0;
    }

    // Packs one stream. The tree and the bits are carried on in the object, so a second call would
    // go on from the first one's state; use a new writer for each stream. Matches refer only to
    // bytes of `in` already packed, so the preset spaces of the window are never used. No length
    // or end symbol is written.
    Bytes pack(const Bytes& in) {
        constexpr std::size_t kWindow = 4096, kLongest = 60, kShortest = 3;
        std::map<std::uint32_t, std::vector<std::size_t>> seen;  // 3-byte prefixes
        for (std::size_t at = 0; at < in.size();) {
            std::size_t bestLength = 0, bestDistance = 0;
            if (at + kShortest <= in.size()) {
                // Three bytes are the shortest match, so looking up places with the same three
                // bytes misses no usable one.
                const std::uint32_t key = in[at] << 16 | in[at + 1] << 8 | in[at + 2];
                const auto& places = seen[key];
                for (auto it = places.rbegin(); it != places.rend() && places.rend() - it <= 32;
                     ++it) {
                    const std::size_t distance = at - *it;
                    // Places are visited from the nearest back, so once one is too far the others
                    // are as well. The greatest distance is 4,096 - 60 = 4,036.
                    if (distance > kWindow - kLongest) {
                        break;
                    }
                    std::size_t length = 0;
                    // The match may run past `at` into the bytes it is producing itself: after one
                    // 'a', a long row of 'a' is a match at distance 1.
                    while (length < kLongest && at + length < in.size() &&
                           in[*it + length] == in[at + length]) {
                        ++length;
                    }
                    // Strictly longer, so that of equal matches the nearest is kept; small
                    // distances have the shorter codes.
                    if (length > bestLength) {
                        bestLength = length;
                        bestDistance = distance;
                    }
                }
            }
            const std::size_t step = bestLength >= kShortest ? bestLength : 1;
            if (bestLength >= kShortest) {
                // Length 3 becomes symbol 256, the first after the literals, and length 60 becomes
                // 313, the last.
                putSymbol(static_cast<int>(bestLength) + 253);
                putPosition(static_cast<int>(bestDistance - 1));
            } else {
                putSymbol(in[at]);
            }
            // The positions inside a match are recorded as well, so that later matches can start
            // there. The last two positions of the input have no full prefix and are left out.
            for (std::size_t k = 0; k < step; ++k, ++at) {
                if (at + kShortest <= in.size()) {
                    seen[in[at] << 16 | in[at + 1] << 8 | in[at + 2]].push_back(at);
                }
            }
        }
        Bytes out((bits.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits.size(); ++i) {
            out[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
        }
        return out;
    }

  private:
    void putBits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bits.push_back((value >> i) & 1);
        }
    }
    void putSymbol(int symbol) {
        std::vector<int> path;  // from the leaf up: 1 where the node is its parent's second
        // The code is the way from the root down, but parents can only be followed upwards, so the
        // bits are collected in reverse. Siblings begin at even indexes, which makes the low bit
        // of a node's index tell first from second.
        for (int node = parent[symbol + kTree]; node != kRoot; node = parent[node]) {
            path.push_back(node & 1);
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            bits.push_back(*it);
        }
        // The tree changes only after the code is out. A reader decodes with the tree as it was
        // before this symbol and then makes the same change.
        update(symbol);
    }
    void putPosition(int position) {
        static const int kLengths[64] = {3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
                                         6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
                                         7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                         8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
        // Canonical codes in value order: each takes 256 >> length of the first byte's values.
        int start = 0;
        // Example: distance 100 is position 99, upper part 1 and lower part 35. Value 0 takes up
        // 256 >> 3 = 32, so `start` is 32; with length 4 the code is 32 >> 4 = 2, written 0010,
        // and 100011 follows.
        const int upper = position >> 6;
        for (int value = 0; value < upper; ++value) {
            start += 256 >> kLengths[value];
        }
        putBits(static_cast<std::uint32_t>(start >> (8 - kLengths[upper])), kLengths[upper]);
        putBits(static_cast<std::uint32_t>(position & 0x3F), 6);
    }
    // Halves all symbol counts and builds the tree anew from them. The steps and the order of
    // equal counts decide the codes that follow, so any change here breaks agreement with readers
    // of the format.
    void rebuild() {
        int leaves = 0;
        for (int node = 0; node < kTree; ++node) {
            if (child[node] >= kTree) {
                // Rounding up keeps each count at 1 or more. Leaves are gathered in place in their
                // old order, which stays sorted after halving; `leaves` never overtakes `node`, so
                // no entry is lost before it is read.
                freq[leaves] = (freq[node] + 1) / 2;
                child[leaves] = child[node];
                ++leaves;
            }
        }
        for (int i = 0, node = kSymbols; node < kTree; i += 2, ++node) {
            const int sum = freq[i] + freq[i + 1];
            int place = node - 1;
            // Looks for the last place whose count is not above the sum. The sum is at least
            // freq[i + 1], so the search stops there at the latest and a parent always lies behind
            // both its children.
            while (sum < freq[place]) {
                --place;
            }
            ++place;
            // Inserting at `place` pushes the stale entry of `node` to node + 1, where it is
            // erased. The arrays keep their size and the sentinel at kTree stays put.
            freq.insert(freq.begin() + place, sum);
            freq.erase(freq.begin() + node + 1);
            child.insert(child.begin() + place, i);
            child.erase(child.begin() + node + 1);
        }
        // Parents are set only after all insertions, because each of those can shift nodes. An
        // inner node's `child` names the first of two siblings, while a leaf has a single entry.
        for (int node = 0; node < kTree; ++node) {
            parent[child[node]] = node;
            if (child[node] < kTree) {
                parent[child[node] + 1] = node;
            }
        }
    }
    // Counts one more use of the symbol in its leaf and in all nodes above it, and swaps nodes
    // where needed to keep the counts sorted. The root starts at 314 and grows by 1 a symbol, so
    // the first rebuild comes after 32,454 symbols.
    void update(int symbol) {
        if (freq[kRoot] == 0x8000) {
            rebuild();
        }
        int node = parent[symbol + kTree];
        do {
            const int count = ++freq[node];
            int swap = node + 1;
            // The node now outranks its neighbour, so it trades places with the last node of a
            // smaller count. In the fresh tree the first use of symbol 0 moves it from node 0 to
            // node 313, as node 314 already has count 2. Its own parent is never chosen: that also
            // counts the sibling, so it is not below `count`.
            if (count > freq[swap]) {
                while (count > freq[++swap]) {
                }
                --swap;
                std::swap(freq[node], freq[swap]);
                const int moved = child[node], other = child[swap];
                // Whole subtrees change places, so the children on both sides need their new
                // parent. An inner node has two to correct, a leaf one.
                parent[moved] = swap;
                if (moved < kTree) {
                    parent[moved + 1] = swap;
                }
                child[swap] = moved;
                parent[other] = node;
                if (other < kTree) {
                    parent[other + 1] = node;
                }
                child[node] = other;
                node = swap;
            }
            node = parent[node];
        } while (node != 0);
    }

    std::vector<int> freq, parent, child;
    // One entry a bit, in the order written; pack gathers them into bytes at the end.
    std::vector<int> bits;
};

}  // namespace td0

std::optional<Bytes> writeTd0(const Image& image, bool packed) {
    const auto tracks = tracksOf(image, 255);
    if (!tracks) {
        return std::nullopt;
    }
    const bool highDensity = image.mediaType == kMedia2HD;
    Bytes header(12, 0);
    header[0] = packed ? 't' : 'T';
    header[1] = packed ? 'd' : 'D';
    header[4] = td0::kVersion;
    // As in writeImd, any media type but 2HD is written with the lower rate.
    header[5] = highDensity ? td0::kRate500 : td0::kRate250;
    header[6] = highDensity ? td0::kDrive1200 : td0::kDrive720;
    header[7] = image.name.empty() ? 0 : td0::kCommentFlag;
    header[9] = 2;
    // Taken over the ten bytes before it, so all the header fields have to be set by now.
    putLE16(header, 10, td0::crc(header.data(), 10));
    Bytes body;
    if (!image.name.empty()) {
        Bytes comment(10, 0);
        comment.insert(comment.end(), image.name.begin(), image.name.end());
        comment.push_back(0);
        putLE16(comment, 2, static_cast<std::uint32_t>(comment.size() - 10));
        // The year counts from 1900 and the month from 0. The time is fixed, so the same image
        // always gives the same bytes.
        comment[4] = 126;  // 2026, 26 December, 02:00:00
        comment[5] = 11;
        comment[6] = 26;
        comment[7] = 2;
        // Covers everything after the CRC itself, so the length and the time must be in place
        // first. The stored length counts the text and its NUL but not the 10-byte head.
        putLE16(comment, 0, td0::crc(comment.data() + 2, comment.size() - 2));
        body = comment;
    }
    for (const auto& [index, track] : *tracks) {
        if (track->records.empty()) {
            continue;
        }
        // The count byte 0xFF is the end mark that follows the last track, so 254 is the most a
        // track can state.
        if (track->records.size() > 254) {
            return std::nullopt;
        }
        const bool fm = track->records.front().density == kDensityFM;
        Bytes trackHeader{static_cast<std::uint8_t>(track->records.size()),
                          static_cast<std::uint8_t>(index / 2),
                          static_cast<std::uint8_t>(index % 2 | (fm ? td0::kFmFlag : 0))};
        trackHeader.push_back(static_cast<std::uint8_t>(td0::crc(trackHeader.data(), 3)));
        body.insert(body.end(), trackHeader.begin(), trackHeader.end());
        for (const Record& record : track->records) {
            const bool noData = record.status == kStatusNoData && record.data.empty();
            const bool deletedRead = record.status == kStatusDeleted;
            // The same rules for status and mark as in isUniformTrack, but N may differ from
            // sector to sector and go up to 7, because each sector header has its own size code.
            if (record.density != track->records.front().density ||
                record.n > td0::kLargestSizeCode ||
                (!noData && record.data.size() != static_cast<std::size_t>(128) << record.n) ||
                (record.status != 0 && !deletedRead && record.status != kStatusDataCrc &&
                 !noData) ||
                deletedRead != (record.deleted != 0 && record.status != kStatusDataCrc)) {
                return std::nullopt;
            }
            Bytes id{record.c, record.h, record.r, record.n,
                     static_cast<std::uint8_t>(
                         (record.status == kStatusDataCrc ? td0::kFlagCrcError : 0) |
                         (record.deleted != 0 ? td0::kFlagDeleted : 0) |
                         (noData ? td0::kFlagNoData : 0))};
            // The check byte is the low half of the CRC over the sector's unpacked data, not over
            // the block as stored. Without data it covers the five header bytes before it.
            id.push_back(static_cast<std::uint8_t>(
                noData ? td0::crc(id.data(), 5)
                       : td0::crc(record.data.data(), record.data.size())));
            body.insert(body.end(), id.begin(), id.end());
            if (!noData) {
                const Bytes block = td0::encodeData(record.data);
                Bytes length(2, 0);
                // The length includes the encoding byte at the start of the block. A sector
                // without data has neither length nor block, which its flag tells the reader.
                putLE16(length, 0, static_cast<std::uint32_t>(block.size()));
                body.insert(body.end(), length.begin(), length.end());
                body.insert(body.end(), block.begin(), block.end());
            }
        }
    }
    body.push_back(td0::kEnd);
    header.insert(header.end(), body.begin(), body.end());
    return packed ? packTd0(header) : header;
}

}  // namespace

// `stored` is a complete unpacked file and must have at least its 12 header bytes, which stay
// unpacked. Changing the signature changes the header's CRC, so it is taken again; the rest is
// compressed as one stream.
Bytes packTd0(const Bytes& stored) {
    Bytes packed(stored.begin(), stored.begin() + 12);
    packed[0] = 't';
    packed[1] = 'd';
    putLE16(packed, 10, td0::crc(packed.data(), 10));
    const Bytes body = td0::LzhufWriter().pack(Bytes(stored.begin() + 12, stored.end()));
    packed.insert(packed.end(), body.begin(), body.end());
    return packed;
}

// Variants of one format share a name; formatTag is the one that tells them apart. SCP leaves the
// switch to the return at the end, so there is a result on every path and no default to hide a
// format left out.
const char* formatName(Format format) {
    switch (format) {
        case Format::D88:
            return "D88";
        case Format::Raw:
            return "raw";
        case Format::FDI:
            return "FDI";
        case Format::DIM:
            return "DIM";
        case Format::NFDr0:
            return "NFD r0";
        case Format::NFDr1:
            return "NFD r1";
        case Format::DCP:
            return "DCP";
        case Format::HFE:
        case Format::HFEv3:
            return "HFE";
        case Format::KryoFlux:
            return "KryoFlux";
        case Format::MFI:
            return "MFI";
        case Format::IMD:
            return "IMD";
        case Format::TD0:
        case Format::TD0Packed:
            return "TD0";
        case Format::SCP:
            break;
    }
    return "SCP";
}

// Gives variants a tag of their own, without spaces, and uses the plain name for the others.
const char* formatTag(Format format) {
    switch (format) {
        case Format::NFDr0:
            return "NFDr0";
        case Format::NFDr1:
            return "NFDr1";
        case Format::HFEv3:
            return "HFEv3";
        case Format::TD0Packed:
            return "TD0packed";
        default:
            return formatName(format);
    }
}

// Gives one file's bytes, or nullopt when the chosen writer cannot express the image.
std::optional<Bytes> writeImage(Format format, const Image& image) {
    switch (format) {
        case Format::D88:
            return build(image);
        case Format::Raw:
            return writeRaw(image);
        case Format::FDI:
            return writeFdi(image);
        case Format::DIM:
            return writeDim(image);
        case Format::NFDr0:
            return writeNfdR0(image);
        case Format::NFDr1:
            return writeNfdR1(image, {});
        case Format::DCP:
            return writeDcp(image);
        case Format::HFE:
            return writeHfe(image);
        case Format::IMD:
            return writeImd(image);
        case Format::HFEv3: {
            FluxOptions options;
            options.hfeVersion = 3;
            return writeHfe(image, options);
        }
        case Format::TD0:
            return writeTd0(image, false);
        case Format::TD0Packed:
            return writeTd0(image, true);
        case Format::KryoFlux: {
            // This format is one file a track, so only the first in name order is returned here,
            // and writeImageFiles gives the whole set. An image without tracks has no first file
            // and counts as not writable.
            auto files = writeKryoFlux(image);
            if (!files || files->empty()) {
                return std::nullopt;
            }
            return files->begin()->second;
        }
        case Format::MFI:
            return writeMfi(image);
        case Format::SCP:
            break;
    }
    return writeScp(image);
}

std::optional<ImageFiles> writeImageFiles(Format format, const Image& image) {
    if (format == Format::KryoFlux) {
        auto files = writeKryoFlux(image);
        if (!files || files->empty()) {
            return std::nullopt;
        }
        // The name is copied before the map is moved away; afterwards its first entry could no
        // longer be relied on.
        const std::string given = files->begin()->first;
        return ImageFiles{std::move(*files), given};
    }
    auto bytes = writeImage(format, image);
    if (!bytes) {
        return std::nullopt;
    }
    // A format of a single file becomes a set of one, under a fixed name that is also the one
    // given to open.
    return ImageFiles{{{"disk", std::move(*bytes)}}, "disk"};
}

}  // namespace testd88
