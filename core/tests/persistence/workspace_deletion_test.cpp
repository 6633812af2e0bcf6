/*
 * Checks that deleting a workspace clears its rows, secrets and settings without touching
 * workspaces of similar name, and that looking up execution metadata keeps to its limits. The
 * deletion test fills three workspaces in the same way, deletes them one after another and counts
 * what is left after the first. The lookup test stores executions of exact sizes and asks for them
 * by workspace, document and start time.
 */
#include <gtest/gtest.h>

#include "persistence/records_fixture.h"

namespace yorl::persistence::test {
namespace {

using WorkspaceDeletion = RecordsFixture;

TEST_F(WorkspaceDeletion, RemovesEverythingOfTheWorkspaceAndNothingOfItsNeighbours) {
  // The ids are chosen to collide: "a" is a prefix of the other two, and "a_" used as a LIKE
  // pattern would match "ab".
  for (const std::string workspace : {"a", "ab", "a_"}) {
    Json run = entry("e-" + workspace, kNow);
    run["files"] = {
        {"f-" + workspace, {{"version", 1}, {"name", "n"}, {"type", "t"}, {"lastModified", 0}, {"base64", "AAAA"}}}};
    add_content("content-" + workspace, "ready", 4);
    run["response"] = {{"status", 200},
                       {"content", {{"id", "content-" + workspace}, {"byteLength", 4}, {"complete", true}}}};
    ASSERT_EQ(history(Json{{"operation", "append"}, {"entry", run}}, workspace), nullptr);
    write_ok(workspace,
             {{"drafts", "d", Json{{"x", 1}}},
              {"cookie_jar", "c", Json{{"name", "sid"}}},
              {"request_executions", "body",
               Json{{"documentId", "x"}, {"startedAt", kNow}, {"response", {{"status", 1}, {"text", "t"}}}}}});
    ASSERT_TRUE(store->set_secret("yorl/" + workspace + "/auth/p/token", "s"));
    ASSERT_TRUE(store->set_app("history-retention/" + workspace, "7"));
    ASSERT_TRUE(store->register_workspace(workspace, dir / ("project-" + workspace)));
    // finish and set_aside each settle the open entry, so the journal is written again after each.
    // The workspace ends with a kept text, a set-aside commit and a pending one.
    ASSERT_TRUE(store->journal(workspace, Json::object()));
    ASSERT_TRUE(store->finish(workspace, {}, {{"yorl.yaml", "kept"}}, {}));
    ASSERT_TRUE(store->journal(workspace, Json::object()));
    ASSERT_TRUE(store->set_aside(workspace, "set aside"));
    ASSERT_TRUE(store->journal(workspace, Json::object()));
  }
  // No execution refers to this content, so no workspace deletion may remove it.
  add_content("content-loose", "ready", 1);
  ASSERT_TRUE(store->set_app("active-workspace", "ab"));

  ASSERT_TRUE(store->delete_workspace("a"));

  for (const char* table :
       {"drafts", "request_executions", "cookie_jar", "cookie_metadata", "response_bodies", "history_attachments",
        "history_attachment_links", "pending_commits", "kept_texts", "set_aside_commits"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE workspace_id='a'"), 0) << table;
    // The neighbours' counts must be above zero; this also shows that the setup fills each table,
    // without which the zero for "a" would prove nothing.
    EXPECT_GT(count(std::string("SELECT count(*) FROM ") + table + " WHERE workspace_id='ab'"), 0) << table;
    EXPECT_GT(count(std::string("SELECT count(*) FROM ") + table + " WHERE workspace_id='a_'"), 0) << table;
  }
  EXPECT_EQ(count("SELECT count(*) FROM response_contents"), 3);  // ab's, a_'s and the unadopted one
  EXPECT_FALSE(*store->secret_exists("yorl/a/auth/p/token"));
  EXPECT_TRUE(*store->secret_exists("yorl/ab/auth/p/token"));
  EXPECT_TRUE(*store->secret_exists("yorl/a_/auth/p/token"));
  EXPECT_FALSE(*store->app("history-retention/a"));
  EXPECT_EQ(*store->app("history-retention/ab"), "7");
  // The active workspace is "ab", so the setting outlives the deletion of "a" and goes when "ab"
  // itself is deleted below.
  EXPECT_EQ(*store->app("active-workspace"), "ab");
  EXPECT_EQ(store->workspaces()->size(), 2u);

  // "_" is a character here, not a pattern that would also match "ab".
  ASSERT_TRUE(store->delete_workspace("a_"));
  EXPECT_FALSE(*store->secret_exists("yorl/a_/auth/p/token"));
  EXPECT_TRUE(*store->secret_exists("yorl/ab/auth/p/token"));

  ASSERT_TRUE(store->delete_workspace("ab"));
  EXPECT_FALSE(*store->app("active-workspace"));
  // Deleting an unknown workspace succeeds and is not an error.
  ASSERT_TRUE(store->delete_workspace("never-there"));
}

TEST_F(WorkspaceDeletion, ExecutionMetadataKeepsToItsLimits) {
  // The stored envelope is 29 bytes longer than the JSON text.
  auto value_of_payload = [](std::size_t payload) {
    Json value = {{"documentId", "d"}, {"startedAt", 1}, {"response", {{"status", 200}}}, {"pad", ""}};
    // With an empty pad the JSON is 67 bytes, so base is 96 and a payload of 1,048,576 needs
    // 1,048,480 x's. The requested size must not be below base, as the subtraction is unsigned.
    const std::size_t base = value.dump().size() + 29;
    value["pad"] = std::string(payload - base, 'x');
    return value;
  };
  write_ok("w", {{"request_executions", "fits", value_of_payload(1'048'576)}});
  EXPECT_EQ(count("SELECT length(payload) FROM request_executions"), 1'048'576);
  auto found = store->execution_metadata("w", "d", 1);
  // Two layers are checked: the lookup succeeded, and it found a row.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((**found)["response"]["status"], 200);

  // One byte past the limit. The write still succeeds and the lookup is what refuses; start time 2
  // keeps this row apart from the first.
  Json over = value_of_payload(1'048'577);
  over["startedAt"] = 2;
  write_ok("w", {{"request_executions", "over", over}});
  EXPECT_EQ(store->execution_metadata("w", "d", 2).error(), "Execution metadata exceeds trace lookup limit");

  // This is 2^63, one more than the largest signed 64-bit integer SQLite can store.
  EXPECT_EQ(store->execution_metadata("w", "d", 9'223'372'036'854'775'808ull).error(),
            "Execution timestamp exceeds SQLite integer range");
  auto nothing = store->execution_metadata("w", "d", 3);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(*store->execution_metadata("other", "d", 1));

  // Without a document the row has no document_id and is never found.
  write_ok("w", {{"request_executions", "loose", Json{{"startedAt", 4}, {"response", {{"status", 1}}}}}});
  EXPECT_FALSE(*store->execution_metadata("w", "", 4));

  auto db = raw();
  // One byte is shorter than the 29 bytes of the envelope, so the lookup must answer with an
  // error, not with an empty result.
  db.exec("UPDATE request_executions SET payload=x'00' WHERE id='fits'");
  EXPECT_FALSE(store->execution_metadata("w", "d", 1));
}

}  // namespace
}  // namespace yorl::persistence::test
