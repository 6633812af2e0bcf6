/*
 * Encrypts and decrypts values with AES-256-GCM through OpenSSL, in two layouts: a single
 * envelope, or ciphertext and nonce kept apart. from_key() prepares one keyed context for each
 * direction, and every later operation works on a copy of one of them. The public methods check
 * sizes and versions and draw nonces, then hand over to gcm_encrypt() or gcm_decrypt_into(), which
 * rely on those checks. Opening needs the same associated data that was given when sealing.
 */
#include "security/local_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "security/messages.h"
#include "security/random.h"
#include "yorl/base/expected.h"

namespace yorl::security {
namespace {

// EVP lengths are ints: feed large values in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

using base::fail;

}  // namespace

// Defined here because the header only forward-declares the OpenSSL context type.
void LocalCipher::ContextDeleter::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

LocalCipher::LocalCipher(Context encrypting, Context decrypting)
    : encrypting_(std::move(encrypting)), decrypting_(std::move(decrypting)) {}
// Moving hands over both contexts, so a moved-from cipher holds none and must not be used until it
// is assigned again.
LocalCipher::LocalCipher(LocalCipher&&) noexcept = default;
LocalCipher& LocalCipher::operator=(LocalCipher&&) noexcept = default;
LocalCipher::~LocalCipher() = default;

std::expected<LocalCipher, std::string> LocalCipher::from_key(ByteView key) {
  // Checked first because OpenSSL receives only a pointer and would read 32 bytes whatever the
  // view's real size.
  if (key.size() != kKeyBytes) return fail(messages::kInvalidKey);
  Context encrypting(EVP_CIPHER_CTX_new());
  Context decrypting(EVP_CIPHER_CTX_new());
  // The context keeps the expanded key; freeing it wipes it.
  if (!encrypting || !decrypting ||
      EVP_EncryptInit_ex2(encrypting.get(), EVP_aes_256_gcm(), key.data(), nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex2(decrypting.get(), EVP_aes_256_gcm(), key.data(), nullptr, nullptr) != 1) {
    return fail(messages::kInvalidKey);
  }
  return LocalCipher(std::move(encrypting), std::move(decrypting));
}

// Needs a 12-byte nonce, room for plaintext.size() bytes at out and 16 bytes at tag. It returns
// false on any OpenSSL failure, and out may then be partly written, so callers must discard it.
bool LocalCipher::gcm_encrypt(ByteView nonce, ByteView plaintext, std::string_view associated_data, std::uint8_t* out,
                              std::uint8_t* tag) const {
  Context ctx(EVP_CIPHER_CTX_new());
  // Copying the prepared context saves expanding the key again and leaves the shared one
  // untouched, which is what lets const calls run at the same time.
  if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), encrypting_.get()) != 1) return false;
  // The null cipher and key keep what the copy already holds, so only the nonce is set. No length
  // is passed because 12 bytes is the GCM default.
  if (EVP_EncryptInit_ex2(ctx.get(), nullptr, nullptr, nonce.data(), nullptr) != 1) return false;
  int written = 0;
  // A null output pointer marks the input as associated data, which is authenticated but not
  // encrypted. It must all be fed before the first plaintext byte.
  for (std::size_t at = 0; at < associated_data.size(); at += kSlice) {
    const int n = static_cast<int>(std::min(kSlice, associated_data.size() - at));
    if (EVP_EncryptUpdate(ctx.get(), nullptr, &written,
                          reinterpret_cast<const unsigned char*>(associated_data.data()) + at, n) != 1) {
      return false;
    }
  }
  // With 2.5 GiB of plaintext the slices are 1, 1 and 0.5 GiB, each fitting an int. An empty
  // plaintext skips the loop and still gets a tag.
  for (std::size_t at = 0; at < plaintext.size(); at += kSlice) {
    const int n = static_cast<int>(std::min(kSlice, plaintext.size() - at));
    // GCM yields one output byte for each input byte, so each slice lands at the offset it was
    // read from, and a different count is an error.
    if (EVP_EncryptUpdate(ctx.get(), out + at, &written, plaintext.data() + at, n) != 1 || written != n) return false;
  }
  // GCM writes no further bytes here, but the tag can be read only after this call.
  if (EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &written) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
}

