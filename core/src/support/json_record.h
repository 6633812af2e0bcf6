#pragma once

// A record's fields written once: one table of {key, member, rule} a record, from which its
// reader and its writer are made, so that adding a field is one line of the table.
//
//   constexpr support::FieldTable kFileChangeFields{
//       field("path", &FileChange::path),
//       field("content", &FileChange::content, Rule::optional),
//       field("expectedRevision", &FileChange::expected_revision, Rule::defaulted),
//   };
//
//   // The decoder: reading mode and the record's name are the record's own.
//   return support::read_record(value, expected, kFileChangeFields, Strictness::strict, ArrayForm::prefix);
//   // The writer: an object with the keys in the table's order.
//   return support::write_record(change, kFileChangeFields);
//
// Reading goes through `RecordReader` and `JsonDecode`, so the sentences are theirs; the
// table's order is the order of the array form, of the unknown-field sentence and of the
// checks, the first failing field giving the sentence. Writing gives each value the JSON that
// `json_value` makes of it: scalars and text as they are, lists as arrays, pairs as arrays of
// two, maps with text keys as objects, variants as their held value, and any other type
// through its own `to_json`, found beside the type.

#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"
#include "yorl/base/json_writer.h"

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace yorl::support {

// How one field is read and written.
enum class Rule {
  // Read: the key must be there ("missing field `key`"). Written always.
  required,
  // Read: an absent key keeps the member's default; null is refused like any wrong type.
  // Written always.
  defaulted,
  // A std::optional member. Read: absent or null is none. Written only when it holds a value.
  optional,
  // A std::optional member. Read: absent or null is none. Written as null when none.
  nullable,
};

// How a record's array form (its values in the table's order) may be shortened.
enum class ArrayForm {
  // Any leading part of the fields; the rest read as if their keys were absent.
  prefix,
  // Every field, but for trailing `defaulted` ones; a shorter array is refused with the same
  // sentence as a longer one.
  whole,
};

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  Rule rule = Rule::required;
  // A rule of the value itself, applied after the field is read (absent ones included) and
  // before the next field is: its sentence is the record's.
  std::expected<void, std::string> (*check)(const T&) = nullptr;

  constexpr Field checked(std::expected<void, std::string> (*rule_of_value)(const T&)) const {
    Field out = *this;
    out.check = rule_of_value;
    return out;
  }
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member, Rule rule = Rule::required) {
  return Field<Record, T>{key, member, rule};
}

// Written as `constexpr support::FieldTable kFields{field(...), ...,};`, one field a line.
template <class Record, class... T>
struct FieldTable {
  constexpr FieldTable(Field<Record, T>... each) : fields(each...) {}
  std::tuple<Field<Record, T>...> fields;
};

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_pair = false;
template <class A, class B>
inline constexpr bool is_pair<std::pair<A, B>> = true;
template <class T>
inline constexpr bool is_text_map = false;
template <class V, class C, class A>
inline constexpr bool is_text_map<std::map<std::string, V, C, A>> = true;
template <class T>
inline constexpr bool is_variant = false;
template <class... T>
inline constexpr bool is_variant<std::variant<T...>> = true;

}  // namespace detail

// The JSON of one field's value (see the top of this file).
template <class T>
base::Json json_value(const T& value) {
  if constexpr (std::is_same_v<T, base::Json> || std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return base::Json(value);
  } else if constexpr (detail::is_optional<T>) {
    return value ? json_value(*value) : base::Json(nullptr);
  } else if constexpr (detail::is_vector<T>) {
    base::Json out = base::Json::array();
    for (const auto& item : value) out.push_back(json_value(item));
    return out;
  } else if constexpr (detail::is_pair<T>) {
    return base::Json::array({json_value(value.first), json_value(value.second)});
  } else if constexpr (detail::is_text_map<T>) {
    base::Json out = base::Json::object();
    for (const auto& [key, item] : value) out[key] = json_value(item);
    return out;
  } else if constexpr (detail::is_variant<T>) {
    return std::visit([](const auto& held) { return json_value(held); }, value);
  } else {
    return to_json(value);
  }
}

namespace detail {

template <class Record, class T>
std::expected<void, std::string> read_field(const base::RecordReader& reader, const Field<Record, T>& field,
                                            Record& out) {
  T& target = out.*field.member;
  if (const base::Json* member = reader.find(field.key)) {
    target = YORL_TRY(base::JsonDecode<T>::decode(*member));
  } else if (field.rule == Rule::required) {
    return std::unexpected("missing field `" + std::string(field.key) + "`");
  }
  if (field.check != nullptr) YORL_TRY(field.check(target));
  return {};
}

template <class Record, class T>
void write_field(base::Json& out, const Field<Record, T>& field, const Record& record) {
  const T& value = record.*field.member;
  if constexpr (is_optional<T>) {
    if (!value && field.rule == Rule::optional) return;
  }
  out[std::string(field.key)] = json_value(value);
}

}  // namespace detail

// Reads `Record` from its object or array form; `record_name` ("struct FileChange") is what
// the sentences call it.
template <class Record, class... T>
std::expected<Record, std::string> read_record(const base::Json& value, std::string_view record_name,
                                               const FieldTable<Record, T...>& table, base::Strictness strictness,
                                               ArrayForm array_form) {
  const std::array<std::string_view, sizeof...(T)> keys = std::apply(
      [](const auto&... fields) { return std::array<std::string_view, sizeof...(T)>{fields.key...}; }, table.fields);
  if (array_form == ArrayForm::whole && value.is_array()) {
    const std::array<Rule, sizeof...(T)> rules =
        std::apply([](const auto&... fields) { return std::array<Rule, sizeof...(T)>{fields.rule...}; }, table.fields);
    std::size_t least = rules.size();
    while (least > 0 && rules[least - 1] == Rule::defaulted) --least;
    if (value.size() < least) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             std::string(record_name) + " with " + std::to_string(keys.size()) + " elements");
    }
  }
  const auto reader = YORL_TRY(base::RecordReader::open(value, record_name, keys, strictness));
  Record out;
  std::expected<void, std::string> read;
  std::apply([&](const auto&... fields) { (void)((read = detail::read_field(reader, fields, out)) && ...); },
             table.fields);
  YORL_TRY(std::move(read));
  return out;
}

// An object with the table's keys in its order.
template <class Record, class... T>
base::Json write_record(const Record& record, const FieldTable<Record, T...>& table) {
  base::Json out = base::Json::object();
  std::apply([&](const auto&... fields) { (detail::write_field(out, fields, record), ...); }, table.fields);
  return out;
}

}  // namespace yorl::support
