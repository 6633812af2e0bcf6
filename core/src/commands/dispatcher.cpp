#include "commands/dispatcher.h"
#include "security/secret_json.h"

#include "commands/app.h"
#include "commands/http.h"
#include "commands/importing.h"
#include "commands/oauth.h"
#include "commands/observability.h"
#include "commands/persistence.h"
#include "commands/response.h"
#include "support/diagnostic_log.h"
#include "yorl/base/json_decode.h"
#include "yorl/base/json_writer.h"

#include <vector>

namespace yorl::commands {

namespace {

std::vector<CommandEntry> build_table() {
  namespace p = persistence;
  namespace h = http;
  namespace r = response;
  namespace o = observability;
  return {
      sync_command("exit_app", &app::exit_app, {"app", "arguments"}),
      sync_command("load_persistence", &p::load_persistence, {"app", "state"}),
      sync_command("load_project", &p::load_project, {"app", "state", "id"}),
      sync_command("commit_project", &p::commit_project, {"app", "state", "id", "files", "local", "save", "stage"}),
      sync_command("reload_project_file", &p::reload_project_file, {"app", "state", "id", "path"}),
      sync_command("delete_project", &p::delete_project, {"app", "state", "id"}),
      sync_command("attach_project_directory", &p::attach_project_directory, {"app", "state", "id", "directory"}),
      sync_command("open_project_folder", &p::open_project_folder, {"app", "state", "id"}),
      sync_command("set_local_active_workspace", &p::set_local_active_workspace, {"app", "state", "id"}),
      sync_command("write_global_state", &p::write_global_state, {"app", "state", "local"}),
      sync_command("finish_legacy_migration", &p::finish_legacy_migration, {"app", "state"}),
      sync_command("read_local_attachment", &p::read_local_attachment, {"app", "state", "workspaceId", "attachmentId"}),
      sync_command("secure_get", &p::secure_get, {"app", "state", "reference"}),
      sync_command("secure_set", &p::secure_set, {"app", "state", "reference", "value"}),
      sync_command("secure_delete", &p::secure_delete, {"app", "state", "reference"}),
      sync_command("secure_exists", &p::secure_exists, {"app", "state", "reference"}),
      async_command("request_history", &p::request_history, {"app", "state", "id", "action"}),
      sync_command("list_request_history", &p::list_request_history,
                   {"app", "state", "id", "document", "before", "limit"}),
      async_command("start_http", &h::start_http,
                    {"app", "operationId", "request", "onEvent", "http", "content", "observability"}),
      sync_command("cancel_http", &h::cancel_http, {"operationId", "http"}),
      async_command("request_file_create", &h::request_file_create, {"app", "state", "name", "size", "mediaType"}),
      async_command("request_file_append", &h::request_file_append, {"app", "state", "request"}),
      async_command("request_file_finish", &h::request_file_finish, {"app", "state", "reference"}),
      async_command("request_file_release", &h::request_file_release, {"app", "state", "reference"}),
      async_command("request_file_from_attachment", &h::request_file_from_attachment,
                    {"app", "http", "persistence", "workspaceId", "attachmentId"}),
      async_command("response_content_inspect", &r::response_content_inspect, {"app", "state", "reference"}),
      async_command("response_content_read_range", &r::response_content_read_range,
                    {"app", "state", "reference", "range", "mode"}),
      async_command("response_content_read_lines", &r::response_content_read_lines,
                    {"app", "state", "reference", "cursor", "limit"}),
      async_command("response_content_search", &r::response_content_search,
                    {"app", "state", "operations", "operationId", "reference", "query", "cursor"}),
      async_command("response_content_query", &r::response_content_query,
                    {"app", "state", "operations", "operationId", "reference", "request"}),
      async_command("response_content_format", &r::response_content_format,
                    {"app", "state", "operations", "operationId", "reference", "request"}),
      async_command("response_content_save", &r::response_content_save, {"app", "state", "reference", "suggestion"}),
      async_command("response_content_release", &r::response_content_release, {"app", "state", "reference"}),
      sync_command("cancel_response_content_operation", &r::cancel_response_content_operation,
                   {"operationId", "operations"}),
      async_command("save_response_body", &r::save_response_body,
                    {"app", "bodyBase64", "suggestedName", "extension", "dialogTitle"}),
      async_command("authorize_oauth", &oauth::authorize_oauth,
                    {"app", "authorizationUrl", "redirectUri", "state", "sessionId", "sessions"}),
      sync_command("cancel_oauth", &oauth::cancel_oauth, {"sessionId", "sessions"}),
      async_command("import_collection", &importing::import_collection,
                    {"source", "workspaceId", "target", "importId"}),
      async_command("observability_trace", &o::observability_trace, {"app", "state", "operationId", "query"}),
      async_command("observability_integrations", &o::observability_integrations, {"app", "state", "workspaceId"}),
      sync_command("observability_validate_config", &o::observability_validate_config,
                   {"state", "provider", "version", "config"}),
      sync_command("cancel_observability", &o::cancel_observability, {"state", "operationId"}),
  };
}

}  // namespace

void answer(const shell::Invoke& call, Outcome outcome) {
  if (!outcome) {
    call.responder->reject(std::move(outcome.error()));
    return;
  }
  if (auto* bytes = std::get_if<shell::Bytes>(&*outcome)) {
    call.responder->resolve_bytes(std::move(*bytes));
    return;
  }
  Json& value = std::get<Json>(*outcome);
  auto written = base::write_json(value);
  if (!written) {
    call.responder->reject(std::move(written.error()));
    return;
  }
  // Only a check: the text may hold decrypted records or a secret.
  security::wipe(*written);
  call.responder->resolve(std::move(value));
}

std::optional<std::string> detail::refused_call(const shell::Invoke& call, CommandKind kind) {
  std::size_t bytes = 0;
  const std::size_t limit = max_sync_argument_bytes(call.command);
  // Each value still to look at, with the number of arrays and objects around it.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&call.args, 0}};
  while (!pending.empty()) {
    const auto [current, around] = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      bytes += current->get_ref<const std::string&>().size();
    } else if (current->is_structured()) {
      if (around + 1 > base::kMaxCallDepth) {
        return "Command " + call.command + " received arguments nested more than " +
               std::to_string(base::kMaxCallDepth) + " levels deep";
      }
      if (current->is_array()) {
        for (const Json& item : *current) pending.emplace_back(&item, around + 1);
      } else {
        for (auto it = current->cbegin(); it != current->cend(); ++it) {
          bytes += it.key().size();
          pending.emplace_back(&it.value(), around + 1);
        }
      }
    }
    if (kind == CommandKind::sync && bytes > limit) {
      return "Command " + call.command + " received more than " + std::to_string(limit >> 20) + " MiB of arguments";
    }
  }
  return std::nullopt;
}

void detail::log_unexpected(const shell::Invoke& call, std::string_view name) {
  std::filesystem::path folder;
  if (call.app) folder = call.app.runtime().paths().data;
  support::log_unexpected(folder, "command " + std::string(name), support::describe_current_exception());
}

std::span<const CommandEntry> command_table() {
  static const std::vector<CommandEntry> table = build_table();
  return table;
}

bool dispatch(const shell::Invoke& call) {
  for (const CommandEntry& entry : command_table()) {
    if (entry.name == call.command) {
      entry.run(call);
      return true;
    }
  }
  return false;
}

shell::CommandHandler handler() {
  return [](const shell::Invoke& call) {
    if (!dispatch(call)) call.responder->reject("Command " + base::quoted_prefix(call.command) + " not found");
  };
}

}  // namespace yorl::commands
