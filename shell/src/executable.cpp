/*
 * Finds the running program through /proc and starts it afresh in the same process.
 */
#include "executable.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace yorl::shell {

std::filesystem::path current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::expected<void, std::string> restart_executable(const std::filesystem::path& executable) {
  if (executable.empty()) return std::unexpected(kCannotRestart);
  // Buffered output would be lost when execv replaces the process image.
  std::fflush(nullptr);
  std::string path = executable.string();
  // The new start gets the path alone, no earlier arguments.
  char* const argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  return std::unexpected(kCannotRestart);
}

}  // namespace yorl::shell
