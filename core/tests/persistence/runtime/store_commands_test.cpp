/*
 * Exercises the secret, attachment and request-history commands against storage in a temporary
 * folder, with a fake application and keychain behind them. A test passes the fixture's app and
 * state into a command, then checks the answer and what was left behind, such as a database file
 * or the caller's own string. History goes mostly through the asynchronous command body, which a
 * helper runs to completion so the tests stay sequential. Storage opens lazily, on a call that
 * gets past the identifier checks, so a test about unopened storage needs a state that no earlier
 * call has used.
 */
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <vector>

#include "commands/persistence.h"
#include "persistence/records_fixture.h"
#include "persistence/runtime/project_commands.h"
#include "persistence/runtime/store_commands.h"
#include "persistence/runtime_fixture.h"

namespace yorl::persistence::runtime::test {
namespace {

using StoreCommands = RuntimeFixture;

// A reference the store accepts, so a refusal in a test that uses it has another cause.
constexpr const char* kReference = "yorl/work/auth/main/token";

// Milliseconds since the epoch, the unit of `startedAt`. Runs are dated relative to the present
// rather than with fixed numbers because history expires by age.
std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json attachment_value(const std::string& base64, const std::string& name = "logo.png") {
  return Json{{"version", 1}, {"name", name}, {"type", "image/png"}, {"lastModified", 1}, {"base64", base64}};
}

// Runs the asynchronous command body on the runtime, as the dispatcher does.
commands::Outcome run_history_command(const shell::AppHandle& app, const State& state, std::string id, Json action) {
  // The lambda captures nothing and the awaitable moves into the coroutine frame as a parameter,
  // so the frame does not depend on the lambda object. The optional gives co_spawn a result type
  // that can be default-constructed, whether or not Outcome can.
  auto wrapped = [](asio::awaitable<commands::Outcome> inner) -> asio::awaitable<std::optional<commands::Outcome>> {
    co_return co_await std::move(inner);
  };
  // Blocks this thread until the coroutine ends, which also keeps `app` and `state` valid for as
  // long as the command may use them. Another thread must be driving the executor, or the wait
  // would not end. An exception from the command is rethrown by `get()`.
  return std::move(
      *asio::co_spawn(yorl::runtime::executor(),
                      wrapped(commands::persistence::request_history(app, state, std::move(id), std::move(action))),
                      asio::use_future)
           .get());
}

// Looks at the capacity, not the size: a cleared string has size zero, so a check over its size
// would pass even with the old characters still in the buffer.
bool all_zero(const std::string& text) {
  return std::all_of(text.data(), text.data() + text.capacity(), [](char c) { return c == '\0'; });
}

TEST_F(StoreCommands, SecretsRoundTripAndAnEmptyValueDeletes) {
  // A missing secret is a successful answer holding nullopt, not an error.
  auto got = secure_get(app, state, kReference);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::nullopt);
  // Deleting what is not there is fine.
  EXPECT_TRUE(secure_delete(app, state, kReference));

  std::string value = "s3cr3t-value";
  ASSERT_TRUE(secure_set(app, state, kReference, value));
  EXPECT_EQ(secure_get(app, state, kReference).value(), "s3cr3t-value");
  EXPECT_TRUE(secure_exists(app, state, kReference).value());
  ASSERT_TRUE(secure_delete(app, state, kReference));
  EXPECT_EQ(secure_get(app, state, kReference).value(), std::nullopt);
  EXPECT_FALSE(secure_exists(app, state, kReference).value());

  // Stores a secret again so that the empty write below has something to delete. The string must
  // be refilled because `secure_set` wipes what it is handed.
  value = "again";
  ASSERT_TRUE(secure_set(app, state, kReference, value));
  std::string empty;
  ASSERT_TRUE(secure_set(app, state, kReference, empty));
  EXPECT_FALSE(secure_exists(app, state, kReference).value());

