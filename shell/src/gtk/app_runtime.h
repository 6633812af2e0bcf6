#pragma once

// The GTK 4 + WebKitGTK application: one GtkWindow with one web view per configured window,
// the plugins, the schemes and the main-thread queue.

#include "executable.h"
#include "gtk/main_queue.h"
#include "gtk/window.h"
#include "yorl/shell/app.h"

#include <webkit/webkit.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace yorl::shell::gtk {

class GtkAppRuntime final : public AppRuntime, public std::enable_shared_from_this<GtkAppRuntime> {
 public:
  GtkAppRuntime(Context context, Builder builder);

  const Context& context() const override { return context_; }
  const AppPaths& paths() const override { return paths_; }
  void run_on_main(std::function<void()> work) override;
  void emit(std::string event, Json payload) override;
  void send_channel(std::string window_label, std::uint64_t channel, Json message) override;
  void request_exit(int code) override;
  [[noreturn]] void exit_now(int code) override;
  std::expected<void, std::string> restart() override;
  Window* window(std::string_view label) override;
  std::shared_ptr<void> state(std::type_index type) const override;

  std::expected<void, std::string> build();
  void run();

  // For the scheme handlers, main thread only: the window showing `view`, routing of one
  // command, and a feature's scheme handler by scheme name (null when none).
  GtkWindowImpl* window_of_view(WebKitWebView* view);
  void dispatch(const Invoke& invoke);
  const SchemeHandler* scheme_handler(const std::string& scheme) const;
  // The start page's files decoded ahead of their requests, until the page has loaded.
  AssetPrefetch* assets_ahead() { return assets_ahead_.get(); }

 private:
  void evaluate(GtkWindowImpl& window, const std::string& script);
  void create_window(const WindowConfig& config);
  GtkWindowImpl* window_of_native(gpointer native);
  static gboolean on_close_request(GtkWindow* native, gpointer data);
  static void on_window_destroyed(GtkWidget* native, gpointer data);
  static void on_active_changed(GObject* native, GParamSpec*, gpointer data);
  static gboolean on_window_input(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);
  static void on_view_close(WebKitWebView*, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
#ifdef YORL_AUTOMATION
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
#endif

  Context context_;
  AppPaths paths_;
  std::vector<Plugin> plugins_;
  std::map<std::string, SchemeHandler> schemes_;
  CommandHandler handler_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitNetworkSession* network_session_ = nullptr;
  MainQueue main_queue_;
  std::unique_ptr<AssetPrefetch> assets_ahead_;
  // Taken at start-up: after an update has renamed a new executable over this one,
  // /proc/self/exe names a deleted file.
  std::filesystem::path executable_ = current_executable();
};

}  // namespace yorl::shell::gtk
