#include "commands/persistence.h"

namespace yorl::commands::persistence {

Outcome load_persistence(shell::AppHandle, State) { return not_available("load_persistence"); }
Outcome load_project(shell::AppHandle, State, std::string) { return not_available("load_project"); }
Outcome commit_project(shell::AppHandle, State, std::string, std::vector<FileChange>, std::vector<LocalRecord>) {
  return not_available("commit_project");
}
Outcome reload_project_file(shell::AppHandle, State, std::string, std::string) {
  return not_available("reload_project_file");
}
Outcome delete_project(shell::AppHandle, State, std::string) { return not_available("delete_project"); }
Outcome attach_project_directory(shell::AppHandle, State, std::string, std::string) {
  return not_available("attach_project_directory");
}
Outcome open_project_folder(shell::AppHandle, State, std::string) { return not_available("open_project_folder"); }
Outcome set_local_active_workspace(shell::AppHandle, State, std::string) {
  return not_available("set_local_active_workspace");
}
Outcome write_global_state(shell::AppHandle, State, std::vector<LocalRecord>) {
  return not_available("write_global_state");
}
Outcome finish_legacy_migration(shell::AppHandle, State) { return not_available("finish_legacy_migration"); }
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
