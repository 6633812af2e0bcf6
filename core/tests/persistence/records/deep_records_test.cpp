// Records nested deeper than a record may be, and attachments a read could not hand out:
// refused when written, and set aside when an earlier version stored one, so that the store
// still opens and every answer still writes.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "persistence/records/associated_data.h"
#include "persistence/records_fixture.h"
#include "persistence/runtime_fixture.h"
#include "persistence/schema.h"
#include "security/root_key_store.h"
#include "yorl/base/json_writer.h"

namespace yorl::persistence::test {
namespace {

// `depth` levels of {"a":[{"a":[...]}]}, as text: the parser of an earlier version read any
// nesting, so this is what such a version stored.
std::string deep_text(std::size_t depth) {
  std::string open, close;
  for (std::size_t level = 0; level < depth; ++level) {
    open += level % 2 == 0 ? "{\"a\":" : "[";
    close += level % 2 == 0 ? "}" : "]";
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

Json deep_value(std::size_t depth) { return Json::parse(deep_text(depth)); }

// Writes a record row the way an earlier version did, past the nesting check; an execution
// gets the plain columns that make it listed.
void store_as_earlier_version(LocalStateStore& store, std::string_view workspace, std::string_view table,
                              std::string_view id, const std::string& text) {
  const auto envelope = store.database_cipher().encrypt(text, record_context(workspace, table, id)).value();
  SQLite::Statement insert(store.connection(),
                           "INSERT INTO " + std::string(table) + "(workspace_id,id,payload) VALUES(?1,?2,?3)");
  insert.bind(1, std::string(workspace));
  insert.bind(2, std::string(id));
  insert.bind(3, envelope.data(), static_cast<int>(envelope.size()));
  insert.exec();
  if (table == "request_executions") {
    SQLite::Statement columns(
        store.connection(),
        "UPDATE request_executions SET status=200,started_at=1700000000000 WHERE workspace_id=?1 AND id=?2");
    columns.bind(1, std::string(workspace));
    columns.bind(2, std::string(id));
    columns.exec();
  }
}

using DeepRecords = RecordsFixture;

TEST_F(DeepRecords, ARecordDeeperThanTheLimitIsRefusedInEveryTableAndTheBatchLeavesNothing) {
  for (const char* table : {"drafts", "workspace_local_state", "request_executions", "schema_cache"}) {
    auto refused = store->write("w", {{"drafts", "kept-out", Json(1)}, {table, "deep", deep_value(257)}});
    ASSERT_FALSE(refused) << table;
    EXPECT_EQ(refused.error(), kRecordTooDeep) << table;
    EXPECT_EQ(refused.error(), "Local record is nested more than 256 levels deep");
    // Moved in, never copied: a copy of a value this deep would recurse through the test's own stack.
    std::vector<LocalRecord> far_too_deep;
    far_too_deep.push_back({table, "deep", deep_value(5'000)});
    EXPECT_FALSE(store->check_write("w", far_too_deep)) << table;
  }
  EXPECT_EQ(store->read("w").value().size(), 0u);
  // At the limit a record is kept, and reads back as it was.
  write_ok("w", {{"drafts", "d", deep_value(256)}});
  const auto read = store->read("w").value();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(base::write_json(read[0].value).value(), deep_text(256));
}

TEST_F(DeepRecords, ATooDeepRecordStoredByAnEarlierVersionIsSetAsideAndTheRestReads) {
  write_ok("w", {{"drafts", "a", Json{{"x", 1}}}, {"drafts", "z", Json{{"y", 2}}}});
  store_as_earlier_version(*store, "w", "drafts", "m-deep", deep_text(30'000));
  store_as_earlier_version(*store, "w", "request_executions", "e-deep", deep_text(30'000));
  store_as_earlier_version(*store, "w", "workspace_local_state", "state", deep_text(257));

  const auto read = store->read("w");
  ASSERT_TRUE(read) << read.error();
  std::vector<std::string> ids;
  for (const auto& record : *read) ids.push_back(record.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "z"}));
  // The history does not hand it out either.
  EXPECT_EQ(history_error(Json{{"operation", "read"}, {"id", "e-deep"}}), "Damaged history entry");
  // A later write of the same record replaces it.
  write_ok("w", {{"drafts", "m-deep", Json(3)}});
  EXPECT_EQ(store->read("w").value().size(), 3u);
}

using DeepRecordsAtRuntime = runtime::test::RuntimeFixture;

TEST_F(DeepRecordsAtRuntime, CommitRefusesADeepDraftAndAStoreHoldingOneStillStarts) {
  ok(runtime::commit_project(app, state, "w", {{"yorl.yaml", "v1", std::nullopt}}, {record("drafts", "ok", Json(1))}));
  EXPECT_EQ(error(runtime::commit_project(app, state, "w", {{"documents/a.yaml", "a", std::nullopt}},
                                          {record("drafts", "deep", deep_value(300))})),
            kRecordTooDeep);
  EXPECT_FALSE(fs::exists(data / "projects" / "w" / "documents"));

  // What an earlier version let through: a drafts record 30,000 levels deep, in a workspace
  // and among the application's own records.
  auto& store = state->storage->store;
  store_as_earlier_version(store, "w", "drafts", "deep", deep_text(30'000));
  store_as_earlier_version(store, "__global__", "drafts", "deep", deep_text(30'000));
  // And records that are not JSON at all, beside them.
  store_as_earlier_version(store, "w", "document_session_state", "broken", "{\"tabs\": [");
  store_as_earlier_version(store, "__global__", "workspace_local_state", "broken", "not json");
  restart();
  const Json loaded = ok(runtime::load_persistence(app, state));
  ASSERT_EQ(loaded["workspaces"].size(), 1u) << loaded["unavailable"].dump();
  const Json& local = loaded["workspaces"][0]["local"];
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0]["id"], "ok");
  EXPECT_EQ(loaded["global"], Json::array());
  EXPECT_TRUE(base::write_json(loaded));
}

using UnreadableAttachments = runtime::test::RuntimeFixture;

TEST_F(UnreadableAttachments, AreRefusedWhenWrittenAndSetAsideWhenAnEarlierVersionStoredThem) {
  ok(runtime::commit_project(app, state, "w", {{"yorl.yaml", "v1", std::nullopt}}, {record("drafts", "ok", Json(1))}));
  const Json damaged[] = {Json("garbage"), Json::array({1}), Json{{"version", 1}, {"name", "f"}}};
  for (const auto& value : damaged) {
    EXPECT_EQ(error(runtime::commit_project(app, state, "w", {}, {record("attachments", "a", value)})),
              "Damaged local attachment")
        << value.dump();
    EXPECT_EQ(error(runtime::write_global_state(app, state, {record("attachments", "a", value)})),
              "Damaged local attachment")
        << value.dump();
  }

  // Stored anyway, in a workspace and among the application's own records: every start still
  // loads, and the rest of each is handed out.
  auto& store = state->storage->store;
  store_as_earlier_version(store, "w", "attachments", "bad", R"("garbage")");
  store_as_earlier_version(store, "__global__", "attachments", "bad", R"({"version":1})");
  restart();
  const Json loaded = ok(runtime::load_persistence(app, state));
  ASSERT_EQ(loaded["workspaces"].size(), 1u) << loaded["unavailable"].dump();
  const Json& local = loaded["workspaces"][0]["local"];
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0]["id"], "ok");
  EXPECT_EQ(loaded["global"], Json::array());
}

// Not a test of its own: the desktop end-to-end tests use this entry to store a record that
// an earlier version let through (30,000 levels deep, among the application's own records)
// in an application data folder before the application starts. It does nothing unless
// YORL_DEEP_RECORD_DATA names that folder.
TEST(DeepRecordSeedSeam, StoresATooDeepRecordForTheEndToEndTests) {
  const char* data = std::getenv("YORL_DEEP_RECORD_DATA");
  if (data == nullptr) GTEST_SKIP() << "only for the end-to-end tests";
  std::filesystem::create_directories(data);
  const std::filesystem::path database = std::filesystem::path(data) / kDatabaseFileName;
  security::PlatformRootKeyStore keys(database.parent_path() / security::kRootKeyFileName,
                                      std::make_shared<yorl::testing::FakeKeychain>());
  auto store = LocalStateStore::open(database, keys);
  ASSERT_TRUE(store) << store.error();
  store_as_earlier_version(*store, "__global__", "drafts", "deep", deep_text(30'000));
}

}  // namespace
}  // namespace yorl::persistence::test
