#include "gtk/scheme_requests.h"

#include "bridge_protocol.h"
#include "finish_once.h"
#include "gtk/app_runtime.h"
#include "yorl/base/ascii.h"
#include "yorl/shell/assets.h"
#include "yorl/shell/glib_ptr.h"

#include <malloc.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::shell::gtk {

namespace {

using glib::GBytesPtr;
using glib::GObjectPtr;

Headers read_headers(SoupMessageHeaders* headers) {
  Headers out;
  if (headers == nullptr) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    out[support::ascii_lower(name)] = value;
  }
  return out;
}

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  const GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (stream == nullptr) return body;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    gsize read = 0;
    if (!g_input_stream_read_all(stream.get(), buffer.data(), buffer.size(), &read, nullptr, nullptr)) break;
    append_wiping(body, buffer.data(), read);
    if (read < buffer.size()) break;
  }
  ::explicit_bzero(buffer.data(), buffer.size());
  return body;
}

// Answers a scheme request on the main thread: WebKit requires its requests to be
// finished there.
void finish_request(WebKitURISchemeRequest* request, int status, const Headers& headers, GBytes* body) {
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (name == "content-type") {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(out, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), out);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_request(WebKitURISchemeRequest* request, int status, const Headers& headers, const Bytes& body) {
  const GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  finish_request(request, status, headers, bytes.get());
}

// The stream reads the buffer where it is: an asset of megabytes is not copied once more.
void finish_request(WebKitURISchemeRequest* request, int status, const Headers& headers, Bytes&& body) {
  auto* owned = new Bytes(std::move(body));
  const GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Bytes*>(data); }, owned));
  finish_request(request, status, headers, bytes.get());
}

// The building of an answer of megabytes (a project's files, a large body) leaves tens of
// megabytes of small blocks free: they are handed back once WebKit has had the time to take the
// answer, so that the program does not keep the peak of its largest answer for the rest of its
// life.
constexpr std::size_t kTrimAfterAnswerBytes = std::size_t{4} << 20;
constexpr guint kTrimAfterAnswerMs = 500;

// The arguments of calls not yet answered, in bytes of their bodies; the main thread's alone (the
// bridge reads bodies and finishes calls there). A page that sends large calls faster than they
// are answered would otherwise hold ever more of them, and their copies, at once.
std::size_t arguments_in_flight = 0;

// When the latest release scheduled is due (monotonic microseconds), 0 when none is.
gint64 release_due = 0;

gboolean release_free_heap(gpointer data) {
  // An earlier release leaves the work to the one still to come: a trim walks the whole heap.
  if (GPOINTER_TO_SIZE(data) != static_cast<std::size_t>(release_due)) return G_SOURCE_REMOVE;
  release_due = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void finish_not_found(WebKitURISchemeRequest* request, const char* message) {
  const glib::GErrorOwner error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// A scheme request answered from any thread: the first answer finishes it on the main
// thread, and a request dropped unanswered gets `unanswered`.
class PendingSchemeRequest {
 public:
  PendingSchemeRequest(std::shared_ptr<GtkAppRuntime> runtime, WebKitURISchemeRequest* request, IpcAnswer unanswered)
      : once_(
            // The request's reference goes with the one answer to the main thread and is dropped
            // there, after finishing: WebKit's objects are released on no other thread.
            [runtime = std::move(runtime), request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
             held = held_](IpcAnswer answer) {
              runtime->run_on_main([request, held, answer = std::move(answer)]() mutable {
                const std::size_t size = answer.body.size();
                // Handed to the stream as it is: an answer of megabytes is not copied again.
                finish_request(request, answer.status, answer.headers, std::move(answer.body));
                g_object_unref(request);
                // What the call's arguments took is given back with it, as is what building a
                // large answer left.
                arguments_in_flight -= *held;
                if (size >= kTrimAfterAnswerBytes || *held >= kTrimAfterAnswerBytes) {
                  release_free_heap_after(kTrimAfterAnswerMs);
                }
              });
            },
            std::move(unanswered)) {}

  // Counts `bytes` of arguments in flight until the call is answered. Main thread only.
  void hold_arguments(std::size_t bytes) {
    *held_ = bytes;
    arguments_in_flight += bytes;
  }

  void finish(IpcAnswer answer) { once_.finish(std::move(answer)); }

 private:
  std::shared_ptr<std::size_t> held_ = std::make_shared<std::size_t>(0);
  FinishOnce once_;
};

class IpcResponder final : public Responder {
 public:
  IpcResponder(std::shared_ptr<GtkAppRuntime> runtime, WebKitURISchemeRequest* request)
      : pending_(std::move(runtime), request, rejection("The command ended without an answer")) {}
  void resolve(Json value) override { pending_.finish(json_answer(value)); }
  void resolve_bytes(Bytes bytes) override { pending_.finish(bytes_answer(std::move(bytes))); }
  void reject(std::string sentence) override { pending_.finish(rejection(sentence)); }
  void hold_arguments(std::size_t bytes) { pending_.hold_arguments(bytes); }

 private:
  PendingSchemeRequest pending_;
};

class CustomSchemeResponder final : public SchemeResponder {
 public:
  CustomSchemeResponder(std::shared_ptr<GtkAppRuntime> runtime, WebKitURISchemeRequest* request)
      : pending_(std::move(runtime), request, IpcAnswer{500, {{"content-type", "text/plain; charset=utf-8"}}, {}}) {}
  void respond(int status, Headers headers, Bytes body) override {
#ifdef YORL_AUTOMATION
    // Test seam: the automation build lets our page read custom-scheme answers with
    // fetch (status, range headers and bytes); the shipped build never does.
    headers["access-control-allow-origin"] = kAppOrigin;
    headers["access-control-expose-headers"] = "accept-ranges, content-length, content-range";
#endif
    pending_.finish(IpcAnswer{status, std::move(headers), std::move(body)});
  }

 private:
  PendingSchemeRequest pending_;
};

}  // namespace

void keep_large_blocks_returnable() {
  // glibc serves a block of its mmap threshold or more from a mapping of its own, which goes back
  // to the system the moment the block is freed; but it raises that threshold to the size of
  // every such block freed, up to 32 MiB, after which the arguments of a large call (its body,
  // the parser's text, the decoded value, the task's copy) land in the heaps of the threads that
  // touched them and stay resident there, between small blocks that pin the pages. A fixed
  // threshold keeps every large block a mapping of its own.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
}

void release_free_heap_after(guint milliseconds) {
  const gint64 due = g_get_monotonic_time() + gint64{milliseconds} * 1000;
  if (release_due >= due) return;
  release_due = due;
  g_timeout_add(milliseconds, &release_free_heap, GSIZE_TO_POINTER(static_cast<std::size_t>(due)));
}

void answer_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkAppRuntime*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !std::string_view(uri).starts_with(kAppOrigin)) {
    finish_not_found(request, "Not found");
    return;
  }
  auto asset = resolve_asset_request(self->context().assets, path == nullptr ? "" : path, self->assets_ahead());
  if (!asset) {
    finish_not_found(request, "Missing asset");
    return;
  }
  finish_request(request, 200, {{"content-type", mime_type_for(asset->key)}}, std::move(asset->bytes));
}

