#pragma once

// Serialising JSON values that hold decrypted or secret data. nlohmann's `dump` grows a
// plain std::string, leaving each outgrown buffer in freed memory; this writes the same
// compact text into a SecretString instead.

#include <nlohmann/json.hpp>

#include "security/secure_memory.h"

namespace yorl::security {

// Compact JSON text, as `value.dump()` writes it. False (and `out` wiped) when the value
// holds text that is not UTF-8.
bool dump_secret(const nlohmann::ordered_json& value, SecretString& out);

// Wipes a string's whole buffer (its size and the small-string storage included) and empties it.
void wipe(std::string& text);

// Wipes every text of the value in place (object keys are left as they are).
void wipe_strings(nlohmann::ordered_json& value);

}  // namespace yorl::security
