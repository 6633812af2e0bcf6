#pragma once

// JSON string escapes, for the code that writes or reads JSON text by hand: the writer, the
// fast scanner's re-serialisation and the query parsers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::base {

// Appends `text` as the inside of a JSON string: quote, backslash and control characters
// escaped (\b \f \n \r \t by name, the others as \u00XX, lower-case hexadecimal unless
// `upper_hex`), every other byte as it is, unchecked.
inline void append_json_escaped(std::string& out, std::string_view text, bool upper_hex = false) {
  const char* const hex = upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
}

// The byte that a one-character escape after a backslash stands for (`"`, `\\`, `/`, `b`, `f`,
// `n`, `r`, `t`), or nothing for any other character.
constexpr std::optional<char> json_escaped_char(char escape) {
  switch (escape) {
    case '"':
    case '\\':
    case '/':
      return escape;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

// UTF-16 surrogates as `\u` escapes carry them: a high one must be followed by a low one.
constexpr bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr char32_t combine_surrogates(std::uint32_t high, std::uint32_t low) {
  return static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

}  // namespace yorl::base