// The input must hold at least the 16 tag bytes, or the size below would wrap around; decrypt()
// and open_sealed() check this first.
std::expected<SecretBytes, std::string> LocalCipher::gcm_decrypt(ByteView nonce, ByteView ciphertext_and_tag,
                                                                 std::string_view associated_data) const {
  // The result is the working buffer: on any failure it is released through the wiping
  // allocator, so unauthenticated plaintext never reaches the caller.
  SecretBytes plaintext(ciphertext_and_tag.size() - kTagBytes);
  if (!gcm_decrypt_into(nonce, ciphertext_and_tag, associated_data, plaintext.data())) {
    return fail(messages::kCannotDecrypt);
  }
  return plaintext;
}

// Plaintext reaches out before the tag is verified, so its contents may be used only after a true
// result. As in gcm_decrypt(), the input must be at least 16 bytes long.
bool LocalCipher::gcm_decrypt_into(ByteView nonce, ByteView ciphertext_and_tag, std::string_view associated_data,
                                   std::uint8_t* out) const {
  const std::size_t n = ciphertext_and_tag.size() - kTagBytes;
  const ByteView ciphertext = ciphertext_and_tag.first(n);
  // Copied before decrypting: in place, the output may overwrite the bytes around it.
  std::uint8_t tag[kTagBytes];
  std::copy_n(ciphertext_and_tag.data() + n, kTagBytes, tag);

  Context ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), decrypting_.get()) != 1 ||
      EVP_DecryptInit_ex2(ctx.get(), nullptr, nullptr, nonce.data(), nullptr) != 1) {
    return false;
  }
  int written = 0;
  for (std::size_t at = 0; at < associated_data.size(); at += kSlice) {
    const int len = static_cast<int>(std::min(kSlice, associated_data.size() - at));
    if (EVP_DecryptUpdate(ctx.get(), nullptr, &written,
                          reinterpret_cast<const unsigned char*>(associated_data.data()) + at, len) != 1) {
      return false;
    }
  }
  // Input and output advance by the same offset, so out may be the ciphertext's own start.
  for (std::size_t at = 0; at < n; at += kSlice) {
    const int len = static_cast<int>(std::min(kSlice, n - at));
    if (EVP_DecryptUpdate(ctx.get(), out + at, &written, ciphertext.data() + at, len) != 1 || written != len) {
      return false;
    }
  }
  // The expected tag must be set before the final call, since that call makes the comparison and
  // fails on a mismatch.
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out + n, &written) == 1;
}

std::expected<SealedValue, std::string> LocalCipher::seal(ByteView plaintext, std::string_view associated_data) const {
  SealedValue sealed;
  sealed.nonce.resize(kNonceBytes);
  // GCM loses its protection if a nonce repeats under one key, so without fresh random bytes
  // nothing is encrypted.
  if (!random_nonce_bytes(sealed.nonce)) return fail(messages::kCannotGenerateNonce);
  sealed.ciphertext.resize(plaintext.size() + kTagBytes);
  // The tag goes directly after the ciphertext, the layout open_sealed() expects: 5 plaintext
  // bytes make 21 stored bytes.
  if (!gcm_encrypt(sealed.nonce, plaintext, associated_data, sealed.ciphertext.data(),
                   sealed.ciphertext.data() + plaintext.size())) {
    return fail(messages::kEncryptionFailed);
  }
  sealed.crypto_version = kCryptoVersion;
  return sealed;
}

