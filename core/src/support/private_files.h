#pragma once

// The application's own folders and files are the user's alone: folders 0700, files 0600,
// whatever the process umask. What an earlier release made wider is narrowed when it is next
// used, so an upgrade does not leave the database or the logs readable by other accounts.

#include <filesystem>
#include <system_error>

namespace yorl::support {

// Creates `folder` and any missing parent as owner-only folders, and narrows `folder` itself
// to 0700 when it exists wider (its existing parents are not the application's and stay as
// they are). The error when the folder could not be made or is not a folder.
std::error_code create_private_folder(const std::filesystem::path& folder);

// Narrows an existing file to 0600 without following a link; nothing when it is missing or
// cannot be changed (the caller's own open then reports what matters).
void narrow_to_private_file(const std::filesystem::path& file);

// Creates an empty owner-only file when nothing is at `file`, else narrows what is there.
void ensure_private_file(const std::filesystem::path& file);

}  // namespace yorl::support
