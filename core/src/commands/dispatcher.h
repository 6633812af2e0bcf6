#pragma once

// The command dispatcher: the native side's single entry for the interface's own IPC
// commands. It is a table of 42 rows, one a command: the exact name, whether the command
// runs synchronously (decoded and run inline on the main thread, which waits) or
// asynchronously (one task on the async runtime), the keys of its arguments in decoding
// order, and its body.
//
// Plugging a feature's command in: the row names a body function, for example
//
//   sync_command("secure_get", &persistence::secure_get, {"app", "state", "reference"})
//
// whose parameters are the decoded arguments in key order (see arguments.h for the kinds)
// and which answers an `Outcome`. Asynchronous bodies answer `asio::awaitable<Outcome>` and
// may `co_await runtime::on_blocking_pool(job)` for blocking work (`job` a named lambda, see
// runtime.h). A feature replaces the placeholder body in commands/<feature>.cpp (and, if it has its own record types,
// the `PendingRecord<...>` parameters of the signature) and leaves the table's shape alone.

#include "commands/arguments.h"
#include "commands/outcome.h"
#include "runtime/runtime.h"
#include "support/files.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace yorl::commands {

enum class CommandKind { sync, async };

// One argument the page sends: its key, the JSON type it must have ("string", "boolean",
// "number", "array", "record" (an object or its array form), "any", "channel" for a per-call
// channel, "raw" for a call that carries raw bytes) and whether it may be left out.
struct ArgumentShape {
  std::string_view key;
  std::string_view type;
  bool optional = false;
};

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  // Decodes the call's arguments and runs the body; answers through the call's responder.
  // Synchronous rows answer before it returns; asynchronous rows start their task.
  std::function<void(const shell::Invoke&)> run;
  // The arguments the page sends, in decoding order; the handle and managed state are not sent.
  std::vector<ArgumentShape> arguments;
};

// Answers the call with a body's outcome: JSON (checked by the JSON writer: a value that
// cannot be written rejects with the writer's message), raw bytes, or the rejection text.
void answer(const shell::Invoke& call, Outcome outcome);

// A synchronous command holds the main thread, and with it the window, for as long as it
// runs, and its work grows with what the call carries (a project file is hashed, journalled,
// encrypted and written; a secret is encrypted). Its arguments may therefore carry at most
// this many bytes of text, keys included: far above any project file or secret a person
// writes, far below what would freeze the window for many seconds.
inline constexpr std::size_t kMaxSyncArgumentBytes = 32 * 1024 * 1024;

// The one exception: `commit_project` writes a project file, and every file within the project
// file limit (64 MiB) must save. The page cuts a save into commits of at most
// kMaxSyncArgumentBytes, but a single file above that can only go as one commit (a file is
// written whole, atomically, with the revision it replaces), so this command takes one such
// file and the call's own keys, path and revision beside it.
inline constexpr std::size_t kMaxCommitArgumentBytes = support::kMaxDocumentBytes + 1024 * 1024;

// What a synchronous command's arguments may carry, by its name.
constexpr std::size_t max_sync_argument_bytes(std::string_view command) {
  return command == "commit_project" ? kMaxCommitArgumentBytes : kMaxSyncArgumentBytes;
}

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
constexpr std::string_view json_type() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else if constexpr (std::is_enum_v<T>)
    return "string";  // enumerations travel as their names
  else if constexpr (std::is_arithmetic_v<T>)
    return "number";
  else if constexpr (std::is_same_v<T, Json>)
    return "any";
  else if constexpr (is_vector<T>::value)
    return "array";
  else
    return "record";
}

template <class T>
struct ShapeOf {
  static constexpr std::string_view type = json_type<T>();
  static constexpr bool optional = false;
};
template <class T>
struct ShapeOf<std::optional<T>> {
  static constexpr std::string_view type = json_type<T>();
  static constexpr bool optional = true;
};
template <>
struct ShapeOf<shell::AppHandle> {
  static constexpr std::string_view type = "";
  static constexpr bool optional = false;
};
template <class S>
struct ShapeOf<std::shared_ptr<S>> {
  static constexpr std::string_view type = "";
  static constexpr bool optional = false;
};
template <>
struct ShapeOf<shell::Channel> {
  static constexpr std::string_view type = "channel";
  static constexpr bool optional = false;
};
template <>
struct ShapeOf<NoArguments> {
  static constexpr std::string_view type = "";
  static constexpr bool optional = false;
};
template <>
struct ShapeOf<RawRequest> {
  static constexpr std::string_view type = "raw";
  static constexpr bool optional = false;
};

template <class... Ts, std::size_t... I>
std::vector<ArgumentShape> shapes_of(const std::array<std::string_view, sizeof...(Ts)>& keys,
                                     std::index_sequence<I...>) {
  std::vector<ArgumentShape> shapes;
  (
      [&] {
        if (!ShapeOf<Ts>::type.empty()) shapes.push_back({keys[I], ShapeOf<Ts>::type, ShapeOf<Ts>::optional});
      }(),
      ...);
  return shapes;
}

