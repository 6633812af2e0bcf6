// `start_http` through the dispatcher against a real HTTP/1.1 server on 127.0.0.1, with the
// real response store and its worker behind it: the checks before sending, what goes on the
// wire, the events on the call's channel, streaming into the store, cancellation and the
// capture limit.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <latch>

#include "commands/dispatcher.h"
#include "commands/http.h"
#include "common/command_call.h"
#include "common/temp_dir.h"
#include "composition/runtime_states.h"
#include "http/executor.h"
#include "http/loopback.h"

namespace yorl::http::test {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kChannel = 7;

using Event = yorl::testing::ChannelMessage;

// A running application: data and cache folders in a temporary directory, and the HTTP,
// content, persistence and observability states.
std::shared_ptr<yorl::testing::FakeApp> http_app(const std::filesystem::path& root) {
  auto app = std::make_shared<yorl::testing::FakeApp>(root / "data", root / "cache");
  app->add(std::make_shared<HttpRuntimeState>())
      .add(std::make_shared<content::ResponseContentState>())
      .add(std::make_shared<content::ContentOperationState>())
      .add(std::make_shared<persistence::runtime::PersistenceState>())
      .add(std::make_shared<observability::ObservabilityState>(observability::Registry{}));
  return app;
}

using Reply = yorl::testing::CommandCall;

std::string message(const std::pair<bool, Json>& answer) {
  return answer.first ? "ok" : answer.second.get<std::string>();
}

std::vector<std::string> types(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& event : events) out.push_back(event.message["type"]);
  return out;
}

// A body of `size` bytes whose content depends on the position, so a batch stored twice or
// out of order shows.
std::string patterned(std::uint64_t offset, std::uint64_t size) {
  std::string out(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i)
    out[i] = static_cast<char>('a' + ((offset + i) * 7 + (offset + i) / 4096) % 26);
  return out;
}

template <class T>
T run_on_runtime(asio::awaitable<T> work) {
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return std::move(*asio::co_spawn(runtime::executor(), wrapped(std::move(work)), asio::use_future).get());
}

class StartHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& routes = server_.routes();
    routes.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      hits_++;
      res.set_header("X-Method", req.method);
      // A type the server does not compress, so the length stays declared.
      res.set_content("hello", "application/x-greeting; charset=UTF-8");
    });
    routes.Get("/not-modified", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
    routes.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/target");
      res.set_content("moved", "text/plain");
    });
    routes.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
      target_hits_++;
      res.set_content("target", "text/plain");
    });
    routes.Post("/echo-content-type", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen;
      const auto range = req.headers.equal_range("Content-Type");
      for (auto it = range.first; it != range.second; ++it) seen += it->second + "\n";
      res.set_content(seen, "text/plain");
    });
    // /body?size=N&piece=P&chunked=1&pause=MS: N patterned bytes in pieces of P, chunked
    // or with a Content-Length, waiting MS milliseconds between pieces.
    routes.Get("/body", [this](const httplib::Request& req, httplib::Response& res) {
      const std::uint64_t size = std::stoull(req.get_param_value("size"));
      const std::uint64_t piece = req.has_param("piece") ? std::stoull(req.get_param_value("piece")) : 65536;
      const int pause = req.has_param("pause") ? std::stoi(req.get_param_value("pause")) : 0;
      const bool lines = req.has_param("lines");
      auto provide = [this, size, piece, pause, lines](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= size) {
          sink.done();
          return true;
        }
        if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        const std::uint64_t n = std::min<std::uint64_t>(piece, size - offset);
        const std::string bytes = lines ? std::string(n, 'x') : patterned(offset, n);
        if (!sink.write(bytes.data(), bytes.size())) return false;
        served_ += n;
        return true;
      };
      if (req.has_param("chunked")) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
      } else {
        res.set_content_provider(
            size, "application/octet-stream",
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
      }
    });
    // Declares more than it sends, then closes the connection.
    routes.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(30 * kMiB, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 20 * kMiB) return false;
                                 const std::string bytes(kMiB, 'c');
                                 return sink.write(bytes.data(), bytes.size());
                               });
    });
    routes.Get("/text", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_param_value("body"), "text/plain");
    });
    // Connections kept alive hold the server's stop for their whole idle time.
    routes.set_keep_alive_timeout(1);
    server_.start();
  }

  std::string url(const std::string& path) const { return server_.url(path); }

  static Json request(std::string address, std::string method = "GET") {
    return Json{{"url", std::move(address)}, {"method", std::move(method)}, {"headers", Json::array()}};
  }

  std::shared_ptr<Reply> start(const std::string& operation_id, Json request, std::uint64_t channel = kChannel) {
    shell::Invoke invoke;
    invoke.command = "start_http";
    invoke.args = Json{{"operationId", operation_id},
                       {"request", std::move(request)},
                       {"onEvent", Json{{std::string(shell::kChannelMarker), channel}}}};
    return dispatch(std::move(invoke));
  }
  std::pair<bool, Json> call(const std::string& operation_id, Json request, std::uint64_t channel = kChannel) {
    return start(operation_id, std::move(request), channel)->wait();
  }
  std::pair<bool, Json> cancel(const std::string& operation_id) {
    shell::Invoke invoke;
    invoke.command = "cancel_http";
    invoke.args = Json{{"operationId", operation_id}};
    return dispatch(std::move(invoke))->wait();
  }
  std::shared_ptr<Reply> dispatch(shell::Invoke invoke) {
    return yorl::testing::start_command(handle_, std::move(invoke));
  }

  content::ResponseContentHandle worker() {
    auto handle = app_->get<content::ResponseContentState>()->handle(app_->paths().data);
    EXPECT_TRUE(handle) << (handle ? "" : handle.error());
    return *handle;
  }
  // Rows of stored bodies, whatever their state.
  std::int64_t stored_bodies() {
    SQLite::Database db((app_->paths().data / "local-state.sqlite3").string(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT COUNT(*) FROM response_contents").getInt64();
  }
  std::string read_back(const std::string& id, std::uint64_t offset, std::uint64_t length) {
    auto bytes = run_on_runtime(worker().read_bytes_range(id, offset, length));
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
    return bytes ? *bytes : std::string();
  }

  yorl::testing::TempDir dir_;
  std::shared_ptr<yorl::testing::FakeApp> app_ = http_app(dir_.path());
  shell::AppHandle handle_{app_};
  LoopbackServer server_;
  std::atomic<int> hits_{0};
  std::atomic<int> target_hits_{0};
  std::atomic<std::uint64_t> served_{0};
};

TEST_F(StartHttpTest, AnswersTheResponseWithItsStoredBodyAndEventsInOrder) {
  auto answer = call("op-hello", request(url("/hello")));
  ASSERT_TRUE(answer.first) << answer.second.dump();
  const Json& response = answer.second;
  EXPECT_EQ(response["status"], 200);
  EXPECT_EQ(response["statusText"], "OK");
  EXPECT_EQ(response["httpVersion"], "HTTP/1.1");
  EXPECT_EQ(response["remoteAddress"], "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_TRUE(response["localAddress"].get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_EQ(response["content"]["byteLength"], 5);
  EXPECT_EQ(response["content"]["mediaType"], "application/x-greeting");
  EXPECT_EQ(response["content"]["charset"], "utf-8");
  EXPECT_EQ(response["content"]["complete"], true);
  EXPECT_EQ(response["content"]["lineCount"], 1);
  EXPECT_EQ(response["content"]["maxLineBytes"], 5);
  EXPECT_EQ(read_back(response["content"]["id"], 0, 5), "hello");

  const auto events = app_->channel(kChannel);
  EXPECT_EQ(types(events), (std::vector<std::string>{"headers", "progress", "complete"}));
  EXPECT_EQ(events[0].message["status"], 200);
  EXPECT_EQ(events[0].message["totalBytes"], 5);
  EXPECT_EQ(events[1].message["receivedBytes"], 5);
  // The event carries no setup time; the answer adds it to both sums.
  const Json& completed = events[2].message["response"];
  EXPECT_EQ(completed["pipelineTimings"]["setupMs"], 0.0);
  EXPECT_GT(response["pipelineTimings"]["setupMs"].get<double>(), 0.0);
  EXPECT_NEAR(response["pipelineTimings"]["nativeTotalMs"].get<double>(),
              completed["pipelineTimings"]["nativeTotalMs"].get<double>() +
                  response["pipelineTimings"]["setupMs"].get<double>(),
              1e-6);
  EXPECT_EQ(completed["content"], response["content"]);
  // The operation id is free again once the call has answered.
  EXPECT_EQ(app_->get<HttpRuntimeState>()->operations.size(), 0u);
}

TEST_F(StartHttpTest, ACancellationBeforeTheCallAnswersWithoutConnecting) {
  EXPECT_EQ(cancel("op-early"), (std::pair<bool, Json>{true, nullptr}));
  EXPECT_EQ(message(call("op-early", request(url("/hello")))), "Request cancelled.");
  EXPECT_TRUE(app_->channel(kChannel).empty());
  EXPECT_EQ(hits_.load(), 0);
  EXPECT_EQ(stored_bodies(), 0);
}

TEST_F(StartHttpTest, ChecksComeBeforeTheNetworkInOrder) {
  struct Case {
    std::string name;
    Json request;
    std::string expected;
  };
  Json plaintext = request(url("/hello"), "GET ");
  plaintext["responseStorage"] = {{"protection", "plaintext"}};
  Json two_bodies = request(url("/hello"), "POST");
  two_bodies["bodyBase64"] = "aGk=";
  two_bodies["bodySource"] = {{"kind", "multipart"}, {"parts", Json::array()}};
  Json bad_name = request(url("/hello"));
  bad_name["headers"] = Json::array({Json::array({"bad name", "x"})});
  Json bad_value = request(url("/hello"));
  bad_value["headers"] = Json::array({Json::array({"x-ok", "line\nbreak"})});
  Json bad_timeout = request(url("/hello"), "GET ");
  bad_timeout["transportSettings"] = {{"timeoutMs", 0}};
  Json bad_body = request(url("/hello"), "POST");
  bad_body["bodyBase64"] = "not base64!";
  const std::vector<Case> cases = {
      {"credentials", request("http://user:secret@127.0.0.1:1/"),
       "Use the Auth tab for credentials instead of putting them in the URL."},
      {"scheme", request("ftp://127.0.0.1/"), "Only HTTP and HTTPS URLs are supported."},
      // The storage rule comes before the method rule.
      {"plaintext", plaintext, "Plaintext response storage is not enabled in this build."},
      {"method with a space", request(url("/hello"), "GET "), "Invalid HTTP method."},
      {"empty method", request(url("/hello"), ""), "Invalid HTTP method."},
      {"two bodies", two_bodies, "Request body has multiple sources."},
      {"timeout", bad_timeout, "Invalid HTTP method."},
      {"header name", bad_name, "Invalid HTTP header name."},
      {"header value", bad_value, "Invalid HTTP header value."},
      {"body encoding", bad_body, "Invalid body encoding."},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(message(call("op-check", test.request)), test.expected) << test.name;
  }
  Json timeout_only = request(url("/hello"));
  timeout_only["transportSettings"] = {{"timeoutMs", 0}};
  EXPECT_EQ(message(call("op-check", timeout_only)), "Request timeout must be between 1 and 3600000 ms.");
  EXPECT_EQ(hits_.load(), 0);
  EXPECT_TRUE(app_->channel(kChannel).empty());
  EXPECT_EQ(app_->get<HttpRuntimeState>()->operations.size(), 0u);
}

TEST_F(StartHttpTest, TheMethodGoesOutAsGiven) {
  RawHeadServer raw;
  auto answer = call("op-lower", request("http://127.0.0.1:" + std::to_string(raw.port()) + "/path", "get"));
  ASSERT_TRUE(answer.first) << answer.second.dump();
  EXPECT_TRUE(raw.head().starts_with("get /path HTTP/1.1\r\n")) << raw.head();
}

TEST_F(StartHttpTest, ABodySourceSetsItsOwnContentType) {
  Json form = request(url("/echo-content-type"), "POST");
  form["headers"] = Json::array({Json::array({"Content-Type", "text/plain"})});
  form["bodySource"] = {
      {"kind", "multipart"},
      {"parts", Json::array({Json{{"kind", "text"}, {"name", "a"}, {"value", "1"}, {"mediaType", "text/plain"}}})}};
  auto answer = call("op-form", form);
  ASSERT_TRUE(answer.first) << answer.second.dump();
  const std::string seen = read_back(answer.second["content"]["id"], 0, answer.second["content"]["byteLength"]);
  EXPECT_TRUE(seen.starts_with("multipart/form-data; boundary=")) << seen;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1) << seen;

  Json inline_body = request(url("/echo-content-type"), "POST");
  inline_body["headers"] = Json::array({Json::array({"Content-Type", "text/plain"})});
  inline_body["bodyBase64"] = "aGk=";
  auto plain = call("op-inline", inline_body);
  ASSERT_TRUE(plain.first) << plain.second.dump();
  EXPECT_EQ(read_back(plain.second["content"]["id"], 0, plain.second["content"]["byteLength"]), "text/plain\n");
}

TEST_F(StartHttpTest, ANotModifiedAnswerHasHeadersThenCompleteAndAnEmptyBody) {
  auto answer = call("op-304", request(url("/not-modified")));
  ASSERT_TRUE(answer.first) << answer.second.dump();
  EXPECT_EQ(answer.second["status"], 304);
  EXPECT_EQ(answer.second["content"]["byteLength"], 0);
  EXPECT_EQ(answer.second["content"]["lineCount"], 0);
  EXPECT_EQ(answer.second["content"]["maxLineBytes"], 0);
  EXPECT_EQ(types(app_->channel(kChannel)), (std::vector<std::string>{"headers", "complete"}));
}

TEST_F(StartHttpTest, ARedirectIsAnsweredNotFollowed) {
  auto answer = call("op-302", request(url("/redirect")));
  ASSERT_TRUE(answer.first) << answer.second.dump();
  EXPECT_EQ(answer.second["status"], 302);
  EXPECT_EQ(answer.second["statusText"], "Found");
  bool located = false;
  for (const Json& pair : answer.second["headers"])
    located = located || (pair[0] == "location" && pair[1] == "/target");
  EXPECT_TRUE(located) << answer.second["headers"].dump();
  EXPECT_EQ(target_hits_.load(), 0);
}

TEST_F(StartHttpTest, CountsLinesInTheSamePass) {
  struct Case {
    std::string body;
    std::uint64_t lines;
    std::uint64_t longest;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},     {"a\nb", 2, 1},    {"a\n", 2, 1},         {"abc", 1, 3},
      {"\n\n", 3, 0}, {"ab\r\nc", 2, 3}, {"a\nbbbb\ncc", 3, 4},
  };
  for (const Case& test : cases) {
    auto answer = call("op-lines", request(url("/text?body=" + httplib::detail::encode_query_param(test.body))));
    ASSERT_TRUE(answer.first) << answer.second.dump();
    EXPECT_EQ(answer.second["content"]["lineCount"], test.lines) << test.body;
    EXPECT_EQ(answer.second["content"]["maxLineBytes"], test.longest) << test.body;
  }
}

