#include "persistence/local_state_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "persistence/history/history_summary.h"
#include "persistence/records/associated_data.h"
#include "persistence/schema.h"
#include "persistence/sql_support.h"
#include "security/root_ciphers.h"
#include "security/secret_json.h"
#include "support/private_files.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"

namespace yorl::persistence {
namespace {

using Json = nlohmann::ordered_json;
using security::ByteView;

constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr int kNewFilePageSize = 16384;

using support::fail;
std::unexpected<std::string> database_failed() { return std::unexpected<std::string>(kLocalDatabaseFailed); }

// Re-encrypts each row of one table; read first, then written, so the scan never sees its
// own updates.
template <std::size_t KeyColumns>
std::expected<void, std::string> reencrypt_rows(SQLite::Database& connection, const std::string& select,
                                                const std::string& update, auto context_of,
                                                const security::LocalCipher& from, const security::LocalCipher& to) {
  struct Row {
    std::array<std::string, KeyColumns> keys;
    security::Bytes payload;
  };
  std::vector<Row> rows;
  {
    SQLite::Statement query(connection, select);
    while (query.executeStep()) {
      Row row;
      for (std::size_t k = 0; k < KeyColumns; ++k) row.keys[k] = query.getColumn(static_cast<int>(k)).getString();
      const auto payload = sql::blob_of(query.getColumn(static_cast<int>(KeyColumns)));
      row.payload.assign(payload.begin(), payload.end());
      rows.push_back(std::move(row));
    }
  }
  SQLite::Statement write(connection, update);
  for (const auto& row : rows) {
    const std::string context = context_of(row.keys);
    auto plaintext = YORL_TRY(from.decrypt(row.payload, context));
    auto envelope = YORL_TRY(to.encrypt(ByteView(plaintext), context));
    for (std::size_t k = 0; k < KeyColumns; ++k) write.bind(static_cast<int>(k + 1), row.keys[k]);
    sql::bind_blob(write, static_cast<int>(KeyColumns + 1), envelope);
    write.exec();
    write.reset();
    write.clearBindings();
  }
  return {};
}

// The database holds sealed records and bodies, and its log and shared index hold the same
// pages: all three are the user's alone. SQLite gives the log and the index the database
// file's own mode when it creates them, so a database made here owner-only keeps them so;
// files an earlier release made wider are narrowed. A name SQLite reads as a URI or a
// database in memory is left to SQLite.
void keep_database_files_private(const std::filesystem::path& path) {
  const std::string name = path.string();
  if (name.empty() || name.starts_with(":memory:") || name.starts_with("file:")) return;
  support::ensure_private_file(path);
  support::narrow_to_private_file(name + "-wal");
  support::narrow_to_private_file(name + "-shm");
}

std::optional<std::int64_t> int64_member(const Json& summary, const char* key) {
  const auto it = summary.find(key);
  if (it == summary.end() || !history::is_int64(*it)) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

std::expected<SQLite::Database, std::string> open_connection(const std::filesystem::path& path, Synchronous synchronous,
                                                             const char* vfs) {
  keep_database_files_private(path);
  return sql::call([&]() -> std::expected<SQLite::Database, std::string> {
    SQLite::Database connection(path,
                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                5000, vfs != nullptr ? vfs : "");
    // Looked at before the journal mode changes: a newer file must stay exactly as it is.
    auto version = YORL_TRY(schema_version(connection));
    if (version > kSchemaVersion) return std::unexpected<std::string>(kNewerDatabase);
    // Decides the page size of a new file only: SQLite takes it before the first table exists
    // and ignores it afterwards, so an existing file keeps its own pages (a WAL file cannot
    // change them). Larger pages carry a stored body's 256 KiB chunks in a quarter of the
    // pages, which roughly halves the time the content store spends writing a download;
    // small record commits are a little slower and still far beyond what a user produces.
    connection.exec("PRAGMA page_size=" + std::to_string(kNewFilePageSize));
    // Likewise only for a new file: pages that released bodies leave free can be given back
    // to the file system (the content store's checkpointer does so when the file is idle).
    // An existing file changes only with a rebuild, which that checkpointer decides on.
    connection.exec("PRAGMA auto_vacuum=INCREMENTAL");
    const char* settings = synchronous == Synchronous::full
                               ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
                               : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
    // Switching a new file to WAL needs it to itself, and SQLite answers "busy" at once
    // instead of waiting when the other connection holds it: wait here, within the same
    // 5 second bound as every other statement.
    const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    for (;;) {
      try {
        connection.exec(settings);
        break;
      } catch (const SQLite::Exception& error) {
        const int code = error.getErrorCode();
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return connection;
  });
}

std::expected<bool, std::string> has_stored_data(SQLite::Database& connection, bool skip_history_attachments) {
  return sql::call([&]() -> std::expected<bool, std::string> {
    bool any = false;
    for (const auto table : kEncryptedDataTables) {
      if (skip_history_attachments && table == "history_attachments") continue;
      SQLite::Statement query(connection, sql::with_table("SELECT EXISTS(SELECT 1 FROM ", table, ")"));
      if (!query.executeStep()) return database_failed();
      any = any || query.getColumn(0).getInt() != 0;
    }
    return any;
  });
}

LocalStateStore::LocalStateStore(std::unique_ptr<SQLite::Database> connection, security::LocalCipher database,
                                 security::LocalCipher secrets, std::shared_ptr<const support::Clock> clock)
    : connection_(std::move(connection)),
      database_(std::move(database)),
      secrets_(std::move(secrets)),
      clock_(std::move(clock)) {}
LocalStateStore::LocalStateStore(LocalStateStore&&) noexcept = default;
LocalStateStore& LocalStateStore::operator=(LocalStateStore&&) noexcept = default;
LocalStateStore::~LocalStateStore() = default;

std::expected<LocalStateStore, std::string> LocalStateStore::open(const std::filesystem::path& database,
                                                                  security::RootKeyStore& key_store,
                                                                  std::shared_ptr<const support::Clock> clock) {
  auto opened = YORL_TRY(open_connection(database, Synchronous::full));
  auto connection = std::make_unique<SQLite::Database>(std::move(opened));
  YORL_TRY(migrate(*connection));

  auto stored = YORL_TRY(has_stored_data(*connection, false));
  auto marked = YORL_TRY(sql::call([&]() -> std::expected<bool, std::string> {
    SQLite::Statement query(*connection,
                            "SELECT EXISTS(SELECT 1 FROM app_state WHERE key='crypto-key-derivation' AND "
                            "value='hkdf-sha256-v1')");
    if (!query.executeStep()) return database_failed();
    return query.getColumn(0).getInt() != 0;
  }));

  auto ciphers = YORL_TRY(security::RootCiphers::open(key_store, stored, stored && !marked));

  if (!marked) {
    if (stored) {
      if (!ciphers.legacy) return fail("Legacy local cipher is unavailable");
      YORL_TRY(upgrade_database_cipher(*connection, *ciphers.legacy, ciphers.database));
    } else {
      // Invariant 3: nothing is sealed yet, so an empty database is marked at once.
      YORL_TRY(sql::call([&] {
        connection->exec(
            "INSERT INTO app_state(key,value) VALUES('crypto-key-derivation','hkdf-sha256-v1') "
            "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
      }));
    }
  }

  if (!clock) clock = std::make_shared<support::SystemClock>();
  LocalStateStore store(std::move(connection), std::move(ciphers.database), std::move(ciphers.secrets),
                        std::move(clock));
  ciphers.legacy.reset();  // needed only for the upgrade above
  YORL_TRY(store.backfill_history_metadata());
  return store;
}

std::expected<void, std::string> LocalStateStore::upgrade_database_cipher(SQLite::Database& connection,
                                                                          const security::LocalCipher& legacy,
                                                                          const security::LocalCipher& database) {
  return sql::call([&]() -> std::expected<void, std::string> {
    // Invariant 3: every payload and the marker change together. Invariant 6: the rows are
    // read before they are written back.
    SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
    for (const auto table : kRecordTables) {
      YORL_TRY(reencrypt_rows<2>(
          connection, sql::with_table("SELECT workspace_id,id,payload FROM ", table, ""),
          sql::with_table("UPDATE ", table, " SET payload=?3 WHERE workspace_id=?1 AND id=?2"),
          [table](const std::array<std::string, 2>& keys) { return record_context(keys[0], table, keys[1]); }, legacy,
          database));
    }
    YORL_TRY(reencrypt_rows<1>(
        connection, "SELECT workspace_id,payload FROM pending_commits",
        "UPDATE pending_commits SET payload=?2 WHERE workspace_id=?1",
        [](const std::array<std::string, 1>& keys) { return journal_context(keys[0]); }, legacy, database));
    YORL_TRY(reencrypt_rows<2>(
        connection, "SELECT id,workspace_id,payload FROM set_aside_commits",
        "UPDATE set_aside_commits SET payload=?3 WHERE id=?1 AND workspace_id=?2",
        [](const std::array<std::string, 2>& keys) { return journal_context(keys[1]); }, legacy, database));
    YORL_TRY(reencrypt_rows<2>(
        connection, "SELECT workspace_id,path,payload FROM kept_texts",
        "UPDATE kept_texts SET payload=?3 WHERE workspace_id=?1 AND path=?2",
        [](const std::array<std::string, 2>& keys) { return kept_text_context(keys[0], keys[1]); }, legacy, database));
    YORL_TRY(reencrypt_rows<2>(
        connection, "SELECT workspace_id,execution_id,payload FROM response_bodies",
        "UPDATE response_bodies SET payload=?3 WHERE workspace_id=?1 AND execution_id=?2",
        [](const std::array<std::string, 2>& keys) { return response_body_context(keys[0], keys[1]); }, legacy,
        database));
    connection.exec(
        "INSERT INTO app_state(key,value) VALUES('crypto-key-derivation','hkdf-sha256-v1') "
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    transaction.commit();
    return {};
  });
}

std::expected<void, std::string> LocalStateStore::backfill_history_metadata() {
  struct Key {
    std::string workspace;
    std::string id;
  };
  std::vector<Key> keys;
  YORL_TRY(sql::call(history::kHistoryDatabaseFailed, [&] {
    // Keys first: the rows are updated one by one below, outside this scan.
    SQLite::Statement query(*connection_, "SELECT workspace_id,id FROM request_executions WHERE summary IS NULL");
    while (query.executeStep()) keys.push_back({query.getColumn(0).getString(), query.getColumn(1).getString()});
  }));

  for (const auto& key : keys) {
    security::Bytes payload;
    auto found = YORL_TRY(sql::call(history::kHistoryDatabaseFailed, [&] {
      SQLite::Statement read(*connection_,
                             "SELECT payload FROM request_executions WHERE workspace_id=?1 AND id=?2 AND summary IS "
                             "NULL");
      read.bind(1, key.workspace);
      read.bind(2, key.id);
      if (!read.executeStep()) return false;
      const auto bytes = sql::blob_of(read.getColumn(0));
      payload.assign(bytes.begin(), bytes.end());
      return true;
    }));
    if (!found) continue;

    auto parsed =
        YORL_TRY(parse_record_json(database_, payload, record_context(key.workspace, "request_executions", key.id)));
    if (!parsed) continue;  // not JSON, or set aside as too deep: stays without summary
    const Json value = std::move(*parsed);
    const Json summary = history::summary(key.id, value, false);
    if (!history::valid_summary(summary)) continue;
    std::string text;
    try {
      text = summary.dump();
    } catch (const std::exception&) {
      return fail("Invalid history metadata");
    }
    auto envelope = YORL_TRY(database_.encrypt(text, history_summary_context(key.workspace, key.id)));

    YORL_TRY(sql::call(history::kHistoryDatabaseFailed, [&] {
      SQLite::Statement update(*connection_,
                               "UPDATE request_executions SET document_id=?3,started_at=?4,status=?5,summary=?6 "
                               "WHERE workspace_id=?1 AND id=?2");
      update.bind(1, key.workspace);
      update.bind(2, key.id);
      if (const auto& document = summary["documentId"]; document.is_string()) {
        update.bind(3, document.get<std::string>());
      } else {
        update.bind(3);
      }
      if (const auto started = int64_member(summary, "startedAt")) {
        update.bind(4, *started);
      } else {
        update.bind(4);
      }
      if (const auto status = int64_member(summary, "status")) {
        update.bind(5, *status);
      } else {
        update.bind(5);
      }
      sql::bind_blob(update, 6, envelope);
      update.exec();
    }));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> LocalStateStore::app(std::string_view key) {
  return sql::call([&]() -> std::expected<std::optional<std::string>, std::string> {
    SQLite::Statement query(*connection_, "SELECT value FROM app_state WHERE key=?1");
    query.bind(1, std::string(key));
    if (!query.executeStep()) return std::optional<std::string>{};
    return std::optional<std::string>(query.getColumn(0).getString());
  });
}

std::expected<void, std::string> LocalStateStore::set_app(std::string_view key, std::string_view value) {
  return sql::call([&] {
    SQLite::Statement upsert(*connection_,
                             "INSERT INTO app_state(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
                             "value=excluded.value WHERE value<>excluded.value");
    upsert.bind(1, std::string(key));
    upsert.bind(2, std::string(value));
    upsert.exec();
  });
}

std::expected<void, std::string> LocalStateStore::register_workspace(std::string_view workspace_id,
                                                                     const std::filesystem::path& directory) {
  return sql::call([&] {
    SQLite::Statement upsert(*connection_,
                             "INSERT INTO workspaces(id,directory) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET "
                             "directory=excluded.directory");
    upsert.bind(1, std::string(workspace_id));
    upsert.bind(2, support::to_utf8_lossy(directory.native()));
    upsert.exec();
  });
}

std::expected<std::vector<RegisteredWorkspace>, std::string> LocalStateStore::workspaces() {
  return sql::call([&]() -> std::expected<std::vector<RegisteredWorkspace>, std::string> {
    std::vector<RegisteredWorkspace> out;
    SQLite::Statement query(*connection_, "SELECT id,directory FROM workspaces ORDER BY id");
    while (query.executeStep()) out.push_back({query.getColumn(0).getString(), query.getColumn(1).getString()});
    return out;
  });
}

std::expected<void, std::string> LocalStateStore::journal(std::string_view workspace_id, const Json& value) {
  // The commit's records and files: built where no outgrown buffer is left behind.
  security::SecretString text;
  if (!security::dump_secret(value, text)) return fail("Invalid commit");
  auto envelope = database_.encrypt(text, journal_context(workspace_id));
  OPENSSL_cleanse(text.data(), text.size());
  const auto sealed = YORL_TRY(std::move(envelope));
  return sql::call([&] {
    SQLite::Statement upsert(*connection_,
                             "INSERT INTO pending_commits(workspace_id,payload) VALUES(?1,?2) ON "
                             "CONFLICT(workspace_id) DO UPDATE SET payload=excluded.payload");
    upsert.bind(1, std::string(workspace_id));
    sql::bind_blob(upsert, 2, sealed);
    upsert.exec();
  });
}

std::expected<std::vector<PendingCommit>, std::string> LocalStateStore::pending() {
  return sql::call([&]() -> std::expected<std::vector<PendingCommit>, std::string> {
    std::vector<PendingCommit> out;
    SQLite::Statement query(*connection_, "SELECT workspace_id,payload FROM pending_commits");
    while (query.executeStep()) {
      std::string workspace = query.getColumn(0).getString();
      auto plaintext = database_.decrypt(sql::blob_of(query.getColumn(1)), journal_context(workspace));
      if (!plaintext) {
        out.push_back({std::move(workspace), std::unexpected(plaintext.error())});
        continue;
      }
      std::expected<Json, std::string> value;
      try {
        value = Json::parse(security::as_text(*plaintext));
      } catch (const nlohmann::json::exception&) {
        value = std::unexpected<std::string>("Damaged pending commit");
      }
      out.push_back({std::move(workspace), std::move(value)});
    }
    return out;
  });
}

}  // namespace yorl::persistence
