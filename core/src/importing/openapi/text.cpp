/*
 * Text helpers without shared state, each making its result in one pass over the input or over the
 * pieces cut from it. Those that judge characters decode UTF-8 through ICU, where malformed bytes
 * come back as a negative code point. The others look for ASCII punctuation byte by byte, which
 * cannot match inside a multi-byte UTF-8 character.
 */
#include "importing/openapi/text.h"
#include "yorl/base/ascii.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <vector>

namespace yorl::importing::openapi {

namespace {

bool alphanumeric(UChar32 c) {
  // Malformed input arrives as a negative value and so acts as a separator.
  if (c < 0) return false;
  if (u_isUAlphabetic(c)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// The full upper-case mapping of one code point (which may be several), in UTF-8.
std::string upper(UChar32 c) {
  // A code point takes at most two UTF-16 units, while its upper-case form can be longer than the
  // original: "ß" becomes "SS". The output buffer is larger for that reason.
  std::array<UChar, 2> in{};
  int32_t in_length = 0;
  UBool error = false;
  U16_APPEND(in.data(), in_length, 2, c, error);
  std::array<UChar, 8> out{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t out_length = u_strToUpper(out.data(), out.size(), in.data(), in_length, "", &status);
  std::string text;
  // A failed mapping gives an empty text, so the character is dropped and the rest of the piece is
  // kept.
  if (U_FAILURE(status) || error) return text;
  for (int32_t i = 0; i < out_length;) {
    UChar32 mapped = 0;
    U16_NEXT(out.data(), i, out_length, mapped);
    std::array<char, 4> bytes{};
    int32_t length = 0;
    UBool bad = false;
    U8_APPEND(bytes.data(), length, 4, mapped, bad);
    if (!bad) text.append(bytes.data(), static_cast<std::size_t>(length));
  }
  return text;
}

bool version_marker(std::string_view piece) {
  if (piece.empty() || (piece.front() != 'v' && piece.front() != 'V')) return false;
  // A lone "v" passes, since there is nothing left to check, while "v2beta" fails at the "b".
  for (const char c : piece.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_api(std::string_view piece) { return base::ascii_iequals(piece, "api"); }

}  // namespace

std::string title_case(std::string_view text) {
  std::string out;
  bool in_piece = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (!alphanumeric(c)) {
      in_piece = false;
      continue;
    }
    if (in_piece) {
      // Later characters are copied as they are, so capitals inside a piece survive: "petSTORE"
      // gives "PetSTORE".
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    // The space is written when a new piece starts, not when one ends, so separators at either end
    // or in a row leave no stray spaces.
    if (!out.empty()) out.push_back(' ');
    out += upper(c);
    in_piece = true;
  }
  return out;
}

std::string server_template(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '{') {
      out += "{{";
    } else if (c == '}') {
      out += "}}";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// "/api/v1/pets/{id}" is cut into "api", "v1" and "pets" and gives "pets". "/api/v1" has nothing
// better to offer and gives "api".
std::string meaningful_folder(std::string_view path) {
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (!piece.empty() && piece.front() != '{') pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (pieces.empty()) return "General";
  for (const auto piece : pieces)
    if (!is_api(piece) && !version_marker(piece)) return std::string(piece);
  return std::string(pieces.front());
}

std::optional<std::string> join_documentation(const std::optional<std::string>& first,
                                              const std::optional<std::string>& second) {
  std::string out;
  if (first) out = *first;
  if (second) {
    if (first) out += "\n\n";
    out += *second;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool has_text(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // Malformed bytes count as text here, although title_case treats them as separators, so a text
    // can pass this test and still give an empty title.
    if (c < 0 || !u_isUWhiteSpace(c)) return true;
  }
  return false;
}

std::string escape_pointer_token(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input keeps the escapes apart: "~/" becomes "~0~1", and a "~" just written
  // is not escaped again.
  for (const char c : text) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string colon_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] != '{') {
      out.push_back(path[i++]);
      continue;
    }
    // A piece may hold several templates: "/files/{name}.{ext}" becomes "/files/:name.:ext". The
    // search takes the nearest "}", so nested braces are not paired.
    const auto close = path.find('}', i + 1);
    if (close == std::string_view::npos) {
      out.append(path.substr(i));
      break;
    }
    if (close == i + 1) {
      out += "{}";
    } else {
      out.push_back(':');
      out.append(path.substr(i + 1, close - i - 1));
    }
    i = close + 1;
  }
  return out;
}

std::string backticked(std::string_view text) {
  std::string out = "`";
  for (const char c : text) {
    if (c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

}  // namespace yorl::importing::openapi