template <class... Ts>
std::vector<ArgumentShape> shapes_of(const std::array<std::string_view, sizeof...(Ts)>& keys) {
  return shapes_of<Ts...>(keys, std::index_sequence_for<Ts...>{});
}

template <class... Ts, std::size_t... I>
std::expected<std::tuple<Ts...>, std::string> decode_arguments(const shell::Invoke& call,
                                                               const std::array<std::string_view, sizeof...(Ts)>& keys,
                                                               std::index_sequence<I...>) {
  std::tuple<std::optional<Ts>...> slots;
  std::string error;
  // In key order; the first failure stops decoding.
  const bool decoded = ([&] {
    auto value = ArgDecoder<Ts>::decode(call, keys[I]);
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    std::get<I>(slots).emplace(std::move(*value));
    return true;
  }() && ...);
  if (!decoded) return std::unexpected(std::move(error));
  return std::tuple<Ts...>(std::move(*std::get<I>(slots))...);
}

template <class... Ts>
std::expected<std::tuple<Ts...>, std::string> decode_arguments(
    const shell::Invoke& call, const std::array<std::string_view, sizeof...(Ts)>& keys) {
  return decode_arguments<Ts...>(call, keys, std::index_sequence_for<Ts...>{});
}

// The refusal of a call before its arguments are decoded, or nothing: arguments nested
// deeper than the bridge's reader allows (a call may reach the dispatcher by other ways
// than the bridge, and an asynchronous one is copied into its task by a recursive copy),
// or, for a synchronous command, more than max_sync_argument_bytes of text. One walk, without
// recursion.
std::optional<std::string> refused_call(const shell::Invoke& call, CommandKind kind);

// Inside a catch block: writes the exception that escaped the command `name` to the
// diagnostic log under the application's data folder (and stderr); the call's arguments are
// not written.
void log_unexpected(const shell::Invoke& call, std::string_view name);

template <class... Ts>
asio::awaitable<void> run_async(shell::Invoke call, std::string_view name, asio::awaitable<Outcome> (*body)(Ts...),
                                std::array<std::string_view, sizeof...(Ts)> keys) {
  auto arguments = decode_arguments<Ts...>(call, keys);
  if (!arguments) {
    call.responder->reject(std::move(arguments.error()));
    co_return;
  }
  Outcome outcome = std::unexpected(std::string("The command failed unexpectedly"));
  try {
    outcome = co_await std::apply(body, std::move(*arguments));
  } catch (...) {
    log_unexpected(call, name);
  }
  answer(call, std::move(outcome));
}

}  // namespace detail

template <class... Ts>
CommandEntry sync_command(std::string_view name, Outcome (*body)(Ts...),
                          std::array<std::string_view, sizeof...(Ts)> keys) {
  return CommandEntry{name, CommandKind::sync,
                      [name, body, keys](const shell::Invoke& call) {
                        if (auto refused = detail::refused_call(call, CommandKind::sync)) {
                          call.responder->reject(std::move(*refused));
                          return;
                        }
                        auto arguments = detail::decode_arguments<Ts...>(call, keys);
                        if (!arguments) {
                          call.responder->reject(std::move(arguments.error()));
                          return;
                        }
                        Outcome outcome = std::unexpected(std::string("The command failed unexpectedly"));
                        try {
                          outcome = std::apply(body, std::move(*arguments));
                        } catch (...) {
                          detail::log_unexpected(call, name);
                        }
                        answer(call, std::move(outcome));
                      },
                      detail::shapes_of<Ts...>(keys)};
}

template <class... Ts>
CommandEntry async_command(std::string_view name, asio::awaitable<Outcome> (*body)(Ts...),
                           std::array<std::string_view, sizeof...(Ts)> keys) {
  return CommandEntry{name, CommandKind::async,
                      [name, body, keys](const shell::Invoke& call) {
                        if (auto refused = detail::refused_call(call, CommandKind::async)) {
                          call.responder->reject(std::move(*refused));
                          return;
                        }
                        // The task owns its own copy of the call, responder included.
                        runtime::spawn([owned = call, name, body, keys]() {
                          return detail::run_async<Ts...>(owned, name, body, keys);
                        });
                      },
                      detail::shapes_of<Ts...>(keys)};
}

// The 42 commands, in the order the interface's reference lists them.
std::span<const CommandEntry> command_table();

// Looks the name up (exact, case-sensitive) and runs the command. False when no command has
// that name: the call is then not answered, and the caller answers it as not found.
bool dispatch(const shell::Invoke& call);

// The handler that `YorlBuilder::run` installs in the shell: `dispatch`, answering a name
// that no command has with "Command {cmd} not found".
shell::CommandHandler handler();

}  // namespace yorl::commands
