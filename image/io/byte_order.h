// Little-endian values (and the big-endian 16 bits of flux streams), assembled byte by byte so the
// host's byte order never matters.
#pragma once

#include <cstdint>

inline std::int32_t readLE16(const std::uint8_t* bytes) {  // 0 to 65535
    return static_cast<std::int32_t>(bytes[0] | bytes[1] << 8);
}

inline std::int32_t readBE16(const std::uint8_t* bytes) {  // 0 to 65535
    return bytes[0] << 8 | bytes[1];
}

inline std::uint32_t readLE32Unsigned(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline std::int32_t readLE32(const std::uint8_t* bytes) {  // the 32 bits taken as a signed value
    return static_cast<std::int32_t>(readLE32Unsigned(bytes));
}

// Written out whole, so that compilers make it one load where the host is little-endian.
inline std::uint64_t readLE64(const std::uint8_t* b) {
    return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
           std::uint64_t{b[3]} << 24 | std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 |
           std::uint64_t{b[6]} << 48 | std::uint64_t{b[7]} << 56;
}
