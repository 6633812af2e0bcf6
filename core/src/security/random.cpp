/*
 * Fills spans from OpenSSL's generators, counting only a return of exactly 1 as success.
 */
#include "security/random.h"

#include <openssl/rand.h>

#include <climits>

namespace yorl::security {

bool random_key_bytes(std::span<std::uint8_t> out) {
  // OpenSSL takes an int length, so larger spans are refused before the cast.
  return out.size() <= INT_MAX && RAND_priv_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool random_nonce_bytes(std::span<std::uint8_t> out) {
  return out.size() <= INT_MAX && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace yorl::security
