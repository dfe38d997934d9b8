// windows.h first: bcrypt.h is built on its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "common/digest.h"

namespace platform {

bool sha256(const std::uint8_t* data, std::int32_t length, std::uint8_t* digest) {
    // Opened on first use and kept for the process; each hash object is the system's own.
    static BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (algorithm == nullptr &&
        BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
        algorithm = nullptr;
        return false;
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        return false;
    }
    const bool done = BCryptHashData(hash, const_cast<PUCHAR>(reinterpret_cast<const UCHAR*>(data)),
                                     static_cast<ULONG>(length), 0) == 0 &&
                      BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest), 32, 0) == 0;
    BCryptDestroyHash(hash);
    return done;
}

}  // namespace platform
