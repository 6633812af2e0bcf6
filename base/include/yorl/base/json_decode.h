#pragma once

// The one JSON reader of the native side for records: text parsing that refuses duplicate
// keys and deep nesting, and typed decoding with messages in one style.
//
// Decoding a value into a type goes through `JsonDecode<T>`; it is defined here for text,
// booleans, every integer width, doubles, any JSON value, optionals, lists and pairs. A
// feature adds its records by specialising `JsonDecode` with a field table
// (support/json_record.h), whose reader goes through `RecordReader`:
//
//   template <> struct yorl::base::JsonDecode<FileChange> {
//     static constexpr std::string_view expected = "struct FileChange";
//     static std::expected<FileChange, std::string> decode(const Json& value) {
//       return read_record(value, expected, kFileChangeFields, Strictness::strict, ArrayForm::prefix);
//     }
//   };
//
// A record is read from an object (keys camelCase) or, as its array form, from a list of
// its fields in declaration order. `Strictness::strict` refuses members that the record
// does not name; `lenient` ignores them. Integers are range-checked for their width and
// sign; a fractional number is never an integer.

#include "yorl/base/expected.h"
#include "yorl/base/json_writer.h"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace yorl::base {

// How deep the arguments of one command call may nest, counting the arguments object as
// level 1. Every command's arguments, and the records they carry, stay far below it; a body
// that goes deeper is refused before anything walks it, so no recursive walk over a call
// (copying it, wiping it, writing it) can exhaust a thread's stack.
inline constexpr std::size_t kMaxCallDepth = 512;

// Parses JSON text; refuses an object with the same key twice ("duplicate field `k`"),
// nesting deeper than `max_depth` arrays and objects ("recursion limit exceeded") and a number
// beyond a double's range ("number out of range: `1e999`"); other faults are "invalid JSON text".
std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth = 128);

// Whether arrays and objects nest deeper than `limit` levels in `value` (an array or object
// counts as level 1, a scalar as 0). Walks without recursion, so any value may be asked.
bool nested_deeper_than(const Json& value, std::size_t limit);

// What an error sentence quotes of outside text: at most the first `limit` bytes, cut at a
// character boundary and followed by "…" when cut, so that a 50 MB argument does not come
// back inside a 50 MB sentence.
std::string quoted_prefix(std::string_view text, std::size_t limit = 64);

// "a string", "null", "integer `-1`", "floating point `1.5`"... as decoding messages name
// what they found.
std::string describe_json(const Json& value);

template <class T, class = void>
struct JsonDecode;

template <>
struct JsonDecode<std::string> {
  static constexpr std::string_view expected = "a string";
  static std::expected<std::string, std::string> decode(const Json& value);
};

template <>
struct JsonDecode<bool> {
  static constexpr std::string_view expected = "a boolean";
  static std::expected<bool, std::string> decode(const Json& value);
};

template <>
struct JsonDecode<double> {
  static constexpr std::string_view expected = "f64";
  static std::expected<double, std::string> decode(const Json& value);
};

// Any JSON value, null included.
template <>
struct JsonDecode<Json> {
  static constexpr std::string_view expected = "any valid JSON value";
  static std::expected<Json, std::string> decode(const Json& value) { return value; }
};

namespace detail {
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_signed_v<T>)
    return sizeof(T) == 8 ? "i64" : "i32";
  else
    return sizeof(T) == 8 ? "u64" : "u32";
}
std::string invalid_type(const Json& value, std::string_view expected);
}  // namespace detail

template <class T>
struct JsonDecode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view expected = detail::integer_name<T>();
  static std::expected<T, std::string> decode(const Json& value) {
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected("invalid value: integer `" + std::to_string(number) + "`, expected " +
                               std::string(expected));
      }
      return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      const bool below =
          std::is_unsigned_v<T> ? number < 0 : number < static_cast<std::int64_t>(std::numeric_limits<T>::min());
      const bool above =
          number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      if (below || above) {
        return std::unexpected("invalid value: integer `" + std::to_string(number) + "`, expected " +
                               std::string(expected));
      }
      return static_cast<T>(number);
    }
    return std::unexpected(detail::invalid_type(value, expected));
  }
};

// Absent and null are both none.
template <class T>
struct JsonDecode<std::optional<T>> {
  static constexpr std::string_view expected = JsonDecode<T>::expected;
  static std::expected<std::optional<T>, std::string> decode(const Json& value) {
    if (value.is_null()) return std::optional<T>();
    auto inner = YORL_TRY(JsonDecode<T>::decode(value));
    return std::optional<T>(std::move(inner));
  }
};

template <class T>
struct JsonDecode<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static std::expected<std::vector<T>, std::string> decode(const Json& value) {
    if (!value.is_array()) return std::unexpected(detail::invalid_type(value, expected));
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& item : value) {
      auto decoded = YORL_TRY(JsonDecode<T>::decode(item));
      out.push_back(std::move(decoded));
    }
    return out;
  }
};

// A pair from an array of exactly two values.
template <class A, class B>
struct JsonDecode<std::pair<A, B>> {
  static constexpr std::string_view expected = "a tuple of size 2";
  static std::expected<std::pair<A, B>, std::string> decode(const Json& value) {
    if (!value.is_array()) return std::unexpected(detail::invalid_type(value, expected));
    if (value.size() != 2)
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected a tuple of size 2");
    auto first = YORL_TRY(JsonDecode<A>::decode(value[0]));
    auto second = YORL_TRY(JsonDecode<B>::decode(value[1]));
    return std::pair<A, B>(std::move(first), std::move(second));
  }
};

template <class T>
std::expected<T, std::string> decode_json(const Json& value) {
  return JsonDecode<T>::decode(value);
}

enum class Strictness { strict, lenient };

// Reads the fields of one record from its object form or its array form.
class RecordReader {
 public:
  // `fields` in declaration order: the array form maps positions to them.
  static std::expected<RecordReader, std::string> open(const Json& value, std::string_view record_name,
                                                       std::initializer_list<std::string_view> fields,
                                                       Strictness strictness) {
    return open(value, record_name, std::span<const std::string_view>(fields.begin(), fields.size()), strictness);
  }
  static std::expected<RecordReader, std::string> open(const Json& value, std::string_view record_name,
                                                       std::span<const std::string_view> fields, Strictness strictness);

  // The member under `key`, or nullptr when it is absent.
  const Json* find(std::string_view key) const;

  template <class T>
  std::expected<void, std::string> required(std::string_view key, T& out) const {
    const Json* member = find(key);
    if (member == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
    auto decoded = YORL_TRY(JsonDecode<T>::decode(*member));
    out = std::move(decoded);
    return {};
  }

  template <class T>
  std::expected<void, std::string> optional(std::string_view key, std::optional<T>& out) const {
    const Json* member = find(key);
    if (member == nullptr || member->is_null()) {
      out.reset();
      return {};
    }
    auto decoded = YORL_TRY(JsonDecode<T>::decode(*member));
    out = std::move(decoded);
    return {};
  }

 private:
  RecordReader() = default;
  std::vector<std::pair<std::string, const Json*>> members_;
};

}  // namespace yorl::base
