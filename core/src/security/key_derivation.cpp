/*
 * Turns one root key into separate 32-byte keys, one for each info label, with OpenSSL's HKDF. The
 * same root key and label give the same key again, so derived keys need not be stored. Each
 * failing OpenSSL step ends in the same error text, and the owning pointers release what was
 * already made.
 */
#include "security/key_derivation.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "security/local_cipher.h"
#include "security/messages.h"

namespace yorl::security {
namespace {

struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextDeleter {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

}  // namespace

std::expected<SecretBytes, std::string> derive_key(ByteView root_key, std::string_view info_label) {
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return std::unexpected<std::string>(messages::kCannotDeriveKey);
  std::unique_ptr<EVP_KDF_CTX, KdfContextDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return std::unexpected<std::string>(messages::kCannotDeriveKey);

  // Extract-then-expand; the parameter array only points at the caller's buffers.
  char digest[] = "SHA256";
  // The constructors take non-const pointers, hence the casts, though derivation only reads these
  // inputs. A size of 0 for the digest name makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(root_key.data()),
                                        root_key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kDerivationSalt.data()),
                                        kDerivationSalt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info_label.data()), info_label.size()),
      OSSL_PARAM_construct_end(),
  };
  SecretBytes key(kKeyBytes);
  // HKDF fills exactly key.size() bytes, here 32. Any result but 1 is a failure, and the buffer is
  // then dropped rather than returned.
  if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) {
    return std::unexpected<std::string>(messages::kCannotDeriveKey);
  }
  return key;
}

}  // namespace yorl::security
