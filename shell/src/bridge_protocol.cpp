/*
 * Translates between the web page and the shell: a request path into a command name, headers and
 * body into an Invoke or a refusal sentence, results into HTTP-like answers, and values into
 * scripts for the page. The functions keep no state between calls; what is in flight or trusted is
 * passed in. Argument bytes are treated as sensitive along the way: append_wiping collects them,
 * decode_invoke parses and zeroes them, and wipe_invoke clears the decoded values.
 */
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

// Removes one leading slash and then percent-decodes, so "/plugin%3Awindow%7Ctitle" gives
// "plugin:window|title". Bytes that are not UTF-8 come out as replacement characters.
std::string command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return percent_decode_lossy(path);
}

// Splits at the first bar: "plugin:window|title" gives "window" and "title", while "plugin:a|b|c"
// gives "a" and "b|c". Either part may be empty; only a missing prefix or bar gives nullopt.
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
  // A compiler may drop a plain memset on memory that is not read again, but not explicit_bzero.
  // The vector keeps its length, now all zeros.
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
  auto written = support::write_json(value);
  std::string text = written ? std::move(*written) : value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The bytes are copied into the answer before the text is zeroed; swapping the two steps would
  // send zeros.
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

// An untrusted caller gets 403 without any access-control header, so the browser does not go on to
// the real request. A trusted one gets its requested header names echoed back, and the browser may
// reuse that for 600 seconds, ten minutes.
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
  return "Command " + support::quoted_prefix(command) + " is only available to the application's own page";
}

// Bodies under the threshold pass whatever is in flight, so small calls can lift the total above
// the limit. A body of exactly the threshold is measured, and a sum equal to the limit still
// passes. in_flight must not already include this body.
bool arguments_admitted(std::size_t in_flight, std::size_t body_bytes) {
  return body_bytes < kArgumentsAlwaysAdmitted || in_flight + body_bytes <= kMaxArgumentsInFlight;
}

std::string busy_refusal(std::string_view command) {
  return "Command " + support::quoted_prefix(command) +
         " was not run: with the calls still under way it would make more than " +
         std::to_string(kMaxArgumentsInFlight >> 20) +
         " MiB of arguments at once. Send it again once they are answered.";
}

std::string method_refusal(std::string_view command) {
  return "Command " + support::quoted_prefix(command) + " must be sent with POST";
}

