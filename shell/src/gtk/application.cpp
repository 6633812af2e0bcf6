// The GTK 4 + WebKitGTK implementation of the application shell: one GtkWindow with one
// web view per configured window, the application scheme serving the embedded interface,
// the command scheme, custom schemes of features, and delivery of channel messages and
// events into the page.

#include "bridge_protocol.h"
#include "executable.h"
#include "gtk/main_queue.h"
#include "yorl/shell/app.h"
#include "yorl/shell/assets.h"
#include "yorl/shell/plugins.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>

namespace yorl::shell {

namespace {

constexpr const char* kAppScheme = "yorl";
constexpr const char* kIpcScheme = "ipc";

class GtkAppRuntime;

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

Headers read_headers(SoupMessageHeaders* headers) {
  Headers out;
  if (headers == nullptr) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    out[ascii_lower(name)] = value;
  }
  return out;
}

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    gsize read = 0;
    if (!g_input_stream_read_all(stream, buffer.data(), buffer.size(), &read, nullptr, nullptr)) break;
    append_wiping(body, buffer.data(), read);
    if (read < buffer.size()) break;
  }
  ::explicit_bzero(buffer.data(), buffer.size());
  g_object_unref(stream);
  return body;
}

// Answers a scheme request on the main thread: WebKit requires its requests to be
// finished there.
void finish_request(WebKitURISchemeRequest* request, int status, const Headers& headers, const Bytes& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (name == "content-type") {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(out, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(WindowConfig config, GtkWidget* window, WebKitWebView* view)
      : config_(std::move(config)), window_(window), view_(view) {}

  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const override { return config_; }
  void* native_window() const override { return window_; }
  bool is_fullscreen() const override { return gtk_window_is_fullscreen(GTK_WINDOW(window_)); }
  void destroy() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
  }
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_ == nullptr ? nullptr : GTK_WINDOW(window_); }
  bool alive() const { return window_ != nullptr; }
  void forget() {
    window_ = nullptr;
    view_ = nullptr;
    listeners_.clear();
  }

  // Events the page listens to through the shell, by event name to the page's listener ids.
  // The shell only acts on "close-requested": while the page listens to it, a close request
  // goes to the page instead of closing the window.
  void add_listener(const std::string& event, std::uint64_t id) { listeners_[event].insert(id); }
  void remove_listener(const std::string& event, std::uint64_t id) {
    const auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
  }
  bool has_listener(const std::string& event) const { return listeners_.contains(event); }
  // A new document starts with nobody listening: a reloaded page must not leave a close
  // request waiting for a listener that no longer exists.
  void forget_listeners() { listeners_.clear(); }

 private:
  WindowConfig config_;
  GtkWidget* window_;
  WebKitWebView* view_;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
};

constexpr std::string_view kCloseRequested = "close-requested";

class GtkAppRuntime final : public AppRuntime, public std::enable_shared_from_this<GtkAppRuntime> {
 public:
  GtkAppRuntime(Context context, Builder builder)
      : context_(std::move(context)), paths_(resolve_app_paths(context_.config.identifier)) {
    // The shell's own plugins come first; the builder's follow in their registration order.
    plugins_.push_back(plugins::app());
    plugins_.push_back(window_plugin());
    plugins_.push_back(event_plugin());
    for (const Plugin& plugin : builder.plugins()) plugins_.push_back(plugin);
    schemes_ = builder.schemes();
    handler_ = builder.handler();
    states_ = builder.states();
  }

  const Context& context() const override { return context_; }
  const AppPaths& paths() const override { return paths_; }

  void run_on_main(std::function<void()> work) override { main_queue_.post(std::move(work)); }

  void emit(std::string event, Json payload) override {
    std::string script = delivery_script(Json{{"event", std::move(event)}, {"payload", std::move(payload)}});
    run_on_main([self = shared_from_this(), script = std::move(script)] {
      for (auto& window : self->windows_) self->evaluate(*window, script);
    });
  }

  void send_channel(std::string window_label, std::uint64_t channel, Json message) override {
    std::string script = delivery_script(Json{{"channel", channel}, {"message", std::move(message)}});
    run_on_main([self = shared_from_this(), label = std::move(window_label), script = std::move(script)] {
      for (auto& window : self->windows_) {
        if (window->label() == label) self->evaluate(*window, script);
      }
    });
  }

