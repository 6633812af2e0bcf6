// Trace lookups, for bench/trace_lookup.sh, which runs them beside jq reading the same answer:
//   yorl_bench_trace_lookup make-answer FILE SPANS  writes a Jaeger answer (OTLP JSON) of SPANS spans in
//                                                   four services, a few attributes each
//   yorl_bench_trace_lookup decode FILE [RUNS]      reads the answer RUNS times (default 5); prints the
//                                                   fastest run's seconds, the spans and the peak resident set
//   yorl_bench_trace_lookup pages FILE              looks the answer's trace up page by page as the trace
//                                                   view loads it; prints the first page's seconds (the
//                                                   answer read, the trace checked and laid out), the median
//                                                   and slowest of the later pages, and their number
//   yorl_bench_trace_lookup cancel [RUNS]            cancels RUNS lookups (default 20) while the provider is
//                                                   asked and RUNS while the history record is not written
//                                                   yet, at moments spread over the first 300 ms; prints the
//                                                   median and slowest time from the cancel to the answer
// Every line printed is one JSON object.
#include <sys/resource.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "observability/core_registry.h"
#include "observability/jaeger/otlp.h"
#include "observability/service.h"
#include "runtime/runtime.h"
#include "yorl/base/json_writer.h"

namespace {

using namespace yorl::observability;
using Clock = std::chrono::steady_clock;
using yorl::base::Json;

constexpr char kTraceId[] = "4bf92f3577b34da6a3ce929d0e0e4736";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string span_hex(std::size_t index) {
  char text[17];
  std::snprintf(text, sizeof text, "%016zx", index + 1);
  return text;
}

Json string_attribute(const std::string& key, const std::string& value) {
  return Json{{"key", key}, {"value", Json{{"stringValue", value}}}};
}

std::string make_answer(std::size_t spans) {
  const std::vector<std::string> services{"gateway", "orders", "payments", "inventory"};
  const std::size_t per_service = (spans + services.size() - 1) / services.size();
  Json resources = Json::array();
  std::size_t made = 0;
  for (const std::string& service : services) {
    Json list = Json::array();
    const std::size_t root = made;
    for (std::size_t i = 0; i < per_service && made < spans; ++i, ++made) {
      const std::uint64_t start = 1'700'000'000'000'000'000ULL + made * 1'000;
      Json span{{"traceId", kTraceId},
                {"spanId", span_hex(made)},
                {"name", "GET /api/" + service + "/" + std::to_string(i)},
                {"startTimeUnixNano", std::to_string(start)},
                {"endTimeUnixNano", std::to_string(start + 250'000)},
                {"attributes",
                 Json::array({string_attribute("http.request.method", "GET"),
                              string_attribute("url.full", "https://shop.example/api?page=" + std::to_string(i)),
                              Json{{"key", "http.response.status_code"}, {"value", Json{{"intValue", "200"}}}}})},
                {"status", Json{{"code", 1}}}};
      if (made != root) span["parentSpanId"] = span_hex(root);
      list.push_back(std::move(span));
    }
    resources.push_back(
        Json{{"resource", Json{{"attributes", Json::array({string_attribute("service.name", service),
                                                           string_attribute("host.name", "node-7")})}}},
             {"scopeSpans", Json::array({Json{{"scope", Json{{"name", "otel"}}}, {"spans", std::move(list)}}})}});
  }
  return Json{{"result", Json{{"resourceSpans", std::move(resources)}}}}.dump();
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Configurations are any object and need no credential.
class BenchDescriptor final : public IntegrationDescriptor {
 public:
  std::string_view id() const override { return "bench"; }
  Result<std::vector<std::string>> credential_keys(const Json&) const override { return std::vector<std::string>{}; }
  Result<Json> validate_and_migrate(std::uint32_t, const Json& config) const override { return config; }
};

// Reads the answer it was made with, as the Jaeger provider reads what its back end sends.
class BenchProvider final : public TraceProvider {
 public:
  explicit BenchProvider(std::string answer) : answer_(std::move(answer)) {}
  std::string_view provider_id() const override { return "bench"; }
  asio::awaitable<LookupResult<std::optional<Trace>>> get_trace(const ProviderRequest& request,
                                                                std::string) const override {
    co_return jaeger::decode_otlp(answer_, request.stop.get());
  }

 private:
  std::string answer_;
};

// A back end that never answers: the fetch waits until its lookup tells it to stop.
class SilentProvider final : public TraceProvider {
 public:
  std::string_view provider_id() const override { return "bench"; }
  asio::awaitable<LookupResult<std::optional<Trace>>> get_trace(const ProviderRequest& request,
                                                                std::string) const override {
    const StopFlag stop = request.stop;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!(stop && stop->load()) && Clock::now() < until)
      co_await yorl::runtime::sleep_for(std::chrono::milliseconds(1));
    co_return std::optional<Trace>();
  }
};

// One integration, no secret, and one exchange whose request carried the trace's traceparent
// (or, when pending, no exchange yet: the history record is not written).
class BenchRepository final : public Repository {
 public:
  explicit BenchRepository(bool pending = false) : pending_(pending) {}
  asio::awaitable<Result<std::vector<Integration>>> integrations(std::string) const override {
    Integration integration;
    integration.id = "traces";
    integration.name = "Traces";
    integration.provider = "bench";
    integration.config = Json::object();
    co_return std::vector<Integration>{integration};
  }
  asio::awaitable<Result<std::optional<yorl::security::SecretText>>> secret(std::string) const override {
    co_return std::optional<yorl::security::SecretText>();
  }
  asio::awaitable<Result<ExchangeInput>> exchange(TraceQuery, bool) const override {
    if (pending_) co_return std::unexpected(ObservabilityError::ResponsePending);
    ExchangeInput exchange;
    exchange.request_headers = {{"traceparent", std::string("00-") + kTraceId + "-b7ad6b7169203331-01"}};
    co_return exchange;
  }

 private:
  bool pending_;
};

std::optional<ObservabilityService> service_with(std::shared_ptr<const TraceProvider> provider) {
  auto builder = core_registration();
  if (!builder) return std::nullopt;
  auto with_descriptor = std::move(*builder).descriptor(std::make_shared<BenchDescriptor>());
  if (!with_descriptor) return std::nullopt;
  auto with_provider = std::move(*with_descriptor).trace_provider(std::move(provider));
  if (!with_provider) return std::nullopt;
  return ObservabilityService(std::move(*with_provider).build());
}

TraceQuery first_page_query() {
  TraceQuery query;
  query.workspace_id = "ws";
  query.integration_id = "traces";
  query.document_id = "doc";
  query.started_at_ms = 1;
  return query;
}

// How soon a lookup answers its cancel, wherever it waits.
int cancel(int runs) {
  auto service = service_with(std::make_shared<SilentProvider>());
  if (!service) return 1;
  for (const bool pending : {false, true}) {
    const auto repository = std::make_shared<const BenchRepository>(pending);
    std::vector<double> answers;
    for (int run = 0; run < runs; ++run) {
      auto flag = std::make_shared<std::atomic<bool>>(false);
      auto future = asio::co_spawn(yorl::runtime::executor(), service->lookup(repository, first_page_query(), flag),
                                   asio::use_future);
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + 280 * run / std::max(1, runs - 1)));
      const auto cancelled_at = Clock::now();
      *flag = true;
      auto page = future.get();
      const double took = seconds_since(cancelled_at);
      if (page || page.error() != ObservabilityError::Cancelled) {
        std::printf("{\"failed\":\"%s\"}\n", page ? "answered" : std::string(code(page.error())).c_str());
        return 1;
      }
      answers.push_back(took);
    }
    std::sort(answers.begin(), answers.end());
    std::printf("{\"while\":\"%s\",\"median_seconds\":%.6f,\"slowest_seconds\":%.6f,\"cancels\":%zu}\n",
                pending ? "pending" : "provider", answers[answers.size() / 2], answers.back(), answers.size());
  }
  return 0;
}

int pages(const std::string& answer) {
  const auto built = service_with(std::make_shared<BenchProvider>(answer));
  if (!built) return 1;
  const ObservabilityService& service = *built;
  const auto repository = std::make_shared<const BenchRepository>();

  TraceQuery query = first_page_query();
  std::vector<double> later;
  double first = 0;
  for (;;) {
    const auto started = Clock::now();
    auto future =
        asio::co_spawn(yorl::runtime::executor(),
                       service.lookup(repository, query, std::make_shared<std::atomic<bool>>(false)), asio::use_future);
    auto page = future.get();
    const double took = seconds_since(started);
    if (!page) {
      std::printf("{\"failed\":\"%s\"}\n", std::string(code(page.error())).c_str());
      return 1;
    }
    if (query.cursor) {
      later.push_back(took);
    } else {
      first = took;
    }
    if (!page->next_cursor) break;
    query.cursor = page->next_cursor;
  }
  std::sort(later.begin(), later.end());
  const double median = later.empty() ? 0 : later[later.size() / 2];
  const double slowest = later.empty() ? 0 : later.back();
  std::printf("{\"first_seconds\":%.6f,\"later_median_seconds\":%.6f,\"later_slowest_seconds\":%.6f,\"pages\":%zu}\n",
              first, median, slowest, later.size() + 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make-answer" && argc == 4) {
    std::ofstream(argv[2], std::ios::binary) << make_answer(std::stoul(argv[3]));
    return 0;
  }
  if (mode == "decode" && (argc == 3 || argc == 4)) {
    const std::string answer = read_file(argv[2]);
    const int runs = argc == 4 ? std::stoi(argv[3]) : 5;
    double best = 0;
    std::size_t spans = 0;
    for (int run = 0; run < runs; ++run) {
      const auto started = Clock::now();
      auto decoded = jaeger::decode_otlp(answer);
      const double took = seconds_since(started);
      if (!decoded || !*decoded) return 1;
      spans = (*decoded)->spans.size();
      if (run == 0 || took < best) best = took;
    }
    std::printf("{\"seconds\":%.6f,\"spans\":%zu,\"bytes\":%zu,\"peak_rss_kib\":%ld}\n", best, spans, answer.size(),
                peak_rss_kib());
    return 0;
  }
  if (mode == "pages" && argc == 3) return pages(read_file(argv[2]));
  if (mode == "cancel" && (argc == 2 || argc == 3)) return cancel(argc == 3 ? std::max(2, std::stoi(argv[2])) : 20);
  std::fprintf(
      stderr,
      "usage: yorl_bench_trace_lookup make-answer FILE SPANS | decode FILE [RUNS] | pages FILE | cancel [RUNS]\n");
  return 2;
}
