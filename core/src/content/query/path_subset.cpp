/*
 * Checks a query expression by scanning its characters and answers with a message for the user, or
 * nothing if it passes. No path is built here. A jq expression is split at its pipes and each
 * piece goes through the same path scan that serves JSONPath.
 */
#include "content/query/path_subset.h"

#include "support/utf8.h"
#include "yorl/base/json_escape.h"

namespace yorl::content::query {
namespace {

// A closing bracket or a pipe ends a name too, so the main loop then meets it and reports it as
// unexpected.
bool ends_name(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '.' || c == '[' || c == ']' || c == '|';
}

// Lets through nothing, a star, digits alone, or text that starts and ends with the same quote.
// Thus -1 and 1:2 are refused.
bool valid_bracket_content(std::string_view inner) {
  if (inner.empty() || inner == "*") return true;
  bool digits = true;
  for (const char c : inner) digits = digits && c >= '0' && c <= '9';
  if (digits) return true;
  return inner.size() >= 2 && (inner.front() == '\'' || inner.front() == '"') && inner.back() == inner.front();
}

}  // namespace

std::string_view trim(std::string_view text) { return support::trim_unicode_space(text); }

std::string json_string(std::string_view text) {
  std::string out = "\"";
  base::append_json_escaped(out, text);
  out.push_back('"');
  return out;
}

// Blank input passes. Any language other than "jsonpath" is held to the jq rule, and its leading
// dot is left for the loop to read as the first step.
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
      // A trailing dot is accepted, which is what lets the jq expression "." through.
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
            // Skips the escaped character, so \" does not close the string. This can carry j past
            // n, hence the >= test below.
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
    // Quotes the whole UTF-8 character, not just its first byte.
    return "Unexpected " + json_string(s.substr(i, support::decode_utf8(s, i).length)) + " in the query.";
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
    // keys and length are allowed only after a pipe: ".a | keys" passes, while "keys" alone must
    // start with a dot.
    if (first || (piece != "keys" && piece != "length")) {
      if (auto message = validate_path_subset(piece, "jq")) return message;
    }
    first = false;
    if (bar == std::string_view::npos) return std::nullopt;
    start = bar + 1;
  }
}

}  // namespace yorl::content::query
