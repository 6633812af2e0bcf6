/*
 * Checks what opening a store does to older files, and then the small services it offers once
 * open: application state, the workspace registry and the commit journal. The upgrade tests plant
 * encrypted rows through a plain connection, open the store, and decrypt the rows again with
 * ciphers built from the same known key. Contexts tie each payload to its table, workspace and id,
 * so the tests can tell a moved row from a damaged one.
 */
#include "persistence/records/associated_data.h"
#include "persistence/store_fixture.h"

namespace yorl::persistence::test {
namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kChanged = "Cannot decrypt local data; the value or its context was changed";

// A file from before derived keys: every payload encrypted with the root key itself and no
// derivation marker.
struct LegacyFile : StoreFixture {
  // Both ciphers start from the key text that SetUp writes to the key file, so they match what the
  // store itself loads.
  security::LocalCipher legacy = cipher_for("");
  security::LocalCipher derived = cipher_for(security::kDatabaseKeyInfo);

  void SetUp() override {
    // The tables must exist before rows go in, and the key file before the store opens, or the
    // store would not have the key that these rows were sealed with.
    migrated_file();
    write_key_text();
    auto db = raw();
    for (const auto table : kRecordTables) {
      // The plaintext names its table, so a payload re-encrypted into the wrong table would show
      // up in the comparison.
      insert_blob(
          db, "INSERT INTO " + std::string(table) + "(workspace_id,id,payload) VALUES(?1,?2,?3)", {"ws", "r1"},
          legacy.encrypt("{\"table\":\"" + std::string(table) + "\"}", record_context("ws", table, "r1")).value());
    }
    insert_blob(db, "INSERT INTO pending_commits(workspace_id,payload) VALUES(?1,?2)", {"ws"},
                legacy.encrypt("{\"files\":[]}", journal_context("ws")).value());
    insert_blob(db, "INSERT INTO response_bodies(workspace_id,execution_id,payload) VALUES(?1,?2,?3)", {"ws", "r1"},
                legacy.encrypt("{\"text\":\"hi\",\"bodyBase64\":null}", response_body_context("ws", "r1")).value());
  }

  // Raw ciphertext of the first row of each table, always in the same order, so two snapshots can
  // be compared directly.
  std::vector<security::Bytes> all_payloads() {
    auto db = raw();
    std::vector<security::Bytes> out;
    for (const auto table : kRecordTables) out.push_back(blob(db, "SELECT payload FROM " + std::string(table)));
    out.push_back(blob(db, "SELECT payload FROM pending_commits"));
    out.push_back(blob(db, "SELECT payload FROM response_bodies"));
    return out;
  }
};

TEST_F(LegacyFile, IsUpgradedToDerivedKeysWithTheMarkerSet) {
  auto store = open_ok();
  EXPECT_EQ(store.app("crypto-key-derivation").value(), "hkdf-sha256-v1");
  auto db = raw();
  for (const auto table : kRecordTables) {
    const auto payload = blob(db, "SELECT payload FROM " + std::string(table));
    const auto plain = derived.decrypt(payload, record_context("ws", table, "r1"));
    ASSERT_TRUE(plain) << table;
    EXPECT_EQ(security::as_text(*plain), "{\"table\":\"" + std::string(table) + "\"}");
    // The root key must no longer open the row; otherwise it would merely have been left as it
    // was.
    EXPECT_FALSE(legacy.decrypt(payload, record_context("ws", table, "r1")));
  }
  EXPECT_TRUE(derived.decrypt(blob(db, "SELECT payload FROM response_bodies"), response_body_context("ws", "r1")));
  const auto pending = store.pending().value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].value.value(), Json::parse("{\"files\":[]}"));

  // Opening again changes nothing more.
  const auto after = all_payloads();
  // Encrypting again would draw new nonces and change the bytes, so equal snapshots show that the
  // second opening rewrote nothing.
  auto again = open_ok();
  EXPECT_EQ(all_payloads(), after);
}

