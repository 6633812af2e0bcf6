/*
 * Turns the answers of the persistence runtime into command outcomes. Most commands are a single
 * runtime call whose JSON or error text passes through `outcome`; attachments and history entries
 * can also answer raw bytes, and the secret commands build their own small answers. They run on
 * the calling thread, except `request_history`, which moves its work to the blocking pool and
 * waits for it there. The decoders at the end check the JSON shape of file changes and local
 * records before the runtime's own parsers read them.
 */
#include "commands/persistence.h"

#include "persistence/runtime/project_commands.h"
#include "persistence/runtime/store_commands.h"
#include "yorl/base/expected.h"

namespace yorl::commands::persistence {

namespace {
namespace project = yorl::persistence::runtime;

// On an error YORL_TRY leaves the function with the text as the rejection, so an `Answer` is built
// from a value only.
Outcome outcome(std::expected<Json, std::string> answer) { return Answer(YORL_TRY(std::move(answer))); }

// The parameters are taken by value because the coroutine runs on a pool thread after its caller
// has suspended; its frame has to own them.
asio::awaitable<std::optional<Outcome>> history_on_pool(shell::AppHandle app, State state, std::string id,
                                                        Json action) {
  // An error returned here still fills the optional, with a rejection inside. The caller can
  // therefore tell a history error, which keeps its own text, from a task that threw.
  YORL_CO_TRY_INTO(auto answer, project::request_history(app, state, id, action));
  // An attachment's bytes go back raw, as `read_local_attachment` answers them.
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&answer))
    co_return Outcome(Answer(shell::Bytes(std::move(*bytes))));
  // The bytes alternative has returned above. std::get throws on the wrong alternative, so a
  // further kind of answer would need its own branch before this line.
  co_return outcome(std::move(std::get<Json>(answer)));
}
}  // namespace

Outcome load_persistence(shell::AppHandle app, State state) { return outcome(project::load_persistence(app, state)); }
Outcome load_project(shell::AppHandle app, State state, std::string id) {
  return outcome(project::load_project(app, state, id));
}
Outcome commit_project(shell::AppHandle app, State state, std::string id, std::vector<FileChange> files,
                       std::vector<LocalRecord> local, std::optional<std::string> save, std::optional<bool> stage) {
  // An absent `stage` counts as false.
  return outcome(project::commit_project(app, state, id, files, local, save, stage.value_or(false)));
}
Outcome reload_project_file(shell::AppHandle app, State state, std::string id, std::string path) {
  return outcome(project::reload_project_file(app, state, id, path));
}
Outcome delete_project(shell::AppHandle app, State state, std::string id) {
  return outcome(project::delete_project(app, state, id));
}
Outcome attach_project_directory(shell::AppHandle app, State state, std::string id, std::string directory) {
  return outcome(project::attach_project_directory(app, state, id, directory));
}
Outcome open_project_folder(shell::AppHandle app, State state, std::string id) {
  return outcome(project::open_project_folder(app, state, id));
}
Outcome set_local_active_workspace(shell::AppHandle app, State state, std::string id) {
  return outcome(project::set_local_active_workspace(app, state, id));
}
Outcome write_global_state(shell::AppHandle app, State state, std::vector<LocalRecord> local) {
  return outcome(project::write_global_state(app, state, local));
}
Outcome finish_legacy_migration(shell::AppHandle app, State state) {
  return outcome(project::finish_legacy_migration(app, state));
}
Outcome read_local_attachment(shell::AppHandle app, State state, std::string workspace_id, std::string attachment_id) {
  // The whole attachment is read, but its bytes alone are answered; the name and type are dropped
  // here.
  auto attachment = YORL_TRY(project::read_attachment(app, state, workspace_id, attachment_id));
  return Answer(shell::Bytes(std::move(attachment.bytes)));
}
Outcome secure_get(shell::AppHandle app, State state, std::string reference) {
  auto value = YORL_TRY(project::secure_get(app, state, reference));
  // A reference with no stored value answers null and is not a rejection, so the page can tell it
  // from a stored empty string, which answers "".
  return value ? Answer(Json(std::move(*value))) : Answer(Json(nullptr));
}
Outcome secure_set(shell::AppHandle app, State state, std::string reference, std::string value) {
  // The body wipes `value` on every path, also when the lock or the storage fails.
  YORL_TRY(project::secure_set(app, state, reference, value));
  return answer_null();
}
Outcome secure_delete(shell::AppHandle app, State state, std::string reference) {
  YORL_TRY(project::secure_delete(app, state, reference));
  return answer_null();
}
Outcome secure_exists(shell::AppHandle app, State state, std::string reference) {
  auto exists = YORL_TRY(project::secure_exists(app, state, reference));
  return Answer(Json(exists));
}
asio::awaitable<Outcome> request_history(shell::AppHandle app, State state, std::string id, Json action) {
  // The whole operation, lock included, runs on the blocking pool; this task only waits.
  // (A coroutine with its own parameters rather than a capturing lambda: GCC 12 destroys
  // the captures of a lambda handed through nested coroutines twice.)
  std::optional<Outcome> answered;
  // An exception thrown on the pool is rethrown by the co_await below. Swallowing it leaves
  // `answered` empty, which becomes the fixed sentence after the block and never lets the
  // exception out of the command.
  try {
    auto work = history_on_pool(std::move(app), std::move(state), std::move(id), std::move(action));
    auto pending = asio::co_spawn(runtime::blocking_pool().get_executor(), std::move(work), asio::use_awaitable);
    answered = co_await std::move(pending);
  } catch (...) {
  }
  // Reached empty only when something threw; a rejection from the history code is a filled
  // optional and goes back unchanged.
  if (!answered) co_return std::unexpected(std::string("History task failed"));
  co_return std::move(*answered);
}
Outcome list_request_history(shell::AppHandle app, State state, std::string id, std::string document,
                             std::int64_t before, std::uint32_t limit) {
  // Unlike `request_history`, this runs directly on the calling thread.
  return outcome(project::list_request_history(app, state, id, document, before, limit));
}

}  // namespace yorl::commands::persistence

// Objects and arrays alone go on to the runtime's parser. A string, number, boolean or null is
// refused here with a message ending in "expected struct FileChange".
std::expected<yorl::persistence::project_files::FileChange, std::string>
yorl::base::JsonDecode<yorl::persistence::project_files::FileChange>::decode(const Json& value) {
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
  }
  return yorl::persistence::runtime::file_change_from_json(value);
}

// The same gate as for file changes: the shape is checked first, and field errors are left to
// `local_record_from_json`.
std::expected<yorl::persistence::LocalRecord, std::string>
yorl::base::JsonDecode<yorl::persistence::LocalRecord>::decode(const Json& value) {
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
  }
  return yorl::persistence::local_record_from_json(value);
}
