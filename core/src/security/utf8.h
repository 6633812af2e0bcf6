#pragma once

#include <string>
#include <string_view>

namespace yorl::security {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD (the maximal-subpart
// rule, as Unicode recommends and most decoders do).
std::string to_utf8_lossy(std::string_view bytes);

// The text without leading and trailing Unicode White_Space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace yorl::security
