// Fetching traces from a Jaeger query service on loopback: what is sent (paths, queries,
// headers), how answers are judged (statuses, sizes before and after decoding, time limits)
// and that a dropped fetch stops its exchange.

#include <gtest/gtest.h>

#include "observability/fake_jaeger.h"
#include "observability/jaeger/provider.h"
#include "runtime/runtime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace yorl::observability::jaeger::test {
namespace {

using observability::test::FakeAnswer;
using observability::test::FakeJaeger;
using observability::test::FakeJson;
using observability::test::otlp_body;
using observability::test::otlp_chain;
using observability::test::RecordedRequest;
using namespace std::chrono_literals;

// Thirty-two lower-case hex digits. The tests below vary this id one fault at a time, and its last
// sixteen digits serve as the short id in the first test.
constexpr char kTraceId[] = "4bf92f3577b34da6a3ce929d0e0e4736";

// Runs a coroutine to its end from a plain test body. The caller blocks on a future meanwhile, so
// this belongs on the test's own thread and not inside another coroutine.
template <class T>
T run(asio::awaitable<T> work) {
  // co_spawn needs a default-constructible result, because it passes one along with an exception.
  // The optional provides that for whatever T is. The lambda captures nothing and takes the work
  // as a parameter, so the work lives in the coroutine's own frame.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  // On one strand, as a lookup's branches run.
  auto future = asio::co_spawn(asio::make_strand(runtime::executor()), wrapped(std::move(work)), asio::use_future);
  // Longer than the 20 s delays the fakes are given, so only a fetch that really hangs ends here.
  if (future.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the fetch did not end";
    // ADD_FAILURE does not leave the function, and there is no T to return. The unfinished
    // coroutine may also still refer to the caller's locals, so unwinding them is no way out.
    std::abort();
  }
  // get() rethrows whatever escaped the coroutine. Otherwise the optional is filled, since the
  // wrapper returns only with a value.
  return std::move(*future.get());
}

// What one lookup lends the provider.
struct Lookup {
  Json config;
  ScopedCredentials credentials;
  // When set, the URL and the headers come from here, and the endpoint and auth mode in the config
  // are not used for the request. The config must still hold an endpoint.
  std::optional<TraceConnection> connection;
};

// Starts without credentials or a connection. Tests add just the one their case is about.
Lookup configured(std::string endpoint, std::string auth = "none") {
  Lookup lookup;
  lookup.config = Json{{"endpoint", std::move(endpoint)}, {"auth", std::move(auth)}};
  return lookup;
}

// The lookup is passed on by reference, which holds because run() blocks until the fetch has
// ended.
LookupResult<std::optional<Trace>> fetch(const TraceProvider& provider, const Lookup& lookup,
                                         std::string trace_id = kTraceId) {
  // A coroutine lambda reads its captures through the closure object, not from its own frame. The
  // closure is therefore a named local that outlives the run below.
  auto work = [&provider, &lookup, id = std::move(trace_id)]() -> asio::awaitable<LookupResult<std::optional<Trace>>> {
    const ProviderRequest request{lookup.config, lookup.credentials, lookup.connection, nullptr};
    co_return co_await provider.get_trace(request, id);
  };
  return run(work());
}

// The limit goes both to the HTTP client and to the provider, so that neither keeps its default
// and the short time of a test governs the whole fetch.
std::shared_ptr<const JaegerProvider> provider_with(std::chrono::milliseconds timeout) {
  http::ClientOptions options;
  options.default_timeout = timeout;
  return std::make_shared<const JaegerProvider>(http::HttpClient::create(options).value(), timeout);
}

// The provider with the limits that create() gives it. It is built on the first call and shared by
// the tests that follow, so no test may depend on it being fresh.
const JaegerProvider& shipped() {
  static const auto provider = JaegerProvider::create().value();
  return *provider;
}

// A body of exactly `bytes` bytes: a trace of three spans followed by white space.
std::string padded_body(std::size_t bytes) {
  // JSON allows white space after the value, so the padded text still parses to the same trace and
  // only its size can change the outcome.
  std::string body = otlp_body("checkout", otlp_chain(kTraceId, 3));
  // A smaller target would make the resize cut into the JSON, and a size test would then fail for
  // the wrong reason.
  EXPECT_LE(body.size(), bytes);
  body.resize(bytes, ' ');
  return body;
}

// The spans carry kTraceId whatever id the request named, so a test may ask with another spelling
// or a shorter id and still get this trace.
FakeAnswer trace_answer() { return FakeAnswer{.body = otlp_body("checkout", otlp_chain(kTraceId, 3))}; }

// Folds the three possible outcomes into one string that a case table can hold: a trace, a success
// without a trace ("none"), or the name of the error.
std::string error_code(const LookupResult<std::optional<Trace>>& result) {
  if (result) return *result ? "a trace" : "none";
  return std::string(code(result.error()));
}

// One fake serves all cases and records what reached it. Each case then compares the newest record
// with the path and query expected for its base URL.
TEST(JaegerProvider, RequestsTheTraceUnderTheBasePath) {
  FakeJaeger jaeger;
  jaeger.respond([](const RecordedRequest&) { return trace_answer(); });
  struct Case {
    std::string base;
    bool as_connection;
    std::string trace_id;
    std::string path;
    std::optional<std::string> query;
  };
  // Upper case in the first half, lower in the second. The path must carry the id as it was given,
  // while the returned trace has it in lower case.
  const std::string mixed = "4BF92F3577B34DA6a3ce929d0e0e4736";
  // Trailing slashes of the base are dropped: "/jaeger///" gives "/jaeger/api/v3/traces/...". The
  // base's query moves behind the full path with "%20" still encoded. A base of "/api" is not
  // merged with the provider's own prefix, hence "/api/api/v3".
  const std::vector<Case> cases{
      {jaeger.url(), false, kTraceId, std::string("/api/v3/traces/") + kTraceId, std::nullopt},
      {jaeger.url("/"), false, kTraceId, std::string("/api/v3/traces/") + kTraceId, std::nullopt},
      {jaeger.url("/jaeger///"), false, kTraceId, std::string("/jaeger/api/v3/traces/") + kTraceId, std::nullopt},
      {jaeger.url("/a/b"), true, kTraceId, std::string("/a/b/api/v3/traces/") + kTraceId, std::nullopt},
      {jaeger.url("/base/?tenant=a&x=%20"), true, kTraceId, std::string("/base/api/v3/traces/") + kTraceId,
       "tenant=a&x=%20"},
      {jaeger.url("/api"), false, mixed, "/api/api/v3/traces/" + mixed, std::nullopt},
      {jaeger.url(), false, "a3ce929d0e0e4736", "/api/v3/traces/a3ce929d0e0e4736", std::nullopt},
  };
  std::size_t seen = 0;
  for (const Case& each : cases) {
    // Names under .invalid do not resolve, so a request that reaches the fake shows that the
    // connection's URL was used and not the configured one.
    Lookup lookup = configured(each.as_connection ? "http://unused.invalid" : each.base);
    if (each.as_connection) lookup.connection = TraceConnection{each.base, {}};
    const auto result = fetch(shipped(), lookup, each.trace_id);
    ASSERT_TRUE(result && *result) << each.base << ": " << error_code(result);
    // The trace's id is the answer's, in lower case.
    EXPECT_EQ((*result)->id, kTraceId);
    const auto requests = jaeger.requests();
    // The fake's record grows over the whole loop. One more entry per round means that a lookup
    // sends exactly one request.
    ASSERT_EQ(requests.size(), ++seen) << each.base;
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().path, each.path) << each.base;
    EXPECT_EQ(requests.back().query, each.query) << each.base;
  }
}

