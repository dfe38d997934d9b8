// SHA-256 for the tests' own checks of the digests d88ls prints, from the system's library
// (libcrypto on POSIX, BCrypt on Windows), apart from the tool's.
#pragma once

#include <string>

#include "builders/d88_builder.h"

namespace testd88 {

// The digest of `bytes` in lower-case hex.
std::string sha256Hex(const Bytes& bytes);

}  // namespace testd88
