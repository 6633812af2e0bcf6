// A 128 MiB body from a server on 127.0.0.1 through the `start_http` command into the
// response store, and `curl -s -o FILE` of the same URL in the same run. The server makes
// the body piece by piece from one 1 MiB pattern, so the resident set shows the pipeline,
// not the body. Prints one JSON line (see http_download.sh).
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "common/fake_app.h"
#include "composition/runtime_states.h"

namespace {

using Clock = std::chrono::steady_clock;
using yorl::shell::Json;

constexpr std::size_t kPiece = 1048576;
constexpr std::size_t kBody = 128 * kPiece;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The peaks of the resident set's two parts, sampled while the rounds run: memory of the
// process's own (buffers, batches, SQLite's page cache) and pages of files mapped into it
// (the store's read mapping).
class ResidentSampler {
 public:
  ResidentSampler() : thread_([this](std::stop_token stop) { run(stop); }) {}
  std::pair<long, long> peaks_kib() {
    thread_.request_stop();
    thread_.join();
    return {anon_, file_};
  }

 private:
  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line)) {
        long* peak = line.starts_with("RssAnon:") ? &anon_ : line.starts_with("RssFile:") ? &file_ : nullptr;
        if (peak) *peak = std::max(*peak, std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  long anon_ = 0;
  long file_ = 0;
  std::jthread thread_;
};

std::pair<bool, Json> call(const yorl::shell::AppHandle& app, std::string command, Json args) {
  yorl::shell::Invoke invoke;
  invoke.command = std::move(command);
  invoke.args = std::move(args);
  auto answer = yorl::testing::dispatch_command(app, std::move(invoke));
  if (!answer) return {false, "not dispatched"};
  auto settled = answer->wait(std::chrono::minutes(5));
  if (!settled) return {false, "no answer"};
  return *settled;
}

std::pair<bool, Json> start_http(const yorl::shell::AppHandle& app, const std::string& url, int round) {
  return call(app, "start_http",
              Json{{"operationId", "bench-" + std::to_string(round)},
                   {"request", {{"url", url}, {"method", "GET"}, {"headers", Json::array()}}},
                   {"onEvent", {{"$yorlChannel", 1}}}});
}

// The stored body goes again, so that the rounds do not add up on disk.
void release(const yorl::shell::AppHandle& app, const Json& answer) {
  call(app, "response_content_release", Json{{"reference", answer["content"]}});
}

double curl_seconds(const std::string& url, const std::filesystem::path& file) {
  const auto start = Clock::now();
  const std::string command = "curl -s -o '" + file.string() + "' '" + url + "'";
  if (std::system(command.c_str()) != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];

  std::string pattern(kPiece, '\0');
  for (std::size_t i = 0; i < kPiece; ++i) pattern[i] = static_cast<char>(i % 80 == 79 ? '\n' : 'a' + i % 26);
  httplib::Server server;
  server.Get("/body", [&pattern](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kBody, "application/octet-stream",
                             [&pattern](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               const std::size_t n = std::min(kPiece, kBody - offset);
                               return sink.write(pattern.data(), n);
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/body";

  auto runtime = std::make_shared<yorl::testing::FakeApp>(dir / "data", dir / "cache");
  runtime->add(std::make_shared<yorl::http::HttpRuntimeState>())
      .add(std::make_shared<yorl::content::ResponseContentState>())
      .add(std::make_shared<yorl::observability::ObservabilityState>(yorl::observability::Registry{}));
  yorl::shell::AppHandle app(runtime);
  // The store is opened, and a first exchange made, before anything is timed.
  auto warm = start_http(app, url, 0);
  if (!warm.first) return 1;
  release(app, warm.second);

  // Alternate rounds so that both see the same machine; keep each side's best.
  constexpr int kRounds = 3;
  double ours = 1e9;
  double curl = 1e9;
  Json best;
  ResidentSampler sampler;
  for (int round = 1; round <= kRounds; ++round) {
    const auto start = Clock::now();
    auto answer = start_http(app, url, round);
    const double took = seconds_since(start);
    if (!answer.first || answer.second["content"]["byteLength"] != kBody) {
      std::fprintf(stderr, "start_http failed: %s\n", answer.second.dump().c_str());
      return 1;
    }
    release(app, answer.second);
    if (took < ours) {
      ours = took;
      best = answer.second["pipelineTimings"];
    }
    const double theirs = curl_seconds(url, dir / "curl.bin");
    if (theirs < 0) return 1;
    curl = std::min(curl, theirs);
    std::filesystem::remove(dir / "curl.bin");
  }
  const auto [anon, file] = sampler.peaks_kib();
  server.stop();
  serving.join();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  Json out{{"bytes", kBody},
           {"ours_seconds", ours},
           {"curl_seconds", curl},
           {"pipeline", best},
           {"peak_rss_kib", usage.ru_maxrss},
           {"peak_anon_kib", anon},
           {"peak_file_kib", file}};
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
  // The runtime and the worker live until the process ends.
  std::_Exit(0);
}