TEST_F(StartHttpTest, StoresBodiesAcrossBatchBoundaries) {
  // Exactly one batch, one byte more, and a single 20 MiB piece that makes three batches.
  struct Case {
    std::uint64_t size;
    std::uint64_t piece;
  };
  for (const Case test : {Case{kBatchBytes, 65536}, Case{kBatchBytes + 1, 65536}, Case{20 * kMiB, 20 * kMiB}}) {
    const std::string path = "/body?size=" + std::to_string(test.size) + "&piece=" + std::to_string(test.piece);
    auto answer = call("op-batches", request(url(path)));
    ASSERT_TRUE(answer.first) << answer.second.dump();
    const Json& content = answer.second["content"];
    EXPECT_EQ(content["byteLength"], test.size);
    EXPECT_EQ(content["lineCount"], 1);
    EXPECT_EQ(content["maxLineBytes"], test.size);
    const std::string id = content["id"];
    for (std::uint64_t offset : {std::uint64_t{0}, kBatchBytes - 3, test.size - 5}) {
      EXPECT_EQ(read_back(id, offset, 5), patterned(offset, std::min<std::uint64_t>(5, test.size - offset)))
          << test.size << " at " << offset;
    }
  }
}

TEST_F(StartHttpTest, SendsProgressEachMebibyte) {
  // Progress goes out once 1 MiB more has arrived or 100 ms have passed since the last event,
  // checked after each piece libcurl hands over (at most its 256 KiB receive buffer, however
  // the server wrote them), and once more at the end unless the last event said it all. How
  // fast the body arrives decides which rule fires, so every event is checked against the
  // rules rather than against a fixed list: a quick body gives exactly 1, 2 and 3 MiB, a
  // paced one (30 ms before each 64 KiB) must also report between the mebibytes.
  constexpr std::uint64_t kLargestPiece = 262144;
  struct Case {
    const char* name;
    int pause_ms;
  };
  for (const Case test : {Case{"quick", 0}, Case{"paced", 30}}) {
    SCOPED_TRACE(test.name);
    const std::uint64_t channel = kChannel + 1 + static_cast<std::uint64_t>(test.pause_ms);
    const auto started = Clock::now();
    auto answer = call(
        "op-progress",
        request(url("/body?size=" + std::to_string(3 * kMiB) + "&piece=65536&pause=" + std::to_string(test.pause_ms))),
        channel);
    ASSERT_TRUE(answer.first) << answer.second.dump();
    std::vector<Event> progress;
    for (const Event& event : app_->channel(channel)) {
      if (event.message["type"] != "progress") continue;
      progress.push_back(event);
      EXPECT_EQ(event.message["totalBytes"], 3 * kMiB);
    }
    ASSERT_FALSE(progress.empty());
    std::uint64_t last_bytes = 0;
    // The first interval counts from the staging of the body, which is after the call began.
    auto last_at = started;
    bool between_mebibytes = false;
    std::vector<std::uint64_t> received;
    for (std::size_t i = 0; i < progress.size(); ++i) {
      const std::uint64_t bytes = progress[i].message["receivedBytes"];
      received.push_back(bytes);
      ASSERT_GT(bytes, last_bytes) << ::testing::PrintToString(received);
      const std::uint64_t step = bytes - last_bytes;
      const bool by_size = step >= kMiB;
      const bool by_time = progress[i].at - last_at >= kProgressInterval;
      const bool final = i + 1 == progress.size();
      EXPECT_TRUE(by_size || by_time || final)
          << "an event " << step << " bytes after the last, too soon: " << ::testing::PrintToString(received);
      // No mebibyte goes unreported for longer than the piece that completes it.
      EXPECT_LT(step, kMiB + kLargestPiece) << ::testing::PrintToString(received);
      between_mebibytes = between_mebibytes || (!by_size && !final);
      last_bytes = bytes;
      last_at = progress[i].at;
    }
    EXPECT_EQ(last_bytes, 3 * kMiB);
    // 1 MiB takes at least 480 ms to arrive paced, so the interval rule must have fired.
    if (test.pause_ms > 0) {
      EXPECT_TRUE(between_mebibytes) << ::testing::PrintToString(received);
    }
  }
}

