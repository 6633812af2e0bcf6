#include "content/query/path_subset.h"

#include <unicode/uchar.h>

#include <cstdio>

namespace yorl::content::query {
namespace {

std::size_t char_length(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  return std::min(len, text.size() - i);
}

UChar32 decode(std::string_view text, std::size_t i, std::size_t len) {
  const auto b = static_cast<unsigned char>(text[i]);
  UChar32 c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return c;
}

bool ends_name(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '.' || c == '[' || c == ']' || c == '|';
}

bool valid_bracket_content(std::string_view inner) {
  if (inner.empty() || inner == "*") return true;
  bool digits = true;
  for (const char c : inner) digits = digits && c >= '0' && c <= '9';
  if (digits) return true;
  return inner.size() >= 2 && (inner.front() == '\'' || inner.front() == '"') && inner.back() == inner.front();
}

}  // namespace

std::string_view trim(std::string_view text) {
  auto is_space_at = [&](std::size_t i, std::size_t len) { return u_isUWhiteSpace(decode(text, i, len)); };
  while (!text.empty()) {
    const std::size_t len = char_length(text, 0);
    if (!is_space_at(0, len)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    const std::size_t len = text.size() - start;
    if (char_length(text, start) != len || !is_space_at(start, len)) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::optional<std::string> validate_path_subset(std::string_view expression, std::string_view language) {
  const std::string_view s = trim(expression);
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  if (language == "jsonpath") {
    if (s[0] != '$') return std::string("JSONPath must start with $.");
    i = 1;
  } else if (s[0] != '.') {
    return std::string("jq selectors must start with a dot.");
  }
  const std::size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '.') {
      ++i;
      if (i < n && s[i] == '.') ++i;
      if (i == n) return std::nullopt;
      const std::size_t name_start = i;
      while (i < n && !ends_name(s[i])) ++i;
      if (i == name_start && s[i] != '[') return std::string("Add a property after recursive descent.");
      if (i == n) return std::nullopt;
      continue;
    }
    if (c == '[') {
      std::size_t j = i + 1;
      char quote = 0;
      while (j < n) {
        const char ch = s[j];
        if (quote) {
          if (ch == '\\') {
            j += 2;
            continue;
          }
          if (ch == quote) quote = 0;
        } else if (ch == '\'' || ch == '"') {
          quote = ch;
        } else if (ch == ']') {
          break;
        }
        ++j;
      }
      if (j >= n || quote) return std::string("Close the bracket in the query.");
      if (!valid_bracket_content(trim(s.substr(i + 1, j - i - 1))))
        return std::string("Use an array index, wildcard, or quoted property in brackets.");
      i = j + 1;
      continue;
    }
    return "Unexpected " + json_string(s.substr(i, char_length(s, i))) + " in the query.";
  }
  return std::nullopt;
}

std::optional<std::string> validate_jq_subset(std::string_view expression) {
  const std::string_view s = trim(expression);
  if (s.empty()) return std::nullopt;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t bar = s.find('|', start);
    const std::string_view piece =
        trim(s.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (first || (piece != "keys" && piece != "length")) {
      if (auto message = validate_path_subset(piece, "jq")) return message;
    }
    first = false;
    if (bar == std::string_view::npos) return std::nullopt;
    start = bar + 1;
  }
}

}  // namespace yorl::content::query
