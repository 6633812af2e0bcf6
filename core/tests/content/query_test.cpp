#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json_bodies.h"
#include "common/temp_dir.h"
#include "content/format/format_document.h"
#include "content/query/path_subset.h"
#include "content/query/query.h"

namespace yorl::content::query {
namespace {

const JqRunner& runner() {
  static const JqRunner jq;  // yorl-jq beside this test executable, as beside the application
  return jq;
}

std::string doc(std::string_view body, std::string_view language, std::string_view expression) {
  MemoryBody source(body);
  QueryContext context{runner()};
  auto result = query_document(source, language, expression, context);
  return result ? result->json : "ERROR: " + result.error();
}

std::string large(std::string_view body, std::string_view language, std::string_view expression, bool ndjson = false) {
  MemoryBody source(body);
  QueryContext context{runner()};
  auto result = query_large_document(source, language, expression, ndjson, context);
  return result ? result->json : "ERROR: " + result.error();
}

TEST(QueryTest, PathSubsetMessages) {
  struct Case {
    const char* expression;
    const char* language;
    std::optional<std::string> message;
  };
  const std::string brackets = "Use an array index, wildcard, or quoted property in brackets.";
  const Case cases[] = {
      {"$.a.b[0]['c d'][*]..e.*", "jsonpath", std::nullopt},
      {"  ", "jsonpath", std::nullopt},
      {"a.b", "jsonpath", "JSONPath must start with $."},
      {"a", "jq", "jq selectors must start with a dot."},
      {"$[?(@.a)]", "jsonpath", brackets},
      {"$[-1]", "jsonpath", brackets},
      {"$[0:2]", "jsonpath", brackets},
      {"$[0,1]", "jsonpath", brackets},
      {"$.a b", "jsonpath", "Unexpected \"b\" in the query."},
      {"$. a", "jsonpath", "Add a property after recursive descent."},
      {"$.. ", "jsonpath", std::nullopt},
      {"$['a]", "jsonpath", "Close the bracket in the query."},
      {"$['a\\']']", "jsonpath", std::nullopt},
      {"$.a é", "jsonpath", "Unexpected \"é\" in the query."},
      {"$ \"x", "jsonpath", "Unexpected \"\\\"\" in the query."},
      {".a | .b", "jq", "Unexpected \"|\" in the query."},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_path_subset(c.expression, c.language), c.message) << c.expression;
  EXPECT_EQ(validate_jq_subset(".a[] | keys | length"), std::nullopt);
  EXPECT_EQ(validate_jq_subset(".a | map(.b)"), "jq selectors must start with a dot.");
  EXPECT_EQ(validate_jq_subset(".a | "), std::nullopt);
}

TEST(QueryTest, JsonPathOnTheTree) {
  const std::string body =
      R"({"items":[{"id":1},{"id":"two"},{"id":3.5}],"n":18446744073709551616,"deep":{"x":{"id":9}}})";
  struct Case {
    const char* expression;
    std::string answer;
  };
  const Case cases[] = {
      {"$.items[*].id", "[1,\"two\",3.5]"},
      {"$.items[1].id", "\"two\""},
      {"$.n", "18446744073709553000.0"},
      {"$..id", "[1,\"two\",3.5,9]"},
      {"$['deep'][\"x\"]", "{\"id\":9}"},
      {"$.missing", "ERROR: The query did not match any response value."},
      {"$.items[?(@.id)]", "ERROR: Use an array index, wildcard, or quoted property in brackets."},
      {"$.items[01]", "ERROR: Invalid JSONPath expression: leading zeros are not allowed at position 9"},
      {"$.a-b", "ERROR: Invalid JSONPath expression: unexpected character at position 4"},
      {std::string("$.") + std::string(4094, 'a') == "" ? "" : "$.x",
       "ERROR: The query did not match any response value."},
  };
  for (const auto& c : cases) EXPECT_EQ(doc(body, "jsonpath", c.expression), c.answer) << c.expression;
  EXPECT_EQ(doc(body, "jsonpath", "$." + std::string(4094, 'a')), "ERROR: The query did not match any response value.");
  EXPECT_EQ(doc(body, "jsonpath", "$." + std::string(4095, 'a')),
            "ERROR: Response query exceeds the 4 KiB expression limit");
  EXPECT_EQ(doc("{", "jsonpath", "$.a"), "ERROR: Invalid JSON response: key must be a string at line 1 column 2");
  EXPECT_EQ(doc("{", "JSONPath", "$.a"), "ERROR: Invalid JSON response: key must be a string at line 1 column 2");
  EXPECT_EQ(doc("{}", "JSONPath", "$.a"), "ERROR: Unsupported response query language");
}

TEST(QueryTest, JqOnTheTree) {
  const std::string body = R"({"a":[1,2],"s":"x"})";
  EXPECT_EQ(doc(body, "jq", ".a[]"), "[1,2]");
  EXPECT_EQ(doc(body, "jq", ".a | length"), "2");
  EXPECT_EQ(doc(body, "jq", ".s"), "\"x\"");
  EXPECT_EQ(doc(body, "jq", "null"), "null");
  EXPECT_EQ(doc(body, "jq", "empty"), "ERROR: The query did not match any response value.");
  EXPECT_EQ(doc(body, "jq", "{b: .a} | .b[0] * 1e3"), "1000");
  EXPECT_EQ(doc(body, "jq", "error(\"boom\")"), "ERROR: jq query failed: boom");
  EXPECT_TRUE(doc(body, "jq", "import \"a\" as a; .").starts_with("ERROR: Invalid jq expression: "))
      << doc(body, "jq", "import \"a\" as a; .");
  EXPECT_TRUE(doc(body, "jq", ".a[").starts_with("ERROR: Invalid jq expression: "));
  // A compile error reads as the query's own message, not the command-line tool's text.
  for (const auto& [program, message] : std::vector<std::pair<std::string, std::string>>{
           {".a[", "syntax error, unexpected end of expression at line 1"},
           {".a | |||", "syntax error, unexpected '|' at line 1"},
           {".a \\ 1", "syntax error, unexpected invalid character, expecting end of expression at line 1"},
           {"nosuch(1)", "nosuch/1 is not defined at line 1"},
       }) {
    EXPECT_EQ(doc(body, "jq", program), "ERROR: Invalid jq expression: " + message) << program;
  }
  EXPECT_TRUE(doc(body, "jq", "halt").starts_with("ERROR: jq query failed: the program halted"));
  EXPECT_EQ(doc(body, "jq", "\"bye\" | halt_error"),
            "ERROR: jq query failed: the program halted with exit code 5: bye");
  EXPECT_EQ(doc(body, "jq", "$ENV | length"), "0");
  EXPECT_EQ(doc("[1", "jq", "."), "ERROR: Invalid JSON response: expected `,` or `]` at line 1 column 3");
  EXPECT_EQ(doc("[1]", "jq", ".[0]"), "1");  // the helper still answers after failures
}

// A program's own metadata ({search: "/"}) must not reach the disk: every form of module
// loading is refused when the program is compiled.
TEST(QueryTest, JqNeverLoadsModulesInAnyForm) {
  yorl::testing::TempDir dir;
  std::ofstream(dir / "data.json") << R"({"secret":"TOP-SECRET"})";
  std::ofstream(dir / "code.jq") << R"(def leak: "TOP-SECRET";)";
  const std::string data = (dir / "data").string().substr(1);  // relative to the search path "/"
  const std::string code = (dir / "code").string().substr(1);
  const std::string programs[] = {
      "import \"" + data + "\" as $d {search: \"/\"}; $d",
      "import \"" + code + "\" as c {search: \"/\"}; c::leak",
      "include \"" + code + "\" {search: \"/\"}; leak",
      "module {search: \"/\"}; import \"" + data + "\" as $d; $d",
      "import \"a\" as a; .",
      "\"" + code + "\" | modulemeta",
      "get_search_list",
      "get_jq_origin",
      "get_prog_origin",
  };
  for (const auto& program : programs) {
    const std::string answer = doc("{}", "jq", program);
    EXPECT_EQ(answer, "ERROR: Invalid jq expression: module loading is not supported") << program;
    EXPECT_EQ(answer.find("TOP-SECRET"), std::string::npos) << program;
  }
  // The words stay usable as object keys and fields, and other errors keep their text.
  EXPECT_EQ(doc(R"({"import":1})", "jq", ".import"), "1");
  EXPECT_EQ(doc("{}", "jq", "{import: 2, include: 3} | .include"), "3");
  const std::string undefined = doc("{}", "jq", "nosuchfunction");
  EXPECT_TRUE(undefined.starts_with("ERROR: Invalid jq expression: ")) << undefined;
  EXPECT_NE(undefined.find("nosuchfunction/0 is not defined"), std::string::npos) << undefined;
  EXPECT_EQ(undefined.find("def modulemeta"), std::string::npos) << undefined;
}

TEST(QueryTest, RepeatedDescendantStepsAreBoundedAndCancellable) {
  const std::string nested = std::string(128, '[') + std::string(128, ']');  // 256 bytes
  // Unbounded, these take hours; bounded, they stop at the output limit, well under a second
  // in an optimised build. What stopped them is the limit's answer; a run that never stops is
  // ended by the suite's time-out, so no bound on this machine's speed is needed here.
  EXPECT_EQ(doc(nested, "jsonpath", "$..*..*..*..*"), "ERROR: Response query result exceeds the 128 MiB output limit");
  EXPECT_EQ(doc(nested, "jsonpath", "$..*..*..*..*..*..*"),
            "ERROR: Response query result exceeds the 128 MiB output limit");
  EXPECT_EQ(doc(nested, "jsonpath", "$..*").substr(0, 4), "[[[[");  // one descent is fine

  const std::atomic<bool> cancelled{true};
  MemoryBody body(nested);
  QueryContext context{runner(), &cancelled};
  EXPECT_EQ(query_document(body, "jsonpath", "$..*..*..*..*", context).error(), "Response content operation cancelled");
}

using yorl::testing::repeated_union;
using yorl::testing::wide_object;

// The processor time the thread behind `clock` has had so far.
std::chrono::nanoseconds cpu_time(clockid_t clock) {
  timespec spent{};
  ::clock_gettime(clock, &spent);
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

// Wherever a cancel finds a query (reading the body into a tree, trying a union's names on
// every member, selecting, writing the values), it stops the query's work long before the work
// would have ended: the flag is read by work done, not by what was found. Each query first runs
// to its end once, and the cancels come at shares of that run, while most of its work is left;
// what the query does after its cancel must be less than half of what was left. Polling once
// per node selected, or once per phase, goes on to the end of the phase. The work is the
// processor time of the thread that runs the query, which a busy machine does not stretch as it
// does the clock; a jq filter works in its helper, and there the clock tells. A cancel that
// found its query finished has nothing to show and is passed over. (How soon the answer comes
// is measured by bench/content_engines.sh.)
TEST(QueryTest, EveryQueryStopsItsWorkSoonAfterACancel) {
  using Clock = std::chrono::steady_clock;
  const std::string body = wide_object(400000);  // about 8 MiB
  const std::string lines = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += wide_object(2000) + "\n";
    return text;
  }();
  // The formatter looks at the flag as it reads each window of a megabyte or two: over a
  // larger body, that is a small share of the work.
  const std::string larger = wide_object(1600000);  // about 32 MiB
  enum class Route { tree, jq, ndjson, format_json, format_ndjson };
  struct Case {
    const char* name;
    std::string expression;
    Route route;
    const std::string& text;
  };
  // The unions run for long after the body is read: their names are tried on every member. A
  // sanitizer build tries names many times slower than it reads, and tries fewer of them.
#ifdef YORL_SANITIZED
  constexpr int kNames = 16;
#else
  constexpr int kNames = 200;
#endif
  const Case cases[] = {
      {"descendant union", repeated_union("$..", kNames), Route::tree, body},
      {"root union", repeated_union("$", kNames * 4), Route::tree, body},
      {"all nodes", "$..*", Route::tree, body},
      {"whole body", "$", Route::tree, body},
      {"member", "$.k0000007[1]", Route::tree, body},
      {"jq filter", "[.[] | .[0]] | add", Route::jq, body},
      {"ndjson union", repeated_union("$..", kNames), Route::ndjson, lines},
      {"format json", "", Route::format_json, larger},
      {"format ndjson", "", Route::format_ndjson, lines},
  };
  struct Run {
    std::expected<std::string, std::string> result = std::unexpected(std::string());
    bool finished_first = false;  // ended before its cancel
    std::chrono::nanoseconds work{};
    std::chrono::nanoseconds work_after_cancel{};
  };
  // Runs the case, cancelled once `share` of `whole` work is done (or never).
  const auto run = [&](const Case& c, std::optional<std::pair<double, std::chrono::nanoseconds>> cancel) {
    const bool by_clock = c.route == Route::jq;
    std::atomic<bool> cancelled{false};
    MemoryBody source(c.text, &cancelled);
    QueryContext context{runner(), &cancelled};
    Run out;
    std::atomic<bool> ended{false};
    const auto started = Clock::now();
    std::thread work([&] {
      auto value = [&]() -> std::expected<QueryValue, std::string> {
        switch (c.route) {
          case Route::tree:
            return query_document(source, "jsonpath", c.expression, context);
          case Route::jq:
            return query_document(source, "jq", c.expression, context);
          case Route::ndjson:
            return query_large_document(source, "jsonpath", c.expression, true, context);
          case Route::format_json:
          case Route::format_ndjson:
            break;
        }
        auto formatted = format::format_document(source, c.route == Route::format_json ? "json" : "ndjson", 2);
        if (!formatted) return std::unexpected(formatted.error());
        return QueryValue{std::move(*formatted)};
      }();
      if (value) {
        out.result = std::move(value->json);
      } else {
        out.result = std::unexpected(value.error());
      }
      out.work = by_clock ? Clock::now() - started : cpu_time(CLOCK_THREAD_CPUTIME_ID);
      ended = true;
    });
    clockid_t thread_clock{};
    EXPECT_EQ(::pthread_getcpuclockid(work.native_handle(), &thread_clock), 0);
    const auto done = [&] { return by_clock ? Clock::now() - started : cpu_time(thread_clock); };
    std::chrono::nanoseconds at_cancel{};
    if (cancel) {
      const auto due = std::chrono::duration_cast<std::chrono::nanoseconds>(cancel->second * cancel->first);
      while (!ended && done() < due) std::this_thread::sleep_for(std::chrono::microseconds(200));
      at_cancel = done();
      out.finished_first = ended;
      cancelled = true;
    }
    work.join();
    out.work_after_cancel = out.work - at_cancel;
    return out;
  };
  for (const auto& c : cases) {
    const Run whole = run(c, std::nullopt);
    ASSERT_TRUE(whole.result || whole.result.error() != "Response content operation cancelled") << c.name;
    int judged = 0;
    for (const double share : {0.01, 0.1, 0.25, 0.4}) {
      const Run cut = run(c, std::pair{share, whole.work});
      if (cut.finished_first || cut.result) continue;
      ++judged;
      EXPECT_EQ(cut.result.error(), "Response content operation cancelled") << c.name;
      const auto left = whole.work - cut.work + cut.work_after_cancel;
      EXPECT_LT(cut.work_after_cancel, left / 2)
          << c.name << ": " << std::chrono::duration<double, std::milli>(cut.work_after_cancel).count()
          << " ms of work after a cancel at " << share * 100 << "% of "
          << std::chrono::duration<double, std::milli>(whole.work).count() << " ms";
    }
    EXPECT_GT(judged, 0) << c.name << " always ended before its cancel";
  }
}

// The helper has its seconds of CPU time, and a machine too busy to give them to it ends it
// after twice as long without an answer, and two seconds more. The bound is a few times that.
constexpr auto kJqSilenceLimit = JqLimits{}.cpu * 2 + std::chrono::seconds(2);

TEST(QueryTest, JqProgramsThatNeverEndAreStopped) {
  for (const char* program : {"def f: f; f", "last(range(1e18))"}) {
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = doc("{}", "jq", program);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(answer.starts_with("ERROR: jq query failed: ")) << program << " -> " << answer;
    EXPECT_LT(took, kJqSilenceLimit * 3) << program;
  }
  EXPECT_EQ(doc("{\"a\":1}", "jq", ".a"), "1");
}

TEST(QueryTest, JqIsKilledOnCancel) {
  std::atomic<bool> cancelled{false};
  MemoryBody body("{}");
  QueryContext context{runner(), &cancelled};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelled = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = query_document(body, "jq", "last(range(1e18))", context);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Response content operation cancelled");
  // Before the helper could have used up its CPU time: the cancel ended it, not its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, JqLimits{}.cpu);
}

TEST(QueryTest, MissingHelperIsAFailureNotACrash) {
  JqRunner missing(std::filesystem::path("/nonexistent/yorl-jq"));
  MemoryBody body("{}");
  QueryContext context{missing};
  EXPECT_EQ(query_document(body, "jq", ".", context).error(), "jq query failed: the jq helper is unavailable");
}

std::string big_items_body(std::size_t target) {
  std::string body = "{\"meta\":{\"id\":\"m\"},\"items\":[";
  std::size_t i = 0;
  while (body.size() < target) {
    if (i) body.push_back(',');
    body += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) + "\",\"tags\":[\"a\",\"b\"]}";
    ++i;
  }
  body += "]}";
  return body;
}

// The jq helpers this process started that still exist (a zombie counts: nobody waited for it).
int jq_helpers_left() {
  int left = 0;
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state, ppid;
    if (!(stat >> pid >> name >> state >> ppid)) continue;
    if (name == "(yorl-jq)" && ppid == parent) ++left;
  }
  return left;
}

