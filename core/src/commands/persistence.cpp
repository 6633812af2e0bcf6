#include "commands/persistence.h"

#include "persistence/project_commands.h"

namespace yorl::commands::persistence {

namespace {
namespace project = yorl::persistence::runtime;

Outcome outcome(std::expected<Json, std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Answer(std::move(*answer));
}
}  // namespace

Outcome load_persistence(shell::AppHandle app, State state) { return outcome(project::load_persistence(app, state)); }
Outcome load_project(shell::AppHandle app, State state, std::string id) {
  return outcome(project::load_project(app, state, id));
}
Outcome commit_project(shell::AppHandle app, State state, std::string id, std::vector<FileChange> files,
                       std::vector<LocalRecord> local) {
  return outcome(project::commit_project(app, state, id, files, local));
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
Outcome read_local_attachment(shell::AppHandle, State, std::string, std::string) {
  return not_available("read_local_attachment");
}
Outcome secure_get(shell::AppHandle, State, std::string) { return not_available("secure_get"); }
Outcome secure_set(shell::AppHandle, State, std::string, std::string) { return not_available("secure_set"); }
Outcome secure_delete(shell::AppHandle, State, std::string) { return not_available("secure_delete"); }
Outcome secure_exists(shell::AppHandle, State, std::string) { return not_available("secure_exists"); }
asio::awaitable<Outcome> request_history(shell::AppHandle, State, std::string, Json) {
  co_return co_await runtime::on_blocking_pool([] { return not_available("request_history"); });
}
Outcome list_request_history(shell::AppHandle, State, std::string, std::string, std::int64_t, std::uint32_t) {
  return not_available("list_request_history");
}

}  // namespace yorl::commands::persistence

std::expected<yorl::persistence::project_files::FileChange, std::string>
yorl::support::JsonDecode<yorl::persistence::project_files::FileChange>::decode(const Json& value) {
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
  }
  return yorl::persistence::runtime::file_change_from_json(value);
}

std::expected<yorl::persistence::LocalRecord, std::string>
yorl::support::JsonDecode<yorl::persistence::LocalRecord>::decode(const Json& value) {
  if (!value.is_object() && !value.is_array()) {
    return std::unexpected("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
  }
  return yorl::persistence::local_record_from_json(value);
}
