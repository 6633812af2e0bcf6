#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace yorl::security {

// The key of a value in the secure store: 5 to 512 bytes, beginning with "yorl/", without
// "..", made only of ASCII letters, digits, "-", "/" and "_". The legacy root key's keychain
// account is reserved and never served as a credential.
std::expected<void, std::string> validate_secret_ref(std::string_view reference);

}  // namespace yorl::security
