// SHA-256 for d88ls's digests, from the system's library: OpenSSL's libcrypto on POSIX,
// BCrypt on Windows. Its own library, so that d88cut, which needs no digest, loads none.
#pragma once

#include <cstdint>

namespace platform {

// The SHA-256 digest (32 bytes) of `length` bytes. False when it cannot be had.
bool sha256(const std::uint8_t* data, std::int32_t length, std::uint8_t* digest);

}  // namespace platform