TEST_F(LegacyFile, OneBadRowLeavesEveryRowAndTheMarkerUnchanged) {
  {
    // The inner scope closes this connection before the store opens the file.
    auto db = raw();
    // A schema_cache row bound to another place: it cannot open with the legacy cipher.
    insert_blob(db, "INSERT INTO schema_cache(workspace_id,id,payload) VALUES(?1,?2,?3)", {"ws", "moved"},
                legacy.encrypt("{}", record_context("ws", "schema_cache", "elsewhere")).value());
  }
  const auto before = all_payloads();
  // all_payloads takes one row per table and may miss this one in schema_cache, so it is read by
  // id.
  const std::string moved_before = support::hex_encode(security::as_text([&] {
    auto db = raw();
    return blob(db, "SELECT payload FROM schema_cache WHERE id='moved'");
  }()));
  const auto store = open();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), kChanged);
  // Rows that could be converted must be unchanged too: the upgrade is all or nothing. A mix of
  // keys without a marker could not be upgraded on the next opening.
  EXPECT_EQ(all_payloads(), before);
  auto db = raw();
  EXPECT_EQ(support::hex_encode(security::as_text(blob(db, "SELECT payload FROM schema_cache WHERE id='moved'"))),
            moved_before);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM app_state WHERE key='crypto-key-derivation'"), 0);
}

