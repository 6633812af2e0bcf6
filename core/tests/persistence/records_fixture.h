/*
 * Gives the record tests an opened store over a database file, a clock they can move, and short
 * helpers for writing, counting and asking the request history. `SetUp` opens the store before
 * each test; the helpers then work either through that store or through a separate connection that
 * sees the plain rows.
 */
#pragma once

#include <chrono>

#include "persistence/local_state_store.h"
#include "persistence/store_fixture.h"
#include "support/time.h"

namespace yorl::persistence::test {

using Json = nlohmann::ordered_json;

// A store whose clock the test sets, over a real database file.
struct RecordsFixture : StoreFixture {
  // 2023-11-14T22:13:20Z
  static constexpr std::int64_t kNow = 1'700'000'000'000;
  // Shared with the store, so `set_now` also moves the time of a store that is already open.
  std::shared_ptr<support::FixedClock> clock =
      std::make_shared<support::FixedClock>(std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow)));
  // Empty until `SetUp` has opened it.
  std::optional<LocalStateStore> store;

  void SetUp() override {
    auto opened = LocalStateStore::open(database, keys, clock);
    // A fatal failure here keeps the test body from running, so tests use `store` without checking
    // it.
    ASSERT_TRUE(opened) << opened.error();
    store.emplace(std::move(*opened));
  }

  void set_now(std::int64_t millis) {
    clock->set(std::chrono::system_clock::time_point(std::chrono::milliseconds(millis)));
  }

  void write_ok(std::string_view workspace, std::vector<LocalRecord> records) {
    auto written = store->write(workspace, records);
    // Leaves only this helper: the calling test goes on after a failed write.
    ASSERT_TRUE(written) << written.error();
  }

  std::int64_t count(const std::string& sql) {
    // Asks through its own connection, so the count shows what is in the database, not what the
    // store reports.
    auto db = raw();
    return scalar(db, sql);
  }

  // Adds a response content row as the response content store leaves it.
  void add_content(const std::string& id, const std::string& state, std::int64_t length) {
    auto db = raw();
    SQLite::Statement insert(db,
                             "INSERT INTO response_contents(id,state,byte_length,created_at,expires_at) "
                             "VALUES(?1,?2,?3,0,3600)");
    insert.bind(1, id);
    insert.bind(2, state);
    insert.bind(3, length);
    insert.exec();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed call
  // therefore yields the text "failed".
  Json history(const Json& action, std::string_view workspace = "w") {
    auto answer = store->request_history(workspace, action);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    const Json* json = answer ? std::get_if<Json>(&*answer) : nullptr;
    EXPECT_TRUE(!answer || json != nullptr) << "the operation answered bytes";
    return json != nullptr ? *json : Json("failed");
  }

  // The raw bytes that the "attachment" operation answers.
  std::vector<std::uint8_t> history_bytes(const Json& action, std::string_view workspace = "w") {
    auto answer = store->request_history(workspace, action);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    const auto* bytes = answer ? std::get_if<std::vector<std::uint8_t>>(&*answer) : nullptr;
    EXPECT_NE(bytes, nullptr) << "the operation answered JSON";
    return bytes != nullptr ? *bytes : std::vector<std::uint8_t>{};
  }

  std::string history_error(const Json& action, std::string_view workspace = "w") {
    auto answer = store->request_history(workspace, action);
    // "succeeded" makes a comparison with an expected message fail readably.
    return answer ? "succeeded" : answer.error();
  }
};

// A history entry as the interface appends it.
inline Json entry(const std::string& id, std::int64_t started_at, const std::string& document = "doc") {
  // The size of 2 agrees with the body "[]".
  return Json{{"version", 1},
              {"id", id},
              {"documentId", document},
              {"name", "List users"},
              {"kind", "http"},
              {"method", "GET"},
              {"url", "https://api.test/users"},
              {"startedAt", started_at},
              {"durationMs", 12},
              {"outcome", "response"},
              {"status", 200},
              {"size", 2},
              {"pinned", false},
              {"editor", nullptr},
              {"response", {{"status", 200}, {"text", "[]"}}}};
}

}  // namespace yorl::persistence::test
