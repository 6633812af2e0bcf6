#include "security/root_ciphers.h"

#include "security/key_derivation.h"
#include "security/messages.h"
#include "security/random.h"
#include "support/base64.h"
#include "support/expected.h"

namespace yorl::security {
namespace {

std::unexpected<std::string> fail(const char* message) { return std::unexpected<std::string>(message); }

}  // namespace

std::expected<RootCiphers, std::string> RootCiphers::open(RootKeyStore& key_store, bool has_stored_data,
                                                          bool with_legacy) {
  auto stored = key_store.get_root_key();
  if (!stored) return std::unexpected(stored.error());

  SecretBytes root_key;
  if (!*stored) {
    if (has_stored_data) return fail(messages::kKeyMissing);
    root_key.resize(kKeyBytes);
    if (!random_key_bytes(root_key)) return fail(messages::kCannotGenerateKey);
    SecretBytes text(support::base64_encoded_size(root_key.size()));
    support::base64_encode_to(root_key, reinterpret_cast<char*>(text.data()));
    YORL_TRY(key_store.set_root_key(as_text(text)));
  } else {
    const std::string_view text = (*stored)->view();
    const auto size = support::base64_decoded_size(text);
    if (!size || *size != kKeyBytes) return fail(messages::kInvalidKey);
    root_key.resize(kKeyBytes);
    if (!support::base64_decode_to(text, root_key.data())) return fail(messages::kInvalidKey);
  }
  stored->reset();

  auto database_key = derive_key(root_key, kDatabaseKeyInfo);
  if (!database_key) return std::unexpected(database_key.error());
  auto secrets_key = derive_key(root_key, kSecretsKeyInfo);
  if (!secrets_key) return std::unexpected(secrets_key.error());
  auto content_key = derive_key(root_key, kResponseContentKeyInfo);
  if (!content_key) return std::unexpected(content_key.error());

  auto database = LocalCipher::from_key(*database_key);
  if (!database) return std::unexpected(database.error());
  auto secrets = LocalCipher::from_key(*secrets_key);
  if (!secrets) return std::unexpected(secrets.error());
  auto content = LocalCipher::from_key(*content_key);
  if (!content) return std::unexpected(content.error());
  std::optional<LocalCipher> legacy;
  if (with_legacy) {
    auto direct = LocalCipher::from_key(root_key);
    if (!direct) return std::unexpected(direct.error());
    legacy.emplace(std::move(*direct));
  }
  // root_key and the sub-keys are wiped by their allocator as they go out of scope.
  return RootCiphers{std::move(legacy), std::move(*database), std::move(*secrets), std::move(*content)};
}

}  // namespace yorl::security