// A body whose length promises more bytes than it gives (a stored body cut short).
class ShortBody final : public BodySource {
 public:
  ShortBody(std::string_view bytes, std::uint64_t promised) : bytes_(bytes), promised_(promised) {}
  std::uint64_t size() const override { return promised_; }
  std::expected<void, std::string> read(std::uint64_t offset, std::size_t length, std::string& out) override {
    return bytes_.read(offset, length, out);
  }

 private:
  MemoryBody bytes_;
  std::uint64_t promised_;
};

// The body is checked while it goes to the helper: a filter over megabytes sees every byte
// in order, and a body that proves not to be JSON only after megabytes were sent answers
// with the check's own sentence (as when the check ran first) and stops the helper.
TEST(QueryTest, JqInputIsCheckedWhileItIsSent) {
  const std::string body = big_items_body(6u << 20);
  std::uint64_t items = 0;
  for (std::size_t at = body.find("[{\"id\":"); at != std::string::npos; at = body.find("{\"id\":", at + 2)) ++items;
  EXPECT_EQ(doc(body, "jq", "[.items[] | .id] | add"), std::to_string(items * (items - 1) / 2));
  EXPECT_EQ(doc(body, "jq", ".items[-1].tags"), "[\"a\",\"b\"]");

  // The start of an item about halfway: megabytes were sent by the time the reader gets there.
  const std::size_t half = body.find("{\"id\":", body.size() / 2);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case broken[] = {
      {"a stray byte halfway", body.substr(0, half) + "@" + body.substr(half)},
      {"a number out of range halfway", body.substr(0, half) + "1e999," + body.substr(half)},
      {"trailing text", body + " x"},
      {"cut off", body.substr(0, half)},
  };
  for (const auto& c : broken) {
    MemoryBody source(c.bytes);
    auto checked = format::check_json(source, true);
    ASSERT_FALSE(checked) << c.name;
    const std::string expected =
        checked.error().from_body ? checked.error().message : "Invalid JSON response: " + checked.error().message;
    EXPECT_EQ(doc(c.bytes, "jq", "[.items[] | .id] | add"), "ERROR: " + expected) << c.name;
    EXPECT_EQ(jq_helpers_left(), 0) << c.name;
  }
  EXPECT_EQ(doc(R"({"items":[1e999]})", "jq", "."),
            "ERROR: Invalid JSON response: number out of range at line 1 column 11");
  // An invalid program on a body that is not JSON: the body's failure is told first.
  EXPECT_EQ(doc("[1", "jq", ".a["), "ERROR: Invalid JSON response: expected `,` or `]` at line 1 column 3");
  EXPECT_EQ(jq_helpers_left(), 0);
}