TEST(JaegerProvider, AuthenticatesByTheConfigurationOrTheConnection) {
  FakeJaeger jaeger;
  jaeger.respond([](const RecordedRequest&) { return trace_answer(); });

  Lookup bearer = configured(jaeger.url(), "bearer");
  bearer.credentials.insert("apiToken", security::SecretText("s3cret"));
  ASSERT_TRUE(fetch(shipped(), bearer));
  // Comparing the list of values, not just one, also shows that the header was sent only once.
  EXPECT_EQ(jaeger.requests().back().header_values("authorization"), std::vector<std::string>{"Bearer s3cret"});

  // The token is in the credentials in each round, yet only the mode "bearer" sends it. An unknown
  // or empty mode is no error: the request goes out without the header.
  for (const std::string auth : {"none", "basic", ""}) {
    Lookup plain = configured(jaeger.url(), auth);
    plain.credentials.insert("apiToken", security::SecretText("s3cret"));
    ASSERT_TRUE(fetch(shipped(), plain)) << auth;
    EXPECT_EQ(jaeger.requests().back().header("authorization"), std::nullopt) << auth;
  }

  // A connection brings the headers; the configured mode is not looked at, and no secret
  // is read (there is none to read here).
  for (const std::string auth : {"bearer", "request", "none"}) {
    Lookup connected = configured("http://unused.invalid", auth);
    // The name X-Scope-OrgID appears twice on purpose: both values must arrive, in this order,
    // neither merged nor overwritten.
    connected.connection = TraceConnection{
        jaeger.url(), {{"Authorization", "Basic dTpw"}, {"X-Scope-OrgID", "tenant-1"}, {"X-Scope-OrgID", "tenant-2"}}};
    ASSERT_TRUE(fetch(shipped(), connected)) << auth;
    const RecordedRequest sent = jaeger.requests().back();
    EXPECT_EQ(sent.header_values("authorization"), std::vector<std::string>{"Basic dTpw"}) << auth;
    EXPECT_EQ(sent.header_values("x-scope-orgid"), (std::vector<std::string>{"tenant-1", "tenant-2"})) << auth;
  }
}

