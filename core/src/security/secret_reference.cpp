/*
 * Checks the form of a secure-store reference by length, prefix and character set, then refuses
 * the one reserved name.
 */
#include "security/secret_reference.h"

#include "security/legacy_keychain.h"
#include "yorl/base/ascii.h"

namespace yorl::security {

std::expected<void, std::string> validate_secret_ref(std::string_view reference) {
  const auto invalid = [] { return std::unexpected<std::string>("Invalid secure reference"); };
  if (reference.size() < 5 || reference.size() > 512) return invalid();
  if (!reference.starts_with("yorl/")) return invalid();
  if (reference.find("..") != std::string_view::npos) return invalid();
  // Bytes of non-ASCII characters fail here, as do spaces and dots.
  for (const char c : reference) {
    const bool allowed = base::is_ascii_alnum(c) || c == '-' || c == '/' || c == '_';
    if (!allowed) return invalid();
  }
  // Compared as a whole and after the form checks, with its own message.
  if (reference == kLegacyKeychainAccount) {
    return std::unexpected<std::string>("Internal encryption keys are not accessible as credentials");
  }
  return {};
}

}  // namespace yorl::security
