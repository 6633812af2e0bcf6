#pragma once

// How a command's arguments are taken from a call: one `ArgDecoder<T>` a kind of argument.
//
//   - a JSON argument of type T (text, integers of every width, records, lists, any JSON
//     value) is the member under its camelCase key, decoded by `base::JsonDecode<T>`;
//     absent or null is refused unless T is `Json` (null is then a value);
//   - `std::optional<T>` takes absent and null alike as none;
//   - `shell::AppHandle` is always there;
//   - `std::shared_ptr<S>` is the managed runtime state of type S;
//   - `shell::Channel` is the page's per-call channel passed under the key;
//   - `RawRequest` is the call's raw body and headers;
//   - `NoArguments` refuses a call that carries anything at all.
//
// A call that carries raw bytes has no JSON members: every JSON argument of it is refused.
// Each refusal names the command and the key.

#include "yorl/base/json_decode.h"
#include "yorl/shell/app.h"

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace yorl::commands {

using Json = shell::Json;

std::string invalid_args(const shell::Invoke& call, std::string_view key, std::string_view detail);
std::string missing_arg(const shell::Invoke& call, std::string_view key);

// The call's body and request headers as they came; only `request_file_append` takes it.
struct RawRequest {
  std::optional<shell::Bytes> body;  // absent when the call carried JSON
  shell::Headers headers;
};

// A record whose owning feature has not landed yet: it must be a record (an object or its
// array form), which is all the dispatcher checks. The feature replaces it in the command
// table by its own type with a `base::JsonDecode` specialisation.
template <std::size_t N>
struct RecordName {
  char text[N];
  constexpr RecordName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

template <RecordName Name>
struct PendingRecord {
  Json value;
};

template <class T>
struct ArgDecoder {
  static std::expected<T, std::string> decode(const shell::Invoke& call, std::string_view key) {
    if (call.raw)
      return std::unexpected(invalid_args(call, key, "expected JSON arguments, the call carries raw bytes"));
    const auto it = call.args.find(std::string(key));
    if (it == call.args.end()) return std::unexpected(missing_arg(call, key));
    auto value = base::JsonDecode<T>::decode(*it);
    if (!value) return std::unexpected(invalid_args(call, key, value.error()));
    return std::move(*value);
  }
};

template <class T>
struct ArgDecoder<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> decode(const shell::Invoke& call, std::string_view key) {
    if (call.raw)
      return std::unexpected(invalid_args(call, key, "expected JSON arguments, the call carries raw bytes"));
    const auto it = call.args.find(std::string(key));
    if (it == call.args.end() || it->is_null()) return std::optional<T>();
    auto value = base::JsonDecode<T>::decode(*it);
    if (!value) return std::unexpected(invalid_args(call, key, value.error()));
    return std::optional<T>(std::move(*value));
  }
};

template <>
struct ArgDecoder<shell::AppHandle> {
  static std::expected<shell::AppHandle, std::string> decode(const shell::Invoke& call, std::string_view) {
    return call.app;
  }
};

template <class S>
struct ArgDecoder<std::shared_ptr<S>> {
  static std::expected<std::shared_ptr<S>, std::string> decode(const shell::Invoke& call, std::string_view key) {
    std::shared_ptr<S> state = call.app ? call.app.state<S>() : nullptr;
    if (!state) {
      return std::unexpected("state not managed for field `" + std::string(key) + "` on command `" + call.command +
                             "`");
    }
    return state;
  }
};

template <>
struct ArgDecoder<shell::Channel> {
  static std::expected<shell::Channel, std::string> decode(const shell::Invoke& call, std::string_view key);
};

// What a command takes from a page that takes nothing (`exit_app`): a call that carries any
// member or raw bytes is refused, not acted on as if it were empty. Its key names nothing.
struct NoArguments {};

template <>
struct ArgDecoder<NoArguments> {
  static std::expected<NoArguments, std::string> decode(const shell::Invoke& call, std::string_view);
};

// Refuses a call that carries raw bytes, JSON that is not an object, or a member other than
// `keys` (none: the command takes no arguments), naming `command` as the page calls it.
std::expected<void, std::string> refuse_unknown_keys(const shell::Invoke& call, std::string_view command,
                                                     std::initializer_list<std::string_view> keys);

template <>
struct ArgDecoder<RawRequest> {
  static std::expected<RawRequest, std::string> decode(const shell::Invoke& call, std::string_view) {
    return RawRequest{call.raw, call.headers};
  }
};

}  // namespace yorl::commands

template <yorl::commands::RecordName Name>
struct yorl::base::JsonDecode<yorl::commands::PendingRecord<Name>> {
  static constexpr std::string_view expected = Name.text;
  static std::expected<yorl::commands::PendingRecord<Name>, std::string> decode(const Json& value) {
    if (!value.is_object() && !value.is_array()) {
      return std::unexpected("invalid type: " + describe_json(value) + ", expected struct " + std::string(expected));
    }
    return yorl::commands::PendingRecord<Name>{value};
  }
};
