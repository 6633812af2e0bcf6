#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "security/secure_memory.h"

namespace yorl::security {

// HKDF-SHA256 over the root key. The salt and the info labels are part of the stored
// format: changing any of them makes every existing database unreadable.
inline constexpr std::string_view kDerivationSalt = "mbsk:lagoon-t:w9";
inline constexpr std::string_view kDatabaseKeyInfo = "qelm:harbors:z4x";
inline constexpr std::string_view kSecretsKeyInfo = "kwob:lanterns:7";
inline constexpr std::string_view kResponseContentKeyInfo = "gdaf:tundra-meadowing:q8";

// A 32-byte purpose key (wiped when dropped), or "Cannot derive local encryption key".
std::expected<SecretBytes, std::string> derive_key(ByteView root_key, std::string_view info_label);

}  // namespace yorl::security
