#pragma once

// The program's own executable, for a restart: its path is taken at start-up, because an
// update that renames a new executable over it leaves /proc/self/exe naming the old,
// deleted file.

#include <expected>
#include <filesystem>
#include <string>

namespace yorl::shell {

inline constexpr const char* kCannotRestart = "Cannot restart Yorl";

// The path of the running executable; empty when the system does not tell.
std::filesystem::path current_executable();

// Replaces the process with a fresh start of `executable`; returns only when that failed.
std::expected<void, std::string> restart_executable(const std::filesystem::path& executable);

}  // namespace yorl::shell
