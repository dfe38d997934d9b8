// Little-endian values, assembled byte by byte so the host's byte order never matters.
#pragma once

#include <cstdint>

inline std::int32_t readLE16(const std::uint8_t* bytes) {  // 0 to 65535
    return static_cast<std::int32_t>(bytes[0] | bytes[1] << 8);
}

inline std::uint32_t readLE32Unsigned(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline std::int32_t readLE32(const std::uint8_t* bytes) {  // the 32 bits taken as a signed value
    return static_cast<std::int32_t>(readLE32Unsigned(bytes));
}