// The fake would answer any request with a good trace, so an error here can only come from the
// provider's own checks. The count at the end covers all cases together.
TEST(JaegerProvider, RefusesBeforeSendingAnything) {
  FakeJaeger jaeger;
  jaeger.respond([](const RecordedRequest&) { return trace_answer(); });
  struct Case {
    std::string label;
    Lookup lookup;
    std::string trace_id;
    ObservabilityError expected;
  };
  std::vector<Case> cases;
  // In order: empty, eight digits, all zeros in both accepted lengths, a "g" as last character,
  // and 33 digits. Only 16 or 32 hex digits that are not all zero pass.
  for (const std::string& id :
       {std::string(), std::string("4bf92f35"), std::string(32, '0'), std::string(16, '0'),
        std::string("4bf92f3577b34da6a3ce929d0e0e473g"), std::string("4bf92f3577b34da6a3ce929d0e0e47361")}) {
    cases.push_back({"trace id " + id, configured(jaeger.url()), id, ObservabilityError::InvalidQuery});
  }
  Lookup numeric_endpoint;
  numeric_endpoint.config = Json{{"endpoint", 16686}};
  cases.push_back({"endpoint not text", std::move(numeric_endpoint), kTraceId, ObservabilityError::InvalidConfig});
  Lookup no_endpoint;
  // The config is an array that merely contains the URL. The connection beside it is usable, which
  // shows that the config is checked even when its endpoint would not be needed.
  no_endpoint.config = Json::array({jaeger.url()});
  no_endpoint.connection = TraceConnection{jaeger.url(), {}};
  cases.push_back(
      {"no endpoint, even with a connection", std::move(no_endpoint), kTraceId, ObservabilityError::InvalidConfig});
  // Host and port without a scheme do not count as a URL.
  cases.push_back({"endpoint no URL", configured("127.0.0.1:16686"), kTraceId, ObservabilityError::InvalidConfig});
  // The configured endpoint is good here, so the refusal must come from the connection's URL.
  // There is no falling back to the config.
  Lookup bad_connection = configured(jaeger.url());
  bad_connection.connection = TraceConnection{"not a url", {}};
  cases.push_back({"connection no URL", std::move(bad_connection), kTraceId, ObservabilityError::InvalidConfig});
  // The mode "request" takes its headers from a connection. Without one there is nothing to
  // authenticate with, which counts as a missing credential and not as a bad config.
  cases.push_back({"request without connection", configured(jaeger.url(), "request"), kTraceId,
                   ObservabilityError::CredentialUnavailable});
  cases.push_back({"bearer without token", configured(jaeger.url(), "bearer"), kTraceId,
                   ObservabilityError::CredentialUnavailable});
  // An empty token is treated as an absent one, so no "Bearer " header without a value goes out.
  Lookup empty_token = configured(jaeger.url(), "bearer");
  empty_token.credentials.insert("apiToken", security::SecretText(""));
  cases.push_back(
      {"bearer with empty token", std::move(empty_token), kTraceId, ObservabilityError::CredentialUnavailable});
  // Credential keys are compared with case: "apitoken" does not stand in for "apiToken".
  Lookup other_key = configured(jaeger.url(), "bearer");
  other_key.credentials.insert("apitoken", security::SecretText("x"));
  cases.push_back(
      {"bearer with another key", std::move(other_key), kTraceId, ObservabilityError::CredentialUnavailable});

  for (const Case& each : cases) {
    const auto result = fetch(shipped(), each.lookup, each.trace_id);
    EXPECT_EQ(error_code(result), code(each.expected)) << each.label;
  }
  EXPECT_EQ(jaeger.request_count(), 0U);
}

