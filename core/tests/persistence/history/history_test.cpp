/*
 * Drives the request history through JSON actions, as a caller would: `history` gives an action's
 * answer, `history_error` its message, and a successful append answers null. Start times are set
 * relative to kNow, and one test moves the clock with `set_now` to make entries old. Appending
 * also prunes, so the retention in force decides whether an old entry is still there right after
 * it was written. Where the actions cannot reach, such as unusable stored settings, secrets or
 * table counts, the tests go to the store directly.
 */
#include <gtest/gtest.h>

#include <limits>

#include "persistence/history/history_retention.h"
#include "persistence/records_fixture.h"

namespace yorl::persistence::test {
namespace {

using History = RecordsFixture;
// Milliseconds in a day, 24 * 60 * 60 * 1000, the unit of the start times.
constexpr std::int64_t kDay = 86'400'000;

Json append(const Json& e) { return Json{{"operation", "append"}, {"entry", e}}; }
Json list(const Json& query) { return Json{{"operation", "list"}, {"query", query}}; }

// Keeps the order of the page, so comparing with its result checks the sorting as well as the
// selection.
std::vector<std::string> ids_of(const Json& page) {
  std::vector<std::string> out;
  for (const auto& item : page["items"]) out.push_back(item["id"].get<std::string>());
  return out;
}

// Entries come newest first, and those with the same start time by descending id, which gives
// paging a fixed order to continue in.
TEST_F(History, PagesContinueAcrossEqualStartTimes) {
  // Five entries, three of them started at the same millisecond.
  for (const auto& [id, at] : std::vector<std::pair<std::string, std::int64_t>>{
           {"e1", kNow - 50}, {"e2", kNow - 10}, {"e3", kNow - 10}, {"e4", kNow - 10}, {"e5", kNow}}) {
    ASSERT_EQ(history(append(entry(id, at))), nullptr);
  }
  std::vector<std::string> seen;
  Json cursor = nullptr;
  std::vector<std::size_t> sizes;
  do {
    Json query = {{"limit", 2}};
    // The first request carries no cursor; later ones hand back the previous page's cursor
    // unchanged.
    if (!cursor.is_null()) query["cursor"] = cursor;
    const Json page = history(list(query));
    for (const auto& id : ids_of(page)) seen.push_back(id);
    sizes.push_back(page["items"].size());
    cursor = page["cursor"];
    if (!cursor.is_null()) {
      // The cursor names the last entry already shown, not the next one to show.
      EXPECT_EQ(cursor["id"], page["items"].back()["id"]);
    }
  } while (!cursor.is_null());
  // The pages are e5 e4, e3 e2 and e1. The first break falls inside the group at kNow - 10, so a
  // cursor of the time alone would either skip e3 and e2 or show e4 again.
  EXPECT_EQ(seen, (std::vector<std::string>{"e5", "e4", "e3", "e2", "e1"}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));

  // A page that ends exactly at the last entry carries no cursor.
  const Json exact = history(list({{"limit", 5}}));
  EXPECT_EQ(exact["items"].size(), 5u);
  EXPECT_TRUE(exact["cursor"].is_null());
  // A cursor can also be built by hand. e4 has the same start time as e3 but sorts before it, so
  // it is left out.
  const Json between = history(list({{"cursor", {{"startedAt", kNow - 10}, {"id", "e3"}}}}));
  EXPECT_EQ(ids_of(between), (std::vector<std::string>{"e2", "e1"}));
}

TEST_F(History, PageSizeRules) {
  // 120 entries, more than the largest page of 100, so that the upper bound shows.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(history(append(entry("e" + std::to_string(1000 + i), kNow - i))), nullptr);
  // Non-negative integers are brought into 1 to 100: 0 becomes 1 and 500 becomes 100. Anything
  // else, the negative integer -1 included, means the default of 50.
  struct Case {
    Json limit;
    std::size_t size;
  } cases[] = {{0, 1}, {1, 1}, {500, 100}, {"10", 50}, {-1, 50}, {2.5, 50}, {nullptr, 50}};
  for (const auto& c : cases) {
    EXPECT_EQ(history(list({{"limit", c.limit}}))["items"].size(), c.size) << c.limit.dump();
  }
  EXPECT_EQ(history(Json{{"operation", "list"}})["items"].size(), 50u);
}

TEST_F(History, SearchByMethodStatusOutcomeAndNull) {
  Json get = entry("get", kNow - 1);
  // Stored in lower case, so that the search for "GET" has to ignore case on the stored side too.
  get["method"] = "get";
  Json missing = entry("missing", kNow - 2);
  missing["method"] = "POST";
  missing["status"] = 404;
  missing["url"] = "https://api.test/Ünïcode";
  Json failed = entry("failed", kNow - 3);
  failed["method"] = "DELETE";
  failed["outcome"] = "error";
  failed["status"] = nullptr;
  failed["response"] = nullptr;
  Json body = entry("body", kNow - 4);
  body["method"] = "PUT";
  // The response text holds words searched for below, yet this entry must not turn up for "404" or
  // "GET": bodies are not searched.
  body["response"] = {{"status", 200}, {"text", "the body mentions 404 and GET"}};
  for (const auto& e : {get, missing, failed, body}) ASSERT_EQ(history(append(e)), nullptr);
  ASSERT_EQ(history(append(entry("plain", kNow - 5))), nullptr);  // method GET

  // Ids are expected newest first. White space around the search text is trimmed, including the
  // Unicode characters U+3000, U+0085 and U+2029, and case is ignored beyond ASCII, so "üNÏ" finds
  // "Ünï". The word "null" finds the entry without a status.
  struct Case {
    const char* search;
    std::vector<std::string> ids;
  } cases[] = {
      {"  GET ", {"get", "plain"}}, {"404", {"missing"}},
      {"null", {"failed"}},         {"ERROR", {"failed"}},
      {"üNÏ", {"missing"}},         {"", {"get", "missing", "failed", "body", "plain"}},
      {"no such text", {}},         {"\u3000\u0085üNÏ\u2029", {"missing"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(history(list({{"search", c.search}}))), c.ids) << c.search;
  }
  // The document filter narrows the search: "get" alone has matches, but none of them belongs to
  // "other".
  EXPECT_EQ(ids_of(history(list({{"search", "get"}, {"documentId", "other"}}))), std::vector<std::string>{});
}

TEST_F(History, RetentionBoundaries) {
  ASSERT_TRUE(history(Json{{"operation", "settings"}, {"retentionDays", 7}}) == Json({{"retentionDays", 7}}));
  // An entry exactly as old as the retention is kept; the next one, a single millisecond older, is
  // pruned.
  ASSERT_EQ(history(append(entry("exactly", kNow - 7 * kDay))), nullptr);
  ASSERT_EQ(history(append(entry("one-ms-more", kNow - 7 * kDay - 1))), nullptr);
  // Only the id says pinned here. No pin action is sent for this entry, so its age decides.
  Json pinned = entry("pinned", kNow - 7 * kDay - 1);
  ASSERT_EQ(history(append(pinned)), nullptr);  // pruned at once: append prunes after writing
  EXPECT_EQ(history(Json{{"operation", "existing"}, {"ids", {"exactly", "one-ms-more", "pinned"}}}), Json({"exactly"}));

  // A pinned entry is never pruned, however old; unpinned it goes at the next pruning.
  ASSERT_EQ(history(append(entry("keep", kNow))), nullptr);
  ASSERT_EQ(history(Json{{"operation", "pin"}, {"id", "keep"}, {"pinned", true}}), nullptr);
  // 73,000 days on, twice the longest retention that can be set, so only the pin can keep an
  // entry.
  set_now(kNow + 200 * 365 * kDay);
  // Nothing is appended after the clock moves, so pruning has to be asked for.
  ASSERT_EQ(history(Json{{"operation", "prune"}}), nullptr);
  EXPECT_EQ(history(Json{{"operation", "existing"}, {"ids", {"exactly", "keep"}}}), Json({"keep"}));
  const Json read = history(Json{{"operation", "read"}, {"id", "keep"}});
  EXPECT_EQ(read["pinned"], true);
  ASSERT_EQ(history(Json{{"operation", "pin"}, {"id", "keep"}, {"pinned", false}}), nullptr);
  ASSERT_EQ(history(Json{{"operation", "prune"}}), nullptr);
  EXPECT_EQ(history(Json{{"operation", "existing"}, {"ids", {"keep"}}}), Json::array());
}

TEST_F(History, StoredRetentionOutsideTheRangeMeansTheDefault) {
  // The bounds 1 and 36500 are themselves accepted. Text must be a number as a whole: the space in
  // " 7" is enough to fall back to 30 days.
  struct Case {
    const char* stored;
    std::int64_t days;
  } cases[] = {{"abc", 30},   {"9223372036854775807", 30},
               {"-5", 30},    {"0", 30},
               {"36501", 30}, {"36500", 36500},
               {"1", 1},      {" 7", 30},
               {"", 30}};
  for (const auto& c : cases) {
    // Written straight to the store, because the settings action refuses days outside the range.
    ASSERT_TRUE(store->set_app("history-retention/w", c.stored));
    EXPECT_EQ(*store->history_retention("w"), c.days) << c.stored;
  }
  // A huge or negative stored value neither overflows nor prunes everything.
  ASSERT_EQ(history(append(entry("recent", kNow - 29 * kDay))), nullptr);
  // The entry is 29 days old, so it survives only if each of these values is taken as the default
  // of 30 days.
  for (const char* stored : {"9223372036854775807", "-9223372036854775808", "-1"}) {
    ASSERT_TRUE(store->set_app("history-retention/w", stored));
    ASSERT_EQ(history(Json{{"operation", "prune"}}), nullptr);
    EXPECT_EQ(history(Json{{"operation", "existing"}, {"ids", {"recent"}}}), Json({"recent"})) << stored;
  }
  using history::retention_cutoff;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The cutoff is now minus the days in milliseconds, held at the 64-bit limits at both steps. For
  // kMax days the product stops at kMax, and kNow - kMax still fits. From -kDay the subtraction
  // would pass the lower limit and gives kMin; with kMin days it would pass the upper one and
  // gives kMax.
  EXPECT_EQ(retention_cutoff(kNow, 7), kNow - 7 * kDay);
  EXPECT_EQ(retention_cutoff(kNow, kMax), kNow - kMax);
  EXPECT_EQ(retention_cutoff(-kDay, kMax), kMin);
  EXPECT_EQ(retention_cutoff(kNow, kMin), kMax);
}

TEST_F(History, ValidationMessages) {
  Json long_id = entry(std::string(256, 'x'), kNow);
  Json exponent = entry("x", kNow);
  // A whole number, but written with an exponent it is a floating-point value, which is not
  // accepted as a start time.
  exponent["startedAt"] = 1.7e12;
  Json text_version = entry("x", kNow);
  text_version["version"] = "1";
  Json outcome = entry("x", kNow);
  outcome["outcome"] = "done";
  std::vector<Json> too_many(1001, "id");
  // Operation names are case-sensitive, and a missing one has a message different from an unknown
  // one. An append without an entry fails on the identifier, so that is checked before the rest.
  // An unknown attachment is an error, whereas reading an unknown entry answers null.
  struct Case {
    Json action;
    const char* message;
  } cases[] = {
      {Json::object(), "Invalid history operation"},
      {{{"operation", "List"}}, "Unknown history operation"},
      {append(long_id), "Invalid history identifier"},
      {Json{{"operation", "append"}}, "Invalid history identifier"},
      {append(exponent), "Invalid history entry"},
      {append(text_version), "Invalid history entry"},
      {append(outcome), "Invalid history entry"},
      {{{"operation", "read"}}, "Missing history id"},
      {{{"operation", "pin"}, {"id", "x"}, {"pinned", 1}}, "Invalid pin"},
      {{{"operation", "existing"}, {"ids", too_many}}, "Invalid history identifiers"},
      {{{"operation", "existing"}, {"ids", {""}}}, "Invalid history identifiers"},
      {{{"operation", "existing"}, {"ids", "x"}}, "Invalid history identifiers"},
      {{{"operation", "settings"}, {"retentionDays", 0}}, "Retention must be between 1 and 36500 days"},
      {{{"operation", "settings"}, {"retentionDays", 36501}}, "Retention must be between 1 and 36500 days"},
      {{{"operation", "settings"}, {"retentionDays", 30.5}}, "Retention must be between 1 and 36500 days"},
      {{{"operation", "settings"}, {"retentionDays", "30"}}, "Retention must be between 1 and 36500 days"},
      {{{"operation", "attachment"}}, "Missing attachment"},
      {{{"operation", "attachment"}, {"id", "none"}}, "Local attachment is unavailable"},
  };
  // The action is cut to 200 characters because the one with 1001 ids would flood the failure
  // message.
  for (const auto& c : cases) EXPECT_EQ(history_error(c.action), c.message) << c.action.dump().substr(0, 200);
  // 1000 ids is the most that is accepted, one fewer than `too_many`; ids that are not stored are
  // simply missing from the answer.
  std::vector<Json> thousand(1000, "id");
  EXPECT_EQ(history(Json{{"operation", "existing"}, {"ids", thousand}}), Json::array());
  EXPECT_EQ(history(Json{{"operation", "settings"}, {"retentionDays", nullptr}}), Json({{"retentionDays", 30}}));
}

// The interface writes every start time out as a date; its dates end 8.64e15 ms either side of
// 1970, and an entry beyond them would make every history view that shows it fail.
TEST_F(History, StartTimesOutsideTheShownDatesAreRefused) {
  // 100,000,000 days of 86,400,000 ms each; the edge itself is still accepted on both sides.
  constexpr std::int64_t kEdge = 8'640'000'000'000'000;
  constexpr const char* kRefused =
      "The execution's start time is outside the dates history can show, so it was not saved.";
  struct Case {
    const char* id;
    Json started_at;
    bool taken;
  } cases[] = {
      {"latest", kEdge, true},
      {"earliest", -kEdge, true},
      {"zero", 0, true},
      {"just-after", kEdge + 1, false},
      {"just-before", -kEdge - 1, false},
      {"far-future", std::int64_t{100'000'000'000'000'000}, false},
      {"int64-max", std::numeric_limits<std::int64_t>::max(), false},
      {"int64-min", std::numeric_limits<std::int64_t>::min(), false},
      {"unsigned-in-int64", std::uint64_t{9'000'000'000'000'000'000u}, false},
  };
  // The longest retention keeps the entry at 0; the earliest one is taken and then pruned as old.
  ASSERT_TRUE(history(Json{{"operation", "settings"}, {"retentionDays", 36500}}) == Json({{"retentionDays", 36500}}));
  for (const auto& c : cases) {
    Json e = entry(c.id, 0);
    // Set separately so that the number keeps its JSON type. The unsigned
    // 9,000,000,000,000,000,000 fits the signed range, so it is refused for its date and not as
    // malformed.
    e["startedAt"] = c.started_at;
    if (c.taken) {
      EXPECT_EQ(history(append(e)), nullptr) << c.id;
    } else {
      EXPECT_EQ(history_error(append(e)), kRefused) << c.id;
    }
  }
  // Beyond the signed 64-bit range the entry is malformed, not merely out of range.
  Json beyond = entry("beyond", 0);
  beyond["startedAt"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(history_error(append(beyond)), "Invalid history entry");

  // kNow lies about 19,676 days after 1970, well within 36,500, so "zero" outlives the pruning.
  // The refused entries must have left nothing behind.
  EXPECT_EQ(history(Json{{"operation", "existing"},
                         {"ids",
                          {"latest", "zero", "just-after", "just-before", "far-future", "int64-max", "int64-min",
                           "unsigned-in-int64"}}}),
            Json({"latest", "zero"}));
  const Json read = history(Json{{"operation", "read"}, {"id", "latest"}});
  EXPECT_EQ(read["startedAt"], kEdge);
}

TEST_F(History, AppendReadRemoveRoundTrip) {
  Json e = entry("e1", kNow);
  // The base64 text "aGk=" stands for the two bytes "hi", which the attachment action gives back
  // below.
  e["files"] = {{"f1", {{"version", 1}, {"name", "n"}, {"type", "t"}, {"lastModified", 0}, {"base64", "aGk="}}}};
  ASSERT_EQ(history(append(e)), nullptr);
  ASSERT_TRUE(store->set_secret("yorl/w/history/e1/token", "s"));
  // The id e10 begins with e1, so removing the secrets of e1 must match the whole id and not just
  // its beginning.
  ASSERT_TRUE(store->set_secret("yorl/w/history/e10/token", "s"));

  // A second append of the same id changes nothing.
  Json again = entry("e1", kNow - 5);
  ASSERT_EQ(history(append(again)), nullptr);
  Json read = history(Json{{"operation", "read"}, {"id", "e1"}});
  // Still the first start time, not the kNow - 5 of the second append.
  EXPECT_EQ(read["startedAt"], kNow);
  EXPECT_EQ(read["response"]["text"], "[]");
  EXPECT_EQ(read["error"], "");
  // The attached bytes are kept apart from the entry: reading it shows a `native` mark in place of
  // the base64 text, and the bytes are fetched by the file's key.
  EXPECT_EQ(read["files"]["f1"]["native"], true);
  EXPECT_FALSE(read["files"]["f1"].contains("base64"));
  EXPECT_EQ(history(Json{{"operation", "read"}, {"id", "nobody"}}), nullptr);
  EXPECT_EQ(history_bytes(Json{{"operation", "attachment"}, {"id", "f1"}}), (std::vector<std::uint8_t>{'h', 'i'}));

  const Json listed = history(list(Json::object()));
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0].dump(),
            R"({"id":"e1","pinned":false,"documentId":"doc","name":"List users","kind":"http","method":"GET",)"
            R"("url":"https://api.test/users","startedAt":1700000000000,"durationMs":12,"outcome":"response",)"
            R"("status":200,"size":2})");

  // Pinning protects from pruning only; a remove with an empty filter takes the pinned entry as
  // well.
  ASSERT_EQ(history(Json{{"operation", "pin"}, {"id", "e1"}, {"pinned", true}}), nullptr);
  ASSERT_EQ(history(Json{{"operation", "remove"}, {"filter", Json::object()}}), nullptr);
  // Response bodies, attachments and secrets have to go along with the execution they belong to.
  EXPECT_EQ(count("SELECT count(*) FROM request_executions"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM response_bodies"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM history_attachments"), 0);
  EXPECT_FALSE(*store->secret_exists("yorl/w/history/e1/token"));
  EXPECT_TRUE(*store->secret_exists("yorl/w/history/e10/token"));
}

TEST_F(History, RemoveByDocumentAndPlainListing) {
  ASSERT_EQ(history(append(entry("a1", kNow - 3, "a"))), nullptr);
  ASSERT_EQ(history(append(entry("a2", kNow - 2, "a"))), nullptr);
  Json failed = entry("a3", kNow - 1, "a");
  failed["outcome"] = "cancelled";
  failed["status"] = nullptr;
  failed["response"] = nullptr;
  ASSERT_EQ(history(append(failed)), nullptr);
  ASSERT_EQ(history(append(entry("b1", kNow, "b"))), nullptr);

  // Asks the store itself, with the highest possible start time as the bound, so no entry of the
  // document is cut off.
  auto plain = store->history("w", "a", std::numeric_limits<std::int64_t>::max(), 1000);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 3u);
  EXPECT_EQ((*plain)[0].id, "a3");
  // A null status comes back as an empty optional, not as 0.
  EXPECT_FALSE((*plain)[0].status);
  EXPECT_EQ((*plain)[1].status, 200);
  // A limit of 0 still gives one row, as it does for the list action.
  EXPECT_EQ(store->history("w", "a", kNow - 2, 0)->size(), 1u);

  // An id that is not text is ignored and the document alone decides, so all three entries of "a"
  // go and b1 stays.
  ASSERT_EQ(history(Json{{"operation", "remove"}, {"filter", {{"documentId", "a"}, {"id", 5}}}}), nullptr);
  EXPECT_EQ(ids_of(history(list(Json::object()))), std::vector<std::string>{"b1"});
}

}  // namespace
}  // namespace yorl::persistence::test
