/*
 * Computes a SHA-256 digest through Windows CNG. It opens the algorithm provider and a hash
 * object, feeds in the input, and finishes into the digest. It releases whichever handles were
 * opened, and only then throws if any step failed.
 */
#include <windows.h>
#include <bcrypt.h>

#include <limits>
#include <stdexcept>

#include "platform/Sha256.h"

namespace platform {

Sha256Digest Sha256(const uint8_t* data, std::size_t size) {
  Sha256Digest digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  while (ok && size > 0) {
    // BCryptHashData takes a ULONG length, so longer input goes in pieces of at most ULONG's
    // maximum; with a 32-bit ULONG, 5 GiB takes two calls.
    const ULONG part = size > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                                 : static_cast<ULONG>(size);
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data), part, 0));
    data += part;
    size -= part;
  }
  if (ok) ok = BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  // Both handles are released whether or not a step failed, before the throw below.
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw std::runtime_error("SHA-256: CNG failed");
  return digest;
}

}  // namespace platform
