#include "yorl/shell/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

constexpr mode_t kPrivateFolder = 0700;

// Each missing component from the top down, so that a parent made here is the user's alone
// too; only the folder itself is narrowed, since its parents (a home or XDG folder) are not
// the application's. The shell links no core, so this is its own small copy of that rule.
void make_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path at;
  for (const auto& part : folder) {
    at /= part;
    if (::mkdir(at.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return;
  }
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  // Narrowing can fail on a folder another account owns; the folder is still usable.
  if ((status.st_mode & 07777) != kPrivateFolder) (void)::chmod(folder.c_str(), kPrivateFolder);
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

WebViewFolders prepare_web_view_folders(const AppPaths& paths) {
  WebViewFolders folders{paths.data / "webview", paths.cache / "webview"};
  // Parents first, so that each is already the user's alone when the next is made in it.
  make_private_folder(paths.data);
  make_private_folder(folders.data);
  make_private_folder(paths.cache);
  make_private_folder(folders.cache);
  return folders;
}

}  // namespace yorl::shell
