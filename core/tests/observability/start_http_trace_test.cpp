// Trace headers on the wire: `start_http` through the dispatcher, with the core registry,
// against a real HTTP/1.1 server on 127.0.0.1 that keeps the headers it was sent.

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "commands/dispatcher.h"
#include "common/command_call.h"
#include "common/temp_dir.h"
#include "composition/runtime_states.h"
#include "http/loopback.h"
#include "observability/core_registry.h"

namespace yorl::observability::test {
namespace {

using shell::Json;

// Sends `start_http` commands through a fake app and compares the `injectedTraceHeaders` in the
// answer with the headers a loopback server really received. `SetUp` registers the runtime states
// and a route that records each request, `request` and `send` build and run the command, and
// `received` reads the record back. The route handler runs on the server's side while the test
// waits, so the recorded headers are shared through `mutex_`. A test that sends more than once
// must clear the record in between, because `received` expects exactly one request.
class StartHttpTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_->add(std::make_shared<http::HttpRuntimeState>())
        .add(std::make_shared<content::ResponseContentState>())
        .add(std::make_shared<content::ContentOperationState>())
        .add(std::make_shared<persistence::runtime::PersistenceState>())
        .add(std::make_shared<ObservabilityState>(core_registry_builder().build()));
    server_.routes().Get("/seen", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // One new list per request, so the size of `seen_` is the number of requests and `back()` is
      // the latest. A list of pairs also keeps a header that was sent twice.
      seen_.emplace_back();
      for (const auto& [name, value] : req.headers) seen_.back().emplace_back(ascii(name), value);
      res.set_content("ok", "text/plain");
    });
    server_.routes().set_keep_alive_timeout(1);
    server_.start();
  }

  static std::string ascii(std::string text) {
    // The cast to `unsigned char` is needed because `tolower` is undefined for negative values,
    // which a plain `char` can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // Lays `fields` over a plain GET. A given field replaces the default outright, so passing
  // "headers" discards the empty array and does not merge with it.
  Json request(Json fields) const {
    Json out{{"url", server_.url("/seen")}, {"method", "GET"}, {"headers", Json::array()}};
    for (auto it = fields.begin(); it != fields.end(); ++it) out[it.key()] = it.value();
    return out;
  }

  // Blocks until the command has answered, so the server's record can be read straight afterwards.
  // The flag tells success, and the second part is then the answer, or otherwise the rejection
  // text.
  std::pair<bool, Json> send(Json request, const std::string& operation_id = "op-trace") {
    shell::Invoke invoke;
    invoke.command = "start_http";
    invoke.args = Json{{"operationId", operation_id},
                       {"request", std::move(request)},
                       {"onEvent", Json{{std::string(shell::kChannelMarker), 3}}}};
    return yorl::testing::start_command(handle_, std::move(invoke))->wait();
  }

  // Every header of the one request the server received under `name` (lower case).
  std::vector<std::string> received(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    EXPECT_EQ(seen_.size(), 1u);
    // The expectation above does not stop the test, and `back()` on an empty vector is undefined.
    if (seen_.empty()) return out;
    for (const auto& [key, value] : seen_.back()) {
      if (key == name) out.push_back(value);
    }
    return out;
  }
  std::size_t requests() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

  // Must stay above `app_`, whose initialiser takes its paths from this directory. Members are
  // destroyed in reverse, so this one also outlives `app_`.
  yorl::testing::TempDir dir_;
  std::shared_ptr<yorl::testing::FakeApp> app_ =
      std::make_shared<yorl::testing::FakeApp>(dir_.path() / "data", dir_.path() / "cache");
  shell::AppHandle handle_{app_};
  http::test::LoopbackServer server_;
  std::mutex mutex_;
  std::vector<HeaderPairs> seen_;
};