TEST(JaegerProvider, JudgesTheAnswerByItsStatus) {
  const std::string path = std::string("/api/v3/traces/") + kTraceId;
  struct Case {
    FakeAnswer answer;
    std::string outcome;
  };
  // The status is judged before the body: a 404 or 500 that carries a readable trace still gives
  // "none" or a failure. With a 200, an empty body means no trace, while an error object or text
  // that is not JSON is a failure.
  const std::vector<Case> cases{
      {trace_answer(), "a trace"},
      {FakeAnswer{.status = 404, .body = otlp_body("checkout", otlp_chain(kTraceId, 1))}, "none"},
      {FakeAnswer{.status = 200, .body = ""}, "none"},
      {FakeAnswer{.status = 203, .body = otlp_body("checkout", otlp_chain(kTraceId, 1))}, "a trace"},
      {FakeAnswer{.status = 301, .body = "", .headers = {{"Location", path}}}, "provider_failed"},
      {FakeAnswer{.status = 500, .body = otlp_body("checkout", otlp_chain(kTraceId, 1))}, "provider_failed"},
      {FakeAnswer{.status = 401, .body = ""}, "provider_failed"},
      {FakeAnswer{.status = 200, .body = R"({"error":{"message":"no such trace"}})"}, "provider_failed"},
      {FakeAnswer{.status = 200, .body = "<html>"}, "provider_failed"},
  };
  for (const Case& each : cases) {
    // A new fake for each case, so its request count starts from zero. The 301 points back to the
    // same path, so following it would show up as further requests.
    FakeJaeger fresh;
    fresh.serve(path, each.answer);
    EXPECT_EQ(error_code(fetch(shipped(), configured(fresh.url()))), each.outcome) << each.answer.status;
    // A redirect is not followed: the one request is the only one.
    EXPECT_EQ(fresh.request_count(), 1U) << each.answer.status;
  }
}

TEST(JaegerProvider, CapsTheBodyAt32MiB) {
  const std::string path = std::string("/api/v3/traces/") + kTraceId;
  struct Case {
    std::string label;
    FakeAnswer answer;
    std::string outcome;
  };
  // The cap includes its own value: kMaxBodyBytes passes and one byte more does not. A chunked
  // answer declares no length, so there the excess shows only while the bytes are counted.
  const std::vector<Case> cases{
      {"chunked, exactly 32 MiB", FakeAnswer{.body = padded_body(kMaxBodyBytes), .chunked = true}, "a trace"},
      {"chunked, one byte more", FakeAnswer{.body = padded_body(kMaxBodyBytes + 1), .chunked = true}, "limit_exceeded"},
      {"declared, exactly 32 MiB", FakeAnswer{.body = padded_body(kMaxBodyBytes)}, "a trace"},
      // The length comes, the body never does: refused on the length alone, not at the time limit.
      {"declared one byte more, never sent", FakeAnswer{.declared_length = kMaxBodyBytes + 1}, "limit_exceeded"},
      // Compressed: no length is reported, so the decoded bytes are counted.
      {"gzip, 32 MiB decoded", FakeAnswer{.body = padded_body(kMaxBodyBytes), .gzip = true}, "a trace"},
      {"gzip, one byte more decoded", FakeAnswer{.body = padded_body(kMaxBodyBytes + 1), .gzip = true},
       "limit_exceeded"},
  };
  for (const Case& each : cases) {
    FakeJaeger jaeger;
    jaeger.serve(path, each.answer);
    EXPECT_EQ(error_code(fetch(shipped(), configured(jaeger.url()))), each.outcome) << each.label;
    // Going over the limit ends the lookup and does not lead to a second try.
    EXPECT_EQ(jaeger.request_count(), 1U) << each.label;
  }
}

