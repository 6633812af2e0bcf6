#include "command_arguments.h"
#include "yorl/base/expected.h"
#include "yorl/shell/glib_ptr.h"
#include "yorl/shell/plugins.h"

#include <gio/gio.h>

#include <cstddef>
#include <expected>
#include <string>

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

// The longest URL handed on. The system's handler gets the URL as one argument of a program,
// and Linux takes at most 128 KiB in one argument; no link of a page comes near either.
constexpr std::size_t kMaxUrlBytes = 65'536;

// The URL to open, or the sentence refusing the call: the scope is matched against the whole
// text, so the text must be what the launch passes on, which ends at a NUL.
std::expected<std::string, std::string> requested_url(const Invoke& invoke) {
  const auto args = YORL_TRY(CommandArguments::open(invoke, "open_url", {"url"}));
  auto url = YORL_TRY(args.required<std::string>("url"));
  if (url.size() > kMaxUrlBytes) {
    return std::unexpected(args.refusal("url", "a URL of more than " + std::to_string(kMaxUrlBytes) + " bytes"));
  }
  if (url.find('\0') != std::string::npos) return std::unexpected(args.refusal("url", "the URL contains a NUL"));
  return url;
}

}  // namespace

UrlLauncher system_url_launcher() {
  return [](const std::string& url) -> std::expected<void, std::string> {
    glib::GErrorPtr error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
      return std::unexpected("Failed to open url " + base::quoted_prefix(url));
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
    const auto url = requested_url(invoke);
    if (!url) {
      invoke.responder->reject(url.error());
      return;
    }
    const auto& authority = invoke.app.runtime().context().authority;
    if (!authority || !authority->scope_allows("opener", "url", *url)) {
      invoke.responder->reject("Not allowed to open url " + base::quoted_prefix(*url));
      return;
    }
    if (auto launched = launch(*url); !launched) {
      invoke.responder->reject(launched.error());
      return;
    }
    invoke.responder->resolve(nullptr);
  };
  return plugin;
}

}  // namespace yorl::shell::plugins