// A stored body that gives fewer bytes than its length says: the check refuses it as soon as
// the bytes stop, with its own sentence, and the helper waiting for the rest is stopped (not
// left waiting until its time runs out).
TEST(QueryTest, JqOnABodyThatEndsEarly) {
  for (const std::string_view given :
       {std::string_view("[1,2]"), std::string_view("{\"a\":[1,2]}  "), std::string_view("[1,2")}) {
    ShortBody source(given, given.size() + 4096);
    auto checked = format::check_json(source, true);
    ASSERT_FALSE(checked) << given;
    QueryContext context{runner()};
    const auto started = std::chrono::steady_clock::now();
    auto result = query_document(source, "jq", ".", context);
    ASSERT_FALSE(result) << given;
    EXPECT_EQ(result.error(), "Invalid JSON response: " + checked.error().message) << given;
    // A helper left waiting for the rest would be ended only by its silence limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kJqSilenceLimit) << given;
    EXPECT_EQ(jq_helpers_left(), 0) << given;
  }
}

// The helper parses its input as it arrives, in as many pieces as the socket gives; what it
// answers is what jq's one-piece parse answers for the whole text, failures in jq's words.
TEST(QueryTest, JqHelperReadsItsInputAsItArrives) {
  std::string many = "[";
  for (int i = 0; i < 1500000; ++i) many += "1,";
  const std::string closed = many + "1]";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // the outputs, or the failure
  };
  const Case cases[] = {
      {"a value over megabytes", closed, "1500001"},
      {"a number at the very end", "  42", "42"},
      {"nothing", "   ", "Cannot prepare jq input: Expected JSON value (while parsing '   ')"},
      {"two values", "1 2", "Cannot prepare jq input: Unexpected extra JSON values (while parsing '1 2')"},
      {"unfinished", "[1,",
       "Cannot prepare jq input: Unfinished JSON term at EOF at line 1, column 3 (while parsing '[1,')"},
      {"a second value after megabytes", closed + " 7", "Cannot prepare jq input: Unexpected extra JSON values"},
      {"unfinished after megabytes", many,
       "Cannot prepare jq input: Unfinished JSON term at EOF at line 1, column 3000001"},
  };
  for (const auto& c : cases) {
    auto session = runner().start("length");
    ASSERT_TRUE(session) << session.error();
    MemoryBody body(c.input);
    auto outputs = session->run(body);
    const std::string got = outputs ? std::to_string(outputs->size() == 1 ? std::stoull(outputs->front()) : 0)
                                    : outputs.error().substr(0, c.expected.size());
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // One helper serves one input after another.
  auto session = runner().start("length");
  ASSERT_TRUE(session);
  for (const std::string_view input : {std::string_view("[1,2,3]"), std::string_view("{\"a\":1}")}) {
    MemoryBody body(input);
    auto outputs = session->run(body);
    ASSERT_TRUE(outputs) << outputs.error();
    EXPECT_EQ(outputs->size(), 1u);
  }
}

