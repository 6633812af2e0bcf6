#pragma once

// A workspace's integrations: one YAML file each in the `integrations` folder of its project
// folder, written by the interface and only ever read here.
//
// The folder is a project resource like any other: its path goes through the project's path
// check (allow-list, no symbolic link on the way), and then every file is opened without
// following a link and read only when the opened file is a regular one, so a link, a named
// pipe or a folder swapped in after the listing is refused rather than followed or waited on.
// Each file is capped before it is parsed, and parsed with the YAML reader's nesting cap and
// alias budget. The first failure ends the read; no partial list is answered.

#include "observability/correlation.h"
#include "observability/domain.h"
#include "persistence/project_files/project_folder_store.h"
#include "support/unique_fd.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::observability {

// Where one secret of an integration is kept. Only kind "secret" with the reference of
// exactly its own workspace, integration and key is ever used (the lookup checks that).
struct Credential {
  std::string kind;
  std::optional<std::string> ref;
  bool operator==(const Credential&) const = default;
};

// The default of an integration's `config`: an empty object.
Json config_default();

struct Integration {
  std::string id;
  std::string name;
  std::string provider;
  bool enabled = true;
  std::uint32_t config_version = 1;
  Json config = config_default();  // as read, key order included
  std::map<std::string, Credential> credentials;
  std::optional<TracingHeaders> tracing;
};

inline constexpr std::size_t kMaxIntegrations = 128;
inline constexpr std::size_t kMaxIntegrationFileBytes = 65536;
inline constexpr std::size_t kMaxIntegrationIdBytes = 128;
inline constexpr std::size_t kMaxIntegrationNameBytes = 256;

inline constexpr const char* kCannotReadDirectory = "Cannot read integration directory";
inline constexpr const char* kCannotReadEntry = "Cannot read integration file";
inline constexpr const char* kCannotInspect = "Cannot inspect integration file";
inline constexpr const char* kIntegrationLimit = "Integration limit exceeded";
inline constexpr const char* kCannotOpen = "Cannot open integration";
inline constexpr const char* kCannotRead = "Cannot read integration";
inline constexpr const char* kInvalidIntegration = "Invalid integration";
inline constexpr const char* kUnsupportedFormat = "Unsupported project format";
inline constexpr const char* kInvalidOrDuplicate = "Invalid or duplicate integration";

// The text of one integration file: the record, none for a file of another resource kind
// (with `yorl: 1`), or "Invalid integration" / "Unsupported project format". The id and
// name lengths are the list's to check.
std::expected<std::optional<Integration>, std::string> read_integration(std::string_view text);

// Every integration of the project folder, sorted by the bytes of their ids; an empty list
// when there is no `integrations` folder. Read-only.
std::expected<std::vector<Integration>, std::string> integrations(
    const persistence::project_files::FilesystemWorkspaceStore& store);

// Opens `name` in the folder `dir` for reading without following a link and without
// waiting on a pipe, and answers the descriptor only when what was opened is a regular
// file: "Cannot open integration" otherwise.
std::expected<support::UniqueFd, std::string> open_regular_file(int dir, const char* name);

}  // namespace yorl::observability
