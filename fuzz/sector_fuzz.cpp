// The reader on D88 files and the other sector formats (raw, FDI, DIM, NFD r0 and r1, DCP,
// IMD, TD0): each input is identified and every image read through the facade. A flux dump is
// left to flux_fuzz, so that no input here costs a track's decoding.
#include <cstddef>
#include <cstdint>

#include "reader_checks.h"

namespace {

constexpr bool kFluxDumps = false;
// Every track's records go through the same code, and the seeds hold a few tracks each (raw
// and FDI images all of them).
constexpr std::int32_t kTracksReadPerImage = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkReader(data, size, kFluxDumps, kTracksReadPerImage);
    return 0;
}
