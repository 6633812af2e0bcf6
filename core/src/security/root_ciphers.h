#pragma once

#include <expected>
#include <optional>
#include <string>

#include "security/local_cipher.h"
#include "security/root_key_store.h"

namespace yorl::security {

// The purpose ciphers derived from the root key with HKDF-SHA256.
struct RootCiphers {
  // Keyed with the root key itself; present only when asked for, and used only to
  // re-encrypt databases written before keys were derived.
  std::optional<LocalCipher> legacy;
  LocalCipher database;
  LocalCipher secrets;
  LocalCipher response_content;

  // Reads the root key from the store. Without a stored key: refuses when has_stored_data
  // (rows that need the existing key), else generates a key and stores it first. All
  // intermediate key material is wiped before returning; no partial set is returned.
  static std::expected<RootCiphers, std::string> open(RootKeyStore& key_store, bool has_stored_data, bool with_legacy);
};

}  // namespace yorl::security
