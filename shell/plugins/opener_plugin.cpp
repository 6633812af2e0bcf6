#include "yorl/shell/glib_ptr.h"
#include "yorl/shell/plugins.h"

#include <gio/gio.h>

namespace yorl::shell::plugins {

namespace {

// Runs in the main frame before the page's scripts. Mirrors what a browser does with
// external links, except that the link leaves through the system's opener and the page
// never navigates.
constexpr std::string_view kClickScript = R"js((function () {
  const external = new Set(["http:", "https:", "mailto:", "tel:"]);
  document.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(function (node) { return node instanceof Element && node.nodeName === "A"; });
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (!external.has(url.protocol)) return;
    event.preventDefault();
    fetch("ipc://localhost/" + encodeURIComponent("plugin:opener|open_url"), {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ url: link.href }),
    }).catch(function () {});
  });
})();)js";

}  // namespace

UrlLauncher system_url_launcher() {
  return [](const std::string& url) -> std::expected<void, std::string> {
    glib::GErrorPtr error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
      return std::unexpected("Failed to open url " + url);
    }
    return {};
  };
}

std::string_view opener_click_script() { return kClickScript; }

Plugin opener(UrlLauncher launch) {
  Plugin plugin;
  plugin.name = "opener";
  plugin.page_scripts.emplace_back(kClickScript);
  plugin.commands["open_url"] = [launch](const Invoke& invoke) {
    const auto url = invoke.args.find("url");
    if (url == invoke.args.end() || !url->is_string()) {
      invoke.responder->reject("invalid args `url` for command `open_url`: expected a string");
      return;
    }
    const std::string text = url->get<std::string>();
    const auto& authority = invoke.app.runtime().context().authority;
    if (!authority || !authority->scope_allows("opener", "url", text)) {
      invoke.responder->reject("Not allowed to open url " + text);
      return;
    }
    if (auto launched = launch(text); !launched) {
      invoke.responder->reject(launched.error());
      return;
    }
    invoke.responder->resolve(nullptr);
  };
  return plugin;
}

}  // namespace yorl::shell::plugins
