#include "reader_checks.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "scratch.h"

namespace {

// 1 MiB of track table: static, never on the stack.
D88File g_reader;

// The sector ranges of the two media types the tool knows.
constexpr std::int32_t kSectorRanges[][2] = {{1, 8}, {1, 5}};
constexpr std::int32_t kRunLengths[] = {1, 1024, 2560, 7168};
constexpr std::int32_t kSectorLengths[] = {0, 100, 1024, 65535};
constexpr std::int32_t kIdListLengths[] = {0, 3, 4, 6, 64, 4096};
// Distinct IDs listed per track that are also read back; enough for any real track.
constexpr std::int32_t kIdsReadBack = 32;

void expect(bool holds, const char* what) {
    if (!holds) {
        fuzzd88::fail(what);
    }
}

// Every read lands at the start of this buffer, of which only the bytes the caller may write
// are addressable, so that the address sanitizer sees any overrun without an allocation.
constexpr std::int32_t kDestinationSize = 64 * 1024;
alignas(8) std::uint8_t g_destination[kDestinationSize];
std::size_t g_addressable = kDestinationSize;

std::uint8_t* destination(std::int32_t length) {
    const std::size_t wanted = static_cast<std::size_t>(std::max(length, 0));
    ASAN_POISON_MEMORY_REGION(g_destination, g_addressable);
    ASAN_UNPOISON_MEMORY_REGION(g_destination, wanted);
    g_addressable = wanted;
    return g_destination;
}

std::int32_t readSectorChecked(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                               std::int32_t n, std::int32_t maxLength) {
    const std::int32_t got =
        g_reader.readSector(track, c, h, r, n, destination(maxLength), maxLength);
    expect(got >= 0 && got <= std::max(maxLength, 0), "readSector stays within maxLength");
    return got;
}

void readSectorsChecked(std::int32_t track, std::int32_t c, std::int32_t h, std::int32_t r,
                        std::int32_t n, std::int32_t length) {
    const std::int32_t got = g_reader.readSectors(track, c, h, r, n, destination(length), length);
    expect(got >= 0 && got <= std::max(length, 0), "readSectors stays within the length");
    // Only whole sectors count, unless the run delivered all it was asked for.
    if (got != length && n >= 0 && n < 24) {
        expect(got % (128 << n) == 0, "a short run delivers whole sectors");
    }
}

// The IDs the track lists with `maxBytes`, four bytes per record.
std::int32_t readTrackIdsChecked(std::int32_t track, std::int32_t maxBytes, std::uint8_t* ids) {
    const std::int32_t got = g_reader.readTrackIds(track, destination(maxBytes), maxBytes);
    expect(got >= 0 && got <= maxBytes && got % 4 == 0, "readTrackIds lists whole entries");
    std::memcpy(ids, g_destination, static_cast<std::size_t>(got));
    return got / 4;
}

// Lists the track's IDs with several limits and reads each listed sector back, each with one
// of the lengths in turn.
void readTrack(std::int32_t track) {
    static std::uint8_t ids[kIdListLengths[std::size(kIdListLengths) - 1]];
    std::int32_t listed = 0;
    for (const std::int32_t maxBytes : kIdListLengths) {
        listed = readTrackIdsChecked(track, maxBytes, ids);
    }
    // An ID listed again reads as it did the first time: a track of copies of one sector
    // would cost a comparison of every copy per read.
    std::uint32_t readBack[kIdsReadBack];
    std::int32_t readCount = 0;
    for (std::int32_t entry = 0; entry < listed && readCount < kIdsReadBack; ++entry) {
        const std::uint8_t* id = ids + 4 * entry;
        const std::uint32_t packed = static_cast<std::uint32_t>(id[0]) << 24 |
                                     static_cast<std::uint32_t>(id[1]) << 16 |
                                     static_cast<std::uint32_t>(id[2]) << 8 | id[3];
        if (std::find(readBack, readBack + readCount, packed) == readBack + readCount) {
            readSectorChecked(track, id[0], id[1], id[2], id[3],
                              kSectorLengths[readCount % std::size(kSectorLengths)]);
            readBack[readCount++] = packed;
        }
    }
}

// A run from the track's first record's ID, and one from its first sector as the tool
// addresses it; the track picks the length.
void readRuns(std::int32_t track) {
    const std::int32_t length = kRunLengths[(track / 2) % std::size(kRunLengths)];
    std::uint8_t id[4];
    if (readTrackIdsChecked(track, 4, id) == 1) {
        readSectorsChecked(track, id[0], id[1], id[2], id[3], length);
    }
    readSectorsChecked(track, track / 2, track % 2, 1, 3, length);
}

// Absent tracks checked per image besides the two indices out of range; a few are enough to
// see that no walk of another track answers for them.
constexpr std::int32_t kAbsentTracksChecked = 4;

void checkAbsentTrack(std::int32_t track) {
    std::uint8_t ids[4];
    expect(readTrackIdsChecked(track, 4, ids) == 0, "an absent track lists nothing");
    expect(readSectorChecked(track, track / 2, track % 2, 1, 3, 1024) == 0,
           "an absent track holds no sector");
}

void readImage(std::int32_t index, std::int32_t tracksReadPerImage) {
    const bool selected = g_reader.selectImage(index);
    if (!selected) {
        expect(g_reader.mediaType() == -1 && g_reader.imageSize() == 0,
               "a failed selection leaves no image selected");
        return;
    }
    expect(g_reader.mediaType() >= 0 && g_reader.mediaType() <= 255, "media type is a byte");
    expect(std::strlen(g_reader.name()) <= 16, "the name is terminated within 17 bytes");
    // One of the tool's sector ranges per image, set once, so that the walk of a track stays
    // cached from its sector reads to its runs.
    const auto& range = kSectorRanges[index % std::size(kSectorRanges)];
    g_reader.setSectorRange(range[0], range[1]);
    std::int32_t tracksRead = 0;
    std::int32_t absentChecked = 0;
    for (std::int32_t track = -1; track <= sector::kTrackCount; ++track) {
        if (!g_reader.hasTrack(track)) {
            const bool outOfRange = track < 0 || track >= sector::kTrackCount;
            if (outOfRange || absentChecked < kAbsentTracksChecked) {
                absentChecked += outOfRange ? 0 : 1;
                checkAbsentTrack(track);
            }
        } else if (tracksRead < tracksReadPerImage) {
            ++tracksRead;
            readTrack(track);
            readRuns(track);
        }
    }
    // Size codes the tool never uses: huge sectors and IDs beyond a byte.
    readSectorsChecked(0, 0, 0, 1, 7, 40000);
    readSectorsChecked(0, 0, 0, 1, 255, 2048);
    readSectorsChecked(0, 0, 0, 1, 3, 0);
    readSectorsChecked(0, 0, 0, 1, 3, -1);
    readSectorChecked(0, 256, 0, 1, 3, 1024);
    readSectorChecked(0, 0, 0, 1, 3, -1);
}

}  // namespace

