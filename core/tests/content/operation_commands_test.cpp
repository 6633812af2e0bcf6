// The cancellable operation commands end to end: dispatcher, registry, worker, store,
// engines, with a real database in a temporary application folder.

#include <cstdio>
#include <thread>

#include "common/json_bodies.h"
#include "content/app_fixture.h"
#include "content/format/format_document.h"
#include "content/search/search.h"

namespace yorl::content::test {
namespace {

using shell::Json;

struct OperationCommands : AppFixture {
  Json body = stored(R"({"items":[{"id":1},{"id":2}],"name":"yorl"})", "application/json");

  Json query_args(std::string id, std::string language, std::string expression, Json reference = nullptr) {
    return {{"operationId", std::move(id)},
            {"reference", reference.is_null() ? body : reference},
            {"request", {{"language", std::move(language)}, {"expression", std::move(expression)}}}};
  }

  // How long a call takes to answer on this machine, now.
  std::chrono::steady_clock::duration time_of(std::string command, Json args) {
    const auto started = std::chrono::steady_clock::now();
    call(std::move(command), std::move(args));
    return std::chrono::steady_clock::now() - started;
  }
};

TEST_F(OperationCommands, AnswerTheirRecordsThroughTheWorker) {
  auto [ok, value] = call("response_content_query", query_args("q-1", "jsonpath", "$.items[*].id"));
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value, Json::parse(R"({"kind":"value","value":[1,2]})"));

  std::tie(ok, value) = call("response_content_query", query_args("q-2", "jq", ".name"));
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value, Json::parse(R"({"kind":"value","value":"yorl"})"));

  // Without a cursor and with a null cursor the search starts at the body's beginning.
  const Json without = {{"operationId", "s-1"}, {"reference", body}, {"query", {{"text", "ID"}}}};
  Json with_null = without;
  with_null["cursor"] = nullptr;
  for (const Json& args : {without, with_null}) {
    std::tie(ok, value) = call("response_content_search", args);
    ASSERT_TRUE(ok) << value;
    ASSERT_EQ(value["matches"].size(), 2u);
    EXPECT_EQ(value["matches"][0]["byteOffset"], 12);
    EXPECT_EQ(value["matches"][0]["byteLength"], 2);
    EXPECT_EQ(value["totalKnown"], 2);
  }

  std::tie(ok, value) =
      call("response_content_format",
           {{"operationId", "f-1"}, {"reference", body}, {"request", {{"syntax", "json"}, {"indent", 0}}}});
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value["kind"], "window");
  EXPECT_EQ(value["window"]["offset"], 0);
  EXPECT_EQ(value["window"]["complete"], true);
  EXPECT_TRUE(value["window"]["content"].get<std::string>().starts_with("{\n \"items\": [\n  {\n   \"id\": 1"))
      << value["window"]["content"];
}

TEST_F(OperationCommands, PassTheStoresAndEnginesMessagesOnUnchanged) {
  Json missing = body;
  missing["id"] = "content-00000000000000000000000000000000";
  Json malformed = body;
  malformed["id"] = "content-../x";
  const struct {
    const char* command;
    Json args;
    const char* message;
  } cases[] = {
      {"response_content_query", query_args("m-1", "jsonpath", "$.a", missing), "Response content does not exist"},
      {"response_content_format",
       {{"operationId", "m-2"}, {"reference", malformed}, {"request", {{"syntax", "json"}, {"indent", 2}}}},
       "Invalid response content identifier"},
      {"response_content_search",
       {{"operationId", "m-3"}, {"reference", missing}, {"query", {{"text", "x"}}}},
       "Response content does not exist"},
      {"response_content_query", query_args("m-4", "JSONPath", "$.a"), "Unsupported response query language"},
      {"response_content_query", query_args("m-5", "jsonpath", "$.nothing"),
       "The query did not match any response value."},
      {"response_content_format",
       {{"operationId", "m-6"}, {"reference", body}, {"request", {{"syntax", "yaml"}, {"indent", 2}}}},
       "Unsupported response format"},
      {"response_content_search",
       {{"operationId", "m-7"}, {"reference", body}, {"query", {{"text", "a+"}, {"regularExpression", true}}}},
       "Unbounded regular expressions are unavailable for large responses"},
      {"response_content_search",
       {{"operationId", "m-8"}, {"reference", body}, {"query", {{"text", "x"}}}, {"cursor", "999"}},
       "Invalid search cursor"},
      // The registry's refusals, before anything runs.
      {"response_content_query", query_args("", "jsonpath", "$.a"), "Invalid response operation ID"},
      {"response_content_search",
       {{"operationId", "a.b"}, {"reference", body}, {"query", {{"text", "x"}}}},
       "Invalid response operation ID"},
  };
  for (const auto& c : cases) {
    auto [ok, value] = call(c.command, c.args);
    EXPECT_FALSE(ok) << c.command << " " << c.args;
    EXPECT_EQ(value, c.message) << c.command << " " << c.args;
  }
  // A malformed argument is the shell's argument error, naming the key; nothing registers.
  auto [ok, value] = call("response_content_query", {{"operationId", "d-1"}, {"reference", body}});
  EXPECT_FALSE(ok);
  EXPECT_NE(value.get<std::string>().find("`request`"), std::string::npos) << value;
  EXPECT_TRUE(app.state<ContentOperationState>()->register_operation("d-1").has_value());
}

