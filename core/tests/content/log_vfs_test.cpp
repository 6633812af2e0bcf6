// The log-gathering file layer on real database files: whatever a writer through it commits
// is in the files at once for a connection that does not use it, and for a copy of the files
// taken right after the commit (which SQLite rebuilds from the log alone, as after a crash);
// rolled-back work leaves nothing; and the log starts over cleanly after a checkpoint.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "common/temp_dir.h"
#include "content/log_vfs.h"
#include "content/readahead_vfs.h"

namespace yorl::content::test {
namespace {

namespace fs = std::filesystem;

// A row's value: its id and length decide every byte, so a page written to the wrong place
// or lost shows as a wrong row.
std::string value(std::int64_t id, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((id * 131 + static_cast<std::int64_t>(i / 7)) % 251);
  return out;
}

struct GatheredLog : ::testing::Test {
  yorl::testing::TempDir dir;
  fs::path path = dir / "rows.sqlite3";
  // Rows the database should hold: id -> value length.
  std::map<std::int64_t, std::size_t> expected;

  static SQLite::Database open_writer(const fs::path& file) {
    EXPECT_NE(gathered_log_vfs(), nullptr);
    SQLite::Database db(through_gathered_log(file), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI,
                        5000);
    db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0");
    db.exec("CREATE TABLE IF NOT EXISTS rows(id INTEGER PRIMARY KEY, v BLOB NOT NULL)");
    return db;
  }

  void put(SQLite::Database& db, std::int64_t id, std::size_t size) {
    SQLite::Statement upsert(db, "INSERT INTO rows(id,v) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET v=excluded.v");
    const std::string bytes = value(id, size);
    upsert.bind(1, id);
    upsert.bind(2, bytes.data(), static_cast<int>(bytes.size()));
    upsert.exec();
  }

  // Opens `file` without the layer and checks it holds exactly the expected rows.
  void expect_rows(const fs::path& file) {
    SQLite::Database reader(file, SQLite::OPEN_READWRITE);
    EXPECT_EQ(reader.execAndGet("PRAGMA integrity_check").getString(), "ok");
    SQLite::Statement rows(reader, "SELECT id, v FROM rows ORDER BY id");
    std::map<std::int64_t, std::size_t> seen;
    while (rows.executeStep()) {
      const std::int64_t id = rows.getColumn(0).getInt64();
      const SQLite::Column v = rows.getColumn(1);
      const std::string bytes(static_cast<const char*>(v.getBlob()), static_cast<std::size_t>(v.getBytes()));
      seen[id] = bytes.size();
      EXPECT_TRUE(bytes == value(id, bytes.size())) << "row " << id << " holds other bytes";
    }
    EXPECT_EQ(seen, expected);
  }

