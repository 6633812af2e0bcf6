/*
 * Decodes, checks, repairs, trims and lower-cases UTF-8. Prefix search, repair and trimming move
 * by the length decode_utf8 reports, which is at least 1, so ill-formed input can't stall them.
 * The validity check runs Utf8Validator instead, which remembers the bytes still owed and the next
 * one's range between calls. Both rest on the same lead-byte ranges, spelled out in decode_utf8
 * and again in utf8_lead, so a change to one needs the other.
 */
#include "support/utf8.h"

#include "yorl/base/ascii.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace yorl::support {
namespace {

// The number of ASCII bytes from `at`, eight at a time: the fast path of long texts.
std::size_t ascii_run(const unsigned char* p, std::size_t at, std::size_t n) {
  std::size_t i = at;
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // The mask tests the top bit of eight bytes at once, in either byte order; the byte loop below
    // then finds where the run ends.
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i - at;
}

}  // namespace

Utf8Step decode_utf8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return {1, b0, true};
  std::size_t need;
  char32_t code;
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    code = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // below: overlong
    if (b0 == 0xED) high = 0x9F;  // above: surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    code = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;   // below: overlong
    if (b0 == 0xF4) high = 0x8F;  // above: past U+10FFFF
  } else {
    // Continuation bytes, C0, C1 and F5 to FF can't start a sequence; the default step covers just
    // this one byte.
    return {};
  }
  // Only the first continuation byte can have a narrowed range, so the loop resets it afterwards.
  // For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC.
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= bytes.size()) return {k, kReplacementCharacter, false};
    const unsigned char b = byte(at + k);
    // The offending byte is left out of the length and gets decoded afresh: E2 41 yields one
    // U+FFFD, then 'A'.
    if (b < low || b > high) return {k, kReplacementCharacter, false};
    low = 0x80;
    high = 0xBF;
    code = (code << 6) | (b & 0x3F);
  }
  return {need + 1, code, true};
}

bool is_valid_utf8(std::string_view bytes) {
  Utf8Validator validator;
  // feed accepts text that stops inside a character, so finished is needed to reject a trailing E2
  // 82.
  return validator.feed(bytes) && validator.finished();
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_run(p, i, bytes.size());
    if (i >= bytes.size()) break;
    const Utf8Step step = decode_utf8(bytes, i);
    // A character cut off by the end is invalid too, so i stays on its lead byte: 61 E2 82 gives
    // 1.
    if (!step.valid) break;
    i += step.length;
  }
  return i;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

int utf8_length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  // Leading: walk forward sequence by sequence.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Step step = decode_utf8(text, begin);
    if (!step.valid || !is_unicode_white_space(step.code_point)) break;
    begin += step.length;
  }
  // Trailing: find the start of each last sequence by skipping continuation bytes.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const Utf8Step step = decode_utf8(text, start);
    // The sequence must reach exactly to end: for a space followed by a stray 80, the step from
    // the space has length 1, not 2, and trimming stops.
    if (!step.valid || start + step.length != end || !is_unicode_white_space(step.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return base::ascii_lower(text);
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // The root locale keeps the result independent of the machine's language settings.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool Utf8Validator::feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Zero means a character starts here; otherwise the bytes still owed, perhaps from an earlier
    // piece, come first.
    if (need_ == 0) {
      i += ascii_run(p, i, n);
      if (i >= n) break;
      const unsigned char b = p[i++];
      const Utf8Lead lead = utf8_lead(b);
      if (lead.need == 0) return false;
      need_ = lead.need;
      low_ = lead.low;
      high_ = lead.high;
      continue;
    }
    const unsigned char b = p[i++];
    if (b < low_ || b > high_) return false;
    low_ = 0x80;
    high_ = 0xBF;
    --need_;
  }
  return true;
}

}  // namespace yorl::support
