#pragma once

#include "yorl/shell/context.h"
#include "yorl/shell/paths.h"
#include "yorl/shell/types.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace yorl::shell {

class Window;

// What the running application offers to commands, plugins and features. Every member is
// safe to call from any thread unless it says otherwise.
class AppRuntime {
 public:
  virtual ~AppRuntime() = default;
  virtual const Context& context() const = 0;
  virtual const AppPaths& paths() const = 0;
  // Runs `work` on the main thread; calls made from one thread run in the order made.
  virtual void run_on_main(std::function<void()> work) = 0;
  // Sends an application event to every window's page, in order with channel messages.
  virtual void emit(std::string event, Json payload) = 0;
  // Sends one message on a page's per-call channel.
  virtual void send_channel(std::string window_label, std::uint64_t channel, Json message) = 0;
  // Asks to leave the event loop with `code`; plugins' exit hooks may hold it back.
  virtual void request_exit(int code) = 0;
  // Leaves at once, past every hook: the process ends with `code`.
  [[noreturn]] virtual void exit_now(int code) = 0;
  // Main thread. Re-executes the program; returns only when that failed, with the sentence.
  virtual std::expected<void, std::string> restart() = 0;
  // Main thread only. Null when no window has that label.
  virtual Window* window(std::string_view label) = 0;
  virtual std::shared_ptr<void> state(std::type_index type) const = 0;
};

// A shared handle to the running application.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppRuntime> runtime) : runtime_(std::move(runtime)) {}

  AppRuntime& runtime() const { return *runtime_; }
  explicit operator bool() const { return runtime_ != nullptr; }

  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(runtime_->state(typeid(T)));
  }

 private:
  std::shared_ptr<AppRuntime> runtime_;
};

// A window of the application. Main thread only.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual const WindowConfig& config() const = 0;
  virtual bool is_fullscreen() const = 0;
  // Whether the window has the keyboard focus, and whether it is shown (mapped and not
  // minimised); a window that is already gone answers with a sentence.
  virtual std::expected<bool, std::string> is_focused() const = 0;
  virtual std::expected<bool, std::string> is_visible() const = 0;
  virtual void destroy() = 0;
};

// A change that a window went through, as plugins see it.
struct WindowEvent {
  enum class Kind { focus_changed };
  Kind kind = Kind::focus_changed;
  bool focused = false;  // focus_changed: whether the window now has the focus
};

// The one answer of a command: resolve with JSON or raw bytes, or reject with the one
// user-facing sentence. Thread-safe; only the first answer counts.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  virtual void resolve_bytes(Bytes bytes) = 0;
  virtual void reject(std::string sentence) = 0;
};

// A per-call channel of a page, as passed in a command's arguments.
class Channel {
 public:
  Channel(AppHandle app, std::string window_label, std::uint64_t id)
      : app_(std::move(app)), window_label_(std::move(window_label)), id_(id) {}
  std::uint64_t id() const { return id_; }
  // Thread-safe; messages reach the page in the order sent.
  void send(Json message) const { app_.runtime().send_channel(window_label_, id_, std::move(message)); }

 private:
  AppHandle app_;
  std::string window_label_;
  std::uint64_t id_;
};

// The JSON form in which a page passes a channel: {"$yorlChannel": <id>}.
inline constexpr std::string_view kChannelMarker = "$yorlChannel";
std::optional<std::uint64_t> channel_id_of(const Json& value);

// One command call from a page.
struct Invoke {
  std::string command;
  std::string window_label;
  Json args = Json::object();  // the JSON arguments; an empty object for raw calls
  std::optional<Bytes> raw;    // the body of a raw call (application/octet-stream)
  Headers headers;
  std::shared_ptr<Responder> responder;
  AppHandle app;

  Channel channel(std::uint64_t id) const { return Channel(app, window_label, id); }
};

using CommandHandler = std::function<void(const Invoke&)>;

// A request of a custom URI scheme and its answer. A custom scheme serves reads: the shell hands
// on no request body (the web view cannot give every kind of body it sends to its embedder).
struct SchemeRequest {
  std::string method;
  std::string uri;
  Headers headers;
  std::string window_label;
};

class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  // Thread-safe; only the first answer counts.
  virtual void respond(int status, Headers headers, Bytes body) = 0;
};

using SchemeHandler = std::function<void(AppHandle, SchemeRequest, std::shared_ptr<SchemeResponder>)>;

struct Plugin {
  std::string name;
  // Command name (without the "plugin:{name}|" prefix) to its handler, run on the main thread.
  std::map<std::string, CommandHandler> commands;
  // Scripts run in the main frame of every page before the page's own scripts.
  std::vector<std::string> page_scripts;
  std::function<std::expected<void, std::string>(AppHandle)> setup;
  std::function<void(AppHandle, Window&)> on_window_created;
  // Return true to hold an exit request back; the plugin requests the exit again later.
  std::function<bool(AppHandle, int code)> on_exit_requested;
  // Main thread: every window event of every window, in the order they happen.
  std::function<void(AppHandle, Window&, const WindowEvent&)> on_window_event;
};

class App {
 public:
  explicit App(std::shared_ptr<AppRuntime> runtime, std::function<void()> run)
      : runtime_(std::move(runtime)), run_(std::move(run)) {}
  AppHandle handle() const { return AppHandle(runtime_); }
  // Enters the event loop; never returns.
  [[noreturn]] void run();

 private:
  std::shared_ptr<AppRuntime> runtime_;
  std::function<void()> run_;
};

// Collects what the application is made of; `build` creates the window system's side.
class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& register_async_uri_scheme(std::string scheme, SchemeHandler handler);
  Builder& invoke_handler(CommandHandler handler);

  // Each type may be handed over once; a second time is a fatal start-up error.
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }

  const std::vector<Plugin>& plugins() const { return plugins_; }
  const std::map<std::string, SchemeHandler>& schemes() const { return schemes_; }
  const CommandHandler& handler() const { return handler_; }
  const std::map<std::type_index, std::shared_ptr<void>>& states() const { return states_; }

  // Builds the application and its windows. Implemented by the platform layer.
  std::expected<App, std::string> build(Context context) &&;

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> state);

  std::vector<Plugin> plugins_;
  std::map<std::string, SchemeHandler> schemes_;
  CommandHandler handler_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Writes "<message>" as one line on standard error and ends the process with status 101.
[[noreturn]] void fatal_startup_error(std::string_view message);

}  // namespace yorl::shell