TEST(JaegerProvider, AnAnswerThatDoesNotComeInTimeFails) {
  FakeJaeger jaeger;
  const std::string path = std::string("/api/v3/traces/") + kTraceId;
  jaeger.serve(path, FakeAnswer{.body = otlp_body("checkout", otlp_chain(kTraceId, 1)), .delay = 20s});
  EXPECT_EQ(error_code(fetch(*provider_with(300ms), configured(jaeger.url()))), "provider_failed");

  // A body that starts and never ends fails the same way.
  FakeJaeger stalled;
  // Here the head arrives at once and only the 1024 promised bytes stay out, so the time limit has
  // to cover reading the body as well as waiting for the answer.
  stalled.serve(path, FakeAnswer{.declared_length = 1024});
  EXPECT_EQ(error_code(fetch(*provider_with(300ms), configured(stalled.url()))), "provider_failed");
}

TEST(JaegerProvider, FailsWhenTheServiceCannotBeReached) {
  std::string url;
  {
    // Borrows a port that was just in use. The fake is destroyed at the end of this block, so
    // nothing listens there when the fetch connects.
    FakeJaeger gone;
    url = gone.url();
  }
  EXPECT_EQ(error_code(fetch(shipped(), configured(url))), "provider_failed");

  // A header the client cannot send.
  FakeJaeger jaeger;
  Lookup connected = configured(jaeger.url());
  // A line break within a value would end the header and begin another one. The fetch fails as a
  // whole instead of sending the request without that header.
  connected.connection = TraceConnection{jaeger.url(), {{"X-Bad", "a\r\nb"}}};
  EXPECT_EQ(error_code(fetch(shipped(), connected)), "provider_failed");
  Lookup token = configured(jaeger.url(), "bearer");
  // The same rule holds for a header built from a secret. The token is present, so this is
  // provider_failed and not a missing credential.
  token.credentials.insert("apiToken", security::SecretText("line\nbreak"));
  EXPECT_EQ(error_code(fetch(shipped(), token)), "provider_failed");
  EXPECT_EQ(jaeger.request_count(), 0U);
}

// A back end on 127.0.0.1 that reads each request's head, writes `prefix` (nothing, or the
// start of an answer) and resets the connection.
class ResettingServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // thread starts last, when the listener and the port it serves are in place.
  explicit ResettingServer(std::string prefix) : prefix_(std::move(prefix)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread holds this object's address and the destructor closes the socket, so a copy would
  // leave two owners of one descriptor.
  ResettingServer(const ResettingServer&) = delete;
  ResettingServer& operator=(const ResettingServer&) = delete;
  // The order matters: raise the flag, wait for the thread, then close the listener. Closing first
  // would let serve() poll a descriptor that is no longer its own.
  ~ResettingServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      // The 20 ms timeout is what lets an idle loop notice stopping_. Without it the destructor's
      // join would wait for a connection that may not come.
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string head;
      char buffer[4096];
      // Searching all that was read so far finds a blank line that is split over two reads. Taking
      // in the whole head first means the client has sent its request, so the failure falls in the
      // answer and not in connecting.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      if (!prefix_.empty()) {
        EXPECT_EQ(::write(connection, prefix_.data(), prefix_.size()), static_cast<ssize_t>(prefix_.size()));
      }
      // Lingering switched on with zero seconds makes close() send a reset instead of an orderly
      // end of stream.
      const linger reset{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(connection);
    }
  }

  std::string prefix_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it on the test's thread while serve() reads it on its
  // own.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The failures share one error code, so only the sentence tells a user what went wrong. Each fetch