TEST_F(StartHttpTest, TheCaptureLimitTakesExactly128MiB) {
  for (const std::string mode : {"", "&chunked=1"}) {
    auto at_limit =
        call("op-limit", request(url("/body?size=" + std::to_string(kCaptureLimitBytes) + "&piece=1048576" + mode)));
    ASSERT_TRUE(at_limit.first) << at_limit.second.dump();
    EXPECT_EQ(at_limit.second["content"]["byteLength"], kCaptureLimitBytes);
    const std::string id = at_limit.second["content"]["id"];
    EXPECT_EQ(read_back(id, kCaptureLimitBytes - 4, 4), patterned(kCaptureLimitBytes - 4, 4));
    ASSERT_TRUE(run_on_runtime(worker().release(id)));

    // Declared, it is refused at the head; chunked, when the byte past the limit arrives.
    EXPECT_EQ(message(call("op-over", request(url("/body?size=" + std::to_string(kCaptureLimitBytes + 1) +
                                                  "&piece=1048576" + mode)))),
              kCaptureLimitExceeded)
        << mode;
    EXPECT_EQ(stored_bodies(), 0) << mode;
  }
}

TEST_F(StartHttpTest, ABodyCutShortKeepsNothing) {
  EXPECT_EQ(message(call("op-cut", request(url("/cut")))), "Could not read the response body.");
  EXPECT_EQ(types(app_->channel(kChannel)).front(), "headers");
  EXPECT_EQ(types(app_->channel(kChannel)).back(), "progress");
  EXPECT_EQ(stored_bodies(), 0);
}

