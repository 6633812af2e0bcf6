/*
 * Creates and upgrades the local database, and checks record table names against the fixed list.
 * migrate reads the file's user_version and runs the step for the next number until kSchemaVersion
 * is reached, so a new file at version 0 passes through the same steps as an old one.
 * step_statements only builds the SQL text. The link between passes is user_version itself: each
 * step ends by writing it, and the next pass reads it back.
 */
#include "persistence/schema.h"
#include "persistence/sql_support.h"
#include "yorl/base/expected.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

namespace yorl::persistence {
namespace {

// One schema step: the statements that take version N-1 to N. Each runs as written, in
// order; the step's own bookkeeping (migrations row, user_version) follows it.
std::string step_statements(std::int64_t to) {
  // A number without a case would yield only the bookkeeping below, moving the version on without
  // any schema change. Raising kSchemaVersion therefore needs a matching case here.
  std::string sql;
  switch (to) {
    case 1:
      sql =
          "CREATE TABLE migrations(version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
          "CREATE TABLE app_state(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
          "CREATE TABLE workspaces(id TEXT PRIMARY KEY, directory TEXT NOT NULL UNIQUE);"
          "CREATE TABLE pending_commits(workspace_id TEXT PRIMARY KEY, payload BLOB NOT NULL);";
      // Later steps alter request_executions, which this loop creates. A name added to
      // kRecordTables would get its table here in new files only, because files already at version
      // 1 or later do not run this step again.
      for (const auto table : kRecordTables) {
        sql += "CREATE TABLE ";
        sql += table;
        sql +=
            "(workspace_id TEXT NOT NULL, id TEXT NOT NULL, payload BLOB NOT NULL, updated_at TEXT NOT NULL "
            "DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY(workspace_id,id));";
      }
      break;
    case 2:
      // The three added columns have no default, so rows written under version 1 hold NULL in
      // them. The first index matches a read of one document's executions, newest first.
      sql =
          "ALTER TABLE request_executions ADD COLUMN document_id TEXT;"
          "ALTER TABLE request_executions ADD COLUMN started_at INTEGER;"
          "ALTER TABLE request_executions ADD COLUMN status INTEGER;"
          "CREATE INDEX execution_document_time ON request_executions(workspace_id, document_id, started_at DESC);"
          "CREATE TABLE response_bodies(workspace_id TEXT NOT NULL, execution_id TEXT NOT NULL, payload BLOB NOT "
          "NULL, PRIMARY KEY(workspace_id,execution_id));"
          "CREATE TABLE cookie_metadata(workspace_id TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, domain "
          "TEXT NOT NULL, path TEXT NOT NULL, expires TEXT, secure INTEGER NOT NULL, http_only INTEGER NOT NULL, "
          "same_site TEXT, host_only INTEGER NOT NULL, enabled INTEGER NOT NULL, PRIMARY KEY(workspace_id,id));"
          "CREATE INDEX cookie_domain_path ON cookie_metadata(workspace_id, domain, path);";
      break;
    case 3:
      sql =
          "CREATE TABLE secret_values(reference TEXT PRIMARY KEY, ciphertext BLOB NOT NULL, nonce BLOB NOT NULL, "
          "crypto_version INTEGER NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT "
          "NULL DEFAULT CURRENT_TIMESTAMP);";
      break;
    case 4:
      // SQLite treats NULLs as distinct in a UNIQUE constraint, so many contents may exist at once
      // without a workspace and execution, but only one per pair once both are set. Chunks cannot
      // be empty, so a content of zero bytes has no chunk rows. SQLite applies the cascade only on
      // connections that have foreign key enforcement turned on.
      sql =
          "CREATE TABLE response_contents(id TEXT PRIMARY KEY, workspace_id TEXT, execution_id TEXT, state TEXT NOT "
          "NULL CHECK(state IN ('staging','ready','adopted')), byte_length INTEGER NOT NULL DEFAULT 0 "
          "CHECK(byte_length >= 0), media_type TEXT, charset TEXT, created_at INTEGER NOT NULL, expires_at INTEGER, "
          "UNIQUE(workspace_id, execution_id));"
          "CREATE INDEX response_contents_expiry ON response_contents(state, expires_at);"
          "CREATE TABLE response_content_chunks(content_id TEXT NOT NULL REFERENCES response_contents(id) ON DELETE "
          "CASCADE, chunk_index INTEGER NOT NULL CHECK(chunk_index >= 0), plain_offset INTEGER NOT NULL "
          "CHECK(plain_offset >= 0), plain_length INTEGER NOT NULL CHECK(plain_length > 0), crypto_version INTEGER "
          "NOT NULL, nonce BLOB NOT NULL, ciphertext BLOB NOT NULL, PRIMARY KEY(content_id, chunk_index), "
          "UNIQUE(content_id, plain_offset));";
      break;
    case 5:
      // SQLite accepts a new NOT NULL column only with a non-null default; existing rows then read
      // as 0, not pinned. The id in the index gives executions with the same start time a fixed
      // order.
      sql =
          "ALTER TABLE request_executions ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;"
          "ALTER TABLE request_executions ADD COLUMN summary BLOB;"
          "CREATE INDEX execution_workspace_time ON request_executions(workspace_id, started_at DESC, id DESC);"
          "CREATE TABLE history_attachments(workspace_id TEXT NOT NULL, id TEXT NOT NULL, payload BLOB NOT NULL, "
          "PRIMARY KEY(workspace_id,id));"
          "CREATE TABLE history_attachment_links(workspace_id TEXT NOT NULL, execution_id TEXT NOT NULL, "
          "attachment_id TEXT NOT NULL, PRIMARY KEY(workspace_id,execution_id,attachment_id));";
      break;
    // The keys differ on purpose of use: kept_texts holds one text per workspace and path, while
    // set_aside_commits has its own number, so one workspace can have several rows.
    case 6:
      // A save's texts for files another program changed while it was saved, and saves whose
      // replay could not finish: each belongs to the save that left it, and no record write
      // of the workspace touches them.
      sql =
          "CREATE TABLE kept_texts(workspace_id TEXT NOT NULL, path TEXT NOT NULL, payload BLOB NOT NULL, "
          "PRIMARY KEY(workspace_id,path));"
          "CREATE TABLE set_aside_commits(id INTEGER PRIMARY KEY, workspace_id TEXT NOT NULL, reason TEXT NOT NULL, "
          "payload BLOB NOT NULL);";
      break;
  }
  // The version is a small constant of ours, never outside input.
  sql += "INSERT INTO migrations(version) VALUES(" + std::to_string(to) + ");";
  sql += "PRAGMA user_version=" + std::to_string(to) + ";";
  return sql;
}

}  // namespace

const std::string_view* find_record_table(std::string_view name) {
  const auto it = std::find(kRecordTables.begin(), kRecordTables.end(), name);
  // The pointer leads into the constant list, so it stays valid for the whole run, and the caller
  // gets the list's own text instead of its argument. "drafts" gives the second entry; "Drafts"
  // gives null.
  return it == kRecordTables.end() ? nullptr : &*it;
}

std::expected<std::int64_t, std::string> schema_version(SQLite::Database& connection) {
  return sql::call([&]() -> std::expected<std::int64_t, std::string> {
    SQLite::Statement query(connection, "PRAGMA user_version");
    if (!query.executeStep()) return std::unexpected<std::string>(kLocalDatabaseFailed);
    return query.getColumn(0).getInt64();
  });
}

std::expected<void, std::string> migrate(SQLite::Database& connection) {
  auto version = YORL_TRY(schema_version(connection));
  if (version > kSchemaVersion) return std::unexpected<std::string>(kNewerDatabase);
  // An up-to-date file leaves here without ever asking for the write lock.
  if (version == kSchemaVersion) return {};

  return sql::call([&]() -> std::expected<void, std::string> {
    for (;;) {
      // Take the write lock before looking again: another connection may have migrated
      // the file since the read above.
      SQLite::Transaction step(connection, SQLite::TransactionBehavior::IMMEDIATE);
      SQLite::Statement query(connection, "PRAGMA user_version");
      if (!query.executeStep()) return std::unexpected<std::string>(kLocalDatabaseFailed);
      const std::int64_t current = query.getColumn(0).getInt64();
      // The query still stands on its row; the reset ends that read before the step changes the
      // schema.
      query.reset();
      if (current > kSchemaVersion) return std::unexpected<std::string>(kNewerDatabase);
      // The normal way out as well as the case where another connection finished first. A file at
      // version 4 runs steps 5 and 6 in two passes, and the third pass finds 6 and commits a
      // transaction that changed nothing.
      if (current == kSchemaVersion) {
        step.commit();
        return {};
      }
      // If a statement throws, step is destroyed without a commit and rolls back, so the file
      // stays at the version of its last complete step and a later call resumes from there.
      connection.exec(step_statements(current + 1));
      step.commit();
    }
  });
}

}  // namespace yorl::persistence
