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
#include <future>
#include <map>
#include <string>
#include <thread>
#include <typeindex>

#include "commands/dispatcher.h"
#include "composition/runtime_states.h"
#include "security/root_key_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using yorl::shell::Json;

constexpr std::size_t kPiece = 1048576;
constexpr std::size_t kBody = 128 * kPiece;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class BenchApp final : public yorl::shell::AppRuntime {
 public:
  explicit BenchApp(const std::filesystem::path& root) {
    paths_.data = root / "data";
    paths_.cache = root / "cache";
    add(std::make_shared<yorl::http::HttpRuntimeState>());
    add(std::make_shared<yorl::content::ResponseContentState>());
    add(std::make_shared<yorl::observability::ObservabilityState>(yorl::observability::Registry{}));
  }
  template <class T>
  void add(std::shared_ptr<T> state) {
    states_[typeid(T)] = state;
  }
  const yorl::shell::Context& context() const override { return context_; }
  const yorl::shell::AppPaths& paths() const override { return paths_; }
  void run_on_main(std::function<void()> work) override { work(); }
  void emit(std::string, Json) override {}
  void send_channel(std::string, std::uint64_t, Json) override {}
  void request_exit(int) override {}
  [[noreturn]] void exit_now(int) override { std::abort(); }
  std::expected<void, std::string> restart() override { return {}; }
  yorl::shell::Window* window(std::string_view) override { return nullptr; }
  std::shared_ptr<void> state(std::type_index type) const override {
    const auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }

 private:
  yorl::shell::Context context_;
  yorl::shell::AppPaths paths_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

class Answer final : public yorl::shell::Responder {
 public:
  void resolve(Json value) override { promise_.set_value({true, std::move(value)}); }
  void resolve_bytes(yorl::shell::Bytes) override { promise_.set_value({false, "bytes"}); }
  void reject(std::string sentence) override { promise_.set_value({false, std::move(sentence)}); }
  std::future<std::pair<bool, Json>> future() { return promise_.get_future(); }

 private:
  std::promise<std::pair<bool, Json>> promise_;
};

std::pair<bool, Json> call(const yorl::shell::AppHandle& app, std::string command, Json args) {
  yorl::shell::Invoke invoke;
  invoke.command = std::move(command);
  invoke.window_label = "main";
  invoke.app = app;
  invoke.args = std::move(args);
  auto answer = std::make_shared<Answer>();
  invoke.responder = answer;
  auto future = answer->future();
  if (!yorl::commands::dispatch(invoke)) return {false, "not dispatched"};
  return future.get();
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

  yorl::shell::AppHandle app(std::make_shared<BenchApp>(dir));
  // The store is opened, and a first exchange made, before anything is timed.
  auto warm = start_http(app, url, 0);
  if (!warm.first) return 1;
  release(app, warm.second);

  // Alternate rounds so that both see the same machine; keep each side's best.
  constexpr int kRounds = 3;
  double ours = 1e9;
  double curl = 1e9;
  Json best;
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
  server.stop();
  serving.join();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  Json out{{"bytes", kBody},
           {"ours_seconds", ours},
           {"curl_seconds", curl},
           {"pipeline", best},
           {"peak_rss_kib", usage.ru_maxrss}};
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
  // The runtime and the worker live until the process ends.
  std::_Exit(0);
}
