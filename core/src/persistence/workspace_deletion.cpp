// Removing everything stored for a workspace, and the execution lookup of trace lookups.
#include <SQLiteCpp/SQLiteCpp.h>

#include <limits>

#include "persistence/local_state_store.h"
#include "persistence/records/associated_data.h"
#include "persistence/schema.h"
#include "persistence/sql_support.h"
#include "yorl/base/expected.h"

namespace yorl::persistence {
namespace {

using Json = nlohmann::ordered_json;

// The largest stored execution payload (its encrypted envelope) that a trace lookup reads.
constexpr std::int64_t kExecutionMetadataLimit = 1'048'576;

void run_with(SQLite::Database& connection, const std::string& statement_text, std::string_view parameter) {
  SQLite::Statement statement(connection, statement_text);
  sql::bind_text(statement, 1, parameter);
  statement.exec();
}

}  // namespace

std::expected<void, std::string> LocalStateStore::delete_workspace(std::string_view workspace) {
  return sql::call([&] {
    SQLite::Transaction transaction(*connection_, SQLite::TransactionBehavior::IMMEDIATE);
    for (const auto table : kRecordTables) {
      run_with(*connection_, sql::with_table("DELETE FROM ", table, " WHERE workspace_id=?1"), workspace);
    }
    run_with(*connection_, "DELETE FROM history_attachment_links WHERE workspace_id=?1", workspace);
    run_with(*connection_, "DELETE FROM history_attachments WHERE workspace_id=?1", workspace);
    run_with(*connection_, "DELETE FROM app_state WHERE key=?1", "history-retention/" + std::string(workspace));
    run_with(*connection_, "DELETE FROM response_bodies WHERE workspace_id=?1", workspace);
    // Only adopted contents carry a workspace; the others stay for the response store.
    run_with(*connection_, "DELETE FROM response_contents WHERE workspace_id=?1", workspace);
    run_with(*connection_, "DELETE FROM cookie_metadata WHERE workspace_id=?1", workspace);
    run_with(*connection_, "DELETE FROM pending_commits WHERE workspace_id=?1", workspace);
    run_with(*connection_, "DELETE FROM kept_texts WHERE workspace_id=?1", workspace);
    run_with(*connection_, "DELETE FROM set_aside_commits WHERE workspace_id=?1", workspace);
    // A plain prefix comparison: "_" and "%" in a workspace id are characters, not patterns,
    // and the closing "/" keeps workspace "ab" out of workspace "a".
    run_with(*connection_, "DELETE FROM secret_values WHERE substr(reference,1,length(?1))=?1",
             "yorl/" + std::string(workspace) + "/");
    run_with(*connection_, "DELETE FROM workspaces WHERE id=?1", workspace);
    run_with(*connection_, "DELETE FROM app_state WHERE key='active-workspace' AND value=?1", workspace);
    transaction.commit();
  });
}

std::expected<std::optional<Json>, std::string> LocalStateStore::execution_metadata(std::string_view workspace,
                                                                                    std::string_view document,
                                                                                    std::uint64_t started_at) {
  if (started_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected<std::string>("Execution timestamp exceeds SQLite integer range");
  }
  std::string id;
  security::Bytes payload;
  auto found = YORL_TRY(sql::call([&]() -> std::expected<bool, std::string> {
    // The size test runs in SQL so that an oversized payload is never fetched.
    SQLite::Statement query(*connection_,
                            "SELECT id,CASE WHEN length(payload)<=?4 THEN payload ELSE NULL END FROM "
                            "request_executions WHERE workspace_id=?1 AND document_id=?2 AND started_at=?3 LIMIT 1");
    sql::bind_text(query, 1, workspace);
    sql::bind_text(query, 2, document);
    query.bind(3, static_cast<std::int64_t>(started_at));
    query.bind(4, kExecutionMetadataLimit);
    if (!query.executeStep()) return false;
    if (query.getColumn(1).isNull()) {
      return std::unexpected<std::string>("Execution metadata exceeds trace lookup limit");
    }
    id = query.getColumn(0).getString();
    const auto bytes = sql::blob_of(query.getColumn(1));
    payload.assign(bytes.begin(), bytes.end());
    return true;
  }));
  if (!found) return std::optional<Json>{};
  auto parsed = YORL_TRY(parse_record_json(database_, payload, record_context(workspace, "request_executions", id)));
  if (!parsed) return std::unexpected<std::string>("Damaged execution metadata");
  return parsed;
}

}  // namespace yorl::persistence