TEST(QueryTest, StreamingRouteOnAFortyMebibyteBody) {
  yorl::testing::TempDir dir;
  const std::string body = big_items_body(40u << 20);
  std::ofstream(dir / "big.json", std::ios::binary) << body;
  auto file = FileBody::open((dir / "big.json").string());
  ASSERT_TRUE(file);
  QueryContext context{runner()};
  auto ids = query_large_document(*file, "jq", ".items[].id", false, context);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_TRUE(ids->json.starts_with("[0,1,2,"));
  auto same = query_large_document(*file, "jsonpath", "$.items[*].id", false, context);
  EXPECT_EQ(same->json, ids->json);
  auto one = query_large_document(*file, "jq", ".items[2].tags[1]", false, context);
  EXPECT_EQ(one->json, "\"b\"");
  struct Case {
    const char* language;
    const char* expression;
    const char* message;
  };
  const Case refusals[] = {
      {"jq", ".items | length", "jq pipe operations require a full response tree above the 32 MiB parse tier"},
      {"jq", ".items | map(.id)", "jq selectors must start with a dot."},
      {"jq", ".items[] | map(.id)", "jq selectors must start with a dot."},
      {"jq", "[.method, .path]", "jq selectors must start with a dot."},
      {"jq", ".items | .[0] | keys", "jq pipe operations require a full response tree above the 32 MiB parse tier"},
      {"jq", ".", "This query requires a full response tree and is unavailable above the 32 MiB parse tier"},
      {"jsonpath", "$..id", "This query requires a full response tree and is unavailable above the 32 MiB parse tier"},
      {"jsonpath", "$", "This query requires a full response tree and is unavailable above the 32 MiB parse tier"},
      {"jsonpath", "$.nothing", "The query did not match any response value."},
      {"jsonpath", "$.a-b", "Invalid streaming response query: unexpected character at position 4"},
      {"xpath", "/a", "Unsupported response query language"},
  };
  for (const auto& c : refusals) {
    auto result = query_large_document(*file, c.language, c.expression, false, context);
    ASSERT_FALSE(result) << c.expression;
    EXPECT_EQ(result.error(), c.message) << c.expression;
  }
  EXPECT_EQ(large("{\"a\":1} x", "jsonpath", "$.a"),
            "ERROR: Invalid JSON response: trailing characters at line 1 column 9");
  EXPECT_EQ(large("{\"a\":[{\"b\":[1,{\"c\":2}]},{\"b\":[3]}]}", "jsonpath", "$.a[*].b[1].c"), "2");
  EXPECT_EQ(large("[[1,2],[3]]", "jq", ".[][0]"), "[1,3]");
  // Member names are compared decoded, at their own depth only.
  EXPECT_EQ(large(R"({"x":{"id":9},"\u0069d":[{"id":1},{"i\\d":2},{"id":{"id":3}}]})", "jq", ".id[].id"),
            R"([1,{"id":3}])");
}

