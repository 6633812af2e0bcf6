/*
 * Checks how a local database file reaches schema version 6 from different starting points: no
 * file, a current one, an older one, a newer one, one that blocks a step, and one that several
 * connections migrate at once. Most tests prepare the file through a raw connection, open it
 * through the store and then read the schema, the version and the recorded steps back from SQLite.
 * The expected tables and indexes are spelled out here by hand, so a schema change has to be made
 * in these lists too. The last tests cover foreign keys, a missing encryption key and a path that
 * cannot be opened.
 */
#include <thread>

#include "persistence/store_fixture.h"

namespace yorl::persistence::test {
namespace {

using Columns = std::vector<std::string>;

Columns columns_of(SQLite::Database& db, const std::string& table) {
  Columns out;
  SQLite::Statement query(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  query.bind(1, table);
  while (query.executeStep()) out.push_back(query.getColumn(0).getString());
  return out;
}

// The filter leaves out SQLite's own objects, such as the sqlite_autoindex entries it creates for
// primary keys and unique columns, so only names the schema declares are compared.
std::set<std::string> names_of(SQLite::Database& db, const std::string& type) {
  std::set<std::string> out;
  SQLite::Statement query(db, "SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%'");
  query.bind(1, type);
  while (query.executeStep()) out.insert(query.getColumn(0).getString());
  return out;
}

// The layout shared by the plain record tables. request_executions starts with the same four
// columns and adds its own after them.
const Columns kRecordColumns = {"workspace_id", "id", "payload", "updated_at"};

// The complete schema at version 6. Column order counts: a column added by a later step goes to
// the end, as pinned and summary do in request_executions.
const std::map<std::string, Columns> kSchema = {
    {"migrations", {"version", "applied_at"}},
    {"app_state", {"key", "value"}},
    {"workspaces", {"id", "directory"}},
    {"pending_commits", {"workspace_id", "payload"}},
    {"workspace_local_state", kRecordColumns},
    {"drafts", kRecordColumns},
    {"document_session_state", kRecordColumns},
    {"request_executions",
     {"workspace_id", "id", "payload", "updated_at", "document_id", "started_at", "status", "pinned", "summary"}},
    {"cookie_jar", kRecordColumns},
    {"schema_cache", kRecordColumns},
    {"recent_items", kRecordColumns},
    {"attachments", kRecordColumns},
    {"response_bodies", {"workspace_id", "execution_id", "payload"}},
    {"cookie_metadata",
     {"workspace_id", "id", "name", "domain", "path", "expires", "secure", "http_only", "same_site", "host_only",
      "enabled"}},
    {"secret_values", {"reference", "ciphertext", "nonce", "crypto_version", "created_at", "updated_at"}},
    {"response_contents",
     {"id", "workspace_id", "execution_id", "state", "byte_length", "media_type", "charset", "created_at",
      "expires_at"}},
    {"response_content_chunks",
     {"content_id", "chunk_index", "plain_offset", "plain_length", "crypto_version", "nonce", "ciphertext"}},
    {"history_attachments", {"workspace_id", "id", "payload"}},
    {"history_attachment_links", {"workspace_id", "execution_id", "attachment_id"}},
    {"kept_texts", {"workspace_id", "path", "payload"}},
    {"set_aside_commits", {"id", "workspace_id", "reason", "payload"}},
};

const std::set<std::string> kIndexes = {"execution_document_time", "cookie_domain_path", "response_contents_expiry",
                                        "execution_workspace_time"};

// The schema an earlier release wrote at version 2, with one row in each of its tables.
void write_version_two(SQLite::Database& db) {
  db.exec(
      "CREATE TABLE migrations(version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
      "CREATE TABLE app_state(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "CREATE TABLE workspaces(id TEXT PRIMARY KEY, directory TEXT NOT NULL UNIQUE);"
      "CREATE TABLE pending_commits(workspace_id TEXT PRIMARY KEY, payload BLOB NOT NULL);");
  // The table names come from kRecordTables and are not written out here, so a table added to that
  // list would also turn up in this version 2 file.
  for (const auto table : kRecordTables) {
    db.exec("CREATE TABLE " + std::string(table) +
            "(workspace_id TEXT NOT NULL, id TEXT NOT NULL, payload BLOB NOT NULL, updated_at TEXT NOT NULL DEFAULT "
            "CURRENT_TIMESTAMP, PRIMARY KEY(workspace_id,id));");
  }
  // Runs after the loop because it alters request_executions, which the loop creates. The version
  // is recorded twice, as rows 1 and 2 in migrations and as user_version, and the two have to
  // agree.
  db.exec(
      "ALTER TABLE request_executions ADD COLUMN document_id TEXT;"
      "ALTER TABLE request_executions ADD COLUMN started_at INTEGER;"
      "ALTER TABLE request_executions ADD COLUMN status INTEGER;"
      "CREATE INDEX execution_document_time ON request_executions(workspace_id, document_id, started_at DESC);"
      "CREATE TABLE response_bodies(workspace_id TEXT NOT NULL, execution_id TEXT NOT NULL, payload BLOB NOT NULL, "
      "PRIMARY KEY(workspace_id,execution_id));"
      "CREATE TABLE cookie_metadata(workspace_id TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, domain TEXT "
      "NOT NULL, path TEXT NOT NULL, expires TEXT, secure INTEGER NOT NULL, http_only INTEGER NOT NULL, same_site "
      "TEXT, host_only INTEGER NOT NULL, enabled INTEGER NOT NULL, PRIMARY KEY(workspace_id,id));"
      "CREATE INDEX cookie_domain_path ON cookie_metadata(workspace_id, domain, path);"
      "INSERT INTO migrations(version) VALUES(1),(2);"
      "INSERT INTO app_state(key,value) VALUES('crypto-key-derivation','hkdf-sha256-v1');"
      "INSERT INTO workspaces(id,directory) VALUES('ws','/tmp/ws');"
      "PRAGMA user_version=2;");
}

using Migration = StoreFixture;

TEST_F(Migration, CreatesTheWholeSchemaInANewFile) {
  auto store = open_ok();
  auto db = raw();
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 6);
  // The inner query sorts the versions first, so that the joined text does not depend on the order
  // in which rows happen to be stored.
  SQLite::Statement versions(
      db, "SELECT group_concat(version, ',') FROM (SELECT version FROM migrations ORDER BY version)");
  ASSERT_TRUE(versions.executeStep());
  EXPECT_EQ(versions.getColumn(0).getString(), "1,2,3,4,5,6");

  std::set<std::string> expected_tables;
  for (const auto& [table, columns] : kSchema) {
    expected_tables.insert(table);
    EXPECT_EQ(columns_of(db, table), columns) << table;
  }
  // Comparing the whole set also catches a table that the database has and kSchema lacks, which
  // the loop above would miss.
  EXPECT_EQ(names_of(db, "table"), expected_tables);
  EXPECT_EQ(names_of(db, "index"), kIndexes);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM pragma_foreign_key_list('response_content_chunks')"), 1);

  EXPECT_EQ(store.app("crypto-key-derivation").value(), "hkdf-sha256-v1");
  // A new database gets a new key file. The test of a stored row without its key, further down,
  // shows the opposite case.
  EXPECT_TRUE(fs::exists(key));
  SQLite::Statement mode(store.connection(), "PRAGMA journal_mode");
  ASSERT_TRUE(mode.executeStep());
  EXPECT_EQ(mode.getColumn(0).getString(), "wal");
  // synchronous and foreign_keys belong to a connection and not to the file, so they are read on
  // the store's own connection; the raw one would report its own settings.
  EXPECT_EQ(scalar(store.connection(), "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(scalar(store.connection(), "PRAGMA foreign_keys"), 1);
  // The page size is a property of the file, so any connection sees it. It has to be chosen before
  // the file gets its first content and before WAL mode is on.
  EXPECT_EQ(scalar(db, "PRAGMA page_size"), 16384);
}

TEST_F(Migration, ReopensAtItsOwnVersionWithoutRunningAStep) {
  { auto first = open_ok(); }
  // Read between the two opens, so the comparison at the end shows whether the second one replaced
  // the key.
  const std::string key_text = [&] {
    std::ifstream in(key);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  }();
  auto store = open_ok();
  auto db = raw();
  // Six rows are what the first open left, one for each step.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM migrations"), 6);
  std::ifstream in(key);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), key_text);
}

TEST_F(Migration, RefusesAFileOfANewerReleaseAndLeavesItUnchanged) {
  {
    auto db = raw();
    // Version 7 is just one above the newest known version, the closest value that must be
    // refused. The block closes the connection, so the hash below covers a finished file.
    db.exec("CREATE TABLE future(x); INSERT INTO future VALUES(1); PRAGMA user_version=7;");
  }
  const std::string before = sha256_of_file(database);
  const auto store = open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Local database was created by a newer Yorl version");
  // Switching a file to WAL mode changes its header, so the version has to be checked before the
  // journal mode is set, and before a key is created.
  EXPECT_EQ(sha256_of_file(database), before);
  EXPECT_FALSE(fs::exists(key));
  EXPECT_FALSE(fs::exists(dir / "local-state.sqlite3-wal"));

  // migrate() on a bare connection says the same.
  SQLite::Database connection(database, SQLite::OPEN_READWRITE);
  EXPECT_EQ(migrate(connection).error(), "Local database was created by a newer Yorl version");
}

TEST_F(Migration, BringsAVersionTwoFileUpWithExactlyTheLaterParts) {
  std::set<std::string> tables_before, indexes_before;
  std::map<std::string, Columns> columns_before;
  {
    auto db = raw();
    write_version_two(db);
    // The names and columns are recorded before the upgrade, so the later comparison measures what
    // the steps added and does not rest on a second handwritten list of the old schema.
    tables_before = names_of(db, "table");
    indexes_before = names_of(db, "index");
    for (const auto& table : tables_before) columns_before[table] = columns_of(db, table);
  }
  write_key_text();
  auto store = open_ok();
  auto db = raw();

  std::set<std::string> added_tables;
  for (const auto& table : names_of(db, "table")) {
    if (!tables_before.contains(table)) added_tables.insert(table);
  }
  EXPECT_EQ(added_tables, (std::set<std::string>{"secret_values", "response_contents", "response_content_chunks",
                                                 "history_attachments", "history_attachment_links", "kept_texts",
                                                 "set_aside_commits"}));
  std::set<std::string> added_indexes;
  for (const auto& index : names_of(db, "index")) {
    if (!indexes_before.contains(index)) added_indexes.insert(index);
  }
  EXPECT_EQ(added_indexes, (std::set<std::string>{"response_contents_expiry", "execution_workspace_time"}));
  // Tables from version 2 must keep their columns in place. Only request_executions grows, and ADD
  // COLUMN appends, so its two new columns are expected last.
  for (const auto& [table, columns] : columns_before) {
    Columns expected = columns;
    if (table == "request_executions") {
      expected.push_back("pinned");
      expected.push_back("summary");
    }
    EXPECT_EQ(columns_of(db, table), expected) << table;
  }
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 6);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM migrations WHERE version IN (3,4,5,6)"), 4);
  // Four new rows and the two that were already there make six: steps 1 and 2 were not run or
  // recorded again.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM migrations"), 6);
  // The one workspace row written at version 2 is still there after the upgrade.
  EXPECT_EQ(store.workspaces().value().size(), 1u);
  // Its pages stay as the earlier release wrote them (SQLite's 4 KiB): a WAL file cannot
  // change them, and nothing rewrites the file to try.
  EXPECT_EQ(scalar(db, "PRAGMA page_size"), 4096);
}

TEST_F(Migration, KeepsCommittedStepsWhenALaterStepFails) {
  {
    auto db = raw();
    write_version_two(db);
    db.exec("CREATE TABLE response_contents(x);");  // in the way of step 4
  }
  write_key_text();
  const auto store = open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Local database operation failed");
  auto db = raw();
  // The file starts at 2, step 3 commits and step 4 fails, which leaves 3. Each step therefore has
  // to commit together with its version number, so that a later open can resume from there.
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 3);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name='secret_values'"), 1);
  // The index is checked and not the table, because the table in the way already has the name
  // response_contents. No index means that nothing of step 4 was kept.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name='response_contents_expiry'"), 0);
}