std::expected<void, std::string> LocalCipher::seal_into(ByteView plaintext, std::string_view associated_data,
                                                        std::span<std::uint8_t> nonce,
                                                        std::span<std::uint8_t> ciphertext) const {
  // The sizes must match exactly, because gcm_encrypt() gets bare pointers and cannot check them.
  if (nonce.size() != kNonceBytes || ciphertext.size() != plaintext.size() + kTagBytes)
    return fail(messages::kEncryptionFailed);
  if (!random_nonce_bytes(nonce)) return fail(messages::kCannotGenerateNonce);
  if (!gcm_encrypt(nonce, plaintext, associated_data, ciphertext.data(), ciphertext.data() + plaintext.size()))
    return fail(messages::kEncryptionFailed);
  return {};
}

std::expected<Bytes, std::string> LocalCipher::encrypt(ByteView plaintext, std::string_view associated_data) const {
  // Written in place rather than through seal(): one buffer, no copy of a large value.
  Bytes envelope(kEnvelopeOverhead + plaintext.size());
  // For 5 plaintext bytes the envelope has 34: the version at 0, the nonce at 1 to 12, the
  // ciphertext at 13 to 17 and the tag at 18 to 33.
  envelope[0] = kEnvelopeVersion;
  const std::span<std::uint8_t> nonce(envelope.data() + 1, kNonceBytes);
  if (!random_nonce_bytes(nonce)) return fail(messages::kCannotGenerateNonce);
  std::uint8_t* body = envelope.data() + 1 + kNonceBytes;
  if (!gcm_encrypt(nonce, plaintext, associated_data, body, body + plaintext.size())) {
    return fail(messages::kEncryptionFailed);
  }
  return envelope;
}

std::expected<SecretBytes, std::string> LocalCipher::decrypt(ByteView envelope,
                                                             std::string_view associated_data) const {
  // The size test comes first, so an empty envelope is never indexed. It also ensures that at
  // least 16 bytes follow the nonce, as gcm_decrypt() needs.
  if (envelope.size() < kEnvelopeOverhead || envelope[0] != kEnvelopeVersion) {
    return fail(messages::kInvalidEncryptedData);
  }
  return gcm_decrypt(envelope.subspan(1, kNonceBytes), envelope.subspan(1 + kNonceBytes), associated_data);
}

std::expected<SecretBytes, std::string> LocalCipher::open_sealed(std::int64_t crypto_version, ByteView nonce,
                                                                 ByteView ciphertext,
                                                                 std::string_view associated_data) const {
  // An unknown version or wrong nonce size is reported as invalid data, apart from the error for a
  // value that fails to verify.
  if (crypto_version != kCryptoVersion || nonce.size() != kNonceBytes) return fail(messages::kInvalidEncryptedData);
  // A ciphertext too short to hold its tag cannot verify.
  if (ciphertext.size() < kTagBytes) return fail(messages::kCannotDecrypt);
  return gcm_decrypt(nonce, ciphertext, associated_data);
}

std::expected<void, std::string> LocalCipher::open_sealed_into(std::int64_t crypto_version, ByteView nonce,
                                                               ByteView ciphertext, std::string_view associated_data,
                                                               std::span<std::uint8_t> out) const {
  if (crypto_version != kCryptoVersion || nonce.size() != kNonceBytes) return fail(messages::kInvalidEncryptedData);
  // The short-ciphertext test must come before the subtraction, which would otherwise wrap around.
  if (ciphertext.size() < kTagBytes || out.size() != ciphertext.size() - kTagBytes) {
    return fail(messages::kCannotDecrypt);
  }
  if (!gcm_decrypt_into(nonce, ciphertext, associated_data, out.data())) {
    // The failed attempt may have written plaintext here. When decrypting in place this also
    // erases the ciphertext, so the same buffer cannot be tried again.
    OPENSSL_cleanse(out.data(), out.size());
    return fail(messages::kCannotDecrypt);
  }
  return {};
}

}  // namespace yorl::security
