/*
 * Serialises JSON into wiping memory and erases strings inside ordinary JSON values.
 */
#include "security/secret_json.h"

#include <openssl/crypto.h>

namespace yorl::security {

bool dump_secret(const nlohmann::ordered_json& value, SecretString& out) {
  // Wiped explicitly because clear() only resets the length and leaves the old characters in the
  // buffer.
  OPENSSL_cleanse(out.data(), out.size());
  out.clear();
  try {
    using Adapter = nlohmann::detail::output_adapter<char, SecretString>;
    // The strict handler throws on invalid UTF-8, which leads to the catch block that wipes the
    // partial output.
    nlohmann::detail::serializer<nlohmann::ordered_json> writer(Adapter(out), ' ',
                                                                nlohmann::detail::error_handler_t::strict);
    writer.dump(value, false, false, 0);
    return true;
  } catch (const std::exception&) {
    OPENSSL_cleanse(out.data(), out.size());
    out.clear();
    return false;
  }
}

void wipe(std::string& text) {
  // capacity() + 1: the buffer and its terminator, short-string storage included.
  OPENSSL_cleanse(text.data(), text.capacity() + 1);
  text.clear();
}

void wipe_strings(nlohmann::ordered_json& value) {
  if (value.is_string()) {
    // get_ref yields the string stored in the value, so the original is wiped and not a copy.
    wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_strings(item);
  }
}

}  // namespace yorl::security