  // A copy of the database and its log as they are on disk now, without the shared index.
  fs::path copy_files(const std::string& name) {
    const fs::path copy = dir / name;
    fs::copy_file(path, copy);
    fs::copy_file(fs::path(path.string() + "-wal"), fs::path(copy.string() + "-wal"));
    return copy;
  }
};

TEST_F(GatheredLog, ACommitIsInTheFilesAtOnce) {
  struct Case {
    const char* name;
    int cache_pages;  // a small cache spills frames before the commit
    std::vector<std::pair<std::int64_t, std::size_t>> puts;
  };
  const std::vector<Case> cases = {
      {"one small row", 2000, {{1, 10}}},
      {"a row over many gathered writes", 2000, {{2, 1048576 + 17}}},
      {"a transaction larger than the cache", 2000, {{3, 9 * 1048576}, {4, 300}}},
      // Spilled pages written again before the commit are rewritten in place in the log.
      {"pages spilled and written again", 8, {{5, 200000}, {6, 5000}, {5, 190000}, {7, 3}, {6, 7000}}},
  };
  SQLite::Database writer = open_writer(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer.exec("PRAGMA cache_size=" + std::to_string(c.cache_pages));
    SQLite::Transaction transaction(writer, SQLite::TransactionBehavior::IMMEDIATE);
    for (const auto& [id, size] : c.puts) {
      put(writer, id, size);
      expected[id] = size;
    }
    transaction.commit();
    expect_rows(path);
    expect_rows(copy_files(std::string("copy-") + std::to_string(expected.size()) + ".sqlite3"));
  }
}

TEST_F(GatheredLog, ARollbackAfterASpillLeavesNothingAndTheNextCommitLands) {
  SQLite::Database writer = open_writer(path);
  put(writer, 1, 4096);
  expected[1] = 4096;
  writer.exec("PRAGMA cache_size=8");
  {
    SQLite::Transaction abandoned(writer, SQLite::TransactionBehavior::IMMEDIATE);
    put(writer, 2, 3 * 1048576);
    put(writer, 1, 100);
    // Rolled back when it goes out of scope.
  }
  expect_rows(path);
  put(writer, 3, 70000);
  expected[3] = 70000;
  expect_rows(path);
  expect_rows(copy_files("after-rollback.sqlite3"));
}

TEST_F(GatheredLog, TheLogStartsOverAfterACheckpoint) {
  SQLite::Database writer = open_writer(path);
  put(writer, 1, 2 * 1048576);
  expected[1] = 2 * 1048576;
  {
    SQLite::Database other(path, SQLite::OPEN_READWRITE);
    other.exec("PRAGMA wal_checkpoint(PASSIVE)");
  }
  // The next writer starts the log from its beginning: a fresh header, then frames.
  put(writer, 2, 3000);
  put(writer, 1, 5000);
  expected[2] = 3000;
  expected[1] = 5000;
  expect_rows(path);
  expect_rows(copy_files("restarted.sqlite3"));
}

// The response store opens its connection through the read-ahead layer stacked on this one.
// When another connection has committed since this writer's last write, the writer's next
// frame does not continue where it left off; a one-page commit then has to reach the file
// before readers can find its frame in the index, or they read past the log's end ("disk
// I/O error") or a stale page ("malformed"), before and after the log restarts.
TEST_F(GatheredLog, AOnePageCommitAfterAnotherConnectionsCommitIsReadableThroughTheStack) {
  ASSERT_NE(readahead_vfs(), nullptr);
  SQLite::Database writer(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000, readahead_vfs());
  writer.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0");
  writer.exec("CREATE TABLE rows(id INTEGER PRIMARY KEY, v BLOB NOT NULL)");
  SQLite::Database other(path, SQLite::OPEN_READWRITE, 5000);
  other.exec("PRAGMA wal_autocheckpoint=0");
  for (std::int64_t round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Every other round starts the log over, so frames land on pages an earlier round wrote.
    if (round % 2 == 1) other.exec("PRAGMA wal_checkpoint(PASSIVE)");
    put(writer, 1, 40 + static_cast<std::size_t>(round));
    put(other, 2, 50 + static_cast<std::size_t>(round));
    // One small row in a leaf page: the transaction writes a single frame.
    put(writer, 3, 60 + static_cast<std::size_t>(round));
    expected[1] = 40 + static_cast<std::size_t>(round);
    expected[2] = 50 + static_cast<std::size_t>(round);
    expected[3] = 60 + static_cast<std::size_t>(round);
    try {
      expect_rows(path);
      SQLite::Statement row(other, "SELECT length(v) FROM rows WHERE id=3");
      ASSERT_TRUE(row.executeStep());
      EXPECT_EQ(row.getColumn(0).getInt64(), 60 + round);
    } catch (const SQLite::Exception& error) {
      FAIL() << "a reader failed: " << error.what();
    }
  }
}

TEST(GatheredLogName, EscapesWhatAUriWouldReadOtherwise) {
  yorl::testing::TempDir dir;
  const fs::path folder = dir / "a ?#%b";
  fs::create_directories(folder);
  {
    SQLite::Database db(through_gathered_log(folder / "x.sqlite3"),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI);
    db.exec("CREATE TABLE t(x)");
  }
  EXPECT_TRUE(fs::exists(folder / "x.sqlite3"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace yorl::content::test
