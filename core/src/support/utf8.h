#pragma once

#include <string>

namespace yorl::support {

// Appends the UTF-8 encoding of one code point (the caller has checked it is a scalar value).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace yorl::support
