// Writes one logical disk, a testd88::Image, in each image format the reader knows. Every
// writer follows the format's layout on its own, apart from the reader, so that the tests can
// hold the reader's results against it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builders/d88_builder.h"

namespace testd88 {

enum class Format {
    D88,
    Raw,
    FDI,
    DIM,
    NFDr0,
    NFDr1,
    DCP,
    HFE,
    SCP,
    IMD,
    HFEv3,
    TD0,
    TD0Packed,
    KryoFlux,
    MFI
};

constexpr Format kAllFormats[] = {Format::D88,   Format::Raw,      Format::FDI, Format::DIM,
                                  Format::NFDr0, Format::NFDr1,    Format::DCP, Format::IMD,
                                  Format::TD0,   Format::TD0Packed};
// The flux-level formats: a whole disk is megabytes (the 2HD disk as SCP about 40 MB), so
// tables take them where a row is worth the time.
constexpr Format kFluxFormats[] = {Format::HFE, Format::SCP, Format::HFEv3, Format::KryoFlux,
                                   Format::MFI};

// The name the tools give the format: "D88", "raw", "FDI", "DIM", "NFD r0", "NFD r1", "DCP",
// "HFE", "SCP", "IMD", "TD0" (both TD0 forms), "KryoFlux", "MFI".
const char* formatName(Format format);
// The name without spaces, for test names.
const char* formatTag(Format format);

// The bytes of `image` in `format`, or nullopt when the format cannot hold that disk. The
// geometry comes from the media type: 0x20 is 2HD (77 cylinders x 2 heads x 8 sectors of 1,024
// bytes, R 1-8), 0x10 is 2DD (80 x 2 x 5 x 1,024, R 1-5); track t is cylinder t / 2, head t % 2.
// - D88: any image, as build() writes it.
// - raw, FDI: every track of the geometry, each exactly R 1..S in order, C and H of the track,
//   N 3, 1,024 bytes of data, no status, density or deleted mark.
// - DIM, DCP: the 2HD geometry; a track is stored whole as for raw, or left out.
// - NFD r0: tracks 0..162, at most 26 records a track, data of 128 << N bytes (N at most 7),
//   C not 0xFF (it marks an unused slot), media 0x20 or 0x10.
// - NFD r1: tracks 0..163, any number of records, data of 128 << N bytes (N at most 7).
// - HFE (version 1 or 3), SCP (2 revolutions): media 0x20 or 0x10, one density a track, data
//   of 128 << N bytes, a clean, deleted or data-CRC-error read, as flux_writers.h writes them.
// - IMD: any tracks whose records share one size code (at most 6) and one density, data of
//   128 << N bytes (none for a record with status 0xF0 and no data), status 0, 0x10 (with the
//   deleted mark), 0xB0 or 0xF0; a sector of one repeated byte is stored compressed.
// - TD0 (as stored, and packed by advanced compression): any tracks of at most 254 records of
//   one density, data of 128 << N bytes (N at most 7; none for status 0xF0), status as for IMD;
//   each sector's data packed as Teledisk 2.15 packs it (pattern, run-length or raw).
// D88-only fields (record counts, data-size fields unlike the data, size field, track entry
// overrides) have no place in the other formats.
// - KryoFlux (2 revolutions), MFI: as HFE; a KryoFlux set is files (writeImageFiles), so
//   writeImage gives its track 0 file alone.
std::optional<Bytes> writeImage(Format format, const Image& image);
// A TD0 file as stored (the bytes of Format::TD0, or any made from them), packed by advanced
// compression: the header's signature and CRC made for it, everything after it packed.
Bytes packTd0(const Bytes& stored);

// What an NFD r1 file may hold beside its sectors, which writeImage leaves out: retry copies
// of a weak sector, stored right after its first copy (each copy the first's bytes inverted,
// so that a reader serving one shows it), and diag entries, whose data (bytes 0xDD) follows
// the track's sectors, once and again for each of its retry copies.
struct NfdR1Extras {
    // (track, the record's place in the track) -> its retry copies.
    std::map<std::pair<std::int32_t, std::size_t>, std::uint8_t> retries;
    // track -> each diag entry's data length and retry copies.
    std::map<std::int32_t, std::vector<std::pair<std::uint32_t, std::uint8_t>>> diags;
};
std::optional<Bytes> writeNfdR1(const Image& image, const NfdR1Extras& extras);
// The files of `image` in `format` by name, and the one to give the tools: for a KryoFlux set
// track<cc>.<h>.raw each, the first of them given; for the other formats one file, "disk".
struct ImageFiles {
    std::map<std::string, Bytes> files;
    std::string given;
};
std::optional<ImageFiles> writeImageFiles(Format format, const Image& image);

}  // namespace testd88
