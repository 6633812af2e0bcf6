// The response store's checkpointer on a real database file: the log is copied into the
// database once commits pause (or at once past the urgent bound), what is stored reads the
// same afterwards, and a writer whose checkpointer ended checkpoints by itself again. The
// database file only changes through checkpoints, so its length shows whether one ran.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <thread>

#include "content/checkpointer.h"
#include "content_fixture.h"
#include "persistence/local_state_store.h"

namespace yorl::content::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uintmax_t kMiB = 1048576;

struct Log : ::testing::Test {
  yorl::testing::TempDir dir;
  fs::path path = dir / "log.sqlite3";
  SQLite::Database writer = [this] {
    auto opened = persistence::open_connection(path, persistence::Synchronous::normal);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    SQLite::Database db = std::move(opened.value());
    db.exec("CREATE TABLE blobs(b BLOB NOT NULL)");
    return db;
  }();

  // Commits `mib` MiB of blobs in one transaction.
  void commit(int mib) {
    SQLite::Transaction transaction(writer, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement insert(writer, "INSERT INTO blobs(b) VALUES(zeroblob(1048576))");
    for (int i = 0; i < mib; ++i) {
      insert.exec();
      insert.reset();
    }
    transaction.commit();
  }
  std::uintmax_t database_bytes() { return fs::file_size(path); }
  bool database_reaches(std::uintmax_t bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (database_bytes() < bytes) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST_F(Log, IsCopiedIntoTheDatabaseOnceCommitsPauseOrAtOnceWhenUrgent) {
  struct Case {
    const char* name;
    Checkpointer::Options options;
  };
  const std::vector<Case> cases = {
      {"after a pause", {.due_bytes = 4 * kMiB, .urgent_bytes = 1LL << 40, .pause = 20ms}},
      // A pause that never comes within the test: only the urgent bound can start it.
      {"urgent", {.due_bytes = 4 * kMiB, .urgent_bytes = 8 * kMiB, .pause = 1h}},
  };
  std::uintmax_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checkpointer = Checkpointer::start(path, writer.getHandle(), c.options);
    ASSERT_TRUE(checkpointer) << checkpointer.error();
    // Without the checkpointer this commit would have copied itself into the database.
    commit(12);
    expected += 12 * kMiB;
    EXPECT_TRUE(database_reaches(expected, 20s)) << database_bytes();
  }
}

TEST_F(Log, LeavesTheWriterItsOwnCheckpointsWhenItEnds) {
  {
    auto checkpointer = Checkpointer::start(path, writer.getHandle(), {.due_bytes = 4 * kMiB, .pause = 1h});
    ASSERT_TRUE(checkpointer) << checkpointer.error();
    commit(1);
  }
  commit(8);
  // The commit itself crossed SQLite's threshold and copied the log.
  EXPECT_GE(database_bytes(), 9 * kMiB);
}

std::uintmax_t log_bytes(const fs::path& database) {
  std::error_code error;
  const auto size = fs::file_size(database.string() + "-wal", error);
  return error ? 0 : size;
}

// Waits until the database file is below `bytes` and its log is empty.
bool shrinks_below(const fs::path& database, std::uintmax_t bytes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fs::file_size(database) >= bytes || log_bytes(database) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Once the file has been quiet, what deleted rows left free goes back to the file system and
// the log is cut to nothing; a file from before pages could be given back is rebuilt to do
// so, and keeps every row.
TEST_F(Log, GivesFreedPagesBackAndEmptiesTheLogOnceIdle) {
  struct Case {
    const char* name;
    bool earlier_file;
  };
  for (const Case c : {Case{"a new file", false}, Case{"a file an earlier release made", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.earlier_file ? "earlier" : "new") + ".sqlite3");
    if (c.earlier_file) {
      // Made without incremental vacuum, and left large by released rows.
      SQLite::Database earlier(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      earlier.exec("PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE blobs(b BLOB NOT NULL)");
      for (int i = 0; i < 12; ++i) earlier.exec("INSERT INTO blobs(b) VALUES(zeroblob(1048576))");
      earlier.exec("DELETE FROM blobs; INSERT INTO blobs(b) VALUES(x'0102')");
      earlier.exec("PRAGMA wal_checkpoint(TRUNCATE)");
      ASSERT_GE(fs::file_size(file), 12 * kMiB);
      ASSERT_EQ(earlier.execAndGet("PRAGMA auto_vacuum").getInt(), 0);
    }
    auto opened = persistence::open_connection(file, persistence::Synchronous::normal);
    ASSERT_TRUE(opened) << (opened ? "" : opened.error());
    SQLite::Database db = std::move(*opened);
    db.exec("CREATE TABLE IF NOT EXISTS blobs(b BLOB NOT NULL)");
    auto checkpointer = Checkpointer::start(file, db.getHandle(), {.due_bytes = 4 * kMiB, .pause = 20ms, .idle = 50ms});
    ASSERT_TRUE(checkpointer) << checkpointer.error();
    db.exec("INSERT INTO blobs(b) SELECT zeroblob(1048576) FROM (SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3)");
    db.exec("DELETE FROM blobs WHERE length(b) > 2");
    EXPECT_TRUE(shrinks_below(file, 1 * kMiB, 20s)) << fs::file_size(file) << " " << log_bytes(file);
    // Asked of a new connection: one that stayed open answers from what it last read.
    EXPECT_EQ(SQLite::Database(file, SQLite::OPEN_READONLY).execAndGet("PRAGMA auto_vacuum").getInt(), 2);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM blobs").getInt(), c.earlier_file ? 1 : 0);
  }
}

struct StoreLog : ContentFixture {
  void store_reads_back();
};

// A new file gets 16 KiB pages; a file an earlier release made keeps its 4 KiB ones, and the
// checkpointer's bounds (bytes, not frames) hold for both.
TEST_F(StoreLog, AStoredBodyReachesTheDatabaseFileAndReadsTheSame) {
  for (const int existing_pages : {0, 4096}) {
    SCOPED_TRACE(existing_pages);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
    if (existing_pages != 0) {
      SQLite::Database earlier(database, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      earlier.exec("PRAGMA page_size=" + std::to_string(existing_pages) +
                   "; CREATE TABLE scratch(x); DROP TABLE scratch;");
    }
    store_reads_back();
    SQLite::Database db(database, SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA page_size").getInt(), existing_pages != 0 ? existing_pages : 16384);
  }
}

// The issue this guards: with every body released, the file kept its largest size and the
// log its largest length, also after the application ended.
TEST_F(StoreLog, ReleasedBodiesGiveTheirSpaceBack) {
  const std::string body(20 * kMiB, 'r');
  {
    auto store = open();
    const std::string first = stored(store, body);
    const std::string second = stored(store, body);
    ASSERT_TRUE(store.release(first));
    ASSERT_TRUE(store.release(second));
    EXPECT_TRUE(shrinks_below(database, 2 * kMiB, 30s)) << fs::file_size(database) << " " << log_bytes(database);
  }
  EXPECT_LT(fs::file_size(database), 2 * kMiB);
  EXPECT_EQ(log_bytes(database), 0u);
}

void StoreLog::store_reads_back() {
  std::string body(9 * kMiB + 5, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + i / 4099);
  std::string id;
  {
    auto store = open();
    auto ref = store.create_staging({});
    ASSERT_TRUE(ref) << ref.error();
    id = ref->id;
    for (std::size_t at = 0; at < body.size(); at += 8 * kMiB) {
      auto written = store.append(id, std::string_view(body).substr(at, 8 * kMiB));
      ASSERT_TRUE(written) << written.error();
    }
    ASSERT_TRUE(store.finish(id));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (fs::file_size(database) < body.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_GE(fs::file_size(database), body.size()) << "the log was not copied into the database";
    EXPECT_TRUE(store.read_operation_content(id).value_or("") == body);
  }
  auto reopened = open();
  EXPECT_TRUE(reopened.read_operation_content(id).value_or("") == body);
}

}  // namespace
}  // namespace yorl::content::test
