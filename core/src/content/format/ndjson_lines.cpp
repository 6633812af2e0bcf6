/*
 * Checks UTF-8 over a windowed body or a single view with the same validator, and decodes a line
 * by hand to tell whether it is only white space.
 */
#include "content/format/ndjson_lines.h"

#include "support/utf8.h"

#include <unicode/uchar.h>

#include <cstring>
#include "yorl/base/expected.h"

namespace yorl::content::format {

std::expected<bool, std::string> is_valid_utf8(BodySource& body) {
  support::Utf8Validator validator;
  bool valid = true;
  YORL_TRY(for_each_window(body, 0, 4 << 20, [&](std::uint64_t, std::string_view bytes) {
    valid = validator.feed(bytes);
    return valid;
  }));
  // The second test rejects a body that ends in the middle of a character.
  return valid && validator.finished();
}

bool is_valid_utf8(std::string_view bytes) {
  support::Utf8Validator validator;
  return validator.feed(bytes) && validator.finished();
}

bool is_blank(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b < 0x80) {
      if (!(b == ' ' || (b >= 0x09 && b <= 0x0D))) return false;
      ++i;
      continue;
    }
    // The lead byte alone gives the length, so the line must already be valid UTF-8.
    const int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    if (i + len > line.size()) return false;
    UChar32 c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // E3 80 80 gives 3, then 0xC0, then 0x3000, the ideographic space, which counts as blank.
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    if (!u_isUWhiteSpace(c)) return false;
    i += static_cast<std::size_t>(len);
  }
  // An empty line is blank too.
  return true;
}

}  // namespace yorl::content::format
