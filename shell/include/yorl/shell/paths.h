#pragma once

#include <filesystem>
#include <string>

namespace yorl::shell {

// The application's folders: the user's standard folder of each kind (XDG base
// directories) joined with the configured identifier. Nothing here creates them.
struct AppPaths {
  std::filesystem::path data;
  std::filesystem::path local_data;
  std::filesystem::path cache;
  std::filesystem::path config;
};

AppPaths resolve_app_paths(const std::string& identifier);

// The folders the web view keeps its data and cache in, under the application's data and
// cache folders.
struct WebViewFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

// Makes the web view's folders, and the application's data and cache folders that hold
// them, readable by the user alone (0700), as the rest of the application's files are:
// missing folders are made so, and ones an earlier start made wider are narrowed. A folder
// that cannot be made is left to the web view, which reports it in its own way.
WebViewFolders prepare_web_view_folders(const AppPaths& paths);

}  // namespace yorl::shell