TEST_F(OperationCommands, ACancelThatCameFirstStopsTheOperationAndTheIdCanBeUsedAgain) {
  ASSERT_TRUE(call("cancel_response_content_operation", {{"operationId", "early"}}).first);
  for (const char* command : {"response_content_query", "response_content_format", "response_content_search"}) {
    if (std::string_view(command) != "response_content_query") {
      ASSERT_TRUE(call("cancel_response_content_operation", {{"operationId", "early"}}).first);
    }
    Json args = query_args("early", "jsonpath", "$.name");
    if (std::string_view(command) == "response_content_format") args["request"] = {{"syntax", "json"}, {"indent", 2}};
    if (std::string_view(command) == "response_content_search") args["query"] = {{"text", "id"}};
    auto [ok, value] = call(command, args);
    EXPECT_FALSE(ok) << command;
    EXPECT_EQ(value, "Response content operation cancelled") << command;
  }
  // The cancelled call finished its id: a new call under it runs normally.
  auto [ok, value] = call("response_content_query", query_args("early", "jsonpath", "$.name"));
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value["value"], "yorl");
}

TEST_F(OperationCommands, AnIdRunsOnceAtATimeAndACancelReachesAQueuedOperation) {
  auto gate = hold_worker();
  auto first =
      start("response_content_search", {{"operationId", "busy"}, {"reference", body}, {"query", {{"text", "id"}}}});
  // Once the first call holds the id (its job waits behind the held one), a second call
  // with it is refused at once.
  const auto operations = app.state<ContentOperationState>();
  for (int attempt = 0; attempt < 1000 && operations->size() == 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(operations->size(), 1u);
  const auto second = call("response_content_query", query_args("busy", "jsonpath", "$.name"));
  EXPECT_FALSE(second.first);
  EXPECT_EQ(second.second, "Response operation ID is already active");
  EXPECT_FALSE(first->answered());

  ASSERT_TRUE(call("cancel_response_content_operation", {{"operationId", "busy"}}).first);
  gate.set_value();
  auto [ok, value] = first->wait();
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "Response content operation cancelled");
}

// A regular-expression search that RE2 can only run slowly (its DFA explodes on this
// pattern and text) answers its cancel mid-window, and the worker takes the next call. The
// search over 64 KiB of the text, run to its end first, is this machine's pace: the body is
// 128 times that, a window 64 times, and the cancel, which comes after about two of them, must
// be answered within an eighth of a window's work.
TEST_F(OperationCommands, ACancelStopsARunningSearchAndTheWorkerAnswersTheNextCall) {
  const Json query = {{"text", "a[ab]{400}c"}, {"caseSensitive", true}, {"regularExpression", true}};
  constexpr std::size_t kPiece = 64 << 10;
  const std::string letters = yorl::testing::random_letters(8 << 20, 7);
  const Json piece = stored(letters.substr(0, kPiece), "text/plain");
  const auto per_piece =
      time_of("response_content_search", {{"operationId", "piece"}, {"reference", piece}, {"query", query}});
  const Json slow = stored(letters, "text/plain");
  auto running = start("response_content_search", {{"operationId", "slow"}, {"reference", slow}, {"query", query}});
  std::this_thread::sleep_for(per_piece * 2);
  ASSERT_FALSE(running->answered()) << "the search ended before its cancel";
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("cancel_response_content_operation", {{"operationId", "slow"}}).first);
  auto [ok, value] = running->wait();
  const auto waited = std::chrono::steady_clock::now() - cancelled_at;
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "Response content operation cancelled");
  EXPECT_LT(waited, per_piece * (search::kWindow / kPiece) / 8);

  std::tie(ok, value) = call("response_content_query", query_args("next", "jsonpath", "$.name"));
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value["value"], "yorl");
}

// An object of one-letter members whose text is at least `size` bytes.
std::string many_members(std::size_t size) {
  std::string members = "{";
  char member[32];
  for (int i = 0; members.size() < size; ++i) {
    std::snprintf(member, sizeof member, "%s\"k%07d\":%d", i ? "," : "", i, i);
    members += member;
  }
  return members + "}";
}

