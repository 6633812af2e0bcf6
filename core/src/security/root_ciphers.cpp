/*
 * Turns one stored root key into a set of ciphers, one for each purpose. RootCiphers::open loads
 * the key text or creates it, decodes it to raw bytes, derives a sub-key per purpose and builds a
 * cipher from each. The first failing step returns its message.
 */
#include "security/root_ciphers.h"

#include "security/key_derivation.h"
#include "security/messages.h"
#include "security/random.h"
#include "support/base64.h"
#include "yorl/base/expected.h"

namespace yorl::security {
namespace {

using base::fail;

}  // namespace

std::expected<RootCiphers, std::string> RootCiphers::open(RootKeyStore& key_store, bool has_stored_data,
                                                          bool with_legacy) {
  auto stored = YORL_TRY(key_store.get_root_key());

  SecretBytes root_key;
  if (!stored) {
    if (has_stored_data) return fail(messages::kKeyMissing);
    root_key.resize(kKeyBytes);
    if (!random_key_bytes(root_key)) return fail(messages::kCannotGenerateKey);
    SecretBytes text(support::base64_encoded_size(root_key.size()));
    support::base64_encode_to(root_key, reinterpret_cast<char*>(text.data()));
    // Saving comes before any cipher exists, so a failed save cannot leave data encrypted under a
    // key that was never stored.
    YORL_TRY(key_store.set_root_key(as_text(text)));
  } else {
    const std::string_view text = stored->view();
    const auto size = support::base64_decoded_size(text);
    // The length must match before decoding, because base64_decode_to writes into a buffer of
    // exactly kKeyBytes.
    if (!size || *size != kKeyBytes) return fail(messages::kInvalidKey);
    root_key.resize(kKeyBytes);
    if (!support::base64_decode_to(text, root_key.data())) return fail(messages::kInvalidKey);
  }
  // Wipes the key's text form now instead of keeping it until the function returns.
  stored.reset();

  // Each purpose has its own info value; changing one yields a different key, and data already
  // encrypted under the old one no longer decrypts.
  auto database_key = YORL_TRY(derive_key(root_key, kDatabaseKeyInfo));
  auto secrets_key = YORL_TRY(derive_key(root_key, kSecretsKeyInfo));
  auto content_key = YORL_TRY(derive_key(root_key, kResponseContentKeyInfo));

  auto database = YORL_TRY(LocalCipher::from_key(database_key));
  auto secrets = YORL_TRY(LocalCipher::from_key(secrets_key));
  auto content = YORL_TRY(LocalCipher::from_key(content_key));
  std::optional<LocalCipher> legacy;
  if (with_legacy) {
    auto direct = YORL_TRY(LocalCipher::from_key(root_key));
    legacy.emplace(std::move(direct));
  }
  // root_key and the sub-keys are wiped by their allocator as they go out of scope.
  return RootCiphers{std::move(legacy), std::move(database), std::move(secrets), std::move(content)};
}

}  // namespace yorl::security
