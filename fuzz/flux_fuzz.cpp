// The reader on flux dumps (HFE, SCP): each input is identified, its tracks decoded from their
// cells or flux through the MFM (or FM) decoder, and every image read through the facade. A sector
// image is left to sector_fuzz.
#include <cstddef>
#include <cstdint>

#include "reader_checks.h"

namespace {

constexpr bool kFluxDumps = true;
// A flux track costs a decoding of every revolution: the seeds hold this many tracks at most.
constexpr std::int32_t kTracksReadPerImage = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkReader(data, size, kFluxDumps, kTracksReadPerImage);
    return 0;
}
