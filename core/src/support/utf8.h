#pragma once

// UTF-8, strictly: a well-formed sequence is the shortest form of a Unicode scalar value
// (no overlong forms, no surrogates, nothing above U+10FFFF). Everything on the native side
// that reads, checks, repairs or writes UTF-8 goes through here.

#include <cstddef>
#include <string>
#include <string_view>

namespace yorl::support {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// What a lead byte of 0x80 or more asks of the bytes after it: `need` continuation bytes, the
// first within [low, high] (narrower than 0x80–0xBF where a wider one would be overlong, a
// surrogate or past U+10FFFF), the others within 0x80–0xBF. `need` 0: the byte leads nothing.
struct Utf8Lead {
  int need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};
constexpr Utf8Lead utf8_lead(unsigned char b0) {
  Utf8Lead lead;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    lead.need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    lead.need = 2;
    if (b0 == 0xE0) lead.low = 0xA0;   // below: overlong
    if (b0 == 0xED) lead.high = 0x9F;  // above: surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    lead.need = 3;
    if (b0 == 0xF0) lead.low = 0x90;   // below: overlong
    if (b0 == 0xF4) lead.high = 0x8F;  // above: past U+10FFFF
  }
  return lead;
}

// One step through the bytes at `at` (< bytes.size()): a well-formed sequence (`valid`, its
// scalar value), or the maximal ill-formed subpart that Unicode replaces by one U+FFFD
// (`valid` false, `code_point` U+FFFD). `length` is at least 1.
struct Utf8Step {
  std::size_t length = 1;
  char32_t code_point = kReplacementCharacter;
  bool valid = false;
};
Utf8Step decode_utf8(std::string_view bytes, std::size_t at);

bool is_valid_utf8(std::string_view bytes);

// Length of the longest prefix made of whole, well-formed characters; a character cut off
// by the end of the bytes is not part of it.
std::size_t valid_utf8_prefix(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed subpart replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 encoding of one code point (the caller has checked it is a scalar value).
void append_utf8(std::string& out, char32_t code_point);

// Bytes of the UTF-8 encoding of a code point: 1 to 4.
int utf8_length(char32_t code_point);

// Unicode White_Space.
bool is_unicode_white_space(char32_t code_point);

// The text without leading and trailing Unicode White_Space.
std::string_view trim_unicode_space(std::string_view text);

// The full Unicode lower-case mapping of UTF-8 text (root locale, so one character may
// become several); ill-formed bytes become U+FFFD. Plain ASCII, the usual case,
// is mapped without going through ICU, which gives the same result for it.
std::string unicode_lower(std::string_view text);

// Checks UTF-8 that arrives in pieces: a sequence may be cut between two pieces.
class Utf8Validator {
 public:
  // False from the first ill-formed byte on.
  bool feed(std::string_view bytes);
  // True when no sequence is left unfinished.
  bool finished() const { return need_ == 0; }

 private:
  int need_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
};

}  // namespace yorl::support