TEST_F(StartHttpTest, ACancelDuringASlowBodyRejectsPromptlyAndKeepsNothing) {
  // 128 MiB at 64 KiB every 40 ms: the server's own pauses make it more than 80 seconds, and
  // the first batch the transfer collects more than 5, however fast the machine.
  constexpr std::uint64_t kPiece = 65536;
  constexpr auto kPause = 40ms;
  auto reply = start("op-slow", request(url("/body?size=" + std::to_string(kCaptureLimitBytes) +
                                            "&pause=" + std::to_string(kPause.count()))));
  ASSERT_TRUE(app_->wait_for_message(kChannel, "progress", 20s));
  // A second call under a running id is refused and leaves the first one running.
  EXPECT_EQ(message(call("op-slow", request(url("/hello")), 8)), "HTTP operation ID is already active");
  EXPECT_FALSE(reply->answered());

  const std::uint64_t served_at_cancel = served_.load();
  const auto cancelled_at = Clock::now();
  EXPECT_EQ(cancel("op-slow"), (std::pair<bool, Json>{true, nullptr}));
  EXPECT_EQ(message(reply->wait()), "Request cancelled.");
  // Long before the server could have sent the rest of the body, or the rest of the batch being
  // collected, which a transfer that looked at its flag only between batches would wait for.
  const auto time_for = [&](std::uint64_t bytes) { return static_cast<std::int64_t>(bytes / kPiece) * kPause; };
  const auto waited = reply->answered_at() - cancelled_at;
  EXPECT_LT(waited, time_for(kCaptureLimitBytes - served_at_cancel) / 2);
  if (served_at_cancel < kBatchBytes) {
    EXPECT_LT(waited, time_for(kBatchBytes - served_at_cancel) / 2);
  }
  EXPECT_EQ(stored_bodies(), 0);
  EXPECT_NE(types(app_->channel(kChannel)).back(), "complete");
  EXPECT_EQ(app_->get<HttpRuntimeState>()->operations.size(), 0u);
}