// Takes the body by value and settles its end: a binary body moves into raw, and any other
// non-empty one is zeroed before the function returns. The name's length is checked first, so an
// overlong command is refused without looking at its arguments. Errors are whole sentences that
// name the command.
std::expected<Invoke, std::string> decode_invoke(std::string command, const Headers& headers, Bytes body) {
  if (command.size() > kMaxCommandNameBytes) {
    wipe(body);
    return std::unexpected("Command " + support::quoted_prefix(command) + " not found");
  }
  Invoke invoke;
  invoke.command = std::move(command);
  invoke.headers = headers;
  const auto type_it = headers.find("content-type");
  const std::string type = type_it == headers.end() ? "" : support::ascii_lower(type_it->second);
  // Matching only the start lets parameters follow, as in "application/octet-stream; x=1". Any
  // other type, or none, is read as JSON. An empty binary body still sets raw, to an empty vector.
  if (type.starts_with("application/octet-stream")) {
    invoke.raw = std::move(body);
    return invoke;
  }
  // A command without arguments may send nothing at all; a body of "null" is not the same and is
  // refused further down.
  if (body.empty()) return invoke;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (std::string_view(reinterpret_cast<const char*>(body.data()), body.size()).starts_with(kByteOrderMark)) {
    wipe(body);
    return std::unexpected("Command " + support::quoted_prefix(invoke.command) +
                           " received arguments that begin with a byte order mark");
  }
  // One reader for every call: a key given twice is refused rather than letting the last
  // value win (a page or an injected script could otherwise smuggle a second `url` or
  // `value` past whatever read the first), and the nesting is capped before anything walks
  // the arguments.
  auto args = support::parse_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                  support::kMaxCallDepth);
  wipe(body);
  const std::string name = support::quoted_prefix(invoke.command);
  if (!args) {
    // The cases are told apart by the reader's message text, so rewording a message there would
    // send its case to the general sentence at the end.
    if (args.error().starts_with("duplicate field")) {
      return std::unexpected("Command " + name + " received arguments with a repeated key: " + args.error());
    }
    if (args.error() == "recursion limit exceeded") {
      return std::unexpected("Command " + name + " received arguments nested more than " +
                             std::to_string(support::kMaxCallDepth) + " levels deep");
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

// Grows by hand because a vector that reallocates by itself frees the old block with its contents
// still in it. With size 6, capacity 8 and 5 new bytes, 11 exceeds 8, so max(16, 11) = 16 is
// reserved, the 6 old bytes are copied and then zeroed, and the insert fits without reallocating.
// data must not point into body, whose block may be wiped first.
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
  // The pointers stay valid because the walk empties strings but adds or removes no node. For
  // {"a":["x","y"]} it visits the object, the array, then "y" and "x".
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

// Run this only once the command is done with its arguments: their strings become empty and the
// raw bytes become zeros.
void wipe_invoke(Invoke& invoke) {
  wipe_strings(invoke.args);
  if (invoke.raw) wipe(*invoke.raw);
}

std::string delivery_script(const Json& delivery) {
  return "window.__yorlIpc&&window.__yorlIpc.deliver(" + delivery.dump(-1, ' ', true, Json::error_handler_t::replace) +
         ");";
}

// Builds a script that wraps fetch, XMLHttpRequest and sendBeacon, and acts on requests to the
// given schemes whose body is a blob, a stream or a form holding a file. Blobs and streams are
// read into bytes first and then sent; such a form is refused. For fetch, the blob's own type
// fills in content-type only when the caller set none. Reading is asynchronous, so a synchronous
// XMLHttpRequest throws and sendBeacon returns false. When the read fails, an asynchronous
// XMLHttpRequest is aborted. Requests to other schemes go to the original functions unchanged.
std::string body_guard_script(const std::vector<std::string>& schemes) {
  // An empty list prints as [], and then no URL counts as the application's; the guard on blob:
  // and data: workers still applies.
  Json protocols = Json::array();
  // The colon is needed because URL.protocol in the page includes it, in lower case: "yorl" must
  // be stored as "yorl:".
  for (const std::string& scheme : schemes) protocols.push_back(scheme + ":");
  // The arrow function keeps the script's constants out of the page's globals. It has to run
  // before the page's own scripts, because it captures the built-in getters and functions as it
  // finds them at that moment.
  return "(() => {\n"
         "const schemes = new Set(" +
         protocols.dump() + R"js();
const lock = (owner, name, value) =>
  Object.defineProperty(owner, name, { value, writable: false, configurable: false, enumerable: false });
// Brand checks taken before any other script runs: they hold for objects of every frame, and a
// script that later changes a prototype or Symbol.toStringTag cannot disguise a body.
const getter = (type, name) => Object.getOwnPropertyDescriptor(type.prototype, name).get;
const blobSize = getter(Blob, "size");
const streamLocked = getter(ReadableStream, "locked");
const formEntries = FormData.prototype.entries;
const entryNext = Object.getPrototypeOf(new FormData().entries()).next;
const is = (brand, value) => {
  try { brand.call(value); return true; } catch { return false; }
};
const referenced = (body) => {
  if (body === null || (typeof body !== "object" && typeof body !== "function")) return false;
  if (is(blobSize, body) || is(streamLocked, body)) return true;
  let entries;
  try { entries = formEntries.call(body); } catch { return false; }
  for (let entry = entryNext.call(entries); !entry.done; entry = entryNext.call(entries)) {
    if (is(blobSize, entry.value[1])) return true;
  }
  return false;
};
// One mark for every frame, whichever script guarded it first.
const guarded = Symbol.for("yorl.body-guard");
const install = (win) => {
  if (Object.prototype.hasOwnProperty.call(win, guarded)) return;
  lock(win, guarded, true);
  const ours = (url) => {
    try { return schemes.has(new win.URL(String(url), win.document.baseURI).protocol); } catch { return false; }
  };
  // The bytes of a body and the type a fetch would have given it. The web view cannot read a
  // form's files back into bytes, and no command takes a form.
  const bytesOf = async (body) => {
    if (!is(blobSize, body) && !is(streamLocked, body)) {
      throw new win.TypeError("A form that holds a file is not sent to the application");
    }
    const read = new win.Response(body);
    const bytes = await read.arrayBuffer();
    if (referenced(bytes)) throw new win.TypeError("The body could not be read");
    return { bytes, type: read.headers.get("content-type") };
  };
  const fetchOf = win.fetch;
  lock(win, "fetch", function fetch(input, init) {
    const request = input instanceof win.Request ? input : null;
    if (!ours(request ? request.url : input)) return fetchOf.call(this, input, init);
    const body = init == null ? undefined : init.body;
    if (body != null && referenced(body)) {
      return bytesOf(body).then(({ bytes, type }) => {
        const headers = new win.Headers(init.headers ?? request?.headers);
        if (type !== null && !headers.has("content-type")) headers.set("content-type", type);
        const { duplex, ...rest } = init;
        return fetchOf.call(this, input, { ...rest, headers, body: bytes });
      });
    }
    if (request !== null && body === undefined && request.method !== "GET" && request.method !== "HEAD") {
      return request.clone().arrayBuffer().then((bytes) => fetchOf.call(this, new win.Request(request, { ...init, body: bytes })));
    }
    return fetchOf.call(this, input, init);
  });
  const XHR = win.XMLHttpRequest.prototype;
  const openOf = XHR.open;
  const sendOf = XHR.send;
  const targets = new WeakMap();
  lock(XHR, "open", function open(method, url, async) {
    targets.set(this, { ours: ours(url), sync: arguments.length > 2 && !async });
    return openOf.apply(this, arguments);
  });
  lock(XHR, "send", function send(body) {
    const target = targets.get(this);
    if (target === undefined || !target.ours || !referenced(body)) return sendOf.apply(this, arguments);
    if (target.sync) throw new win.DOMException("A file or blob body cannot be sent synchronously here", "NotSupportedError");
    bytesOf(body).then(({ bytes }) => sendOf.call(this, bytes), () => this.abort());
  });
  const beaconOf = win.Navigator.prototype.sendBeacon;
  lock(win.Navigator.prototype, "sendBeacon", function sendBeacon(url, data) {
    if (ours(url) && referenced(data)) return false;
    return beaconOf.apply(this, arguments);
  });
  for (const name of ["Worker", "SharedWorker"]) {
    const Original = win[name];
    if (typeof Original !== "function") continue;
    const Guarded = function (url, options) {
      const protocol = new win.URL(String(url), win.document.baseURI).protocol;
      if (protocol === "blob:" || protocol === "data:") {
        throw new win.DOMException("Workers start only from the application's own scripts", "SecurityError");
      }
      return new.target ? Reflect.construct(Original, [url, options], new.target) : Original(url, options);
    };
    Guarded.prototype = Original.prototype;
    lock(win, name, Guarded);
  }
  // A frame made by a script starts with an empty document of its own, which no user script
  // reaches: its window is guarded as soon as it exists, before the call that made it returns.
  const frames = () => {
    for (let i = 0; i < win.length; i += 1) {
      try { install(win[i]); } catch {}
    }
  };
  const after = (owner, name) => {
    const descriptor = Object.getOwnPropertyDescriptor(owner, name);
    if (descriptor === undefined) return;
    if (typeof descriptor.value === "function") {
      const original = descriptor.value;
      lock(owner, name, function () {
        try { return original.apply(this, arguments); } finally { frames(); }
      });
    } else if (descriptor.set) {
      const { get, set } = descriptor;
      Object.defineProperty(owner, name, {
        get, set(value) { try { set.call(this, value); } finally { frames(); } }, configurable: false, enumerable: descriptor.enumerable,
      });
    }
  };
  for (const name of ["appendChild", "insertBefore", "replaceChild"]) after(win.Node.prototype, name);
  for (const name of ["append", "prepend", "before", "after", "replaceWith", "replaceChildren", "insertAdjacentElement",
                      "insertAdjacentHTML", "setHTMLUnsafe", "innerHTML", "outerHTML", "moveBefore"]) {
    after(win.Element.prototype, name);
  }
  // Text, comments and the doctype place nodes beside themselves too.
  for (const type of [win.CharacterData, win.DocumentType]) {
    for (const name of ["before", "after", "replaceWith"]) after(type.prototype, name);
  }
  for (const name of ["append", "prepend", "replaceChildren", "moveBefore"]) {
    after(win.DocumentFragment.prototype, name);
    after(win.Document.prototype, name);
  }
  for (const name of ["write", "writeln", "execCommand"]) after(win.Document.prototype, name);
  if (typeof win.ShadowRoot === "function") {
    for (const name of ["innerHTML", "setHTMLUnsafe"]) after(win.ShadowRoot.prototype, name);
  }
  after(win.Range.prototype, "insertNode");
  after(win.Range.prototype, "surroundContents");
  for (const type of [win.HTMLIFrameElement, win.HTMLFrameElement, win.HTMLObjectElement, win.HTMLEmbedElement]) {
    if (typeof type !== "function") continue;
    for (const name of ["contentWindow", "contentDocument", "getSVGDocument"]) {
      const descriptor = Object.getOwnPropertyDescriptor(type.prototype, name);
      if (descriptor === undefined) continue;
      const read = descriptor.get ?? descriptor.value;
      const guard = function () {
        frames();
        return read.apply(this, arguments);
      };
      if (descriptor.get) {
        Object.defineProperty(type.prototype, name, { get: guard, configurable: false, enumerable: descriptor.enumerable });
      } else {
        lock(type.prototype, name, guard);
      }
    }
  }
};
install(window);
})();)js";
}

// For "linux" the value is {"kind":"yorl-desktop","platform":"linux"}, frozen so that its members
// cannot be changed either. Run it once per window: defining the locked property again with a new
// object throws in the page. The platform must be valid UTF-8, since dump() without a replace
// handler throws on anything else.
std::string shell_marker_script(std::string_view platform) {
  const std::string marker = Json{{"kind", "yorl-desktop"}, {"platform", std::string(platform)}}.dump();
  return "Object.defineProperty(window,'__YORL_SHELL__',{value:Object.freeze(" + marker +
         "),writable:false,configurable:false});";
}

}  // namespace yorl::shell