TEST(QueryTest, NdjsonLineByLine) {
  EXPECT_EQ(large("{\"id\":1}\n\n{\"x\":0}\r\n{\"id\":[2,3]}\n", "jsonpath", "$.id", true), "[1,[2,3]]");
  EXPECT_EQ(large("{\"id\":1}\n{\"x\":0}\n", "jq", ".id // empty", true), "1");
  EXPECT_EQ(large("{\"id\":1}\n{\"id\":2}\n", "jq", ".id", true), "[1,2]");
  EXPECT_EQ(large("{\"id\":1}\nnope\n", "jq", ".id", true),
            "ERROR: NDJSON line 2: Invalid JSON response: expected value at line 1 column 2");
  EXPECT_EQ(large("\n{\"id\":1}\n{\n", "jsonpath", "$.id", true),
            "ERROR: NDJSON line 3: Invalid JSON response: key must be a string at line 1 column 2");
  EXPECT_EQ(large("{}\n\xFF\n", "jq", ".", true), "ERROR: NDJSON response is not valid UTF-8");
  EXPECT_EQ(large("{}\n", "jq", ".a[", true).substr(0, 44), "ERROR: NDJSON line 1: Invalid jq expression:");
}

// The CPU limit is per line: a long body of small lines is not stopped by the sum.
TEST(QueryTest, NdjsonJqTimeLimitIsPerLine) {
  const JqRunner jq(std::nullopt, JqLimits{std::chrono::seconds(1)});
  std::string body;
  constexpr int kLines = 200;
  for (int i = 0; i < kLines; ++i) body += "{\"n\":" + std::to_string(i) + "}\n";
  MemoryBody source(body);
  QueryContext context{jq};
  // Several milliseconds of jq work a line: more than the one-second limit in all.
  auto result =
      query_large_document(source, "jq", ".n as $n | [range(30000)] | length - 30000 + 1 + $n * 0", true, context);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(
      result->json, "[" + [] {
        std::string ones;
        for (int i = 0; i < kLines; ++i) ones += i ? ",1" : "1";
        return ones;
      }() + "]");
  // A single line that runs past it still stops.
  MemoryBody endless("{}\n");
  EXPECT_EQ(query_large_document(endless, "jq", "last(range(1e18))", true, context).error(),
            "NDJSON line 1: jq query failed: the program ran past its time limit");
}

TEST(QueryTest, ResultsPrettyPrintForTheStore) {
  EXPECT_EQ(*pretty_json(QueryValue{"{\"a\":[1]}"}), "{\n  \"a\": [\n    1\n  ]\n}");
  EXPECT_TRUE(is_ndjson_media_type("application/x-ndjson"));
  EXPECT_TRUE(is_ndjson_media_type("application/jsonl"));
  EXPECT_FALSE(is_ndjson_media_type("application/NDJSON"));
}

}  // namespace
}  // namespace yorl::content::query