// A union of 800 equal names under a descendant step over a 28 MB object runs for long (every
// name is tried on every member); its cancel is answered all the same, long before the query
// would have ended, and the worker takes the next call. The same query over a sixteenth of the
// object, run to its end first, is this machine's pace: the whole query takes at least sixteen
// times that, and the cancel, which comes after about two of them, must be answered within
// four. Before, the worker stayed busy for minutes. (A sanitizer build tries names many times
// slower than it reads, and tries fewer of them.)
TEST_F(OperationCommands, ACancelStopsARunningUnionQueryAndTheWorkerAnswersTheNextCall) {
#ifdef YORL_SANITIZED
  constexpr int kNames = 32;
#else
  constexpr int kNames = 800;
#endif
  std::string expression = "$..[";
  for (int i = 0; i < kNames; ++i) expression += i ? ",'aa'" : "'aa'";
  expression += "]";
  const Json sixteenth = stored(many_members((28u << 20) / 16), "application/json");
  const auto per_sixteenth =
      time_of("response_content_query", query_args("sixteenth", "jsonpath", expression, sixteenth));
  const Json wide = stored(many_members(28u << 20), "application/json");
  auto query = start("response_content_query", query_args("union", "jsonpath", expression, wide));
  std::this_thread::sleep_for(per_sixteenth * 2);
  ASSERT_FALSE(query->answered()) << "the query ended before its cancel";
  const auto cancelled_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("cancel_response_content_operation", {{"operationId", "union"}}).first);
  auto [ok, value] = query->wait();
  const auto waited = std::chrono::steady_clock::now() - cancelled_at;
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "Response content operation cancelled");
  EXPECT_LT(waited, per_sixteenth * 4);

  std::tie(ok, value) = call("response_content_query", query_args("after-union", "jsonpath", "$.name"));
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value["value"], "yorl");
}

TEST_F(OperationCommands, UseOnlyTheReferencesIdAndTheStoredFacts) {
  // Stored as NDJSON; the reference claims plain JSON and a wrong length.
  Json lines = stored("{\"a\":1}\n{\"a\":2}\n", "application/x-ndjson");
  lines["mediaType"] = "application/json";
  lines["byteLength"] = 3;
  auto [ok, value] = call("response_content_query", query_args("n-1", "jsonpath", "$.a", lines));
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value["value"], Json::parse("[1,2]"));
}

TEST_F(OperationCommands, LargeResultsBecomeBodiesOfTheirOwn) {
  // A format output of exactly 262,144 bytes stays inline; one byte more is a new body.
  const auto string_body = [](std::size_t letters) { return "\"" + std::string(letters, 'x') + "\""; };
  std::string empty = string_body(0);
  MemoryBody probe(empty);
  const std::size_t overhead = format::format_document(probe, "json", 2).value().size();
  for (const std::size_t output : {std::size_t{262144}, std::size_t{262145}}) {
    Json reference = stored(string_body(output - overhead), "application/json");
    auto [ok, value] =
        call("response_content_format",
             {{"operationId", "l-1"}, {"reference", reference}, {"request", {{"syntax", "json"}, {"indent", 2}}}});
    ASSERT_TRUE(ok) << value;
    if (output == 262144) {
      ASSERT_EQ(value["kind"], "window");
      EXPECT_EQ(value["window"]["bytesRead"], 262144);
    } else {
      ASSERT_EQ(value["kind"], "content");
      EXPECT_EQ(value["reference"]["byteLength"], 262145);
    }
  }

  bool ok = false;
  Json value;
  Json big = stored(R"({"a":")" + std::string(300000, 'x') + R"("})", "application/json");
  std::tie(ok, value) =
      call("response_content_format",
           {{"operationId", "l-2"}, {"reference", big}, {"request", {{"syntax", "json"}, {"indent", 2}}}});
  ASSERT_TRUE(ok) << value;
  ASSERT_EQ(value["kind"], "content");
  const Json derived = value["reference"];
  EXPECT_EQ(derived["mediaType"], "application/json");
  EXPECT_EQ(derived["charset"], "utf-8");
  EXPECT_EQ(derived["complete"], true);
  std::tie(ok, value) = call("response_content_read_range",
                             {{"reference", derived}, {"range", {{"offset", 0}, {"length", 12}}}, {"mode", "text"}});
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value["content"], "{\n  \"a\": \"xx");

  std::tie(ok, value) = call("response_content_query", query_args("l-3", "jq", ".a", big));
  ASSERT_TRUE(ok) << value;
  ASSERT_EQ(value["kind"], "content");
  EXPECT_EQ(value["reference"]["byteLength"], 300002);
}

}  // namespace
}  // namespace yorl::content::test