namespace {

// The window whose web view asks, when that view shows our own page; otherwise none.
GtkWindowImpl* asking_window(GtkAppRuntime* self, WebKitURISchemeRequest* request) {
  GtkWindowImpl* window = self->window_of_view(webkit_uri_scheme_request_get_web_view(request));
  const char* page_uri = window == nullptr ? nullptr : webkit_web_view_get_uri(window->view());
  if (page_uri == nullptr || !navigation_allowed(page_uri) || !std::string_view(page_uri).starts_with(kAppOrigin)) {
    return nullptr;
  }
  return window;
}

}  // namespace

void answer_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkAppRuntime*>(data);
  const Headers headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  const std::string method = method_text == nullptr ? "GET" : method_text;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string command = command_from_path(path == nullptr ? "" : path);
  const auto origin_it = headers.find("origin");
  const std::string origin = origin_it == headers.end() ? "" : origin_it->second;

  // Who asks is settled before anything of the body is read.
  GtkWindowImpl* window = asking_window(self, request);
  const bool trusted = window != nullptr && origin == kAppOrigin;
  if (method == "OPTIONS") {
    const auto answer = preflight_answer(trusted, headers);
    finish_request(request, answer.status, answer.headers, answer.body);
    return;
  }
  auto responder = std::make_shared<IpcResponder>(self->shared_from_this(), request);
  if (!trusted) {
    responder->reject(origin_refusal(command));
    return;
  }
  if (method != "POST") {
    responder->reject(method_refusal(command));
    return;
  }
  Bytes body = read_body(request);
  if (!arguments_admitted(arguments_in_flight, body.size())) {
    ::explicit_bzero(body.data(), body.size());  // not empty: at least the admitted size
    responder->reject(busy_refusal(command));
    return;
  }
  responder->hold_arguments(body.size());
  auto invoke = decode_invoke(command, headers, std::move(body));
  if (!invoke) {
    responder->reject(invoke.error());
    return;
  }
  invoke->window_label = window->label();
  invoke->responder = responder;
  invoke->app = AppHandle(self->shared_from_this());
  self->dispatch(*invoke);
  wipe_invoke(*invoke);
}

void answer_custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<CustomScheme*>(data);
  GtkAppRuntime* self = entry->runtime;
  SchemeRequest scheme_request;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  scheme_request.method = method == nullptr ? "GET" : method;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  scheme_request.uri = uri == nullptr ? "" : uri;
  scheme_request.headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
  auto responder = std::make_shared<CustomSchemeResponder>(self->shared_from_this(), request);
  GtkWindowImpl* window = asking_window(self, request);
  if (window == nullptr) {
    const std::string sentence = "Only the application's own page may read " + std::string(entry->scheme) + " content";
    responder->respond(403, {{"content-type", "text/plain; charset=utf-8"}}, Bytes(sentence.begin(), sentence.end()));
    return;
  }
  scheme_request.window_label = window->label();
  const SchemeHandler* handler = self->scheme_handler(entry->scheme);
  if (handler == nullptr) return;
  (*handler)(AppHandle(self->shared_from_this()), std::move(scheme_request), responder);
}

}  // namespace yorl::shell::gtk