TEST_F(StartHttpTest, AFullWorkerQueueHoldsOneDownloadBackAndNotTheOthers) {
  const std::uint64_t size = 96 * kMiB;
  auto reply = start("op-held", request(url("/body?size=" + std::to_string(size) + "&piece=1048576&pause=1")));
  ASSERT_TRUE(app_->wait_for_message(kChannel, "progress", 20s));

  // Occupy the worker: one job that waits on the gate, and the whole queue behind it.
  std::latch gate(1);
  auto content = worker();
  std::vector<content::Reply<int>> blockers;
  for (std::size_t i = 0; i <= content::kWorkerQueueCapacity; ++i) {
    auto queued = content.submit<int>([&gate](content::ResponseContentStore&) -> content::Result<int> {
      gate.wait();
      return 0;
    });
    ASSERT_TRUE(queued);
    blockers.push_back(std::move(*queued));
  }
  // The download fills the batch it is reading and then waits: from the moment the server
  // stops getting rid of bytes, it is held back (a slow build may take a while to get there,
  // and a busy machine can leave the server or the transfer without a turn for a moment, so
  // the bytes must stand still for a whole second).
  std::uint64_t held_at = served_.load();
  int still = 0;
  for (const auto deadline = Clock::now() + 30s; still < 5 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
    const std::uint64_t now = served_.load();
    still = now == held_at ? still + 1 : 0;
    held_at = now;
  }

  // Another exchange on the same transfer thread runs to its end meanwhile.
  auto other = perform(app_->get<HttpRuntimeState>()->client, get_request(server_.port(), "/hello"));
  EXPECT_EQ(other.end.error, TransferError::none);
  EXPECT_EQ(other.body, "hello");

  std::this_thread::sleep_for(300ms);
  // What the server could write while the store took nothing: a few batches, the bytes
  // waiting for the task and the socket buffers, far from the whole body.
  EXPECT_LT(served_.load(), 48 * kMiB);
  EXPECT_LT(served_.load() - held_at, 8 * kMiB);
  EXPECT_FALSE(reply->answered());

  gate.count_down();
  for (auto& blocker : blockers) EXPECT_TRUE(blocker.wait());
  auto answer = reply->wait();
  ASSERT_TRUE(answer.first) << answer.second.dump();
  EXPECT_EQ(answer.second["content"]["byteLength"], size);
  EXPECT_GT(answer.second["pipelineTimings"]["storageBackpressureMs"].get<double>(), 300.0);
  const std::string id = answer.second["content"]["id"];
  EXPECT_EQ(read_back(id, size - 6, 6), patterned(size - 6, 6));
}

TEST_F(StartHttpTest, ACancelWhileTheWorkerIsBusyReleasesTheBodyAfterItsBatches) {
  auto reply = start("op-busy", request(url("/body?size=" + std::to_string(64 * kMiB) + "&piece=1048576&pause=1")));
  ASSERT_TRUE(app_->wait_for_message(kChannel, "progress", 20s));
  std::latch gate(1);
  auto content = worker();
  auto blocker = content.submit<int>([&gate](content::ResponseContentStore&) -> content::Result<int> {
    gate.wait();
    return 0;
  });
  ASSERT_TRUE(blocker);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cancel("op-busy"), (std::pair<bool, Json>{true, nullptr}));
  // The release waits behind the blocked job; the answer follows it.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(reply->answered());
  gate.count_down();
  EXPECT_EQ(message(reply->wait()), "Request cancelled.");
  EXPECT_EQ(stored_bodies(), 0);
}

}  // namespace
}  // namespace yorl::http::test
