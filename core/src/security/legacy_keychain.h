#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "security/secure_memory.h"

namespace yorl::security {

// Where the legacy root key lived before it moved to the key file: a generic-password
// item of the platform keychain. It is only ever read, never written or deleted.
inline constexpr std::string_view kLegacyKeychainService = "app.yorl.credentials";
inline constexpr std::string_view kLegacyKeychainAccount = "yorl/local-storage/master-key-v1";

enum class KeychainFailure {
  unavailable,  // no handle to the item could be made
  read_failed,  // the keychain answered with an error other than "no such item"
};

// Read access to the platform keychain's generic-password items. The three outcomes are
// the password text, no item (nothing), or a failure.
class LegacyKeychain {
 public:
  virtual ~LegacyKeychain() = default;
  virtual std::expected<std::optional<SecretText>, KeychainFailure> read_password(std::string_view service,
                                                                                  std::string_view account) = 0;
};

// The platform's own keychain (on Linux the Secret Service over D-Bus) is made by the
// executable and handed in: the core does not talk to the desktop's services itself.

}  // namespace yorl::security
