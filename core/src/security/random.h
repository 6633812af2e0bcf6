#pragma once

#include <cstdint>
#include <span>

namespace yorl::security {

// Fills the span from the cryptographic random source; false when the source fails.
// Keys come from the private generator, nonces from the public one, so that a nonce seen
// on disk says nothing about the stream that produced a key.
bool random_key_bytes(std::span<std::uint8_t> out);
bool random_nonce_bytes(std::span<std::uint8_t> out);

}  // namespace yorl::security
