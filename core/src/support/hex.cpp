/*
 * Encodes bytes by table lookup; the text overload passes its bytes to the span one.
 */
#include "support/hex.h"

namespace yorl::support {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  std::size_t i = 0;
  for (std::uint8_t byte : bytes) {
    // 0x3c gives '3' from its high four bits, then 'c'.
    out[i++] = digits[byte >> 4];
    out[i++] = digits[byte & 0x0f];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace yorl::support
