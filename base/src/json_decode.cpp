/*
 * Turns JSON text into a tree of values and reads typed data out of it, reporting a refusal as a
 * sentence in the returned error. A caller parses first, then hands the tree to the scalar
 * decoders or to a RecordReader, which looks up members by field name. The reader stores pointers
 * into that tree instead of copies, so the tree must stay alive and unchanged while the reader is
 * in use. Type mismatches share one wording, built from a description of the value found.
 */
#include "yorl/base/json_decode.h"

#include <set>
#include <utility>
#include <vector>

namespace yorl::base {

namespace {

// Tracks, per open object, the keys seen so far and the nesting depth.
struct ParseGuard {
  explicit ParseGuard(std::size_t limit) : max_depth(limit) {}
  std::size_t max_depth;
  std::size_t depth = 0;
  // One set per open object, innermost last. Arrays add none, so back() is still the right object
  // after an array inside it has closed.
  std::vector<std::set<std::string>> keys;
  // Filled just before the callback throws, so that the handler can tell the guard's own refusal
  // from other exceptions.
  std::string failure;
};

}  // namespace

// The callback sees each event while the tree is being built and throws to stop at the first
// violation; returning false would only drop the value and let the parser read on. The handlers
// turn the exceptions into returned errors.
std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth) {
  ParseGuard guard(max_depth);
  Json::parser_callback_t callback = [&guard](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    if (!guard.failure.empty()) return false;
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // The level is counted before the test, so exactly `max_depth` levels pass: with 2,
        // `[[1]]` is accepted and `[[[1]]]` stops at its third bracket.
        if (++guard.depth > guard.max_depth) {
          guard.failure = "recursion limit exceeded";
          throw std::runtime_error(guard.failure);
        }
        if (event == Json::parse_event_t::object_start) guard.keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        --guard.depth;
        guard.keys.pop_back();
        break;
      case Json::parse_event_t::array_end:
        --guard.depth;
        break;
      case Json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        // insert reports false for a key already in this object's set. The same key in a nested or
        // sibling object is fine, as each object has its own set.
        if (!guard.keys.back().insert(key).second) {
          guard.failure = "duplicate field `" + quoted_prefix(key) + "`";
          throw std::runtime_error(guard.failure);
        }
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback, true, false);
  } catch (const Json::parse_error&) {
    return std::unexpected(std::string("invalid JSON text"));
  } catch (const Json::out_of_range& error) {
    // The reader refuses a number beyond a double's range ("number overflow parsing '1e999'"):
    // the text is JSON, its number is what is wrong.
    const std::string_view what = error.what();
    // The offending number is what stands between the first and last quote of the library's
    // message. If there are no two distinct quotes, the sentence goes out without the number.
    const auto open = what.find('\'');
    const auto close = what.rfind('\'');
    if (open == std::string_view::npos || close <= open) return std::unexpected(std::string("number out of range"));
    return std::unexpected("number out of range: `" + quoted_prefix(what.substr(open + 1, close - open - 1)) + "`");
  } catch (const std::exception&) {
    if (!guard.failure.empty()) return std::unexpected(guard.failure);
    return std::unexpected(std::string("invalid JSON text"));
  }
}

// Walks depth first with its own stack, whose size is the level of the innermost open container.
// It stops at the first child that would exceed the limit, without visiting the rest.
bool nested_deeper_than(const Json& value, std::size_t limit) {
  if (!value.is_structured()) return false;
  if (limit == 0) return true;
  // One frame per open array or object: the next child to look at, and the end.
  std::vector<std::pair<Json::const_iterator, Json::const_iterator>> open;
  open.emplace_back(value.cbegin(), value.cend());
  while (!open.empty()) {
    auto& [next, end] = open.back();
    if (next == end) {
      open.pop_back();
      continue;
    }
    const Json& child = *next;
    // Advance before the push below: emplace_back may move the frames and leave `next` dangling.
    // `child` refers into the JSON value, so it is not affected.
    ++next;
    if (!child.is_structured()) continue;
    // This child would be level `limit` + 1. For `[[1]]` and limit 1, one frame is open when the
    // inner array turns up, so the answer is true; with limit 2 it is pushed and the walk ends
    // with false.
    if (open.size() == limit) return true;
    open.emplace_back(child.cbegin(), child.cend());
  }
  return false;
}

// The limit counts bytes, and the ellipsis comes on top of it. If a two-byte character occupies
// bytes 63 and 64, the cut at 64 falls on its second byte and moves back to 63, dropping the whole
// character.
std::string quoted_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Back to the first byte of a UTF-8 sequence, so that the prefix stays valid text.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_json_number(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string \"" + quoted_prefix(value.get_ref<const std::string&>()) + "\"";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary and discarded values end up here.
    default:
      return "value";
  }
}

namespace detail {
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}
}  // namespace detail

std::expected<std::string, std::string> JsonDecode<std::string>::decode(const Json& value) {
  if (!value.is_string()) return std::unexpected(detail::invalid_type(value, expected));
  return value.get<std::string>();
}

std::expected<bool, std::string> JsonDecode<bool>::decode(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(detail::invalid_type(value, expected));
  return value.get<bool>();
}

// Integers are accepted as well, so `3` decodes to 3.0.
std::expected<double, std::string> JsonDecode<double>::decode(const Json& value) {
  if (!value.is_number()) return std::unexpected(detail::invalid_type(value, expected));
  return value.get<double>();
}

// Both forms end up as the same list of name and pointer pairs, so find() and the typed readers
// need not know which one was given.
std::expected<RecordReader, std::string> RecordReader::open(const Json& value, std::string_view record_name,
                                                            std::span<const std::string_view> fields,
                                                            Strictness strictness) {
  RecordReader reader;
  if (value.is_array()) {
    // A longer list is refused whatever the strictness, since the extra elements have no field to
    // belong to. A shorter one is accepted: its trailing fields are simply absent, which
    // required() reports as missing and optional() reads as none.
    if (value.size() > fields.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             std::string(record_name) + " with " + std::to_string(fields.size()) + " elements");
    }
    std::size_t i = 0;
    for (std::string_view field : fields) {
      if (i < value.size()) reader.members_.emplace_back(std::string(field), &value[i]);
      ++i;
    }
    return reader;
  }
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, record_name));
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const Json& member = *it;
    bool known = false;
    for (std::string_view field : fields) known = known || field == key;
    if (!known) {
      if (strictness == Strictness::lenient) continue;
      std::string names;
      for (std::string_view field : fields) {
        if (!names.empty()) names += ", ";
        names += "`" + std::string(field) + "`";
      }
      // Only strict reading gets here. The first unknown key ends the reading, and the message
      // lists the accepted names in declaration order.
      return std::unexpected("unknown field `" + quoted_prefix(key) + "`, expected one of " + names);
    }
    reader.members_.emplace_back(key, &member);
  }
  return reader;
}

// A linear search. A member that is present but null yields a pointer to that null, not nullptr,
// so callers can tell the two apart.
const Json* RecordReader::find(std::string_view key) const {
  for (const auto& [name, member] : members_) {
    if (name == key) return member;
  }
  return nullptr;
}

}  // namespace yorl::base
