/*
 * Checks how batches of local records are written, split over side tables and read back. A record
 * is a table, an id and a value, where a null value deletes. Tests write through the store, then
 * compare what `read`, `execution_metadata` or `read_attachment` give back with the rows that a
 * separate connection sees. That second connection also plants values the store would not write,
 * to show which columns a later write leaves alone.
 */
#include <gtest/gtest.h>

#include "persistence/records_fixture.h"
#include "support/json_members.h"

namespace yorl::persistence::test {
namespace {

using LocalRecords = RecordsFixture;

// The status matters: `read` passes over an execution of a document whose response has none, as
// the test of the latest execution shows.
Json execution(const std::string& document, std::int64_t started_at, int status = 200) {
  return Json{{"documentId", document}, {"startedAt", started_at}, {"response", {{"status", status}}}};
}

// Table names are matched with their case, so "Drafts" is unknown. The valid records before it and
// the deletion after it must leave no trace, which keeps the single draft from the first write.
TEST_F(LocalRecords, BatchWithOneBadRecordWritesNothing) {
  write_ok("w", {{"drafts", "kept", Json{{"v", 0}}}});
  auto written = store->write("w", {{"drafts", "d1", Json{{"v", 1}}},
                                    {"request_executions", "e1", execution("doc", 5)},
                                    {"Drafts", "d2", Json{{"v", 2}}},
                                    {"drafts", "kept", nullptr}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Unknown local state table");
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM request_executions"), 0);

  // A failure late in the side rows also takes back the records before it.
  written = store->write("w", {{"drafts", "d1", Json{{"v", 1}}}, {"attachments", "a1", Json{{"native", true}}}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Local attachment is unavailable");
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), 1);
}

TEST_F(LocalRecords, UnchangedExecutionKeepsPayloadAndUpdatedAt) {
  Json value = execution("doc", 10);
  value["response"]["text"] = "hello";
  write_ok("w", {{"request_executions", "e1", value}});
  {
    auto db = raw();
    // Planted values, each different from what the store would write, so a write that touched one
    // of these columns would show.
    db.exec("UPDATE request_executions SET updated_at='2000-01-01 00:00:00', summary=NULL, status=999");
    // A single byte, so that the size check below can tell a rewritten body from this one.
    db.exec("UPDATE response_bodies SET payload=x'00'");
  }
  auto db = raw();
  const auto before = blob(db, "SELECT payload FROM request_executions");
  write_ok("w", {{"request_executions", "e1", value}});
  EXPECT_EQ(blob(db, "SELECT payload FROM request_executions"), before);
  SQLite::Statement row(db, "SELECT updated_at, summary IS NULL, status FROM request_executions");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), "2000-01-01 00:00:00");
  EXPECT_EQ(row.getColumn(1).getInt(), 1);    // no summary statement ran
  EXPECT_EQ(row.getColumn(2).getInt(), 999);  // nor the history columns
  // The body is split off before the comparison, so its row is written again.
  EXPECT_GT(blob(db, "SELECT payload FROM response_bodies").size(), 1u);

  // A changed value is written with a new time.
  value["response"]["status"] = 201;
  write_ok("w", {{"request_executions", "e1", value}});
  EXPECT_EQ(count("SELECT status FROM request_executions"), 201);
  EXPECT_EQ(count("SELECT updated_at='2000-01-01 00:00:00' FROM request_executions"), 0);
}

// "doc" has runs at 100, 300, 300 and 900. The one at 900 has no status and is passed over, and of
// the two at 300 the greater id, "tie-b", wins. "loose" names no document and is returned as well.
// Drafts are not reduced this way, and the result is sorted by table and then id, whatever the
// order of writing.
TEST_F(LocalRecords, ReadGivesLatestExecutionPerDocumentWithTiesToGreatestId) {
  Json no_status = execution("doc", 900);
  no_status["response"].erase("status");
  write_ok("w", {{"request_executions", "old", execution("doc", 100)},
                 {"request_executions", "tie-a", execution("doc", 300)},
                 {"request_executions", "tie-b", execution("doc", 300)},
                 {"request_executions", "newest-but-failed", no_status},
                 {"request_executions", "other", execution("doc2", 50)},
                 {"request_executions", "loose", Json{{"response", {{"response", {{"status", 204}}}}}}},
                 {"drafts", "b", Json{{"x", 1}}},
                 {"drafts", "a", Json{{"x", 2}}}});
  auto records = store->read("w");
  ASSERT_TRUE(records) << records.error();
  std::vector<std::string> seen;
  for (const auto& record : *records) seen.push_back(record.table + "/" + record.id);
  EXPECT_EQ(seen, (std::vector<std::string>{"drafts/a", "drafts/b", "request_executions/loose",
                                            "request_executions/other", "request_executions/tie-b"}));
  // Only "loose" lacks a start time; it is stored as NULL, not as 0.
  EXPECT_EQ(count("SELECT count(*) FROM request_executions WHERE started_at IS NULL"), 1);
}

TEST_F(LocalRecords, InlineBodyIsStoredApartAndMembersKeepTheirOrder) {
  Json value = Json::parse(
      R"({"documentId":"d","startedAt":1,"response":{"text":null,"status":200,"headers":[],"bodyBase64":"AA==","size":1}})");
  write_ok("w", {{"request_executions", "e1", value}});
  auto metadata = store->execution_metadata("w", "d", 1);
  // Two layers: the call may fail, or it may succeed and find no execution.
  ASSERT_TRUE(metadata && *metadata);
  // "text" goes and "size" (the last member) takes its place; then "bodyBase64" goes.
  EXPECT_EQ((**metadata)["response"].dump(), R"({"size":1,"status":200,"headers":[]})");

  auto records = store->read("w");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  // Reading puts the body back at the end, so the order differs from the one written. The null
  // text comes back as null, not as a missing member.
  EXPECT_EQ((*records)[0].value["response"].dump(),
            R"({"size":1,"status":200,"headers":[],"text":null,"bodyBase64":"AA=="})");
}

// In the first case "d" fills the place of "b", giving a, d, c. Removing the last member just
// drops it, and an unknown key changes nothing.
TEST_F(LocalRecords, RemoveMemberMovesTheLastMemberIntoTheHole) {
  struct Case {
    const char* before;
    const char* key;
    const char* after;
  } cases[] = {{R"({"a":1,"b":2,"c":3,"d":4})", "b", R"({"a":1,"d":4,"c":3})"},
               {R"({"a":1,"b":2})", "b", R"({"a":1})"},
               {R"({"a":1})", "a", R"({})"},
               {R"({"a":1})", "z", R"({"a":1})"}};
  for (const auto& c : cases) {
    Json value = Json::parse(c.before);
    support::remove_member(value, c.key);
    // Compared as text, because the order of the members is what is being tested.
    EXPECT_EQ(value.dump(), c.after) << c.before << " - " << c.key;
  }
  Json value = Json::parse(R"({"a":1,"b":2})");
  // Setting a member that exists keeps its place; a new one goes to the end.
  support::set_member(value, "a", 9);
  support::set_member(value, "c", 3);
  EXPECT_EQ(value.dump(), R"({"a":9,"b":2,"c":3})");
}

// Each cookie record also fills a row of `cookie_metadata`. Between them the two records leave out
// or give most members, so both the defaults and the given values are seen.
TEST_F(LocalRecords, CookieColumnsTakeTheirDefaults) {
  write_ok(
      "w",
      {{"cookie_jar", "c1", Json{{"name", "sid"}, {"domain", "a.test"}, {"secure", "yes"}}},
       {"cookie_jar", "c2",
        Json{{"path", "/x"}, {"httpOnly", true}, {"enabled", false}, {"sameSite", "Lax"}, {"expires", "2030-01-01"}}}});
  auto db = raw();
  SQLite::Statement rows(db,
                         "SELECT name,domain,path,expires IS NULL,secure,http_only,same_site,host_only,enabled FROM "
                         "cookie_metadata ORDER BY id");
  ASSERT_TRUE(rows.executeStep());
  EXPECT_EQ(rows.getColumn(0).getString(), "sid");
  EXPECT_EQ(rows.getColumn(2).getString(), "/");
  EXPECT_EQ(rows.getColumn(3).getInt(), 1);
  // "yes" is a string and not the boolean true, so it counts as false.
  EXPECT_EQ(rows.getColumn(4).getInt(), 0);
  EXPECT_TRUE(rows.getColumn(6).isNull());
  // A cookie that does not say otherwise is enabled.
  EXPECT_EQ(rows.getColumn(8).getInt(), 1);
  ASSERT_TRUE(rows.executeStep());
  EXPECT_EQ(rows.getColumn(0).getString(), "");
  EXPECT_EQ(rows.getColumn(2).getString(), "/x");
  EXPECT_EQ(rows.getColumn(5).getInt(), 1);
  EXPECT_EQ(rows.getColumn(6).getString(), "Lax");
  EXPECT_EQ(rows.getColumn(8).getInt(), 0);

  // Deleting the cookie record takes its metadata row along, leaving that of "c2".
  write_ok("w", {{"cookie_jar", "c1", nullptr}});
  EXPECT_EQ(count("SELECT count(*) FROM cookie_metadata"), 1);
}

// Both executions carry the file under the same id, so it is stored once with two links. Only "e2"
// refers to the response content, which makes the two deletions at the end differ in what they
// remove.
TEST_F(LocalRecords, ExecutionFilesMoveToHistoryAttachmentsAndGoWithTheirLastExecution) {
  const Json file = {
      {"version", 1}, {"name", "a.txt"}, {"type", "text/plain"}, {"lastModified", 5}, {"base64", "aGk="}};
  Json one = execution("doc", 1);
  one["files"] = {{"att-1", file}};
  Json two = execution("doc", 2);
  two["files"] = {{"att-1", file}};
  add_content("content-1", "ready", 7);
  two["response"]["content"] = {{"id", "content-1"}, {"byteLength", 7}, {"complete", true}};
  write_ok("w", {{"request_executions", "e1", one}, {"request_executions", "e2", two}});
  EXPECT_EQ(count("SELECT count(*) FROM history_attachments"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM history_attachment_links"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM response_contents WHERE state='adopted' AND execution_id='e2'"), 1);

  auto stored = store->execution_metadata("w", "doc", 1);
  ASSERT_TRUE(stored && *stored);
  // The bytes are gone from the stored execution, and `native` marks that they are kept elsewhere.
  EXPECT_EQ((**stored)["files"]["att-1"].dump(),
            R"({"version":1,"name":"a.txt","type":"text/plain","lastModified":5,"native":true})");
  // There is no request attachment with this id, so the bytes come from the history copy.
  auto bytes = store->read_attachment("w", "att-1");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->bytes.begin(), bytes->bytes.end()), "hi");