// runs while the table is being filled, and the loop at the end only compares.
TEST(JaegerProvider, EachFailureOfTheBackEndHasItsOwnSentence) {
  const std::string path = std::string("/api/v3/traces/") + kTraceId;
  // The fake lives until the fetch has returned. The limit of 2 s lets the case that gets no
  // answer end soon, well before the fake's 20 s are over.
  const auto answered = [&](FakeAnswer answer) {
    FakeJaeger jaeger;
    jaeger.serve(path, std::move(answer));
    return fetch(*provider_with(2s), configured(jaeger.url()));
  };
  std::string gone;
  {
    FakeJaeger closed;
    gone = closed.url();
  }
  // Holds a tab and is 210 characters long, to show both what is cleaned up and what is cut off in
  // a quoted message.
  const std::string long_message = "disk\tfull " + std::string(200, 'x');
  struct Case {
    std::string label;
    LookupResult<std::optional<Trace>> result;
    std::string sentence;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing listens", fetch(shipped(), configured(gone)),
                   "Could not connect to the trace provider. Check its endpoint, the network and the TLS "
                   "certificate."});
  // Markup is not quoted: only the status is reported.
  cases.push_back(
      {"an HTML error page",
       answered(FakeAnswer{.status = 502, .body = "<html><h1>Bad Gateway</h1></html>", .content_type = "text/html"}),
       "The trace provider answered HTTP 502."});
  cases.push_back(
      {"an error status with a JSON message",
       answered(FakeAnswer{.status = 500, .body = R"({"error":{"httpCode":500,"message":"storage is unavailable"}})"}),
       "The trace provider answered HTTP 500: “storage is unavailable”."});
  // The tab becomes a space and the quote is cut to 64 characters: the 10 of "disk full " and 54
  // of the 200 x, followed by an ellipsis. The message is also found at the top level, not only
  // under "error".
  cases.push_back({"an error status with a long message",
                   answered(FakeAnswer{.status = 503, .body = FakeJson{{"message", long_message}}.dump()}),
                   "The trace provider answered HTTP 503: “disk full " + std::string(54, 'x') + "…”."});
  // Of a plain text only the first line is quoted.
  cases.push_back(
      {"an error status in plain text",
       answered(FakeAnswer{.status = 401, .body = "token expired\nsee the logs", .content_type = "text/plain"}),
       "The trace provider answered HTTP 401: “token expired”."});
  cases.push_back({"a redirect", answered(FakeAnswer{.status = 302, .body = "", .headers = {{"Location", "/"}}}),
                   "The trace provider answered HTTP 302."});
  cases.push_back({"JSON of another shape",
                   answered(FakeAnswer{.body = R"({"data":[{"traceID":"4bf92f3577b34da6a3ce929d0e0e4736"}]})"}),
                   "The trace provider’s answer is not a trace."});
  cases.push_back({"HTML with a 200", answered(FakeAnswer{.body = "<html>sign in</html>", .content_type = "text/html"}),
                   "The trace provider’s answer is not a trace."});
  // The error stands in the body and not in the status, so the sentence names no HTTP number.
  cases.push_back({"an error in the answer's stream",
                   answered(FakeAnswer{.body = R"({"error":{"httpCode":400,"message":"malformed trace id"}})"}),
                   "The trace provider answered with an error: “malformed trace id”."});
  cases.push_back({"no answer in time", answered(FakeAnswer{.body = trace_answer().body, .delay = 20s}),
                   "The trace provider did not answer in time."});
  {
    ResettingServer reset("");
    cases.push_back({"a reset before the answer", fetch(shipped(), configured(reset.url())),
                     "The trace provider closed the connection without answering."});
  }
  {
    // Promises 5000 bytes but sends only the opening of the JSON, so the reset falls within the
    // body, after a good status and head.
    ResettingServer reset(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n"
        R"({"result":{"resourceSpans":[)");
    cases.push_back({"a reset within the body", fetch(shipped(), configured(reset.url())),
                     "The trace provider’s answer broke off before it was complete."});
  }
  for (const Case& each : cases) {
    // Reading error() is only allowed on a failed result, so a success has to stop the test here.
    ASSERT_FALSE(each.result) << each.label;
    EXPECT_EQ(each.result.error().code, ObservabilityError::ProviderFailed) << each.label;
    EXPECT_EQ(each.result.error().sentence, each.sentence) << each.label;
  }
}

