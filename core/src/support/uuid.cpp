/*
 * Makes, prints and reads 128-bit identifiers held as 16 bytes, most significant first. Both
 * generators fill bytes from OpenSSL's random source and call stamp last, because it overwrites
 * bits the fill has set. Reading strips any wrapper first and then leaves the digits to
 * parse_digits.
 */
#include "support/uuid.h"

#include "support/hex.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace yorl::support {

namespace {

void fill_random(std::uint8_t* out, std::size_t length) {
  if (RAND_bytes(out, static_cast<int>(length)) != 1) {
    std::fputs("the random source failed while making an identifier\n", stderr);
    std::abort();
  }
}

// Sets the version nibble and the RFC 9562 variant bits.
void stamp(Uuid& id, unsigned version) {
  // Random bits around the fixed ones survive: with version 4, byte 6 goes from AB to 4B, and byte
  // 8 from FF to BF.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | (version << 4));
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
}

// Does no length check of its own: the caller must pass exactly 36 characters when hyphenated, 32
// otherwise, or the indexing runs past the end.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  Uuid id;
  std::size_t at = 0;
  for (std::size_t byte = 0; byte < id.bytes.size(); ++byte) {
    if (hyphenated && (byte == 4 || byte == 6 || byte == 8 || byte == 10)) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    const int high = hex_digit_value(text[at]);
    const int low = hex_digit_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.bytes[byte] = static_cast<std::uint8_t>(high << 4 | low);
    at += 2;
  }
  return id;
}

}  // namespace

Uuid uuid_v4() {
  Uuid id;
  fill_random(id.bytes.data(), id.bytes.size());
  stamp(id, 4);
  return id;
}

Uuid uuid_v7(std::chrono::system_clock::time_point at) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const std::uint64_t millis = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
  Uuid id;
  fill_random(id.bytes.data() + 6, id.bytes.size() - 6);
  // Big-endian, shifts 40 down to 0, so that comparing bytes or text orders identifiers by time.
  for (int i = 0; i < 6; ++i) id.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(millis >> (40 - 8 * i));
  stamp(id, 7);
  return id;
}

std::string to_string(const Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t byte = 0; byte < id.bytes.size(); ++byte) {
    if (byte == 4 || byte == 6 || byte == 8 || byte == 10) text.push_back('-');
    text.push_back(kDigits[id.bytes[byte] >> 4]);
    text.push_back(kDigits[id.bytes[byte] & 0x0F]);
  }
  return text;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  // The prefix is 9 characters, so 45 leaves the 36 of the hyphenated form; a prefix in mixed case
  // is refused.
  if (text.size() == 45 && (text.starts_with("urn:uuid:") || text.starts_with("URN:UUID:"))) text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 34 && text.front() == '{' && text.back() == '}') text = text.substr(1, 32);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 32) return parse_digits(text, false);
  return std::nullopt;
}

}  // namespace yorl::support
