// Media types as the D88 header's media byte states them; every format's own media codes map
// onto these, so the tools need to know only one set.
#pragma once

#include <cstdint>

namespace media {
constexpr std::int32_t k2D = 0x00;
constexpr std::int32_t k2DD = 0x10;
constexpr std::int32_t k2HD = 0x20;
constexpr std::int32_t k1D = 0x30;
constexpr std::int32_t k1DD = 0x40;

// FDI's fddtype, by its high nibble; a type no writer uses is told by the bytes per track
// (a 2HD track holds more than a 2DD track can).
constexpr std::int32_t fromFdiType(std::uint32_t type, std::int64_t trackBytes) {
    switch ((type >> 4) & 0x0F) {
        case 0x1:
        case 0x7:
        case 0xF:
            return k2DD;
        case 0x3:
        case 0xB:
        case 0x9:
            return k2HD;
        case 0x5:
        case 0xD:
            return k2D;
        default:
            return trackBytes > 6250 ? k2HD : k2DD;
    }
}

// NFD's PDA byte of a sector: 0x10 is a 640 KB 2DD drive; 0x90 (1.2 MB) and 0x30 (1.44 MB)
// are 2HD; writers that leave it 0 mean 2HD as well.
constexpr std::int32_t fromNfdPda(std::uint8_t pda) {
    return pda == 0x10 ? k2DD : k2HD;
}
}  // namespace media
