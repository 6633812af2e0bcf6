#include "yorl/shell/paths.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace yorl::shell {

namespace {

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

// The XDG variable when it names an absolute path (relative values are ignored, as the
// base-directory rules require), else the fallback under the home directory.
std::filesystem::path xdg_directory(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return home_directory() / fallback;
}

}  // namespace

AppPaths resolve_app_paths(const std::string& identifier) {
  AppPaths paths;
  paths.data = xdg_directory("XDG_DATA_HOME", ".local/share") / identifier;
  paths.local_data = paths.data;
  paths.cache = xdg_directory("XDG_CACHE_HOME", ".cache") / identifier;
  paths.config = xdg_directory("XDG_CONFIG_HOME", ".config") / identifier;
  return paths;
}

}  // namespace yorl::shell
