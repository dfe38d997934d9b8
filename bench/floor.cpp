// The floor of d88cut's cost: reads the image file once, then writes the same 41 files the same
// way (under a temporary name, then renamed), taking every sector from where a standard image
// puts it: tracks back to back, sectors in order from 1, each 1,024 data bytes after a 16-byte
// header. With --raw OFFSET, the file holds one 2HD disk's sectors back to back from OFFSET on,
// with no headers (raw, FDI and NFD files of a plain disk). It serves standard images only;
// anything else ends it with status 1. With --flux, the files are any files (a flux dump of
// the 2HD disk, whose sectors only decoding finds; a KryoFlux set's every file): each is read
// whole all the same, and the 2HD disk's 41 files are written of bytes taken where a raw image
// holds its sectors (in the files one after another), so that the floor does the input and
// output of a cut of it, and no decoding. With --layout START TRACK
// RECORD, the 2HD disk's tracks lie back to back from START on, each a TRACK-byte header and 8
// sectors of 1,024 bytes each after a RECORD-byte header (IMD: 42 13 1, TD0 as stored: 33 4 9).
// With --td0-packed, the file is a packed TD0 file of that layout: it is unpacked once, whole,
// then cut as TD0.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/title.h"
#include "d88_file.h"
#include "formats/lzhuf.h"

namespace {

constexpr std::int64_t kMaxFileBytes = 4 << 20;
constexpr std::int64_t kChunkBytes = 1 << 20;  // of a larger file, read past the first part

std::uint8_t g_file[kMaxFileBytes];
std::uint8_t g_chunk[kChunkBytes];
std::int64_t g_fileBytes = 0;
std::uint8_t g_run[title::kProgLength];
long g_pid = 0;

struct StandardImage {
    const std::uint8_t* start;
    std::int64_t size;
    std::int32_t sectorsPerTrack;
    std::int64_t dataStart = d88::kHeaderSize;  // of track 0, sector 1's record
    std::int64_t recordHeader = d88::kRecordHeaderSize;
    std::int64_t trackHeader = 0;
};

// The data of sector `sector` of `track`, or null when the image does not reach it.
const std::uint8_t* sectorData(const StandardImage& image, std::int32_t track,
                               std::int32_t sector) {
    const std::int64_t recordBytes = image.recordHeader + title::kSectorBytes;
    const std::int64_t at = image.dataStart +
                            track * (image.trackHeader + image.sectorsPerTrack * recordBytes) +
                            image.trackHeader + (sector - 1) * recordBytes + image.recordHeader;
    return at + title::kSectorBytes <= image.size ? image.start + at : nullptr;
}

// Copies `length` bytes of the run from (track, sector) into g_run; in a standard image the
// sectors of a run are consecutive records.
bool gatherRun(const StandardImage& image, std::int32_t track, std::int32_t sector,
               std::int32_t length) {
    for (std::int32_t done = 0; done < length; done += title::kSectorBytes) {
        const std::uint8_t* data = sectorData(image, track, sector);
        if (data == nullptr) {
            return false;
        }
        const std::int32_t rest = length - done;
        std::memcpy(g_run + done, data, rest < title::kSectorBytes ? rest : title::kSectorBytes);
        if (++sector > image.sectorsPerTrack) {
            sector = 1;
            ++track;
        }
    }
    return true;
}

bool writeOutputFile(const char* name, const std::uint8_t* data, std::int32_t length) {
    char tempName[64];
    std::snprintf(tempName, sizeof tempName, ".%s.%ld-0.tmp", name, g_pid);
    const int fd = ::open(tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, data, static_cast<std::size_t>(length)) == length;
    return ::close(fd) == 0 && written && std::rename(tempName, name) == 0;
}

bool cutRun(const StandardImage& image, const char* name, std::int32_t track, std::int32_t sector,
            std::int32_t length) {
    return gatherRun(image, track, sector, length) && writeOutputFile(name, g_run, length);
}

bool runPlan(const StandardImage& image, const DiskPlan& plan) {
    bool done = true;
    if (plan.progTrack != 0) {
        done &=
            cutRun(image, title::kProgName, plan.progTrack, plan.progSector, title::kProgLength);
    }
    for (std::int32_t k = 0; plan.musTable != nullptr && plan.musTable[k].track != 0; ++k) {
        char name[title::kFileNameSize];
        std::snprintf(name, sizeof name, title::kMusNameFormat, static_cast<int>(k));
        done &= cutRun(image, name, plan.musTable[k].track, plan.musTable[k].sector,
                       plan.musTable[k].length);
    }
    if (plan.vdTrack != 0) {
        done &= gatherRun(image, plan.vdTrack, plan.vdSector, title::kVdBlockLength);
        for (std::int32_t k = 0; done && k < title::kVdRecordCount; ++k) {
            char name[title::kFileNameSize];
            std::snprintf(name, sizeof name, title::kVdNameFormat, static_cast<int>(k));
            done &=
                writeOutputFile(name, g_run + title::kVdRecordLength * k, title::kVdRecordLength);
        }
    }
    return done;
}

// The plan of the disk whose signature the image holds at its probe sector, or null.
const DiskPlan* recognise(const std::uint8_t* start, std::int64_t size) {
    for (const Disk disk : {Disk::A2HD, Disk::A2DD, Disk::B2DD}) {
        const DiskPlan* plan = diskPlan(disk);
        if (plan->mediaType != start[d88::kMediaTypeOffset]) {
            continue;
        }
        const StandardImage image = {start, size, plan->lastSector};
        const std::uint8_t* probe = sectorData(image, plan->probeTrack, plan->probeSector);
        if (probe != nullptr && std::memcmp(probe, plan->signature, title::kSignatureLength) == 0) {
            return plan;
        }
    }
    return nullptr;
}

// Reads the file once, after those read before it, keeping the first kMaxFileBytes of them all;
// with `anySize`, the rest is read and dropped, else a file that does not fit is refused.
bool readWholeFile(const char* path, bool anySize) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ssize_t got;
    while (g_fileBytes < kMaxFileBytes &&
           (got = read(fd, g_file + g_fileBytes, kMaxFileBytes - g_fileBytes)) > 0) {
        g_fileBytes += got;
    }
    bool whole = g_fileBytes < kMaxFileBytes;
    while (anySize && !whole && (got = read(fd, g_chunk, kChunkBytes)) >= 0) {
        whole = got == 0;
    }
    return ::close(fd) == 0 && whole;
}

}  // namespace

