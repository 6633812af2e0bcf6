#pragma once

// How commands, raw bytes, channels and events travel between the page and the shell.
// Pure functions, so the framing is tested without a window.

#include "yorl/shell/app.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// No command's name is longer ("plugin:" and a plugin's name and command included): a longer
// one is answered as not found before anything else is said about it.
inline constexpr std::size_t kMaxCommandNameBytes = 128;

// Decodes the body of a call by its content type: JSON arguments (an object) or raw bytes.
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

// The marker the page reads to know it runs inside the desktop shell.
std::string shell_marker_script(std::string_view platform);

}  // namespace yorl::shell