void checkReader(const std::uint8_t* data, std::size_t size, bool fluxDumps,
                 std::int32_t tracksReadPerImage) {
    static fuzzd88::MemoryInput input;
    expect(g_reader.open(input.fill(data, size)), "an existing file opens");
    // A flux dump is told by its revolutions per track; a sector image has none.
    if ((g_reader.revolutions() > 0) != fluxDumps) {
        g_reader.close();
        return;
    }
    const std::int32_t images = g_reader.imageCount();
    expect(images >= 0 && images <= d88::kMaxImages, "at most 64 images");
    // A complete D88 header is an image, so a D88 file that holds one has at least one; every
    // other format is told by a header of its own and holds exactly one image, whatever its size.
    if (g_reader.format().indexImages != nullptr) {
        expect((images == 0) == (size < static_cast<std::size_t>(d88::kHeaderSize)),
               "a D88 file with a complete header has an image");
    } else {
        expect(images == 1, "a file of another format holds one image");
    }
    for (std::int32_t index = -1; index <= images; ++index) {
        readImage(index, tracksReadPerImage);
    }
    expect(g_reader.open(nullptr), "a null path only closes");
    expect(g_reader.imageCount() == 0 && g_reader.mediaType() == -1, "close forgets the file");
    expect(!g_reader.selectImage(0), "no image after close");
    std::uint8_t sector[1024];
    expect(g_reader.readSector(0, 0, 0, 1, 3, sector, 1024) == 0 &&
               g_reader.readSectors(0, 0, 0, 1, 3, sector, 1024) == 0 &&
               g_reader.readTrackIds(0, sector, 1024) == 0,
           "no read after close");
}
