#pragma once

// Loading an import from pasted text or from the user's disk. Blocking: the driver runs each
// loader as one job on the blocking pool.

#include "importing/records.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace yorl::importing {

// A folder walk visits at most this many entries and descends at most this deep.
inline constexpr std::size_t kMaxFolderEntries = 10'000;
inline constexpr std::size_t kMaxFolderDepth = 32;

// A "text" source: one document under "text:///" + the name with "/" made "-", as a URL
// serialises it, so references inside the document resolve to itself.
std::expected<LoadedSource, std::string> load_text(const ImportSource& source);

// A "path", "file" or "directory" source: one file, or the OpenAPI root among a folder's
// schema files; an OpenAPI root's local file references are loaded as well.
std::expected<LoadedSource, std::string> load_filesystem(const ImportSource& source);

// The "file:" URL of an absolute path, or none when the path cannot be one.
std::optional<std::string> file_url(const std::filesystem::path& path);

// Adds `bytes` to the running total, saturating; false once the total passes the budget.
bool charge_budget(std::uint64_t& total, std::uint64_t bytes);

}  // namespace yorl::importing
