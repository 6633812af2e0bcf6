#pragma once

// How the shell's own commands read their arguments: as strictly as the application's
// commands read theirs, with the same reader (yorl/base/json_decode.h) and sentences of the same
// form. Every member must be one the command names, so that a misspelt or smuggled key is
// refused instead of ignored while the command acts on the rest; a required member must be
// there; each must have its type, and null stands for "none" only where a member is optional.
// A call that carries raw bytes has no arguments to read and is refused. A refusal is one
// short sentence naming the command and the key: what the page sent (a key, a value) is
// quoted by at most 64 bytes, so a 50 MB argument never comes back inside the answer.
//
//   auto args = CommandArguments::open(invoke, "close", {"label"});
//   if (!args) return invoke.responder->reject(args.error());
//   auto label = args->optional<std::string>("label");

#include "yorl/base/json_decode.h"
#include "yorl/shell/app.h"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace yorl::shell {

class CommandArguments {
 public:
  // `command` is the command's name as its plugin knows it (`close`, `open_url`); `keys` are
  // every member it takes.
  static std::expected<CommandArguments, std::string> open(const Invoke& invoke, std::string_view command,
                                                           std::initializer_list<std::string_view> keys) {
    CommandArguments arguments(invoke.args, command);
    if (invoke.raw) return std::unexpected(arguments.refusal("expected JSON arguments, the call carries raw bytes"));
    if (!invoke.args.is_object()) return std::unexpected(arguments.refusal("expected a JSON object"));
    for (auto it = invoke.args.begin(); it != invoke.args.end(); ++it) {
      bool known = false;
      for (std::string_view key : keys) known = known || key == it.key();
      if (known) continue;
      std::string expected;
      for (std::string_view key : keys) expected += (expected.empty() ? "`" : ", `") + std::string(key) + "`";
      return std::unexpected(arguments.refusal(
          it.key(), expected.empty()
                        ? "unknown field, the command takes no arguments"
                        : "unknown field, expected " + std::string(keys.size() > 1 ? "one of " : "") + expected));
    }
    return arguments;
  }

  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    const auto it = args_->find(std::string(key));
    if (it == args_->end()) {
      return std::unexpected(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
    }
    auto value = base::JsonDecode<T>::decode(*it);
    if (!value) return std::unexpected(refusal(key, value.error()));
    return std::move(*value);
  }

  // Absent and null alike are none.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const auto it = args_->find(std::string(key));
    if (it == args_->end() || it->is_null()) return std::optional<T>();
    auto value = base::JsonDecode<T>::decode(*it);
    if (!value) return std::unexpected(refusal(key, value.error()));
    return std::optional<T>(std::move(*value));
  }

  // The page's per-call channel passed under `key`.
  std::expected<std::uint64_t, std::string> channel(std::string_view key) const {
    const auto it = args_->find(std::string(key));
    if (it == args_->end()) {
      return std::unexpected(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
    }
    const auto id = channel_id_of(*it);
    if (!id) return std::unexpected(refusal(key, "invalid type: " + base::describe_json(*it) + ", expected a channel"));
    return *id;
  }

  // "invalid args `key` for command `close`: <detail>", the form of every refusal.
  std::string refusal(std::string_view key, std::string_view detail) const {
    return "invalid args `" + base::quoted_prefix(key) + "` for command `" + command_ + "`: " + std::string(detail);
  }
  std::string refusal(std::string_view detail) const {
    return "invalid args for command `" + command_ + "`: " + std::string(detail);
  }

 private:
  CommandArguments(const Json& args, std::string_view command) : args_(&args), command_(base::quoted_prefix(command)) {}

  const Json* args_;
  std::string command_;
};

}  // namespace yorl::shell
