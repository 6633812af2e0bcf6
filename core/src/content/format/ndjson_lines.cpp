#include "content/format/ndjson_lines.h"

#include <unicode/uchar.h>

#include <cstring>

namespace yorl::content::format {
namespace {

// Validates UTF-8, carrying an unfinished sequence across calls.
class Utf8Validator {
 public:
  bool feed(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
      if (need_ == 0) {
        // ASCII runs, eight bytes at a time.
        while (i + 8 <= n) {
          std::uint64_t word;
          std::memcpy(&word, p + i, 8);
          if (word & 0x8080808080808080ULL) break;
          i += 8;
        }
        if (i >= n) break;
        const unsigned char b = p[i++];
        if (b < 0x80) continue;
        if (b >= 0xC2 && b <= 0xDF) {
          need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
          need_ = 2;
          lo_ = b == 0xE0 ? 0xA0 : 0x80;
          hi_ = b == 0xED ? 0x9F : 0xBF;
          continue;
        } else if (b >= 0xF0 && b <= 0xF4) {
          need_ = 3;
          lo_ = b == 0xF0 ? 0x90 : 0x80;
          hi_ = b == 0xF4 ? 0x8F : 0xBF;
          continue;
        } else {
          return false;
        }
        lo_ = 0x80;
        hi_ = 0xBF;
        continue;
      }
      const unsigned char b = p[i++];
      if (b < lo_ || b > hi_) return false;
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
    }
    return true;
  }
  bool finished() const { return need_ == 0; }

 private:
  int need_ = 0;
  unsigned char lo_ = 0x80;
  unsigned char hi_ = 0xBF;
};

}  // namespace

std::expected<bool, std::string> is_valid_utf8(BodySource& body) {
  Utf8Validator validator;
  bool valid = true;
  auto walked = for_each_window(body, 0, 4 << 20, [&](std::uint64_t, std::string_view bytes) {
    valid = validator.feed(bytes);
    return valid;
  });
  if (!walked) return std::unexpected(walked.error());
  return valid && validator.finished();
}

bool is_valid_utf8(std::string_view bytes) {
  Utf8Validator validator;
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
    const int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    if (i + len > line.size()) return false;
    UChar32 c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    if (!u_isUWhiteSpace(c)) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

}  // namespace yorl::content::format