// Executions stored before summaries existed: plain columns and summary empty.
TEST_F(StoreFixture, BackfillGivesOldExecutionsTheirSummaries) {
  migrated_file();
  write_key_text();
  const auto database_cipher = cipher_for(security::kDatabaseKeyInfo);
  {
    auto db = raw();
    // With the marker present, opening skips the key upgrade. These rows are already sealed with
    // the derived key and would not open with the root key.
    db.exec("INSERT INTO app_state VALUES('crypto-key-derivation','hkdf-sha256-v1')");
    const auto add = [&](const std::string& id, const std::string& text) {
      insert_blob(db, "INSERT INTO request_executions(workspace_id,id,payload) VALUES(?1,?2,?3)", {"ws", id},
                  database_cipher.encrypt(text, record_context("ws", "request_executions", id)).value());
    };
    add("legacy",
        R"({"documentId":"doc","response":{"status":201,"durationMs":12,"timeline":{"startedAtMs":1700,)"
        R"("request":{"method":"GET","url":"http://a"},"displayRequest":{"method":"PUT","url":"http://b"}}}})");
    // The flat form, which carries the summary's fields at the top level.
    add("entry", R"({"version":1,"id":"entry","documentId":"doc2","name":"N","kind":"graphql","method":"POST",)"
                 R"("url":"http://c","startedAt":99,"durationMs":1.5,"outcome":"error","status":null,"size":3})");
    // Neither this row nor the next can give a summary, one for its syntax and one for its missing
    // start time. Opening must still succeed.
    add("not-json", "not json");
    add("no-start", R"({"documentId":"doc","response":{"timeline":{}}})");
  }
  auto store = open_ok();
  auto db = raw();
  const auto summary_of = [&](const std::string& id) -> Json {
    const auto payload = blob(db, "SELECT summary FROM request_executions WHERE id='" + id + "'");
    // A NULL summary reads as empty bytes and becomes JSON null, which the checks below look for.
    if (payload.empty()) return nullptr;
    return Json::parse(security::as_text(database_cipher.decrypt(payload, history_summary_context("ws", id)).value()));
  };
  // Comparing the dump fixes the key order as well as the values. Fields the old record lacks get
  // defaults, such as an empty name and size 0, and the duration 12 becomes 12.0.
  EXPECT_EQ(summary_of("legacy").dump(),
            R"({"id":"legacy","documentId":"doc","name":"","kind":"http","method":"PUT","url":"http://b",)"
            R"("startedAt":1700,"durationMs":12.0,"outcome":"response","status":201,"size":0,"pinned":false})");
  EXPECT_EQ(scalar(db, "SELECT started_at FROM request_executions WHERE id='legacy'"), 1700);
  EXPECT_EQ(scalar(db, "SELECT status FROM request_executions WHERE id='legacy'"), 201);
  EXPECT_EQ(summary_of("entry")["outcome"], "error");
  EXPECT_EQ(scalar(db,
                   "SELECT status IS NULL AND document_id='doc2' AND started_at=99 FROM request_executions "
                   "WHERE id='entry'"),
            1);
  EXPECT_TRUE(summary_of("not-json").is_null());
  EXPECT_TRUE(summary_of("no-start").is_null());
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM request_executions WHERE summary IS NULL"), 2);
}

TEST_F(StoreFixture, ApplicationStateWritesOnlyChanges) {
  auto store = open_ok();
  EXPECT_EQ(store.app("active-workspace").value(), std::nullopt);
  ASSERT_TRUE(store.set_app("active-workspace", ""));
  // An empty string is a stored value here, distinct from nullopt, whereas an empty secret removes
  // its row.
  EXPECT_EQ(store.app("active-workspace").value(), std::optional<std::string>(""));
  ASSERT_TRUE(store.set_app("active-workspace", "ws"));
  // SQLite counts a row as changed even when an update writes the same value, so an equal total
  // means that no write took place.
  const int before = store.connection().getTotalChanges();
  ASSERT_TRUE(store.set_app("active-workspace", "ws"));
  EXPECT_EQ(store.connection().getTotalChanges(), before);
  EXPECT_EQ(store.app("active-workspace").value(), "ws");
}

TEST_F(StoreFixture, RegistryOrdersByBytesAndKeepsDirectoriesUnique) {
  auto store = open_ok();
  ASSERT_TRUE(store.register_workspace("b", "/p/b"));
  ASSERT_TRUE(store.register_workspace("B", "/p/B"));
  // The byte ff is not valid UTF-8 and comes back as U+FFFD, the bytes ef bf bd, instead of
  // failing the whole listing.
  ASSERT_TRUE(store.register_workspace("a", "/p/\xff"));
  ASSERT_TRUE(store.register_workspace("b", "/p/b2"));  // moves
  const auto list = store.workspaces().value();
  ASSERT_EQ(list.size(), 3u);
  // Byte order puts "B" (42) before "a" (61) and "b" (62); an order that ignored case would start
  // with "a".
  EXPECT_EQ(list[0].id, "B");
  EXPECT_EQ(list[1].id, "a");
  EXPECT_EQ(list[1].directory, "/p/\xef\xbf\xbd");
  EXPECT_EQ(list[2].directory, "/p/b2");
  // Directory /p/B already belongs to workspace "B", so a second id cannot claim it.
  EXPECT_EQ(store.register_workspace("c", "/p/B").error(), "Local database operation failed");
}

TEST_F(StoreFixture, JournalKeepsTheNewestEntryBoundToItsWorkspace) {
  auto store = open_ok();
  ASSERT_TRUE(store.journal("ws", Json::parse(R"({"files":{"a":1},"local":[]})")));
  ASSERT_TRUE(store.journal("ws", Json::parse(R"({"files":{"b":2},"local":[]})")));
  ASSERT_TRUE(store.journal("other", Json::array()));
  auto pending = store.pending().value();
  ASSERT_EQ(pending.size(), 2u);
  // Sorted so the checks do not depend on the order pending answers in: "other" is index 0 and
  // "ws" index 1.
  std::sort(pending.begin(), pending.end(), [](auto& x, auto& y) { return x.workspace_id < y.workspace_id; });
  EXPECT_EQ(pending[1].workspace_id, "ws");
  EXPECT_EQ(pending[1].value.value().dump(), R"({"files":{"b":2},"local":[]})");

  // A string that is not UTF-8 cannot be written as JSON text, so the commit is refused and the
  // earlier entry stays.
  EXPECT_EQ(store.journal("ws", Json("\xff")).error(), "Invalid commit");

  // Written as not-JSON, then moved to another workspace's row.
  const auto text = store.database_cipher().encrypt("{broken", journal_context("ws")).value();
  auto& db = store.connection();
  {
    SQLite::Statement update(db, "UPDATE pending_commits SET payload=?1 WHERE workspace_id='ws'");
    // The broken text is sealed with the right key and context, so it decrypts and fails at
    // parsing.
    update.bind(1, text.data(), static_cast<int>(text.size()));
    update.exec();
  }
  // An entry that cannot be read carries its sentence; the others read as before.
  pending = store.pending().value();
  ASSERT_EQ(pending.size(), 2u);
  std::sort(pending.begin(), pending.end(), [](auto& x, auto& y) { return x.workspace_id < y.workspace_id; });
  EXPECT_EQ(pending[0].value.value(), Json::array());
  EXPECT_EQ(pending[1].value.error(), "Damaged pending commit");
  // Frees the row of "other" so that the entry of "ws" can take over its workspace id.
  db.exec("DELETE FROM pending_commits WHERE workspace_id='other'");
  db.exec("UPDATE pending_commits SET workspace_id='other' WHERE workspace_id='ws'");
  pending = store.pending().value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].workspace_id, "other");
  // The entry is still sealed for "ws", so decryption fails before its broken JSON is even parsed.
  EXPECT_EQ(pending[0].value.error(), kChanged);
}

}  // namespace
}  // namespace yorl::persistence::test