  void request_exit(int code) override {
    run_on_main([self = shared_from_this(), code] {
      for (const Plugin& plugin : self->plugins_) {
        if (plugin.on_exit_requested && plugin.on_exit_requested(AppHandle(self), code)) return;
      }
      self->exit_now(code);
    });
  }

  [[noreturn]] void exit_now(int code) override {
    std::fflush(nullptr);
    ::_exit(code);
  }

  std::expected<void, std::string> restart() override { return restart_executable(executable_); }

  Window* window(std::string_view label) override {
    for (auto& window : windows_) {
      if (window->alive() && window->label() == label) return window.get();
    }
    return nullptr;
  }

  std::shared_ptr<void> state(std::type_index type) const override {
    const auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }

  std::expected<void, std::string> build() {
    if (!gtk_init_check()) return std::unexpected("cannot open a display");
    web_context_ = webkit_web_context_new();
#ifdef YORL_AUTOMATION
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkAppRuntime::on_automation_started), this);
#endif
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
    webkit_web_context_register_uri_scheme(web_context_, kAppScheme, &GtkAppRuntime::on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, kIpcScheme, &GtkAppRuntime::on_ipc_scheme, this, nullptr);
    for (const auto& [name, handler] : schemes_) {
      auto* entry = new SchemeEntry{this, name};
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
      webkit_web_context_register_uri_scheme(web_context_, name.c_str(), &GtkAppRuntime::on_custom_scheme, entry,
                                             [](gpointer data) { delete static_cast<SchemeEntry*>(data); });
    }
    const std::string data_dir = (paths_.data / "webview").string();
    const std::string cache_dir = (paths_.cache / "webview").string();
    network_session_ = webkit_network_session_new(data_dir.c_str(), cache_dir.c_str());

    for (const Plugin& plugin : plugins_) {
      if (plugin.setup) {
        if (auto result = plugin.setup(AppHandle(shared_from_this())); !result) {
          return std::unexpected("plugin " + plugin.name + " failed to set up: " + result.error());
        }
      }
    }
    for (const WindowConfig& config : context_.config.windows) create_window(config);
    return {};
  }

  void run() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
  }

 private:
  struct SchemeEntry {
    GtkAppRuntime* runtime;
    std::string scheme;
  };

  void evaluate(GtkWindowImpl& window, const std::string& script) {
    if (window.view() == nullptr) return;
    webkit_web_view_evaluate_javascript(window.view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  GtkWindowImpl* window_of_view(WebKitWebView* view) {
    for (auto& window : windows_) {
      if (window->view() == view && view != nullptr) return window.get();
    }
    return nullptr;
  }

  void create_window(const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::vector<std::string> scripts = {shell_marker_script("linux")};
    for (const Plugin& plugin : plugins_) {
      scripts.insert(scripts.end(), plugin.page_scripts.begin(), plugin.page_scripts.end());
    }
    for (const std::string& source : scripts) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    gboolean automated = FALSE;
#ifdef YORL_AUTOMATION
    automated = TRUE;
#endif
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "network-session",
                                              network_session_, "user-content-manager", content,
                                              "is-controlled-by-automation", automated, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkAppRuntime::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&GtkAppRuntime::on_create), this);
    // A page (or an automation session) closing the view closes the window as a user would.
    g_signal_connect(view, "close", G_CALLBACK(&GtkAppRuntime::on_view_close), this);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    if (config.title_bar_style == "Overlay") {
      // The page draws up to the top edge; the window-controls plugin places the window's
      // controls in that strip. A hidden title bar widget removes the system's own.
      GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_visible(bar, FALSE);
      gtk_window_set_titlebar(GTK_WINDOW(window), bar);
    }
    g_signal_connect(window, "close-request", G_CALLBACK(&GtkAppRuntime::on_close_request), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkAppRuntime::on_window_destroyed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkAppRuntime::on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkAppRuntime::on_web_process_terminated), this);

    auto impl = std::make_unique<GtkWindowImpl>(config, window, view);
    GtkWindowImpl& ref = *impl;
    windows_.push_back(std::move(impl));
    for (const Plugin& plugin : plugins_) {
      if (plugin.on_window_created) plugin.on_window_created(AppHandle(shared_from_this()), ref);
    }
    const std::string url = std::string(kAppOrigin) + "/" + (config.url.empty() ? "index.html" : config.url);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_window_present(GTK_WINDOW(window));
  }

  GtkWindowImpl* window_of_native(gpointer native) {
    for (auto& window : windows_) {
      if (window->alive() && window->native_window() == native) return window.get();
    }
    return nullptr;
  }

  // A close request (the window manager, the close control, "plugin:window|close") goes to
  // the page when it listens for it; the page then destroys the window or keeps it open.
  // Without a listener the application is asked to exit, as closing its only window does.
  static gboolean on_close_request(GtkWindow* native, gpointer data) {
    auto* self = static_cast<GtkAppRuntime*>(data);
    GtkWindowImpl* window = self->window_of_native(native);
    if (window != nullptr && window->has_listener(std::string(kCloseRequested))) {
      self->evaluate(*window, delivery_script(Json{{"event", kCloseRequested}, {"payload", Json::object()}}));
      return TRUE;
    }
    self->request_exit(0);
    return TRUE;
  }

  static void on_window_destroyed(GtkWidget* native, gpointer data) {
    auto* self = static_cast<GtkAppRuntime*>(data);
    if (GtkWindowImpl* window = self->window_of_native(native)) window->forget();
    for (const auto& window : self->windows_) {
      if (window->alive()) return;
    }
    self->request_exit(0);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED) return;
    if (GtkWindowImpl* window = static_cast<GtkAppRuntime*>(data)->window_of_view(view)) window->forget_listeners();
  }

  // A page whose process ended can no longer answer a close request: the window closes again
  // as if nobody listened.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    if (GtkWindowImpl* window = static_cast<GtkAppRuntime*>(data)->window_of_view(view)) window->forget_listeners();
  }

  // The window a window command names: its `label`, or the calling window without one.
  static GtkWindowImpl* target_window(const Invoke& invoke) {
    auto& self = static_cast<GtkAppRuntime&>(invoke.app.runtime());
    std::string label = invoke.window_label;
    if (const auto it = invoke.args.find("label"); it != invoke.args.end() && it->is_string()) {
      label = it->get<std::string>();
    }
    for (auto& window : self.windows_) {
      if (window->alive() && window->label() == label) return window.get();
    }
    invoke.responder->reject("Window " + label + " not found");
    return nullptr;
  }

  using WindowCommand = std::function<Json(GtkWindowImpl&, const Invoke&)>;
  static CommandHandler window_command(WindowCommand body) {
    return [body = std::move(body)](const Invoke& invoke) {
      if (GtkWindowImpl* window = target_window(invoke)) invoke.responder->resolve(body(*window, invoke));
    };
  }

  // "window": the commands the interface and the shell's page scripts send about their window.
  static Plugin window_plugin() {
    Plugin plugin;
    plugin.name = "window";
    plugin.commands["is_fullscreen"] =
        window_command([](GtkWindowImpl& window, const Invoke&) -> Json { return window.is_fullscreen(); });
    plugin.commands["is_maximized"] = window_command([](GtkWindowImpl& window, const Invoke&) -> Json {
      return static_cast<bool>(gtk_window_is_maximized(window.gtk_window()));
    });
    plugin.commands["title"] = window_command([](GtkWindowImpl& window, const Invoke&) -> Json {
      const char* title = gtk_window_get_title(window.gtk_window());
      return title == nullptr ? "" : title;
    });
    // Closing asks first, exactly like the window manager's close button.
    plugin.commands["close"] = window_command([](GtkWindowImpl& window, const Invoke&) -> Json {
      gtk_window_close(window.gtk_window());
      return nullptr;
    });
    // Destroying closes for good, past the page's close listener.
    plugin.commands["destroy"] = window_command([](GtkWindowImpl& window, const Invoke& invoke) -> Json {
      invoke.app.runtime().run_on_main([app = invoke.app, label = window.label()] {
        if (Window* target = app.runtime().window(label)) target->destroy();
      });
      return nullptr;
    });
    plugin.commands["internal_toggle_maximize"] = window_command([](GtkWindowImpl& window, const Invoke&) -> Json {
      if (gtk_window_is_maximized(window.gtk_window())) {
        gtk_window_unmaximize(window.gtk_window());
      } else {
        gtk_window_maximize(window.gtk_window());
      }
      return nullptr;
    });
    // Moves the window with the pointer, as a press on a title bar does.
    plugin.commands["start_dragging"] = window_command([](GtkWindowImpl& window, const Invoke&) -> Json {
      GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gtk_window()));
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window.gtk_window())));
      GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
      if (surface != nullptr && pointer != nullptr && GDK_IS_TOPLEVEL(surface)) {
        double x = 0;
        double y = 0;
        gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
        gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
      }
      return nullptr;
    });
    return plugin;
  }

  static std::optional<std::uint64_t> listener_id(const Json& value) {
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<long long>() >= 0)) {
      return std::nullopt;
    }
    return value.get<std::uint64_t>();
  }

  // "event": `listen` {event, handler} and `unlisten` {event, eventId}, by which the page tells
  // the shell which window events it handles itself. Delivery goes through the page's own
  // event bridge; the shell keeps only who listens.
  static Plugin event_plugin() {
    Plugin plugin;
    plugin.name = "event";
    plugin.commands["listen"] = [](const Invoke& invoke) {
      auto& self = static_cast<GtkAppRuntime&>(invoke.app.runtime());
      const auto event = invoke.args.find("event");
      const auto handler = invoke.args.find("handler");
      const auto id = handler == invoke.args.end() ? std::nullopt : listener_id(*handler);
      if (event == invoke.args.end() || !event->is_string() || event->get<std::string>().empty() || !id) {
        invoke.responder->reject("invalid args for command `listen`: expected an event name and a handler id");
        return;
      }
      GtkWindowImpl* window = nullptr;
      for (auto& candidate : self.windows_) {
        if (candidate->alive() && candidate->label() == invoke.window_label) window = candidate.get();
      }
      if (window == nullptr) {
        invoke.responder->reject("Window " + invoke.window_label + " not found");
        return;
      }
      window->add_listener(event->get<std::string>(), *id);
      invoke.responder->resolve(*id);
    };
    plugin.commands["unlisten"] = [](const Invoke& invoke) {
      auto& self = static_cast<GtkAppRuntime&>(invoke.app.runtime());
      const auto event = invoke.args.find("event");
      const auto event_id = invoke.args.find("eventId");
      const auto id = event_id == invoke.args.end() ? std::nullopt : listener_id(*event_id);
      if (event == invoke.args.end() || !event->is_string() || !id) {
        invoke.responder->reject("invalid args for command `unlisten`: expected an event name and an event id");
        return;
      }
      for (auto& window : self.windows_) {
        if (window->label() == invoke.window_label) window->remove_listener(event->get<std::string>(), *id);
      }
      invoke.responder->resolve(nullptr);
    };
    return plugin;
  }

  static void on_view_close(WebKitWebView*, gpointer data) { static_cast<GtkAppRuntime*>(data)->request_exit(0); }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && navigation_allowed(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

#ifdef YORL_AUTOMATION
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkAppRuntime*>(data);
    return self->windows_.empty() ? nullptr : self->windows_.front()->view();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Yorl");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkAppRuntime::on_automation_create_view), data);
  }
