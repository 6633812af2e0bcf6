#pragma once

// Minisign signatures over Ed25519, checked with OpenSSL. A public key is "Ed" + an 8-byte
// key id + the 32-byte Ed25519 key; a signature names its algorithm ("Ed": over the bytes
// themselves, "ED": over their BLAKE2b-512 digest), the id of the key that made it and the
// 64-byte signature, followed by a trusted comment whose own signature covers the first
// signature and the comment, so that neither can be swapped on its own.

#include <openssl/types.h>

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

// The BLAKE2b-512 digest of bytes fed a chunk at a time, which is what a prehashed ("ED") signature
// signs: a download is hashed as it arrives instead of being held whole to be verified.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed; nothing may be fed afterwards.
  std::expected<std::array<std::uint8_t, 64>, std::string> finish();

 private:
  EVP_MD_CTX* context_ = nullptr;
  bool usable_ = false;
};

// Whether the trusted comment is the one `key` signed along with `signature`: it can be read,
// and a download that it rules out refused, before the bytes have arrived.
std::expected<void, std::string> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& signature);

// As `verify`, for a prehashed signature, given the BLAKE2b-512 digest of the bytes.
std::expected<void, std::string> verify_prehashed(const MinisignKey& key, const MinisignSignature& signature,
                                                  const std::array<std::uint8_t, 64>& digest);

}  // namespace yorl::shell::updater
