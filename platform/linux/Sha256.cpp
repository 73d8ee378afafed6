/*
 * Computes a SHA-256 digest of one buffer in a single pass with Nettle's init, update and digest
 * calls, returning 32 bytes.
 */
#include <nettle/sha2.h>

#include "platform/Sha256.h"

namespace platform {

Sha256Digest Sha256(const uint8_t* data, std::size_t size) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, size, data);
  Sha256Digest digest{};
  static_assert(SHA256_DIGEST_SIZE == 32, "SHA-256 digest size");
  sha256_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace platform