TEST_F(StartHttpTraceTest, TheInjectedHeaderIsSentAndAnswered) {
  for (const auto& [policy, name, shape] : {std::tuple{"w3c", "traceparent", "00-[0-9a-f]{32}-[0-9a-f]{16}-01"},
                                            std::tuple{"b3", "b3", "[0-9a-f]{32}-[0-9a-f]{16}-1"}}) {
    // Drops the request of the previous policy; otherwise `received` would count two in the second
    // round.
    seen_.clear();
    auto answer = send(request(Json{{"tracePropagation", policy}}));
    ASSERT_TRUE(answer.first) << answer.second.dump();
    const Json& injected = answer.second["injectedTraceHeaders"];
    ASSERT_EQ(injected.size(), 1u) << policy;
    EXPECT_EQ(injected[0][0], name);
    const std::string value = injected[0][1];
    EXPECT_TRUE(std::regex_match(value, std::regex(shape))) << value;
    // Comparing with a list of one proves both that the value on the wire is the reported one and
    // that the header was sent once.
    EXPECT_EQ(received(name), std::vector<std::string>{value});
  }
}

TEST_F(StartHttpTraceTest, TraceContextTheRequestCarriesIsKept) {
  const std::string own = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  // The request's own header is in W3C form while the policy asks for B3, and its name is in mixed
  // case. It still suppresses both the B3 header and the `X-Trace` template, so nothing is added
  // to a context in another format.
  auto answer = send(request(Json{{"tracePropagation", "b3"},
                                  {"headers", Json::array({Json::array({"TraceParent", own})})},
                                  {"traceHeaders", Json::array({Json::array({"X-Trace", "{{$traceId}}"})})}}));
  ASSERT_TRUE(answer.first) << answer.second.dump();
  EXPECT_EQ(answer.second["injectedTraceHeaders"], Json::array());
  EXPECT_EQ(received("traceparent"), std::vector<std::string>{own});
  EXPECT_TRUE(received("b3").empty());
  EXPECT_TRUE(received("x-trace").empty());
}

TEST_F(StartHttpTraceTest, TemplatesAreSentInsteadOfTheStandardHeader) {
  auto answer = send(request(Json{{"tracePropagation", "w3c"},
                                  {"traceHeaders", Json::array({Json::array({"X-Trace-Id", "{{$traceId}}"}),
                                                                Json::array({"X-Static", "fixed"})})}}));
  ASSERT_TRUE(answer.first) << answer.second.dump();
  const Json& injected = answer.second["injectedTraceHeaders"];
  ASSERT_EQ(injected.size(), 2u);
  // The answer lists the headers in the order of the templates, so index 0 is `X-Trace-Id`. The
  // placeholder becomes the bare 32 digits, without the version, span id and flags of a
  // `traceparent`.
  const std::string trace_id = injected[0][1];
  EXPECT_TRUE(std::regex_match(trace_id, std::regex("[0-9a-f]{32}"))) << trace_id;
  EXPECT_EQ(received("x-trace-id"), std::vector<std::string>{trace_id});
  EXPECT_EQ(received("x-static"), std::vector<std::string>{"fixed"});
  EXPECT_TRUE(received("traceparent").empty());
}

TEST_F(StartHttpTraceTest, RefusalsEndTheRequestBeforeAnythingIsSent) {
  Json templates = Json::array();
  // The names are made distinct, X-T0 to X-T32, so the 33 entries are refused for their number and
  // not for a repeated name.
  for (int i = 0; i < 33; ++i) templates.push_back(Json::array({"X-T" + std::to_string(i), "{{$spanId}}"}));
  const std::vector<std::pair<Json, std::string>> cases{
      {Json{{"tracePropagation", "w3c"}, {"traceHeaders", templates}}, "Too many tracing headers"},
      {Json{{"tracePropagation", "w3c"}, {"traceHeaders", Json::array({Json::array({"X-T", "{{tenant}}"})})}},
       "Invalid tracing header template"},
      {Json{{"tracePropagation", "jaeger"}}, "Trace propagation format is unavailable"},
      {Json{{"tracePropagation", "w3c!"}}, "Invalid propagation format"},
  };
  for (const auto& [fields, sentence] : cases) {
    // The same operation id every time: a refused request registered nothing.
    auto answer = send(request(fields), "op-refused");
    ASSERT_FALSE(answer.first) << sentence;
    const std::string text = answer.second.get<std::string>();
    // The propagation sentences are the whole rejection; a policy that does not decode is
    // refused with the request argument's own text around it.
    if (sentence == "Invalid propagation format") {
      EXPECT_NE(text.find(sentence), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, sentence);
    }
  }
  // Checked after the loop, so it covers the four refusals together: none of them reached the
  // server.
  EXPECT_EQ(requests(), 0u);
}

}  // namespace
}  // namespace yorl::observability::test
