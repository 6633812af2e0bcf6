/*
 * Converts between bytes and base64 text, three bytes to four characters at a time. The size
 * functions come first in each direction: they tell the caller how large a buffer the matching _to
 * function fills. The variants returning a string or vector combine both steps.
 */
#include "support/base64.h"

#include <array>

namespace yorl::support {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> table{};
  // Zero is the value of "A", so unused entries need -1 to be told apart from it.
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto kReverse = make_reverse();

}  // namespace

// Rounds up to whole groups: 1 byte gives 3 / 3 * 4 = 4 characters, 32 bytes give 34 / 3 * 4 = 44.
std::size_t base64_encoded_size(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

void base64_encode_to(std::span<const std::uint8_t> bytes, char* out) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  for (; i + 3 <= n; i += 3) {
    // Packs 24 bits and cuts them into four 6-bit indexes: 4D 61 6E gives 19, 22, 5, 46, which is
    // "TWFu".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  // A single left-over byte fills two characters, the second padded with four zero bits: 4D
  // becomes "TQ==".
  if (n - i == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (n - i == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = '=';
  }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text(base64_encoded_size(bytes.size()), '\0');
  base64_encode_to(bytes, text.data());
  return text;
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  // A non-empty text has at least four characters here, so size() - 2 is in range. Only the last
  // two places are examined; base64_decode_to rejects fill elsewhere.
  if (!text.empty() && text.back() == '=') fill = (text[text.size() - 2] == '=') ? 2 : 1;
  return text.size() / 4 * 3 - fill;
}

bool base64_decode_to(std::string_view text, std::uint8_t* out) {
  if (!base64_decoded_size(text)) return false;
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    const bool last = g + 1 == groups;
    int values[4];
    int fill = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[g * 4 + k];
      if (c == '=') {
        // Fill is allowed only in the last group's final one or two places.
        if (!last || k < 2) return false;
        values[k] = 0;
        ++fill;
        continue;
      }
      // Nothing but fill may follow fill, so "TQ=A" is refused.
      if (fill > 0) return false;
      // The table is signed on purpose: -1 marks a character outside the alphabet.
      const int v = kReverse[static_cast<unsigned char>(c)];  // NOLINT(bugprone-signed-char-misuse)
      if (v < 0) return false;
      values[k] = v;
    }
    const std::uint32_t v = (std::uint32_t(values[0]) << 18) | (std::uint32_t(values[1]) << 12) |
                            (std::uint32_t(values[2]) << 6) | std::uint32_t(values[3]);
    // Bits that no output byte uses must be zero: "TR==" would also decode to 4D, but R is 17 and
    // 17 & 0x0f is 1, so it is refused.
    if (fill == 2 && (values[1] & 0x0f) != 0) return false;
    if (fill == 1 && (values[2] & 0x03) != 0) return false;
    *out++ = static_cast<std::uint8_t>(v >> 16);
    // Fill shortens the last group, which keeps the bytes written equal to base64_decoded_size.
    if (fill < 2) *out++ = static_cast<std::uint8_t>(v >> 8);
    if (fill < 1) *out++ = static_cast<std::uint8_t>(v);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  const auto size = base64_decoded_size(text);
  if (!size) return std::nullopt;
  std::vector<std::uint8_t> bytes(*size);
  // Partial output is discarded with the vector on failure.
  if (!base64_decode_to(text, bytes.data())) return std::nullopt;
  return bytes;
}

}  // namespace yorl::support
