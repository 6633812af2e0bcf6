/*
 * Checks how sql::call turns SQLite exceptions into fixed error sentences, and how YORL_TRY passes
 * such an error up. The first test runs bodies that succeed, fail by their own answer or throw
 * from SQLite. The second chains two calls and looks at which failure comes out.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "common/temp_dir.h"
#include "persistence/history/history_summary.h"
#include "persistence/sql_support.h"
#include "yorl/base/expected.h"

namespace yorl::persistence {
namespace {

// A real database file with one table, so that the failures below are SQLite's own.
struct Database {
  // Declared before the connection, so the folder exists when the file is created and outlives the
  // open connection.
  yorl::testing::TempDir folder;
  SQLite::Database connection{(folder / "calls.sqlite3").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE};
  Database() { connection.exec("CREATE TABLE items(id TEXT PRIMARY KEY, value TEXT)"); }
};

TEST(SqlCall, AnswersWhatTheBodyAnswersAndTurnsSqliteFailuresIntoTheSentence) {
  Database db;
  // Nothing, a value, and a body's own failure pass through unchanged.
  EXPECT_TRUE(sql::call([&] { db.connection.exec("INSERT INTO items VALUES('a','secret-1')"); }));
  EXPECT_EQ(sql::call([&] { return db.connection.execAndGet("SELECT count(*) FROM items").getInt(); }), 1);
  // The body already answers an expected, and the result has that same type rather than one
  // expected nested in another.
  const std::expected<int, std::string> own = sql::call(
      [&]() -> std::expected<int, std::string> { return std::unexpected<std::string>("Damaged local record"); });
  EXPECT_EQ(own, std::unexpected<std::string>("Damaged local record"));

  struct Failing {
    const char* name;
    const char* statement;
  };
  // The first statement fails because row 'a' was inserted above. Comparing whole sentences shows
  // that none of the statement text reaches the caller.
  const Failing failing[] = {
      {"constraint quoting a stored value", "INSERT INTO items VALUES('a','secret-1')"},
      {"syntax error quoting the text", "INSERT INTO items VALUES('b', secret-2"},
      {"unknown table", "SELECT * FROM secret_3"},
  };
  for (const auto& f : failing) {
    auto local = sql::call([&] { db.connection.exec(f.statement); });
    EXPECT_EQ(local, std::unexpected<std::string>("Local database operation failed")) << f.name;
    // A sentence passed as first argument replaces the default one; this body also returns exec's
    // count, so failure is covered for a body with a result.
    auto history = sql::call(history::kHistoryDatabaseFailed, [&] { return db.connection.exec(f.statement); });
    EXPECT_EQ(history, std::unexpected<std::string>("History database operation failed")) << f.name;
  }
  // The failed insert left the row as it was.
  EXPECT_EQ(db.connection.execAndGet("SELECT value FROM items WHERE id='a'").getString(), "secret-1");
}

// YORL_TRY leaves the enclosing function with the first failure and goes on past successes.
std::expected<std::string, std::string> two_steps(Database& db, const char* first, const char* second) {
  // The trail is returned when both steps pass; a failing step returns its error and the trail is
  // dropped.
  std::string trail;
  YORL_TRY(sql::call([&] { db.connection.exec(first); }));
  trail += "first;";
  YORL_TRY(sql::call("Second step failed", [&] { db.connection.exec(second); }));
  trail += "second;";
  return trail;
}

TEST(SqlCall, PropagatesTheFirstFailureThroughTry) {
  Database db;
  // OR REPLACE lets the same row be written twice in one two_steps call without breaking the
  // primary key.
  const char* ok = "INSERT OR REPLACE INTO items VALUES('x','1')";
  const char* broken = "INSERT INTO nowhere VALUES(1)";
  EXPECT_EQ(two_steps(db, ok, ok), "first;second;");
  EXPECT_EQ(two_steps(db, broken, ok), std::unexpected<std::string>("Local database operation failed"));
  EXPECT_EQ(two_steps(db, ok, broken), std::unexpected<std::string>("Second step failed"));
}

}  // namespace
}  // namespace yorl::persistence
