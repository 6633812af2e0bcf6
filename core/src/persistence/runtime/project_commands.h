#pragma once

// The project and workspace commands: the bodies behind `load_persistence`,
// `load_project`, `commit_project`, `reload_project_file`, `delete_project`,
// `attach_project_directory`, `open_project_folder`, `set_local_active_workspace`,
// `write_global_state` and `finish_legacy_migration`. Each runs under the persistence lock
// through `with_storage` and answers one JSON value or one sentence.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "persistence/runtime/persistence_state.h"

namespace yorl::persistence::runtime {

using State = std::shared_ptr<PersistenceState>;
using Answer = std::expected<Json, std::string>;

inline constexpr const char* kCannotDeleteWorkspaceDirectory = "Cannot delete workspace directory";
inline constexpr const char* kDuplicateFileChange = "A commit cannot change the same project file twice";
inline constexpr const char* kContainsAppStorage =
    "A project directory cannot contain Yorl's private application storage";
inline constexpr const char* kNoManifest = "The directory does not contain yorl.yaml";
inline constexpr const char* kAlreadyOpen = "A workspace with this ID is already open";
inline constexpr const char* kRegisteredElsewhere =
    "This directory is already registered with a different workspace ID";
inline constexpr const char* kInsideAnotherProject =
    "This directory lies inside the project directory of another workspace";
inline constexpr const char* kCannotCheckProjectDirectory = "Cannot check the project directory";
inline constexpr const char* kCannotOpenFolder = "Cannot open project folder";
inline constexpr const char* kLoadLegacyFirst = "Load legacy data before completing migration";
inline constexpr const char* kInvalidLegacySnapshot = "Invalid legacy snapshot";
inline constexpr const char* kInvalidLegacyId = "Invalid legacy workspace ID";
inline constexpr const char* kLegacyNotPersisted =
    "Legacy workspace has not been persisted; original files are preserved";

Answer load_persistence(const shell::AppHandle& app, const State& state);
Answer load_project(const shell::AppHandle& app, const State& state, const std::string& id);
// A save too large for one call goes as several that name it with one `save` token: each but
// the last has `stage` set and is only held; the last applies them all with its own changes
// as one commit. A call without a token is a whole commit, and any call that does not carry
// the held save on abandons it.
Answer commit_project(const shell::AppHandle& app, const State& state, const std::string& id,
                      const std::vector<project_files::FileChange>& files, const std::vector<LocalRecord>& local,
                      const std::optional<std::string>& save = std::nullopt, bool stage = false);
Answer reload_project_file(const shell::AppHandle& app, const State& state, const std::string& id,
                           const std::string& path);
Answer delete_project(const shell::AppHandle& app, const State& state, const std::string& id);
Answer attach_project_directory(const shell::AppHandle& app, const State& state, const std::string& id,
                                const std::string& directory);
Answer open_project_folder(const shell::AppHandle& app, const State& state, const std::string& id);
Answer set_local_active_workspace(const shell::AppHandle& app, const State& state, const std::string& id);
Answer write_global_state(const shell::AppHandle& app, const State& state, const std::vector<LocalRecord>& local);
Answer finish_legacy_migration(const shell::AppHandle& app, const State& state);

}  // namespace yorl::persistence::runtime
