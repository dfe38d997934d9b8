/*
 * Hashes the buffer in one libcrypto call; success takes both its return of 1 and a 32-byte size.
 */
#include <openssl/evp.h>

#include "common/digest.h"

namespace platform {

bool sha256(const std::uint8_t* data, std::int32_t length, std::uint8_t* digest) {
    unsigned int size = 0;
    return EVP_Digest(data, static_cast<std::size_t>(length), digest, &size, EVP_sha256(),
                      nullptr) == 1 &&
           size == 32;
}

}  // namespace platform
