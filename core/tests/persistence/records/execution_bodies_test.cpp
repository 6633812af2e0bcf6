/*
 * Pins down how attachment bytes, inline response bodies and response content rows are checked,
 * stored and tied to an execution. Some tests call a helper such as `attachment_fields` or
 * `adopt_content` directly, others go through a batch written to the fixture's store, and the
 * resulting rows are then counted with SQL. The adoption tests first plant a content row with
 * `add_content`, since an execution can only take over content that is already "ready". Many
 * refusals are compared by their exact message, so a reworded error breaks these tests.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "persistence/records/response_bodies.h"
#include "persistence/records_fixture.h"

namespace yorl::persistence::test {
namespace {

using ExecutionBodies = RecordsFixture;

// Leaves out `size`, so the length has to follow from the base64 text; the size cases add that
// member themselves.
Json attachment(const std::string& base64) {
  return Json{
      {"version", 1}, {"name", "f.bin"}, {"type", "application/octet-stream"}, {"lastModified", 1}, {"base64", base64}};
}

// Four characters stand for three bytes, less one for each "=": "AA==" gives 3 - 2 = 1 and "AAA="
// gives 3 - 1 = 2. Six characters are not whole groups of four and are refused. A declared size
// has to agree with this sum, so for "AAAA" 3 passes while 4 and -1 fail.
TEST_F(ExecutionBodies, AttachmentSizeArithmetic) {
  struct Case {
    const char* base64;
    // Nothing here leaves the member out of the record; it is not written as null.
    std::optional<std::int64_t> size;
    std::optional<std::uint64_t> decoded;  // nothing: "Damaged local attachment"
  } cases[] = {
      {"", std::nullopt, 0},
      {"AAAA", std::nullopt, 3},
      {"AAAA", 3, 3},
      {"AAAA", 4, std::nullopt},
      {"AA==", std::nullopt, 1},
      {"AAA=", std::nullopt, 2},
      {"AAAAAA", std::nullopt, std::nullopt},
      {"AAAA", -1, std::nullopt},
  };
  for (const auto& c : cases) {
    Json value = attachment(c.base64);
    if (c.size) value["size"] = *c.size;
    auto fields = LocalStateStore::attachment_fields(value);
    if (c.decoded) {
      ASSERT_TRUE(fields) << c.base64 << ": " << fields.error();
      EXPECT_EQ(fields->size, *c.decoded) << c.base64;
    } else {
      ASSERT_FALSE(fields) << c.base64;
      EXPECT_EQ(fields.error(), "Damaged local attachment") << c.base64;
    }
  }
  // Each text breaks one rule: a version given as a string, a negative time, a missing name,
  // version 2, and an array in place of an object. The empty base64 is not what fails, as the
  // first case above accepts it.
  for (const char* broken : {R"({"version":"1","name":"n","type":"t","lastModified":1,"base64":""})",
                             R"({"version":1,"name":"n","type":"t","lastModified":-1,"base64":""})",
                             R"({"version":1,"type":"t","lastModified":1,"base64":""})",
                             R"({"version":2,"name":"n","type":"t","lastModified":1,"base64":""})", "[]"}) {
    EXPECT_FALSE(LocalStateStore::attachment_fields(Json::parse(broken))) << broken;
  }
}

TEST_F(ExecutionBodies, ReadAttachmentChecksBytesAndPrefersRequestAttachments) {
  // "aGk=" decodes to "hi". An empty text is a valid attachment of zero bytes, which must stay
  // distinct from a missing one.
  write_ok("w", {{"attachments", "a", attachment("aGk=")}, {"attachments", "empty", attachment("")}});
  auto bytes = store->read_attachment("w", "a");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->bytes.begin(), bytes->bytes.end()), "hi");
  EXPECT_EQ(bytes->name, "f.bin");
  auto empty = store->read_attachment("w", "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes.empty());
  EXPECT_EQ(store->read_attachment("w", "missing").error(), "Local attachment is unavailable");
  // The id exists, but only in workspace "w"; from another workspace it looks the same as an
  // unknown id.
  EXPECT_EQ(store->read_attachment("other", "a").error(), "Local attachment is unavailable");

  // Not canonical base64 (stray bits in the last character), though the size sums agree.
  write_ok("w", {{"attachments", "stray", attachment("aGl=")}, {"attachments", "chars", attachment("a!!=")}});
  // Three characters carry 18 bits for two bytes, so the low two bits of the last one must be
  // zero: "k" is 36 and passes, "l" is 37 and does not. Both writes above succeeded, so it is the
  // read that finds such damage.
  EXPECT_EQ(store->read_attachment("w", "stray").error(), "Damaged local attachment");
  EXPECT_EQ(store->read_attachment("w", "chars").error(), "Damaged local attachment");

  // A history copy under the same id: the request attachment wins while it exists.
  Json run = {{"documentId", "d"},
              {"startedAt", kNow},
              {"response", {{"status", 200}}},
              {"files", {{"a", attachment("aGV5")}}}};
  write_ok("w", {{"request_executions", "e", run}});
  // The length tells the copies apart: "hi" has two bytes, "hey" from the history copy has three.
  EXPECT_EQ(store->read_attachment("w", "a")->bytes.size(), 2u);
  // A null value deletes the request attachment, and the read falls back to the history copy.
  write_ok("w", {{"attachments", "a", nullptr}});
  bytes = store->read_attachment("w", "a");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->bytes.begin(), bytes->bytes.end()), "hey");
  // A metadata-only record is satisfied from the history copy.
  write_ok("w", {{"attachments", "a", Json{{"version", 1}, {"native", true}}}});
  // The row was deleted above, so a count of 1 means that the record without bytes was stored
  // anew.
  EXPECT_EQ(count("SELECT count(*) FROM attachments WHERE id='a'"), 1);
}

// The stored body has a text but no `bodyBase64`, so restoring sets both members, the second to
// null. Members already present keep their place and new ones go to the end. A missing or null
// `response` becomes an object, while a string, an array or a value that is no object stays as it
// is and still counts as success.
TEST_F(ExecutionBodies, RestoreBodyOnEveryShapeOfExecution) {
  write_ok("w", {{"request_executions", "e",
                  Json{{"documentId", "d"}, {"startedAt", 1}, {"response", {{"status", 200}, {"text", "t"}}}}}});
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {R"({"response":{"status":200}})", R"({"response":{"status":200,"text":"t","bodyBase64":null}})"},
      {R"({"a":1})", R"({"a":1,"response":{"text":"t","bodyBase64":null}})"},
      {R"({"response":null})", R"({"response":{"text":"t","bodyBase64":null}})"},
      {R"({"response":{"bodyBase64":"x","text":"old"}})", R"({"response":{"bodyBase64":null,"text":"t"}})"},
      {R"({"response":"text"})", R"({"response":"text"})"},
      {R"({"response":[1]})", R"({"response":[1]})"},
      {R"(7)", R"(7)"},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.before);
    ASSERT_TRUE(store->restore_response_body("w", "e", value));
    EXPECT_EQ(value.dump(), c.after) << c.before;
  }
  // Without a stored body the call succeeds and does not add the two members as nulls.
  Json untouched = Json::parse(R"({"response":{"status":1}})");
  ASSERT_TRUE(store->restore_response_body("w", "no-body", untouched));
  EXPECT_EQ(untouched.dump(), R"({"response":{"status":1}})");
}

TEST_F(ExecutionBodies, AdoptionMovesReadyContentToTheExecution) {
  add_content("content-a", "ready", 10);
  add_content("content-s", "staging", 10);
  auto& db = store->connection();
  // Adoption also clears `expires_at`, which `add_content` had set.
  ASSERT_TRUE(adopt_content(db, "w", "e1", "content-a", 10, true));
  EXPECT_EQ(count("SELECT count(*) FROM response_contents WHERE id='content-a' AND state='adopted' AND "
                  "workspace_id='w' AND execution_id='e1' AND expires_at IS NULL"),
            1);
  const std::string mismatch = "Response content is unavailable or does not match the execution";
  // The cases start from "content-a" already adopted by "e1". Adopting it again with the same
  // execution and length succeeds, as does an id that has no row. Another execution, another
  // length or a row still in "staging" is a mismatch.
  struct Case {
    const char* content;
    const char* execution;
    // Unsigned, so that a case can pass 1 << 63, one more than the largest signed 64-bit integer
    // SQLite can store.
    std::uint64_t length;
    bool complete;
    std::string message;  // empty: success
  } cases[] = {
      {"content-a", "e1", 10, true, ""},
      {"content-gone", "e1", 10, true, ""},
      {"content-a", "e2", 10, true, mismatch},
      {"content-a", "e1", 11, true, mismatch},
      {"content-s", "e3", 10, true, mismatch},
      {"content-a", "e1", 10, false, "Invalid response content reference"},
      {"", "e1", 10, true, "Invalid response content reference"},
      {"content-a", "e1", 1ull << 63, true, "Invalid response content length"},
  };
  for (const auto& c : cases) {
    auto adopted = adopt_content(db, "w", c.execution, c.content, c.length, c.complete);
    EXPECT_EQ(adopted ? std::string() : adopted.error(), c.message) << c.content << " " << c.execution;
  }
  // An id may have up to 256 characters. An id without a row would succeed, so this error can only
  // come from the length check.
  EXPECT_EQ(adopt_content(db, "w", "e1", std::string(257, 'c'), 1, true).error(), "Invalid response content reference");
  EXPECT_TRUE(adopt_content(db, "w", "e1", std::string(256, 'c'), 1, true));  // no such row
}

// Tries to change the content rows from a second connection at the moment the adoption's
// update is prepared: after its read, before its write.
struct RaceHook {
  std::filesystem::path database;
  std::string change;
  // SQLite asks the authorizer once for each updated column; this keeps the change to the first
  // call. It also shows that the hook ran at all, without which `changed` being false would prove
  // nothing.
  bool fired = false;
  bool changed = false;

  // Static, because SQLite takes a plain C function and hands the hook back as the first argument.
  // For SQLITE_UPDATE the first text is the table; for other actions it may be null.
  static int authorize(void* self, int action, const char* table, const char*, const char*, const char*) {
    auto* hook = static_cast<RaceHook*>(self);
    if (action == SQLITE_UPDATE && table && std::string_view(table) == "response_contents" && !hook->fired) {
      hook->fired = true;
      // No exception may pass through SQLite's C code, so a lock error ends here and shows only as
      // `changed` staying false.
      try {
        // Opened without a busy timeout, so a held lock throws at once. Waiting would hang the
        // test, as this runs on the thread whose write holds the lock.
        SQLite::Database other(hook->database, SQLite::OPEN_READWRITE);
        other.exec(hook->change);
        hook->changed = true;
      } catch (const std::exception&) {
      }
    }
    return SQLITE_OK;
  }
};

// The three changes remove the row, alter its length, and insert an unrelated row. The last shows
// that the lock shuts out other writers altogether, not just those that touch the adopted row.
TEST_F(ExecutionBodies, NoOtherWriterGetsBetweenTheAdoptionsReadAndItsUpdate) {
  add_content("content-r", "ready", 4);
  for (const char* change : {"DELETE FROM response_contents WHERE id='content-r'",
                             "UPDATE response_contents SET byte_length=5 WHERE id='content-r'",
                             "INSERT INTO response_contents(id,state,byte_length,created_at,expires_at) "
                             "VALUES('content-other','staging',0,0,3600)"}) {
    RaceHook hook{database, change};
    sqlite3_set_authorizer(store->connection().getHandle(), &RaceHook::authorize, &hook);
    Json run = {
        {"documentId", "d"},
        {"startedAt", kNow},
        {"response", {{"status", 200}, {"content", {{"id", "content-r"}, {"byteLength", 4}, {"complete", true}}}}}};
    auto written = store->write("w", {{"request_executions", "e", run}, {"drafts", "after", Json{{"x", 1}}}});
    // The connection outlives `hook`, so the pointer is taken back before the assertions, which
    // may leave the function early.
    sqlite3_set_authorizer(store->connection().getHandle(), nullptr, nullptr);
    // The batch holds the write lock from its start, so the other writer (the response
    // worker releasing, changing or storing a body) has to wait for it.
    ASSERT_TRUE(hook.fired) << change;
    EXPECT_FALSE(hook.changed) << change;
    ASSERT_TRUE(written) << change << ": " << written.error();
    // The draft comes after the execution in the batch, so its row shows that the batch ran on to
    // its end.
    EXPECT_EQ(count("SELECT count(*) FROM drafts"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM response_contents WHERE id='content-r' AND state='adopted' AND "
                    "execution_id='e' AND byte_length=4"),
              1);
    // Puts the tables back, with the content "ready" again, so that the next change meets the same
    // start.
    auto db = raw();
    db.exec("DELETE FROM response_contents");
    db.exec("DELETE FROM request_executions");
    db.exec("DELETE FROM drafts");
    db.exec("INSERT INTO response_contents(id,state,byte_length,created_at) VALUES('content-r','ready',4,0)");
  }
}

TEST_F(ExecutionBodies, WriteThroughExecutionAdoptsOnceAndRefusesForeignContent) {
  add_content("content-x", "ready", 3);
  Json run = {
      {"documentId", "d"},
      {"startedAt", kNow},
      {"response", {{"status", 200}, {"content", {{"id", "content-x"}, {"byteLength", 3}, {"complete", true}}}}}};
  write_ok("w", {{"request_executions", "e1", run}});
  // An unchanged execution would not be rewritten; the new name makes this a real write that meets
  // its own adopted content.
  run["name"] = "changed";
  write_ok("w", {{"request_executions", "e1", run}});  // the same content again
  // "e2" claims content that belongs to "e1". The whole write is refused, so only the row of "e1"
  // remains.
  auto written = store->write("w", {{"request_executions", "e2", run}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Response content is unavailable or does not match the execution");
  EXPECT_EQ(count("SELECT count(*) FROM request_executions"), 1);
}

}  // namespace
}  // namespace yorl::persistence::test
