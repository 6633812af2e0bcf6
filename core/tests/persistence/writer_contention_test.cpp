// The record store shares `local-state.sqlite3` with the response content store, whose
// connection writes at any moment. Every writing transaction of the record store must wait
// for the other writer instead of failing at once.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "persistence/records_fixture.h"

namespace yorl::persistence::test {
namespace {

using namespace std::chrono_literals;

// A second connection that takes the write lock, stages a body as the response content
// store does, and keeps the lock for 300 ms before it commits.
class WriterHold {
 public:
  // Returns after the thread has signalled, so the caller's next write meets a lock that is
  // already held instead of racing for it. The path is captured by copy, and the lambda is mutable
  // because set_value changes the promise.
  explicit WriterHold(const fs::path& database) {
    std::promise<void> holding;
    auto held = holding.get_future();
    thread_ = std::thread([this, database, holding = std::move(holding)]() mutable {
      try {
        SQLite::Database other(database, SQLite::OPEN_READWRITE, 5000);
        // IMMEDIATE takes the write lock at the start; a plain BEGIN would wait until the first
        // write.
        other.exec("BEGIN IMMEDIATE");
        other.exec(
            "INSERT INTO response_contents(id,state,byte_length,created_at,expires_at) "
            "VALUES('content-other" +
            std::to_string(counter_++) + "','staging',0,0,3600)");
        holding.set_value();
        std::this_thread::sleep_for(300ms);
        other.exec("COMMIT");
        committed_ = true;
      } catch (const std::exception& error) {
        failure_ = error.what();
        holding.set_value();
      }
    });
    held.wait();
  }
  ~WriterHold() {
    // Destroying a thread that can still be joined ends the program. After finish there is nothing
    // left to join, hence the check.
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the holder; whether it committed its own write.
  bool finish() {
    // Joining comes first: it makes the thread's plain members readable here without a lock. Call
    // this once, since a second join would throw.
    thread_.join();
    return committed_ && failure_.empty();
  }

 private:
  // Shared by all holders, so each staged row gets a new id even when several run on one database.
  static inline int counter_ = 0;
  std::thread thread_;
  bool committed_ = false;
  std::string failure_;
};

using WriterContention = RecordsFixture;

TEST_F(WriterContention, WritesWaitForTheOtherConnectionInsteadOfFailing) {
  // Ready content of 4 bytes, the length the streamed response declares, for the append below to
  // adopt.
  add_content("content-r", "ready", 4);
  write_ok("w", {{"request_executions", "old", entry("old", kNow - 10)}, {"drafts", "d", Json{{"x", 0}}}});

  Json streamed = entry("streamed", kNow);
  streamed["response"] = {{"status", 200}, {"content", {{"id", "content-r"}, {"byteLength", 4}, {"complete", true}}}};

  struct Case {
    const char* name;
    // One signature for all the calls; the append answers with a value, so its lambda drops that
    // and passes on just the error.
    std::function<std::expected<void, std::string>()> run;
  };
  const Case cases[] = {
      {"batch write that replaces a stored record",
       [&] {
         return store->write("w", {{"drafts", "d", Json{{"x", 1}}}, {"drafts", "e", Json{{"y", 2}}}});
       }},
      {"history append with streamed content",
       [&]() -> std::expected<void, std::string> {
         auto answer = store->request_history("w", Json{{"operation", "append"}, {"entry", streamed}});
         if (!answer) return std::unexpected(answer.error());
         return {};
       }},
      {"history removal", [&] { return store->remove_history("w", {"old"}); }},
      {"workspace deletion", [&] { return store->delete_workspace("gone"); }},
  };
  for (const auto& c : cases) {
    // Each case gets its own holder, so each call starts while the lock is taken and has to wait
    // up to 300 ms.
    WriterHold hold(database);
    const auto done = c.run();
    EXPECT_TRUE(done) << c.name << ": " << (done ? "" : done.error());
    // The waiting must not cost the other side its write either: the holder has to have committed.
    EXPECT_TRUE(hold.finish()) << c.name;
  }

  auto read = store->read("w");
  ASSERT_TRUE(read) << read.error();
  // Draft "d" was replaced and "e" added, which makes two rows.
  EXPECT_EQ(count("SELECT count(*) FROM drafts WHERE workspace_id='w'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM request_executions WHERE id='old'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM response_contents WHERE id='content-r' AND state='adopted' AND "
                  "execution_id='streamed'"),
            1);
  // Four cases, four holders, one staged row each.
  EXPECT_EQ(count("SELECT count(*) FROM response_contents WHERE id LIKE 'content-other%'"), 4);
}

TEST_F(WriterContention, TheCipherUpgradeWaitsForTheOtherConnection) {
  // A separate file, freshly migrated, on which the upgrade is called directly so that the holder
  // can take the lock just before it.
  const fs::path other = dir / "upgrade.sqlite3";
  {
    auto connection = open_connection(other, Synchronous::full);
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(migrate(*connection));
  }
  auto connection = open_connection(other, Synchronous::full);
  ASSERT_TRUE(connection) << connection.error();
  WriterHold hold(other);
  const auto upgraded = LocalStateStore::upgrade_database_cipher(*connection, cipher_for(""), cipher_for("database"));
  EXPECT_TRUE(upgraded) << (upgraded ? "" : upgraded.error());
  EXPECT_TRUE(hold.finish());
  // There are no records to re-encrypt, yet the marker must be written, so the upgrade does need
  // the write lock.
  EXPECT_EQ(scalar(*connection, "SELECT count(*) FROM app_state WHERE key='crypto-key-derivation'"), 1);
}

}  // namespace
}  // namespace yorl::persistence::test
