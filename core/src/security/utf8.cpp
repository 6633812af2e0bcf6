/*
 * Validates, repairs and trims UTF-8 by stepping through it one sequence at a time. The public
 * functions share next_sequence, which decodes one sequence and returns how far to advance; they
 * differ in how they treat an ill-formed one.
 */
#include "security/utf8.h"

#include <cstdint>

namespace yorl::security {
namespace {

// Length of the well-formed sequence starting at i, or of the maximal ill-formed subpart
// (at least 1) with ok=false. code receives the scalar value of a well-formed sequence.
std::size_t next_sequence(std::string_view s, std::size_t i, bool& ok, char32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  ok = false;
  if (b0 < 0x80) {
    ok = true;
    code = b0;
    return 1;
  }
  std::size_t need;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte only:
  // E0 and F0 to exclude overlong forms, ED to exclude surrogates, F4 to stay within U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    code = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    code = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // k counts the bytes accepted so far and leaves the offending one for the next call: E2 82 41
    // returns 2, so to_utf8_lossy writes one U+FFFD and then "A".
    if (i + k >= s.size()) return k;
    const std::uint8_t b = byte(i + k);
    if (b < lo || b > hi) return k;
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code = (code << 6) | (b & 0x3F);
  }
  ok = true;
  return k;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  bool ok;
  char32_t code;
  for (std::size_t i = 0; i < bytes.size();) {
    i += next_sequence(bytes, i, ok, code);
    if (!ok) return false;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool ok;
  char32_t code;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = next_sequence(bytes, i, ok, code);
    if (ok) {
      out.append(bytes.substr(i, n));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += n;
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  bool ok;
  char32_t code;
  // Leading: walk forward sequence by sequence.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = next_sequence(text, begin, ok, code);
    if (!ok || !is_white_space(code)) break;
    begin += n;
  }
  // Trailing: find the start of each last sequence by skipping continuation bytes.
  std::size_t end = text.size();
  // If the text was all white space, begin has already reached the end and the result is empty.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const std::size_t n = next_sequence(text, start, ok, code);
    // The sequence must end exactly at end; otherwise a space followed by a stray 80 byte would be
    // trimmed together with that byte.
    if (!ok || start + n != end || !is_white_space(code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace yorl::security
