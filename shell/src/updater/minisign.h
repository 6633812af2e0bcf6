#pragma once

// Minisign signatures over Ed25519, checked with OpenSSL. A public key is "Ed" + an 8-byte
// key id + the 32-byte Ed25519 key; a signature names its algorithm ("Ed": over the bytes
// themselves, "ED": over their BLAKE2b-512 digest), the id of the key that made it and the
// 64-byte signature, followed by a trusted comment whose own signature covers the first
// signature and the comment, so that neither can be swapped on its own.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace yorl::shell::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard base64 (padding required, no white space); nothing on a bad character.
std::expected<std::string, std::string> decode_base64(std::string_view text);

// The configured key: the base64 of a whole minisign public-key file (comment line and key
// line), or the key line alone.
std::expected<MinisignKey, std::string> parse_public_key(std::string_view configured);

// A minisign signature file: untrusted comment, signature line, trusted comment, its
// signature line.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text);

// Whether `signature` was made by `key` over exactly `bytes`, its trusted comment included.
// The sentence says which check failed; it is for logs and tests, not for the user.
std::expected<void, std::string> verify(const MinisignKey& key, const MinisignSignature& signature,
                                        std::span<const std::uint8_t> bytes);

}  // namespace yorl::shell::updater
