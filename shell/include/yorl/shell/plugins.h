#pragma once

#include "yorl/shell/app.h"
#include "yorl/shell/resources.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::shell::plugins {

// "app": the application's own facts, such as `version` from the configuration.
Plugin app();

// "window" (the window commands of the interface: is_fullscreen, is_maximized, title, close,
// destroy, internal_toggle_maximize, start_dragging) and "event" (`listen` and `unlisten`
// of window events): the shell adds both to every application itself.
Plugin window();
Plugin event();

// "process": `exit` {code} and `restart`.
Plugin process();

// How the URL opener hands a URL to the system: the shipped build launches the default
// handler through GIO (`g_app_info_launch_default_for_uri`, the URL as an argument, never a
// shell); tests pass a launcher that records the URL instead.
using UrlLauncher = std::function<std::expected<void, std::string>(const std::string& url)>;
UrlLauncher system_url_launcher();

// "opener": `open_url` {url} for URLs that the plugin's "url" scope admits ("Not allowed to
// open url {url}" otherwise), with a page script that sends clicks on external links to it.
Plugin opener(UrlLauncher launch = system_url_launcher());

// The page script of the opener: clicks on links to "_blank" (or with Ctrl or Shift held)
// whose scheme is http, https, mailto or tel go to "plugin:opener|open_url".
std::string_view opener_click_script();

// "dialog": `open` and `save` {options: {title, defaultPath, directory, multiple, filters}}
// through GtkFileChooserNative (GTK 4.8 has no GtkFileDialog); answers the chosen path (a
// list when `multiple`), or null when the user cancels. Which of them a window may call is
// the capability's business.
Plugin dialog();

// A save dialog shown for native code (the same GtkFileChooserNative as `save`): a title, a
// proposed file name and at most one filter. `done` is called once, on the main thread,
// with the chosen local path, nothing when the user cancels, or a sentence when the chosen
// location is not a local path. Callable from any thread. In the automation build, when
// YORL_AUTOMATION_SAVE_DIALOG names a folder, no dialog is shown: the request is written to
// request.json there and the answer is the text of the file "answer" (empty: cancelled).
struct SaveDialogOptions {
  std::string title;
  std::string file_name;
  std::optional<std::string> filter_name;
  std::vector<std::string> filter_extensions;
};
void show_save_dialog(AppHandle app, SaveDialogOptions options,
                      std::function<void(std::expected<std::optional<std::string>, std::string>)> done);

// "window-controls": no commands, no permissions, no set-up step. For a window whose
// configuration gives a traffic-light position it draws close, minimise and zoom controls
// in the window's own title-bar area and places them again after every resize and change
// of scale factor. Where they go is the layout's business: it answers the frames of close,
// minimise and zoom for the configured position and the content area's height, in the
// content area's coordinates (y grows downward from its top).
struct ControlFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
using WindowControlsLayout =
    std::function<std::array<ControlFrame, 3>(TrafficLightPosition position, double content_height)>;
Plugin window_controls(WindowControlsLayout layout);

// "resources": `close` {rid} releases what a command kept for the page under that id.
Plugin resources(std::shared_ptr<ResourceTable> table);

// What the updater needs to know. The shipped build reads the endpoints and the public key
// (the base64 of a minisign public-key file) from the "updater" settings of the application
// configuration, the running version from the package, and installs over the executable
// that was started.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;
  std::string current_version;
  std::filesystem::path installed_executable;
  // Loopback test servers speak plain http; nothing else may.
  bool allow_plain_http = false;
  // A download that averages fewer bytes a second than this over a whole window is ended
  // with a sentence: it would otherwise hold the one download slot for as long as its server
  // keeps sending a byte now and then. Tests shorten the window.
  std::uint64_t download_floor_bytes_per_second = 1024;
  std::chrono::milliseconds download_floor_window{30'000};
};
using UpdaterSettingsSource = std::function<std::expected<UpdaterSettings, std::string>(const Context&)>;
UpdaterSettingsSource configured_updater_settings();

// "updater": `check` {timeout} answers null, the offered update {rid, version, date, body,
// currentVersion, rawJson}, or {older: true, version, currentVersion} when the server offers
// a release older than the running one; one check runs at a time, and a check asked for
// while one runs gets that one's answer; `download` {onEvent, rid, timeout} streams the update into a
// staged file beside the installed executable, reporting "Started" {contentLength},
// "Progress" {chunkLength} and "Finished" on the channel, verifies its minisign signature and
// its signed version and platform there, and answers the id of the verified download (one
// download runs at a time; closing the update's id with "resources" `close` cancels its
// download, and a download below the rate floor is ended); `install` {updateRid, bytesRid} renames exactly that file
// over the installed executable. Arguments are read strictly: a key of another name or type is refused with a sentence.
// When the application exits, the staged files of downloads that were never installed are removed.
Plugin updater(std::shared_ptr<ResourceTable> resources,
               UpdaterSettingsSource settings = configured_updater_settings());

}  // namespace yorl::shell::plugins