#endif

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkAppRuntime*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !std::string_view(uri).starts_with(kAppOrigin)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto asset = resolve_asset_request(self->context_.assets, path == nullptr ? "" : path);
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Missing asset");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    finish_request(request, 200, {{"content-type", mime_type_for(asset->key)}}, asset->bytes);
  }

  // Finishes one scheme request exactly once, on the main thread, whichever thread answers;
  // a request dropped without an answer is finished with the fallback answer.
  class PendingSchemeRequest {
   public:
    PendingSchemeRequest(std::shared_ptr<GtkAppRuntime> runtime, WebKitURISchemeRequest* request, IpcAnswer unanswered)
        : runtime_(std::move(runtime)),
          request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
          unanswered_(std::move(unanswered)) {}
    PendingSchemeRequest(const PendingSchemeRequest&) = delete;
    PendingSchemeRequest& operator=(const PendingSchemeRequest&) = delete;
    ~PendingSchemeRequest() { finish(std::move(unanswered_)); }

    void finish(IpcAnswer answer) {
      if (answered_.exchange(true)) return;
      runtime_->run_on_main([request = request_, answer = std::move(answer)] {
        finish_request(request, answer.status, answer.headers, answer.body);
        g_object_unref(request);
      });
    }

   private:
    std::shared_ptr<GtkAppRuntime> runtime_;
    WebKitURISchemeRequest* request_;
    IpcAnswer unanswered_;
    std::atomic<bool> answered_{false};
  };

  class IpcResponder final : public Responder {
   public:
    IpcResponder(std::shared_ptr<GtkAppRuntime> runtime, WebKitURISchemeRequest* request)
        : pending_(std::move(runtime), request, rejection("The command ended without an answer")) {}
    void resolve(Json value) override { pending_.finish(json_answer(value)); }
    void resolve_bytes(Bytes bytes) override { pending_.finish(bytes_answer(std::move(bytes))); }
    void reject(std::string sentence) override { pending_.finish(rejection(sentence)); }

   private:
    PendingSchemeRequest pending_;
  };

  static void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkAppRuntime*>(data);
    const Headers headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
    const char* method_text = webkit_uri_scheme_request_get_http_method(request);
    const std::string method = method_text == nullptr ? "GET" : method_text;
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string command = command_from_path(path == nullptr ? "" : path);
    const auto origin_it = headers.find("origin");
    const std::string origin = origin_it == headers.end() ? "" : origin_it->second;

    GtkWindowImpl* window = self->window_of_view(webkit_uri_scheme_request_get_web_view(request));
    const char* page_uri = window == nullptr ? nullptr : webkit_web_view_get_uri(window->view());
    const bool trusted = window != nullptr && origin == kAppOrigin && page_uri != nullptr &&
                         navigation_allowed(page_uri) && std::string_view(page_uri).starts_with(kAppOrigin);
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
      responder->reject("Command " + command + " must be sent with POST");
      return;
    }
    auto invoke = decode_invoke(command, headers, read_body(request));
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

  void dispatch(const Invoke& invoke) {
    if (const auto target = split_plugin_command(invoke.command)) {
      if (context_.authority) {
        if (auto refusal = context_.authority->check(invoke.window_label, target->plugin, target->command)) {
          invoke.responder->reject(*refusal);
          return;
        }
      }
      for (const Plugin& plugin : plugins_) {
        if (plugin.name != target->plugin) continue;
        const auto it = plugin.commands.find(target->command);
        if (it == plugin.commands.end()) break;
        it->second(invoke);
        return;
      }
      invoke.responder->reject("Command " + invoke.command + " not found");
      return;
    }
    if (!handler_) {
      invoke.responder->reject("Command " + invoke.command + " not found");
      return;
    }
    handler_(invoke);
  }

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

  static void on_custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    GtkAppRuntime* self = entry->runtime;
    SchemeRequest scheme_request;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    scheme_request.method = method == nullptr ? "GET" : method;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    scheme_request.uri = uri == nullptr ? "" : uri;
    scheme_request.headers = read_headers(webkit_uri_scheme_request_get_http_headers(request));
    scheme_request.body = read_body(request);
    if (GtkWindowImpl* window = self->window_of_view(webkit_uri_scheme_request_get_web_view(request))) {
      scheme_request.window_label = window->label();
    }
    auto responder = std::make_shared<CustomSchemeResponder>(self->shared_from_this(), request);
    const auto it = self->schemes_.find(entry->scheme);
    if (it == self->schemes_.end()) return;
    it->second(AppHandle(self->shared_from_this()), std::move(scheme_request), responder);
  }

  Context context_;
  AppPaths paths_;
  std::vector<Plugin> plugins_;
  std::map<std::string, SchemeHandler> schemes_;
  CommandHandler handler_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitNetworkSession* network_session_ = nullptr;
  gtk::MainQueue main_queue_;
  // Taken at start-up: after an update has renamed a new executable over this one,
  // /proc/self/exe names a deleted file.
  std::filesystem::path executable_ = current_executable();
};

}  // namespace

std::expected<App, std::string> Builder::build(Context context) && {
  auto runtime = std::make_shared<GtkAppRuntime>(std::move(context), std::move(*this));
  if (auto built = runtime->build(); !built) return std::unexpected(built.error());
  return App(runtime, [runtime] { runtime->run(); });
}

}  // namespace yorl::shell
