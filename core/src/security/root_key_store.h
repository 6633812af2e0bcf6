#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "security/legacy_keychain.h"
#include "security/secure_memory.h"

namespace yorl::security {

inline constexpr std::string_view kRootKeyFileName = "root-key-v1";

// Storage of the root key's text form (44 base64 characters).
class RootKeyStore {
 public:
  virtual ~RootKeyStore() = default;
  // The stored key text, nothing when no key is stored, or a message.
  virtual std::expected<std::optional<SecretText>, std::string> get_root_key() = 0;
  // Stores a new key text; never replaces a stored one.
  virtual std::expected<void, std::string> set_root_key(std::string_view text) = 0;
};

// The key file `root-key-v1` (mode 0600, the key text and nothing else), with a one-time
// fallback to the legacy keychain item: when the file is missing and the item exists, the
// item's text is copied into the file. The keychain item is never changed.
class PlatformRootKeyStore final : public RootKeyStore {
 public:
  explicit PlatformRootKeyStore(std::filesystem::path key_file, std::shared_ptr<LegacyKeychain> keychain = nullptr);

  std::expected<std::optional<SecretText>, std::string> get_root_key() override;
  std::expected<void, std::string> set_root_key(std::string_view text) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<LegacyKeychain> keychain_;
};

// Creates the key file holding exactly `text`, with mode 0600, failing when anything
// already exists at the path. The text goes to a temporary sibling that is flushed and then
// hard-linked into place, so the key file appears complete or not at all, and two
// processes creating a key at the same moment cannot overwrite each other's key.
std::expected<void, std::string> write_root_key_file(const std::filesystem::path& path, std::string_view text);

}  // namespace yorl::security