  // The store judges references; its sentence passes through every command.
  std::string other = "x";
  EXPECT_EQ(secure_set(app, state, "secrets/plain", other).error(), "Invalid secure reference");
  EXPECT_EQ(secure_get(app, state, "yorl/../x").error(), "Invalid secure reference");
  EXPECT_EQ(secure_exists(app, state, "").error(), "Invalid secure reference");
  EXPECT_EQ(secure_delete(app, state, "yorl").error(), "Invalid secure reference");
}

TEST_F(StoreCommands, TheValueHandedToSecureSetIsWipedOnEveryPath) {
  // Takes the secret by value, so each call wipes its own copy and the loop can use `secret`
  // twice. The pair says whether the write succeeded and whether the string came back empty with a
  // zeroed buffer.
  const auto wiped_after = [&](const State& target, std::string_view reference, std::string value) {
    const auto result = secure_set(app, target, reference, value);
    return std::pair{bool(result), value.empty() && all_zero(value)};
  };
  // A short value lives inside the string object, a long one on the heap: both are wiped.
  for (const std::string& secret : {std::string("short"), std::string(200, 'k')}) {
    EXPECT_EQ(wiped_after(state, kReference, secret), std::pair(true, true));
    EXPECT_EQ(wiped_after(state, "not-a-reference", secret), std::pair(false, true));
  }
  // A failed open: the data folder cannot be made.
  auto blocked = std::make_shared<FakeApp>(dir / "a-file");
  // The path meant for the data folder now names a regular file, so the folder cannot be created.
  // The call below uses a new state because the fixture's own has already served another folder.
  write_text(dir / "a-file", "in the way");
  std::string value(64, 'v');
  EXPECT_EQ(secure_set(shell::AppHandle(blocked), make_state(), kReference, value).error(), kCannotCreateAppStorage);
  EXPECT_TRUE(value.empty() && all_zero(value));
  // A poisoned lock.
  state->poisoned = true;
  // Refilled because the previous call emptied it; without this the check below would pass with
  // nothing wiped.
  value.assign(64, 'v');
  EXPECT_EQ(secure_set(app, state, kReference, value).error(), kUnavailable);
  EXPECT_TRUE(value.empty() && all_zero(value));
}

// The limit is 160 bytes. Eighty two-byte characters make exactly 160 and pass; 81 make 162 and
// are refused, although 81 would fit easily if characters were counted.
TEST_F(StoreCommands, AttachmentIdentifiersAreCountedInBytesBeforeTheStorageOpens) {
  std::string two_byte_80;
  std::string two_byte_81;
  for (int i = 0; i < 80; ++i) two_byte_80 += "\xc3\xa9";  // é
  two_byte_81 = two_byte_80 + "\xc3\xa9";
  struct Case {
    std::string workspace;
    std::string attachment;
    std::string expected;  // the store's own sentence means the identifiers passed
  } cases[] = {
      {"work", std::string(160, 'a'), "Local attachment is unavailable"},
      {"work", two_byte_80, "Local attachment is unavailable"},
      {"work", "a", "Local attachment is unavailable"},
      {"work", std::string(161, 'a'), kInvalidAttachmentId},
      {"work", two_byte_81, kInvalidAttachmentId},
      {"work", "", kInvalidAttachmentId},
      // The workspace is judged first.
      {"a.b", "", kInvalidWorkspaceId},
      {"", "a", kInvalidWorkspaceId},
      {std::string(129, 'w'), "a", kInvalidWorkspaceId},
  };
  // Each case gets its own folder and state. In a shared folder, the database file made by an
  // accepted case would still be there when a refused case checks that none exists.
  for (const auto& c : cases) {
    yorl::testing::TempDir own;
    auto fresh = std::make_shared<FakeApp>(own / "data");
    const auto answer = read_attachment(shell::AppHandle(fresh), make_state(), c.workspace, c.attachment);
    ASSERT_FALSE(answer) << c.attachment.size();
    EXPECT_EQ(answer.error(), c.expected) << c.workspace << " / " << c.attachment.size() << " bytes";
    const bool reached_store = c.expected == "Local attachment is unavailable";
    EXPECT_EQ(fs::exists(own / "data" / "local-state.sqlite3"), reached_store) << c.attachment.size();
  }
}

TEST_F(StoreCommands, AttachmentsAreServedFromRequestAndHistoryAttachments) {
  // "aGk=" is "hi"; the execution's files become history attachments of the workspace.
  const Json run = {{"documentId", "doc"},
                    {"startedAt", now_millis()},
                    {"response", {{"status", 200}}},
                    {"files", {{"from-history", attachment_value("aGV5", "old.bin")}}}};
  // One commit fills both sources: `current` is a request attachment in its own right, while
  // `from-history` arrives only inside the files of execution `e1`.
  ok(commit_project(
      app, state, "work", {},
      {record("attachments", "current", attachment_value("aGk=")), record("request_executions", "e1", run)}));
  // Commits a null value and then the content again, so the read below has to reflect the latest
  // commit rather than the first.
  ASSERT_TRUE(ok(commit_project(app, state, "work", {}, {record("attachments", "current", nullptr)})).is_object());
  ok(commit_project(app, state, "work", {}, {record("attachments", "current", attachment_value("aGk="))}));

  // The runtime function returns the decoded bytes together with the name and type; the command
  // further down passes on the bytes alone.
  auto current = read_attachment(app, state, "work", "current");
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(std::string(current->bytes.begin(), current->bytes.end()), "hi");
  EXPECT_EQ(current->name, "logo.png");
  EXPECT_EQ(current->type, "image/png");

  // Present only among the history attachments, and no request attachment of that id.
  auto historical = read_attachment(app, state, "work", "from-history");
  ASSERT_TRUE(historical) << historical.error();
  EXPECT_EQ(std::string(historical->bytes.begin(), historical->bytes.end()), "hey");
  EXPECT_EQ(historical->name, "old.bin");

  // The command answers only the bytes, as a raw body.
  auto raw = commands::persistence::read_local_attachment(app, state, "work", "from-history");
  ASSERT_TRUE(raw) << raw.error();
  ASSERT_TRUE(std::holds_alternative<shell::Bytes>(*raw));
  EXPECT_EQ(std::get<shell::Bytes>(*raw), (shell::Bytes{'h', 'e', 'y'}));
  // So does the history's attachment operation, not a JSON list of numbers.
  auto from_history =
      run_history_command(app, state, "work", Json{{"operation", "attachment"}, {"id", "from-history"}});
  ASSERT_TRUE(from_history) << from_history.error();
  ASSERT_TRUE(std::holds_alternative<shell::Bytes>(*from_history));
  EXPECT_EQ(std::get<shell::Bytes>(*from_history), (shell::Bytes{'h', 'e', 'y'}));

  // Lookup is bound to the workspace: an id that exists under `work` is answered elsewhere like
  // one that was never stored.
  EXPECT_EQ(read_attachment(app, state, "elsewhere", "from-history").error(), "Local attachment is unavailable");
}

TEST_F(StoreCommands, EveryCommandAnswersUnavailableOnAPoisonedLock) {
  // Opens the storage while the lock is still good, so the refusals below cannot come from a
  // failed open. The arguments are well formed too, which leaves the poisoned flag as the cause.
  ok(load_persistence(app, state));
  state->poisoned = true;
  std::string value = "v";
  EXPECT_EQ(secure_get(app, state, kReference).error(), kUnavailable);
  EXPECT_EQ(secure_set(app, state, kReference, value).error(), kUnavailable);
  EXPECT_EQ(secure_delete(app, state, kReference).error(), kUnavailable);
  EXPECT_EQ(secure_exists(app, state, kReference).error(), kUnavailable);
  EXPECT_EQ(read_attachment(app, state, "work", "a").error(), kUnavailable);
  EXPECT_EQ(request_history(app, state, "work", Json{{"operation", "list"}}).error(), kUnavailable);
  EXPECT_EQ(list_request_history(app, state, "work", "doc", now_millis(), 10).error(), kUnavailable);
}

TEST_F(StoreCommands, HistoryIdentifiersAreJudgedBeforeTheStorageOpens) {
  for (const std::string& id : {std::string(""), std::string("a b"), std::string(129, 'a'), std::string("a/b")}) {
    auto answer = run_history_command(app, state, id, Json{{"operation", "list"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kInvalidWorkspaceId) << id;
  }
  // Checked after the whole loop: neither the folder nor the storage object exists, so none of the
  // refused ids got as far as opening.
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(state->storage, nullptr);
}

// Two refusals are kept apart. An action without a string under `operation` is invalid, whatever
// its JSON type; a string that names no operation is unknown. Names match by case, so `List` is
// not `list`.
TEST_F(StoreCommands, HistoryActionsThatAreNotOperationsAreRefused) {
  for (const Json& action : {Json("append"), Json::array({"operation", "list"}), Json(nullptr), Json(7), Json::object(),
                             Json{{"operation", 1}}}) {
    auto answer = run_history_command(app, state, "work", action);
    ASSERT_FALSE(answer) << action.dump();
    EXPECT_EQ(answer.error(), "Invalid history operation") << action.dump();
  }
  EXPECT_EQ(run_history_command(app, state, "work", Json{{"operation", "List"}}).error(), "Unknown history operation");
}

TEST_F(StoreCommands, HistoryAppendsListAndReadsThroughTheCommands) {
  const std::int64_t now = now_millis();
  // The starts are now - 1000, now - 999 and now - 998, so newest first means run-2, run-1, run-0.
  for (int i = 0; i < 3; ++i) {
    auto appended = run_history_command(
        app, state, "work",
        Json{{"operation", "append"},
             {"entry", persistence::test::entry("run-" + std::to_string(i), now - 1000 + i, "doc")}});
    ASSERT_TRUE(appended) << appended.error();
  }
  // With a limit of 2 the page holds run-2 and run-1. The cursor names the last run handed out,
  // run-1 at now - 999, not the first of the next page.
  auto listed = run_history_command(app, state, "work", Json{{"operation", "list"}, {"query", {{"limit", 2}}}});
  ASSERT_TRUE(listed) << listed.error();
  const Json& page = std::get<Json>(*listed);
  ASSERT_EQ(page["items"].size(), 2u) << page.dump();
  EXPECT_EQ(page["items"][0]["id"], "run-2");
  EXPECT_EQ(page["cursor"], (Json{{"startedAt", now - 999}, {"id", "run-1"}}));
  auto read = run_history_command(app, state, "work", Json{{"operation", "read"}, {"id", "run-0"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::get<Json>(*read)["response"]["text"], "[]");

  // The plain listing: newest first, the page size held to 1..100.
  const Json all = ok(list_request_history(app, state, "work", "doc", now + 1, 100));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (Json{{"id", "run-2"}, {"startedAt", now - 998}, {"status", 200}}));
  EXPECT_EQ(all[2]["id"], "run-0");
  EXPECT_EQ(ok(list_request_history(app, state, "work", "doc", now + 1, 0)).size(), 1u);
  // The time bound is exclusive: run-1 started exactly at now - 999 and is left out along with the
  // later run-2, so only run-0 remains. The calls with now + 1 therefore cover all three runs.
  EXPECT_EQ(ok(list_request_history(app, state, "work", "doc", now - 999, 100)).size(), 1u);
  // Identifiers are not judged here: nothing is stored under such a name.
  EXPECT_EQ(ok(list_request_history(app, state, "not an id/..", "doc", now + 1, 10)), Json::array());
  EXPECT_EQ(ok(list_request_history(app, state, "work", "other-doc", now + 1, 10)), Json::array());
}

// The page opens each workspace from what the load answers: the latest response of each request
// must already come from the history that retention keeps.
TEST_F(StoreCommands, AWorkspaceIsAnsweredWithItsHistoryPrunedFirst) {
  constexpr std::int64_t kDay = 86'400'000;
  const std::int64_t now = now_millis();
  ok(commit_project(app, state, "work", {{"yorl.yaml", "name: Work\n", std::nullopt}}, {}));
  const auto history = [&](Json action) {
    auto answer = run_history_command(app, state, "work", std::move(action));
    EXPECT_TRUE(answer) << answer.error();
  };
  // A retention of 36500 days comes first, so that runs dated 35 to 50 days back can be appended
  // without already being past the limit.
  history(Json{{"operation", "settings"}, {"retentionDays", 36500}});
  // "b": its newest run expires, and a pinned older one stays; "c" has expired runs only.
  for (const auto& [id, at, document] :
       std::vector<std::tuple<std::string, std::int64_t, std::string>>{{"kept-a", now - 1000, "a"},
                                                                       {"pinned-b", now - 50 * kDay, "b"},
                                                                       {"expired-b", now - 40 * kDay, "b"},
                                                                       {"expired-c", now - 35 * kDay, "c"}}) {
    history(Json{{"operation", "append"}, {"entry", persistence::test::entry(id, at, document)}});
  }
  // The pin must be in place before the limit drops to 30 days, since `pinned-b` is 50 days old
  // and nothing else would keep it.
  history(Json{{"operation", "pin"}, {"id", "pinned-b"}, {"pinned", true}});
  history(Json{{"operation", "settings"}, {"retentionDays", 30}});

  // Collects ids in snapshot order, so the comparisons below check the order as well as the set.
  const auto executions = [](const Json& snapshot) {
    std::vector<std::string> ids;
    for (const auto& record : snapshot["local"]) {
      if (record["table"] == "request_executions") ids.push_back(record["id"].get<std::string>());
    }
    return ids;
  };
  // Continues with a new state, so the load has to work from what is on disk.
  restart();
  const Json loaded = ok(load_persistence(app, state));
  ASSERT_EQ(loaded["workspaces"].size(), 1u);
  // For `b` the newest run was `expired-b`, 40 days old. Picking the latest run before pruning
  // would not lead to `pinned-b`; pruning first does. `c` has no run left and so contributes no
  // record.
  EXPECT_EQ(executions(loaded["workspaces"][0]), (std::vector<std::string>{"kept-a", "pinned-b"}));
  EXPECT_EQ(executions(ok(load_project(app, state, "work"))), (std::vector<std::string>{"kept-a", "pinned-b"}));
}

TEST_F(StoreCommands, TheFirstHistoryCallOpensTheStorageAndAFailedOpenIsRetried) {
  write_text(data, "a file where the folder should be");
  EXPECT_EQ(run_history_command(app, state, "work", Json{{"operation", "list"}}).error(), kCannotCreateAppStorage);
  EXPECT_EQ(state->storage, nullptr);
  // Frees the path but keeps the same state, which shows that a failed open is not remembered:
  // `storage` stayed null, so the next call tries again.
  fs::remove(data);
  auto answer = run_history_command(app, state, "work", Json{{"operation", "list"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(state->storage, nullptr);
}

}  // namespace
}  // namespace yorl::persistence::runtime::test
