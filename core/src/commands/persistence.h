/*
 * Declares the commands that load, change and delete projects, keep local records and secrets, and
 * read request history. Each takes the application handle and the shared state, and all but
 * `request_history` answer directly without suspending. The two decoder specialisations at the end
 * let JSON be read as the `FileChange` and `LocalRecord` values that `commit_project` and
 * `write_global_state` take.
 */
#pragma once

// Persistence, project and secret commands. Each holds the `PersistenceState` lock for the
// whole call; the first call opens the runtime storage.

#include "commands/arguments.h"
#include "commands/outcome.h"
#include "persistence/runtime/persistence_state.h"
#include "runtime/runtime.h"

#include <cstdint>
#include <vector>

namespace yorl::commands::persistence {

using State = std::shared_ptr<yorl::persistence::runtime::PersistenceState>;
using FileChange = yorl::persistence::project_files::FileChange;
using LocalRecord = yorl::persistence::LocalRecord;

Outcome load_persistence(shell::AppHandle app, State state);
Outcome load_project(shell::AppHandle app, State state, std::string id);
// `stage` left out means false; `save` left out is passed on as absent.
Outcome commit_project(shell::AppHandle app, State state, std::string id, std::vector<FileChange> files,
                       std::vector<LocalRecord> local, std::optional<std::string> save, std::optional<bool> stage);
Outcome reload_project_file(shell::AppHandle app, State state, std::string id, std::string path);
Outcome delete_project(shell::AppHandle app, State state, std::string id);
Outcome attach_project_directory(shell::AppHandle app, State state, std::string id, std::string directory);
Outcome open_project_folder(shell::AppHandle app, State state, std::string id);
Outcome set_local_active_workspace(shell::AppHandle app, State state, std::string id);
Outcome write_global_state(shell::AppHandle app, State state, std::vector<LocalRecord> local);
Outcome finish_legacy_migration(shell::AppHandle app, State state);
// Answers raw bytes.
Outcome read_local_attachment(shell::AppHandle app, State state, std::string workspace_id, std::string attachment_id);
// Answers the secret as a JSON string, or null when nothing is stored under the reference.
Outcome secure_get(shell::AppHandle app, State state, std::string reference);
// Answers null on success; the value is not echoed back.
Outcome secure_set(shell::AppHandle app, State state, std::string reference, std::string value);
Outcome secure_delete(shell::AppHandle app, State state, std::string reference);
// Answers a JSON boolean, so presence can be asked without the secret being sent to the page.
Outcome secure_exists(shell::AppHandle app, State state, std::string reference);
// Runs its whole body on the blocking pool.
asio::awaitable<Outcome> request_history(shell::AppHandle app, State state, std::string id, Json action);
Outcome list_request_history(shell::AppHandle app, State state, std::string id, std::string document,
                             std::int64_t before, std::uint32_t limit);

}  // namespace yorl::commands::persistence

// Code that decodes a `FileChange` must see this specialisation first; using the primary template
// before it is declared makes the program ill-formed.
template <>
struct yorl::base::JsonDecode<yorl::persistence::project_files::FileChange> {
  // Goes into the rejection text after "expected" when the JSON is neither an object nor an array.
  static constexpr std::string_view expected = "struct FileChange";
  static std::expected<yorl::persistence::project_files::FileChange, std::string> decode(const Json& value);
};

// Declared here for the same reason as the one above.
template <>
struct yorl::base::JsonDecode<yorl::persistence::LocalRecord> {
  static constexpr std::string_view expected = "struct LocalRecord";
  static std::expected<yorl::persistence::LocalRecord, std::string> decode(const Json& value);
};
