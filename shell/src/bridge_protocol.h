#pragma once

// How commands, raw bytes, channels and events travel between the page and the shell.
// Pure functions, so the framing is tested without a window.

#include "yorl/shell/app.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::shell {

inline constexpr std::string_view kAppOrigin = "yorl://localhost";

// "/plugin%3Aapp%7Cversion" -> "plugin:app|version".
std::string command_from_path(std::string_view path);

struct PluginCommand {
  std::string plugin;
  std::string command;
};
// "plugin:{plugin}|{command}", or nothing for an application command.
std::optional<PluginCommand> split_plugin_command(std::string_view command);

// Navigation stays on our origin; about:blank and about:srcdoc frames are the page's own.
bool navigation_allowed(std::string_view uri);

struct IpcAnswer {
  int status = 200;
  Headers headers;
  Bytes body;
};

IpcAnswer json_answer(const Json& value);
IpcAnswer bytes_answer(Bytes bytes);
IpcAnswer rejection(std::string_view sentence);
IpcAnswer preflight_answer(bool trusted, const Headers& request_headers);
std::string origin_refusal(std::string_view command);
// What a call sent with another method than POST is told.
std::string method_refusal(std::string_view command);

// No command's name is longer ("plugin:" and a plugin's name and command included): a longer
// one is answered as not found before anything else is said about it.
inline constexpr std::size_t kMaxCommandNameBytes = 128;

// The arguments the calls not yet answered may carry in all: past it a new call is refused
// (`busy_refusal`) until earlier ones are answered, so that a page cannot make the process hold
// ever more of them. A call of less than `kArgumentsAlwaysAdmitted` is always taken: the page's
// own small calls go on while large ones wait.
inline constexpr std::size_t kMaxArgumentsInFlight = std::size_t{768} << 20;
inline constexpr std::size_t kArgumentsAlwaysAdmitted = std::size_t{1} << 20;
bool arguments_admitted(std::size_t in_flight, std::size_t body_bytes);
std::string busy_refusal(std::string_view command);

// Decodes the body of a call by its content type: JSON arguments (an object) or raw bytes.
// JSON text over the bridge is no file: a byte order mark before it is refused for every command
// alike, whatever the command would have made of the rest.
// The body is wiped once it has been read: it may carry a secret (`secure_set`). Every
// refusal quotes at most 64 bytes of the command's name.
std::expected<Invoke, std::string> decode_invoke(std::string command, const Headers& headers, Bytes body);

// Appends to a call's body; a buffer that the body outgrows is wiped before it is freed.
void append_wiping(Bytes& body, const std::uint8_t* data, std::size_t size);

// Wipes what a call carried (the text of its arguments, its raw body) once it has been
// handled: secrets pass through calls, and the task of an asynchronous command holds its own
// copy.
void wipe_invoke(Invoke& invoke);

// The script that hands a channel message or an event to the page's bridge client.
std::string delivery_script(const Json& delivery);

// The script, run first in every frame, that hands the shell's schemes (`schemes`, such as
// "ipc") the bytes of a body and never a reference to one. The web view gives its embedder a
// request's body only as the bytes it holds itself: a Blob, a File (alone or in a form) or a
// stream is a reference to data its network process keeps, which the embedder's side cannot
// resolve, and reading such a body there ends the process. So the page reads the body first
// (fetch, a Request, XMLHttpRequest), refuses a form that holds a file (which it cannot read)
// and a beacon of any of them, and starts no worker from a blob: or data: address, whose fetch
// would go past this script. A frame that a script makes has an empty document of its own that
// no user script reaches: the script guards it as well, before the call that made it returns.
std::string body_guard_script(const std::vector<std::string>& schemes);

// The marker the page reads to know it runs inside the desktop shell.
std::string shell_marker_script(std::string_view platform);

}  // namespace yorl::shell
