#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "security/secure_memory.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace yorl::security {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::uint8_t kEnvelopeVersion = 1;
inline constexpr std::int64_t kCryptoVersion = 1;
// version byte + nonce + tag: the envelope of an empty plaintext.
inline constexpr std::size_t kEnvelopeOverhead = 1 + kNonceBytes + kTagBytes;

// The sealed form of a value, kept in separate columns: ciphertext with its tag appended,
// the nonce, and the format version (always 1).
struct SealedValue {
  Bytes ciphertext;
  Bytes nonce;
  std::int64_t crypto_version = kCryptoVersion;
};

// AES-256-GCM under one key. Every encryption takes a fresh random nonce and binds
// associated data naming the value's place, so a value copied elsewhere does not open.
//
// The cipher holds only the expanded key (an initialised context that each call copies),
// is never changed after construction, and may be used from several threads at once.
//
// Envelope form, one byte string: version byte 1, the 12 nonce bytes, then the ciphertext
// and its 16-byte tag; 29 + n bytes for n plaintext bytes.
class LocalCipher {
 public:
  // "Invalid local encryption key" unless key holds exactly 32 bytes.
  static std::expected<LocalCipher, std::string> from_key(ByteView key);

  LocalCipher(LocalCipher&&) noexcept;
  LocalCipher& operator=(LocalCipher&&) noexcept;
  ~LocalCipher();

  std::expected<Bytes, std::string> encrypt(ByteView plaintext, std::string_view associated_data) const;
  std::expected<Bytes, std::string> encrypt(std::string_view plaintext, std::string_view associated_data) const {
    return encrypt(as_bytes(plaintext), associated_data);
  }
  std::expected<SecretBytes, std::string> decrypt(ByteView envelope, std::string_view associated_data) const;

  std::expected<SealedValue, std::string> seal(ByteView plaintext, std::string_view associated_data) const;
  std::expected<SealedValue, std::string> seal(std::string_view plaintext, std::string_view associated_data) const {
    return seal(as_bytes(plaintext), associated_data);
  }
  // The sealed form written into the caller's buffers: a fresh nonce into `nonce` (12
  // bytes) and the ciphertext with its tag into `ciphertext` (plaintext size + 16 bytes).
  // For a writer that seals many values in a row without allocating for each.
  std::expected<void, std::string> seal_into(ByteView plaintext, std::string_view associated_data,
                                             std::span<std::uint8_t> nonce, std::span<std::uint8_t> ciphertext) const;
  std::expected<SecretBytes, std::string> open_sealed(std::int64_t crypto_version, ByteView nonce, ByteView ciphertext,
                                                      std::string_view associated_data) const;
  // The same, written straight into `out`, which must hold exactly the plaintext's size
  // (ciphertext.size() - 16 bytes); `out` may be the ciphertext's own bytes (decryption in
  // place). For callers that keep plaintext in a buffer of their own and would otherwise copy
  // every value once more. On any failure `out` is wiped: unauthenticated plaintext is never
  // left behind.
  std::expected<void, std::string> open_sealed_into(std::int64_t crypto_version, ByteView nonce, ByteView ciphertext,
                                                    std::string_view associated_data,
                                                    std::span<std::uint8_t> out) const;

 private:
  struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };
  using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;
  LocalCipher(Context encrypting, Context decrypting);

  // Encrypts plaintext into out (plaintext.size() bytes) and writes the tag.
  bool gcm_encrypt(ByteView nonce, ByteView plaintext, std::string_view associated_data, std::uint8_t* out,
                   std::uint8_t* tag) const;
  std::expected<SecretBytes, std::string> gcm_decrypt(ByteView nonce, ByteView ciphertext_and_tag,
                                                      std::string_view associated_data) const;
  // Decrypts into out (ciphertext_and_tag.size() - 16 bytes) and checks the tag; on failure
  // the caller wipes out.
  bool gcm_decrypt_into(ByteView nonce, ByteView ciphertext_and_tag, std::string_view associated_data,
                        std::uint8_t* out) const;

  Context encrypting_;
  Context decrypting_;
};

}  // namespace yorl::security