// The 2HD disk's files from `image`, once its probe sector shows the title; else `failure`.
int cutStandard2hd(const StandardImage& image, const char* failure) {
    const DiskPlan& plan = *diskPlan(Disk::A2HD);
    const std::uint8_t* probe = sectorData(image, plan.probeTrack, plan.probeSector);
    if (probe == nullptr || std::memcmp(probe, plan.signature, title::kSignatureLength) != 0 ||
        !runPlan(image, plan)) {
        std::fprintf(stderr, "%s\n", failure);
        return 1;
    }
    return 0;
}

// A 2HD disk's sectors from `dataStart` on, without record headers.
int cutRaw2hd(std::int64_t dataStart) {
    return cutStandard2hd({g_file, g_fileBytes, diskPlan(Disk::A2HD)->lastSector, dataStart, 0},
                          "not a standard raw 2HD disk of the title");
}

// The 2HD disk's files of the bytes where a raw image holds its sectors, whatever they are.
int cutAsRaw2hd() {
    const DiskPlan& plan = *diskPlan(Disk::A2HD);
    if (!runPlan({g_file, g_fileBytes, plan.lastSector, 0, 0}, plan)) {
        std::fprintf(stderr, "cannot write the files, or the file is shorter than a 2HD disk\n");
        return 1;
    }
    return 0;
}

// A 2HD disk's sectors in a layout of track and record headers.
int cutLayout2hd(const std::uint8_t* start, std::int64_t size, std::int64_t dataStart,
                 std::int64_t trackHeader, std::int64_t recordHeader) {
    return cutStandard2hd(
        {start, size, diskPlan(Disk::A2HD)->lastSector, dataStart, recordHeader, trackHeader},
        "not the 2HD disk of the title in that layout");
}

std::uint8_t g_unpacked[kMaxFileBytes];
LzhufStream g_unpacker;
ByteSource g_source;

// A packed TD0 file: everything after its 12-byte header unpacked once, then cut as TD0.
int cutPackedTd0(const char* path) {
    constexpr std::int64_t kTd0Header = 12;
    if (!g_source.open(path)) {
        return 1;
    }
    std::memcpy(g_unpacked, g_file, kTd0Header);
    g_unpacker.start(kTd0Header);
    const std::int32_t got = g_unpacker.read(g_source, g_unpacked + kTd0Header,
                                             static_cast<std::int32_t>(kMaxFileBytes - kTd0Header));
    return cutLayout2hd(g_unpacked, kTd0Header + got, 33, 4, 9);
}

int main(int argc, char** argv) {
    const bool raw = argc == 4 && std::strcmp(argv[1], "--raw") == 0;
    const bool layout = argc == 6 && std::strcmp(argv[1], "--layout") == 0;
    const bool packed = argc == 3 && std::strcmp(argv[1], "--td0-packed") == 0;
    const bool flux = argc >= 3 && std::strcmp(argv[1], "--flux") == 0;
    bool readAll = argc == 2 || raw || layout || packed || flux;
    for (int k = flux ? 2 : argc - 1; readAll && k < argc; ++k) {
        readAll = readWholeFile(argv[k], flux);
    }
    if (!readAll) {
        std::fprintf(stderr,
                     "usage: %s [--raw OFFSET | --layout START TRACK RECORD | --td0-packed] "
                     "STANDARD.d88 (at most 4 MiB)\n"
                     "       %s --flux ANY_FILE...\n",
                     argv[0], argv[0]);
        return 1;
    }
    g_pid = static_cast<long>(getpid());
    if (layout) {
        return cutLayout2hd(g_file, g_fileBytes, std::atoll(argv[2]), std::atoll(argv[3]),
                            std::atoll(argv[4]));
    }
    if (packed) {
        return cutPackedTd0(argv[2]);
    }
    if (raw) {
        return cutRaw2hd(std::atoll(argv[2]));
    }
    if (flux) {
        return cutAsRaw2hd();
    }
    bool done = true;
    std::int64_t offset = 0;
    while (done && offset + d88::kHeaderSize <= g_fileBytes) {
        const std::uint8_t* header = g_file + offset;
        const std::int64_t size = readLE32(header + d88::kImageSizeOffset);
        if (size < d88::kHeaderSize || offset + size > g_fileBytes) {
            break;
        }
        const DiskPlan* plan = recognise(header, size);
        done = plan != nullptr && runPlan({header, size, plan->lastSector}, *plan);
        offset += size;
    }
    if (!done || offset != g_fileBytes) {
        std::fprintf(stderr, "%s: not a standard image of the title\n", argv[1]);
        return 1;
    }
    return 0;
}