TEST_F(Migration, TwoConnectionsMigratingAtOnceBothSucceed) {
  // Whether the connections really collide depends on timing, so the race is run five times, each
  // with four threads on a file that does not exist yet.
  for (int round = 0; round < 5; ++round) {
    fs::remove(database);
    // The side files have to go with the database, or an old log could be paired with the new
    // file. In the first round there is nothing to remove, which fs::remove does not treat as an
    // error.
    fs::remove(dir / "local-state.sqlite3-wal");
    fs::remove(dir / "local-state.sqlite3-shm");
    // Sized before the threads start and never resized. Each thread writes only its own element,
    // so no lock is needed, and the results are read after the joins.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // The index is captured by value because the loop changes it while the threads run.
      // Connections 0 and 2 use full synchronisation, 1 and 3 normal.
      threads.emplace_back([&, i] {
        auto connection = open_connection(database, i % 2 ? Synchronous::normal : Synchronous::full);
        if (!connection) {
          results[i] = connection.error();
          return;
        }
        const auto migrated = migrate(*connection);
        results[i] = migrated ? "ok" : migrated.error();
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, "ok");
    auto db = raw();
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 6);
    // Six rows from four connections: a connection that had to wait must look at the version again
    // and skip the steps another one has finished.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM migrations"), 6);
  }
}