TEST(JaegerProvider, ADroppedFetchStopsAtOnce) {
  FakeJaeger jaeger;
  jaeger.serve(std::string("/api/v3/traces/") + kTraceId, FakeAnswer{.body = "{}", .delay = 20s});
  const Lookup lookup = configured(jaeger.url());
  // The variant's first alternative is the fetch's own result, the second the reason why the race
  // was lost. With no cancellation passed in, only the 200 ms can end it early.
  auto work = [&lookup]() -> asio::awaitable<std::variant<LookupResult<std::optional<Trace>>, runtime::RaceLoss>> {
    const ProviderRequest request{lookup.config, lookup.credentials, lookup.connection, nullptr};
    co_return co_await runtime::race_cancellation(shipped().get_trace(request, kTraceId), nullptr, 200ms);
  };
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = run(work());
  const auto took = std::chrono::steady_clock::now() - started;
  // An ASSERT, because std::get<1> throws when the fetch has won.
  ASSERT_EQ(outcome.index(), 1U);
  EXPECT_EQ(std::get<1>(outcome), runtime::RaceLoss::timed_out);
  // The race ends when the dropped fetch has let go: before the provider's own time limit,
  // and so before the answer, could have ended a fetch that went on.
  EXPECT_LT(took, kRequestTimeout);
  // The request had already reached the fake, so what was dropped was an exchange under way and
  // not one still waiting to start.
  EXPECT_EQ(jaeger.request_count(), 1U);
}

TEST(JaegerProvider, ServesSeveralLookupsAtOnce) {
  FakeJaeger jaeger;
  // The id is cut from the request's path, after its last slash, and put into the answer. Answers
  // that were mixed up between lookups would therefore show as wrong ids.
  jaeger.respond([](const RecordedRequest& request) {
    const std::string id = request.path.substr(request.path.rfind('/') + 1);
    return FakeAnswer{.body = otlp_body("checkout", otlp_chain(id, 4)), .delay = 100ms};
  });
  const Lookup lookup = configured(jaeger.url());
  auto work = [&lookup]() -> asio::awaitable<std::vector<std::string>> {
    const ProviderRequest request{lookup.config, lookup.credentials, lookup.connection, nullptr};
    std::vector<std::string> ids;
    // 31 times "a" and one digit make 32 hex digits, so the ids pass the provider's check and
    // differ only at the end.
    for (int i = 1; i <= 4; ++i) ids.push_back(std::string(31, 'a') + std::to_string(i));
    using namespace asio::experimental::awaitable_operators;
    // The && operator runs the four fetches at the same time and waits for all of them. The
    // results come in the order of the operands, whichever answer arrives first. The shared
    // request stays alive in this coroutine's frame meanwhile.
    auto [a, b, c, d] = co_await (shipped().get_trace(request, ids[0]) && shipped().get_trace(request, ids[1]) &&
                                  shipped().get_trace(request, ids[2]) && shipped().get_trace(request, ids[3]));
    std::vector<std::string> out;
    // One star reaches the result, two the optional in it. Both must hold before the id is read,
    // so an error and a missing trace alike become "failed".
    for (const auto* result : {&a, &b, &c, &d}) out.push_back(*result && **result ? (**result)->id : "failed");
    co_return out;
  };
  EXPECT_EQ(run(work()), (std::vector<std::string>{std::string(31, 'a') + "1", std::string(31, 'a') + "2",
                                                   std::string(31, 'a') + "3", std::string(31, 'a') + "4"}));
  EXPECT_EQ(jaeger.request_count(), 4U);
}

}  // namespace
}  // namespace yorl::observability::jaeger::test
