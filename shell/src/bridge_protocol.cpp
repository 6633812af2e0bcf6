#include "bridge_protocol.h"

#include "yorl/base/ascii.h"
#include "yorl/base/json_decode.h"
#include "yorl/base/json_writer.h"
#include "yorl/shell/assets.h"

#include <string.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace yorl::shell {

std::string command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return percent_decode_lossy(path);
}

std::optional<PluginCommand> split_plugin_command(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = command.substr(prefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

bool navigation_allowed(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  // "yorl://localhost.evil/" or "yorl://localhost:8080/" are other origins.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

// An empty vector may have no buffer at all, which explicit_bzero may not be given.
void wipe(Bytes& bytes) {
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

Headers cors_headers(std::string content_type) {
  return {{"access-control-allow-origin", std::string(kAppOrigin)},
          {"cache-control", "no-store"},
          {"content-type", std::move(content_type)}};
}

}  // namespace

IpcAnswer json_answer(const Json& value) {
  // Our own writer walks without recursion, whatever the answer's nesting; text that is not
  // UTF-8 (which the dispatcher refuses before it answers) falls back to replacement
  // characters.
  auto written = base::write_json(value);
  std::string text = written ? std::move(*written) : value.dump(-1, ' ', false, Json::error_handler_t::replace);
  IpcAnswer answer{200, cors_headers("application/json"), Bytes(text.begin(), text.end())};
  // The text may hold decrypted records or a secret.
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  return answer;
}

IpcAnswer bytes_answer(Bytes bytes) { return {200, cors_headers("application/octet-stream"), std::move(bytes)}; }

IpcAnswer rejection(std::string_view sentence) {
  const std::string text = Json(std::string(sentence)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return {400, cors_headers("application/json"), Bytes(text.begin(), text.end())};
}

IpcAnswer preflight_answer(bool trusted, const Headers& request_headers) {
  if (!trusted) return {403, {{"content-type", "text/plain"}}, {}};
  Headers headers = cors_headers("text/plain");
  headers["access-control-allow-methods"] = "POST";
  const auto asked = request_headers.find("access-control-request-headers");
  headers["access-control-allow-headers"] = asked == request_headers.end() ? "content-type" : asked->second;
  headers["access-control-max-age"] = "600";
  return {204, std::move(headers), {}};
}

std::string origin_refusal(std::string_view command) {
  return "Command " + base::quoted_prefix(command) + " is only available to the application's own page";
}

std::expected<Invoke, std::string> decode_invoke(std::string command, const Headers& headers, Bytes body) {
  if (command.size() > kMaxCommandNameBytes) {
    wipe(body);
    return std::unexpected("Command " + base::quoted_prefix(command) + " not found");
  }
  Invoke invoke;
  invoke.command = std::move(command);
  invoke.headers = headers;
  const auto type_it = headers.find("content-type");
  const std::string type = type_it == headers.end() ? "" : base::ascii_lower(type_it->second);
  if (type.starts_with("application/octet-stream")) {
    invoke.raw = std::move(body);
    return invoke;
  }
  if (body.empty()) return invoke;
  // One reader for every call: a key given twice is refused rather than letting the last
  // value win (a page or an injected script could otherwise smuggle a second `url` or
  // `value` past whatever read the first), and the nesting is capped before anything walks
  // the arguments.
  auto args =
      base::parse_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), base::kMaxCallDepth);
  wipe(body);
  const std::string name = base::quoted_prefix(invoke.command);
  if (!args) {
    if (args.error().starts_with("duplicate field")) {
      return std::unexpected("Command " + name + " received arguments with a repeated key: " + args.error());
    }
    if (args.error() == "recursion limit exceeded") {
      return std::unexpected("Command " + name + " received arguments nested more than " +
                             std::to_string(base::kMaxCallDepth) + " levels deep");
    }
    if (args.error().starts_with("number out of range")) {
      return std::unexpected("Command " + name + " received arguments with a " + args.error());
    }
    return std::unexpected("Command " + name + " received arguments that are not valid JSON");
  }
  if (!args->is_object()) {
    return std::unexpected("Command " + name + " received arguments that are not a JSON object");
  }
  invoke.args = std::move(*args);
  return invoke;
}

void append_wiping(Bytes& body, const std::uint8_t* data, std::size_t size) {
  if (body.size() + size > body.capacity()) {
    Bytes grown;
    grown.reserve(std::max(body.capacity() * 2, body.size() + size));
    grown.assign(body.begin(), body.end());
    wipe(body);
    body.swap(grown);
  }
  body.insert(body.end(), data, data + size);
}

namespace {

void wipe_text(std::string& text) {
  ::explicit_bzero(text.data(), text.capacity());
  text.clear();
}

// Without recursion: a call built by other means than the bridge's reader may nest deeper
// than the reader allows.
void wipe_strings(Json& value) {
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      wipe_text(current->get_ref<std::string&>());
    } else if (current->is_array()) {
      for (auto& item : *current) pending.push_back(&item);
    } else if (current->is_object()) {
      for (auto it = current->begin(); it != current->end(); ++it) pending.push_back(&it.value());
    }
  }
}

}  // namespace

void wipe_invoke(Invoke& invoke) {
  wipe_strings(invoke.args);
  if (invoke.raw) wipe(*invoke.raw);
}

std::string delivery_script(const Json& delivery) {
  return "window.__yorlIpc&&window.__yorlIpc.deliver(" + delivery.dump(-1, ' ', true, Json::error_handler_t::replace) +
         ");";
}

std::string shell_marker_script(std::string_view platform) {
  const std::string marker = Json{{"kind", "yorl-desktop"}, {"platform", std::string(platform)}}.dump();
  return "Object.defineProperty(window,'__YORL_SHELL__',{value:Object.freeze(" + marker +
         "),writable:false,configurable:false});";
}

}  // namespace yorl::shell
