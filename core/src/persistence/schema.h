#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

namespace yorl::persistence {

// Schema version of `local-state.sqlite3` written by this release.
inline constexpr std::int64_t kSchemaVersion = 6;

inline constexpr std::string_view kDatabaseFileName = "local-state.sqlite3";

// The record tables, in their fixed order: creation, the stored-data test, the cipher
// upgrade, reading and deletion all walk them in this order. Table names in SQL text come
// only from these lists, never from callers.
inline constexpr std::array<std::string_view, 8> kRecordTables = {
    "workspace_local_state", "drafts",     "document_session_state", "request_executions", "cookie_jar", "schema_cache",
    "recent_items",          "attachments"};

// Tables whose rows need the existing root key; any row in them means "stored data".
inline constexpr std::array<std::string_view, 15> kEncryptedDataTables = {
    "workspace_local_state", "drafts",        "document_session_state",
    "request_executions",    "cookie_jar",    "schema_cache",
    "recent_items",          "attachments",   "pending_commits",
    "response_bodies",       "secret_values", "response_content_chunks",
    "history_attachments",   "kept_texts",    "set_aside_commits"};

// The record table of that exact (case-sensitive) name, or nothing.
const std::string_view* find_record_table(std::string_view name);

// Every SQLite failure of the store's operations is reported with this one sentence (through
// sql::call, sql_support.h); the SQLite detail is dropped.
inline constexpr const char* kLocalDatabaseFailed = "Local database operation failed";
inline constexpr const char* kNewerDatabase = "Local database was created by a newer Yorl version";

// The connection's `PRAGMA user_version`, or "Local database operation failed".
std::expected<std::int64_t, std::string> schema_version(SQLite::Database& connection);

// Brings the connection's file to version 6, one transaction per step. Each step takes the
// write lock first and reads the version again inside its transaction, so two connections
// migrating the same file at once never run a step twice. A file from a newer release is
// refused ("Local database was created by a newer Yorl version") and left unchanged; any
// other failure is "Local database operation failed", keeping the steps already committed.
std::expected<void, std::string> migrate(SQLite::Database& connection);

}  // namespace yorl::persistence
