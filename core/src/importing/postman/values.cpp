/*
 * Reads loosely shaped JSON without failing, so the conversion code can chain lookups and check
 * once at the end. Lookups give null for whatever is absent, and the text helpers turn that null
 * into an empty string. The remaining functions are pure string rules that decide what counts as a
 * template or a credential, split queries and escape path segments. No state is shared between
 * them.
 */
#include "importing/postman/values.h"

#include "support/json_members.h"
#include "support/url.h"
#include "support/utf8.h"
#include "yorl/base/ascii.h"
#include "yorl/base/json_writer.h"

#include <array>

namespace yorl::importing::postman {

std::string text(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  // Numbers and booleans take this way: a port given as the number 8080 reads as "8080".
  if (auto written = base::write_json(*value)) return std::move(*written);
  // Only text that is not UTF-8 fails the writer; keep what can be kept rather than nothing.
  return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* member(const Json& object, std::string_view key) { return support::find_member(object, key); }

const Json* member(const Json* object, std::string_view key) {
  return object == nullptr ? nullptr : support::find_member(*object, key);
}

// Stops at the first missing key; with no keys the result is the value itself.
const Json* member_at(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* current = &value;
  for (const std::string_view key : keys) {
    current = member(*current, key);
    if (current == nullptr) return nullptr;
  }
  return current;
}

std::string string_at(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* found = member_at(value, keys);
  return found != nullptr && found->is_string() ? found->get<std::string>() : std::string();
}

std::string trimmed(std::string_view text) { return std::string(support::trim_unicode_space(text)); }

bool template_only(std::string_view value) {
  const std::string_view core = support::trim_unicode_space(value);
  // The length test keeps the two pairs of braces from overlapping: "{{}" is too short, "{{}}"
  // just fits and leaves an empty inner part.
  if (core.size() < 4 || !core.starts_with("{{") || !core.ends_with("}}")) return false;
  const std::string_view inner = core.substr(2, core.size() - 4);
  // Rejects text that merely starts and ends with templates: "{{a}}-{{b}}" leaves "a}}-{{b", which
  // holds braces.
  return inner.find_first_of("{}") == std::string_view::npos;
}

bool sensitive_name(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (const char c : name) {
    if (c == '-' || c == '_') continue;
    folded.push_back(base::ascii_lower(c));
  }
  // Marks are matched anywhere in the folded name, so they must be lower case without "-" or "_".
  // "X-API-Key" folds to "xapikey" and matches "apikey".
  static constexpr std::array<std::string_view, 6> kMarks{"authorization", "cookie", "password",
                                                          "secret",        "token",  "apikey"};
  for (const std::string_view mark : kMarks)
    if (folded.find(mark) != std::string::npos) return true;
  return false;
}

namespace {

// Percent escapes decoded (an escape without two hex digits stays as written), "+" kept as a
// plus sign, and the bytes read as UTF-8 with ill-formed sequences replaced.
std::string decode_part(std::string_view part) { return support::to_utf8_lossy(support::percent_decode(part)); }

}  // namespace

// "a=1&&b=x=y" gives a with "1", an empty pair, and b with "x=y". An empty query still gives one
// empty pair.
Json query_pairs(std::string_view query) {
  Json pieces = Json::array();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = query.find('&', start);
    const std::string_view piece = query.substr(start, end == std::string_view::npos ? query.npos : end - start);
    const std::size_t equals = piece.find('=');
    Json pair = Json::object();
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays inside its part. Without
    // "=" the whole piece becomes the key.
    pair["key"] = decode_part(piece.substr(0, equals));
    pair["value"] = equals == std::string_view::npos ? std::string() : decode_part(piece.substr(equals + 1));
    pieces.push_back(std::move(pair));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// One pass over the input keeps the added "~" from being escaped again: "a/b~c" becomes "a~1b~0c".
std::string escape_segment(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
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

}  // namespace yorl::importing::postman
