#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace yorl::support {

// Lowercase hexadecimal, two digits a byte, high nibble first. Revisions, content ids,
// stable import ids and trace ids are stored and compared in exactly this form.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(int c) { return hex_digit_value(c) >= 0; }

}  // namespace yorl::support