TEST_F(Migration, ForeignKeysCascadeFromContentsToChunks) {
  auto store = open_ok();
  // Uses the store's connection because SQLite enforces foreign keys only on connections that have
  // switched them on.
  auto& db = store.connection();
  // The content row comes first, since the chunk refers to it. Without the cascade, the delete
  // would be refused or would leave the chunk behind.
  db.exec(
      "INSERT INTO response_contents(id,state,created_at) VALUES('content-1','ready',0);"
      "INSERT INTO response_content_chunks VALUES('content-1',0,0,4,1,x'00',x'00');"
      "DELETE FROM response_contents WHERE id='content-1';");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM response_content_chunks"), 0);
}

TEST_F(Migration, AStoredRowWithoutItsKeyRefusesToOpen) {
  migrated_file();
  {
    auto db = raw();
    // A single row in history_attachments is enough to count as stored data, and with no key file
    // present the store then has to refuse and not create a new key.
    db.exec("INSERT INTO history_attachments VALUES('ws','a',x'01')");
  }
  const auto store = open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(),
            "The local encryption key is missing. Restore the key before opening this database; no replacement key "
            "was created.");
  EXPECT_FALSE(fs::exists(key));

  // The response content store does not count history attachments.
  auto connection = open_connection(database, Synchronous::normal);
  // The flag selects the narrower count: with true this file looks empty, with false the same row
  // is found.
  EXPECT_FALSE(has_stored_data(*connection, true).value());
  EXPECT_TRUE(has_stored_data(*connection, false).value());
}

TEST_F(Migration, APathSQLiteCannotOpenGivesTheDatabaseMessage) {
  // A folder at the database path makes SQLite itself fail to open. The failure has to come back
  // as an error value with the general message and not as an exception.
  fs::create_directory(database);
  const auto store = open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Local database operation failed");
}

}  // namespace
}  // namespace yorl::persistence::test