  // The adopted content goes with its execution, but the attachment stays because "e1" still links
  // to it.
  write_ok("w", {{"request_executions", "e2", nullptr}});
  EXPECT_EQ(count("SELECT count(*) FROM response_contents"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM history_attachments"), 1);
  // With the last link gone, the attachment itself is removed.
  write_ok("w", {{"request_executions", "e1", nullptr}});
  EXPECT_EQ(count("SELECT count(*) FROM history_attachment_links"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM history_attachments"), 0);
}

TEST_F(LocalRecords, ResponseWithoutBodyOrContentDropsBoth) {
  Json value = execution("doc", 1);
  value["response"]["text"] = "x";
  write_ok("w", {{"request_executions", "e1", value}});
  EXPECT_EQ(count("SELECT count(*) FROM response_bodies"), 1);
  // The same execution without a text: the response is an object with no body, so the body row
  // stored before is deleted.
  write_ok("w", {{"request_executions", "e1", execution("doc", 1)}});
  EXPECT_EQ(count("SELECT count(*) FROM response_bodies"), 0);

  Json bad = execution("doc", 1);
  // A null `content` is not the same as none: it is taken as a reference and refused.
  bad["response"]["content"] = nullptr;
  auto written = store->write("w", {{"request_executions", "e1", bad}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Invalid response content reference");

  // A `response` that is not an object leaves the side rows alone and reads back as stored.
  value["response"]["text"] = "again";
  write_ok("w", {{"request_executions", "e2", value}});
  Json odd = value;
  odd["response"] = "just text";
  // The new start time is what `execution_metadata` is asked for below.
  odd["startedAt"] = kNow;
  write_ok("w", {{"request_executions", "e2", odd}});
  // The row still holds the body of the earlier write, yet reading does not try to merge it into
  // the string.
  EXPECT_EQ(count("SELECT count(*) FROM response_bodies WHERE execution_id='e2'"), 1);
  auto metadata = store->execution_metadata("w", "doc", kNow);
  ASSERT_TRUE(metadata && *metadata);
  EXPECT_EQ((**metadata)["response"], "just text");
  const Json read = history(Json{{"operation", "read"}, {"id", "e2"}});
  EXPECT_EQ(read["response"], "just text");
}

TEST_F(LocalRecords, OnlyTheEndOfASaveClearsItsJournalEntryAndItsKeptTexts) {
  // A save still to be finished, and a text an earlier save kept for a file another program
  // changed: a plain record write (a Send's history entry, the global state) leaves both.
  ASSERT_TRUE(store->journal("w", Json{{"files", Json::array()}}));
  ASSERT_TRUE(store->journal("other", Json{{"files", Json::array()}}));
  // Serves to keep a text for "yorl.yaml". It also clears the entry journaled above, which is why
  // "w" is journaled again on the next line.
  ASSERT_TRUE(store->finish("w", {}, {{"yorl.yaml", "the save's manifest"}}, {}));
  ASSERT_TRUE(store->journal("w", Json{{"files", Json::array()}}));
  // Even an empty batch must not count as the end of a save.
  write_ok("w", {});
  write_ok("w", {{"request_executions", "e1", execution("doc", 1)}});
  // One entry for "w" and one for "other".
  EXPECT_EQ(count("SELECT count(*) FROM pending_commits"), 2);
  EXPECT_EQ(store->kept_texts("w").value().size(), 1u);
  // The save's end: its entry goes, a kept text of a file it wrote goes, one it left stays.
  ASSERT_TRUE(store->finish("w", {{"drafts", "d", Json(1)}}, {{"documents/a.yaml", "mine"}}, {"yorl.yaml"}));
  // The entry of "other" remains, as a save only ends its own workspace's entry.
  EXPECT_EQ(count("SELECT count(*) FROM pending_commits"), 1);
  const auto kept = store->kept_texts("w").value();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, "documents/a.yaml");
  EXPECT_EQ(kept[0].content, "mine");
  EXPECT_EQ(store->kept_paths("w").value(), std::vector<std::string>{"documents/a.yaml"});
  // A batch the store refuses changes none of them.
  EXPECT_FALSE(store->finish("w", {{"nowhere", "x", Json(1)}}, {}, {"documents/a.yaml"}));
  EXPECT_EQ(store->kept_paths("w").value().size(), 1u);
}

TEST_F(LocalRecords, DamagedRowsAreSkippedOrFailTheRead) {
  write_ok("w", {{"request_executions", "e1", execution("doc", 1)}, {"drafts", "d", Json{{"x", 1}}}});
  {
    auto db = raw();
    // The bytes are a valid payload, only from a different record. Decryption is tied to where a
    // payload belongs, so moving it fails, and one such row fails the whole read.
    db.exec("UPDATE request_executions SET payload=(SELECT payload FROM drafts)");
  }
  auto records = store->read("w");
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error(), "Cannot decrypt local data; the value or its context was changed");
}

TEST_F(LocalRecords, AttachmentRecordsReadAsMetadataAndWriteBackUnchanged) {
  write_ok("w", {{"attachments", "a1",
                  Json{{"version", 1}, {"name", "n"}, {"type", "t"}, {"lastModified", 3}, {"base64", "AAAA"}}}});
  auto db = raw();
  const auto before = blob(db, "SELECT payload FROM attachments");
  auto records = store->read("w");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  // Reading gives no base64, only `native` and the size: four characters without "=" make 3 bytes.
  EXPECT_EQ((*records)[0].value.dump(),
            R"({"version":1,"native":true,"name":"n","type":"t","lastModified":3,"size":3})");
  // A record marked `native` is accepted here because its bytes are already stored, and the stored
  // payload must survive. Without this, saving back what was read would lose the bytes.
  write_ok("w", {(*records)[0]});
  EXPECT_EQ(blob(db, "SELECT payload FROM attachments"), before);
}

TEST_F(LocalRecords, RecordJsonFormsAreObjectOrArray) {
  // Members may come in any order and unknown ones are dropped; writing the record out gives
  // table, id and value in that order.
  auto from_object = local_record_from_json(Json::parse(R"({"value":null,"id":"i","table":"drafts","x":1})"));
  ASSERT_TRUE(from_object);
  EXPECT_EQ(to_json(*from_object).dump(), R"({"table":"drafts","id":"i","value":null})");
  auto from_array = local_record_from_json(Json::parse(R"(["drafts","i",{"a":1}])"));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->value.dump(), R"({"a":1})");
  // Null asks for a deletion, so a record with no value at all is refused and cannot pass for one.
  EXPECT_FALSE(local_record_from_json(Json::parse(R"({"table":"drafts","id":"i"})")));
  EXPECT_FALSE(local_record_from_json(Json::parse(R"({"table":1,"id":"i","value":1})")));
}

}  // namespace
}  // namespace yorl::persistence::test
