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

}  // namespace yorl::shell
