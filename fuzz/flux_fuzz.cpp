// The reader on flux dumps (HFE, SCP): each input is identified, its tracks decoded from their
// cells or flux through the MFM decoder, and every image read through the facade. A sector
// image is left to sector_fuzz.
#include <cstddef>
#include <cstdint>

#include "reader_checks.h"

namespace {

// A flux track costs a decoding of every revolution: the seeds hold this many tracks at most.
constexpr std::int32_t kTracksReadPerImage = 3;

bool isFluxFormat(ImageFormat format) {
    return format == ImageFormat::HFE || format == ImageFormat::SCP;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkReader(data, size, isFluxFormat, kTracksReadPerImage);
    return 0;
}
