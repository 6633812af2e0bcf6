#pragma once

// A running application for trace lookups: the real persistence runtime over a temporary
// data folder (integration files and history records written through the interface's own
// commands, secrets through the secure store), the real content worker, and a registry with
// the core registrations plus a scripted back end "stub" whose descriptor and provider are
// plain implementations of the extension interfaces.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "commands/dispatcher.h"
#include "common/command_call.h"
#include "common/temp_dir.h"
#include "composition/runtime_states.h"
#include "observability/core_registry.h"
#include "observability/observability_state.h"
#include "runtime/runtime.h"

namespace yorl::observability::test {

using shell::Json;

// Configurations are any object; {"auth": "bearer"} needs the credential "apiToken".
class StubDescriptor final : public IntegrationDescriptor {
 public:
  std::string_view id() const override { return "stub"; }
  Result<std::vector<std::string>> credential_keys(const Json& config) const override {
    if (config.is_object() && config.value("auth", "") == "bearer") return std::vector<std::string>{"apiToken"};
    return std::vector<std::string>{};
  }
  Result<Json> validate_and_migrate(std::uint32_t version, const Json& config) const override {
    if (version != 1 || !config.is_object()) return std::unexpected(ObservabilityError::InvalidConfig);
    return config;
  }
};

// Serves the traces it is given, after an optional delay, and remembers what it was asked.
// When told to hold, a fetch works on the blocking pool as a decode does, where dropping the
// fetch cannot reach it: until its request's stop flag turns true, then until released.
class StubProvider final : public TraceProvider {
 public:
  struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Trace> traces;
    std::chrono::milliseconds delay{0};
    bool hold = false;
    bool gated = false;  // a fetch waits, without taking a thread, until the gate opens
    bool gate_open = false;
    bool stopped = false;  // a held fetch saw its stop flag
    bool released = false;
    std::vector<std::string> asked;
    std::vector<std::string> tokens;  // the "apiToken" of each call, "" without one
  };
  explicit StubProvider(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::string_view provider_id() const override { return "stub"; }
  asio::awaitable<LookupResult<std::optional<Trace>>> get_trace(const ProviderRequest& request,
                                                                std::string trace_id) const override {
    std::chrono::milliseconds delay;
    bool hold = false;
    {
      std::lock_guard lock(script_->mutex);
      script_->asked.push_back(trace_id);
      auto token = request.credentials.get("apiToken");
      script_->tokens.emplace_back(token ? *token : "");
      delay = script_->delay;
      hold = script_->hold;
    }
    if (hold) {
      auto work = [script = script_, stop = request.stop] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(stop && stop->load()) && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::unique_lock lock(script->mutex);
        script->stopped = stop && stop->load();
        script->changed.notify_all();
        script->changed.wait_for(lock, std::chrono::seconds(30), [&] { return script->released; });
        return true;
      };
      co_await runtime::on_blocking_pool(std::move(work));
      co_return std::optional<Trace>();
    }
    for (;;) {
      {
        std::lock_guard lock(script_->mutex);
        if (!script_->gated || script_->gate_open) break;
      }
      co_await runtime::sleep_for(std::chrono::milliseconds(2));
    }
    if (delay.count() > 0) co_await runtime::sleep_for(delay);
    std::lock_guard lock(script_->mutex);
    const auto found = script_->traces.find(trace_id);
    if (found == script_->traces.end()) co_return std::optional<Trace>();
    co_return std::optional<Trace>(found->second);
  }

 private:
  std::shared_ptr<Script> script_;
};

// A root and `children` spans below it, ids s0, s1, ... in start order.
inline Trace flat_trace(const std::string& id, int children) {
  Trace trace{id, {}};
  for (int i = 0; i <= children; ++i) {
    Span span;
    span.id = "s" + std::to_string(i);
    if (i > 0) span.parent_span_id = "s0";
    span.service = "checkout";
    span.operation = i == 0 ? "GET /cart" : "step " + std::to_string(i);
    span.started_at_us = 1'000'000 + static_cast<std::uint64_t>(i);
    span.duration_us = i == 0 ? 5'000 : 1;
    trace.spans.push_back(std::move(span));
  }
  return trace;
}

class LookupFixture : public ::testing::Test {
 protected:
  static constexpr const char* kWorkspace = "ws";
  static constexpr const char* kDocument = "doc-1";

  void SetUp() override {
    auto builder = core_registration();
    ASSERT_TRUE(builder);
    auto with_descriptor = std::move(*builder).descriptor(std::make_shared<StubDescriptor>());
    ASSERT_TRUE(with_descriptor);
    auto with_provider = std::move(*with_descriptor).trace_provider(std::make_shared<StubProvider>(script_));
    ASSERT_TRUE(with_provider);
    state_ = std::make_shared<ObservabilityState>(std::move(*with_provider).build());
    app_->add(std::make_shared<http::HttpRuntimeState>())
        .add(std::make_shared<content::ResponseContentState>())
        .add(std::make_shared<content::ContentOperationState>())
        .add(std::make_shared<persistence::runtime::PersistenceState>())
        .add(state_);
  }

  std::pair<bool, Json> call(const std::string& command, Json args) { return start(command, std::move(args))->wait(); }
  std::shared_ptr<yorl::testing::CommandCall> start(const std::string& command, Json args) {
    shell::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    return yorl::testing::start_command(handle_, std::move(invoke));
  }

  // Writes project files and local records as the interface saves a workspace.
  void commit(Json files, Json local = Json::array()) {
    auto answer = call("commit_project", Json{{"id", kWorkspace}, {"files", std::move(files)}, {"local", local}});
    ASSERT_TRUE(answer.first) << answer.second.dump();
  }
  void save_integration(const std::string& id, const std::string& extra = "", const std::string& provider = "stub") {
    const std::string text =
        "yorl: 1\nkind: integration\nid: " + id + "\nname: Traces " + id + "\nprovider: " + provider + "\n" + extra;
    write_file("integrations/" + id + ".yaml", text);
  }
  // A project file written over whatever this test wrote there before.
  void write_file(const std::string& path, const std::string& text) {
    Json change{{"path", path}, {"content", text}};
    if (auto before = written_.find(path); before != written_.end()) {
      change["expectedRevision"] = persistence::project_files::revision_of(before->second);
    }
    commit(Json::array({std::move(change)}));
    written_[path] = text;
  }
  void store_secret(const std::string& reference, const std::string& value) {
    auto answer = call("secure_set", Json{{"reference", reference}, {"value", value}});
    ASSERT_TRUE(answer.first) << answer.second.dump();
  }
  // A history record of the older inline form whose request carried `request_headers`.
  void record_execution(std::uint64_t started_at, Json request_headers, Json response_headers = Json::array()) {
    Json value{{"documentId", kDocument},
               {"startedAt", started_at},
               {"response",
                {{"status", 200},
                 {"headers", std::move(response_headers)},
                 {"timeline", {{"request", {{"headers", std::move(request_headers)}}}}}}}};
    commit(Json::array(), Json::array({Json{{"table", "request_executions"},
                                            {"id", "exec-" + std::to_string(started_at)},
                                            {"value", std::move(value)}}}));
  }

  static Json query(std::uint64_t started_at, const std::string& integration = "traces") {
    return Json{{"workspaceId", kWorkspace},
                {"integrationId", integration},
                {"documentId", kDocument},
                {"startedAtMs", started_at},
                {"search", ""}};
  }
  std::pair<bool, Json> trace(Json q, const std::string& operation_id = "op") {
    return call("observability_trace", Json{{"operationId", operation_id}, {"query", std::move(q)}});
  }

  void serve(const Trace& trace) {
    std::lock_guard lock(script_->mutex);
    script_->traces[trace.id] = trace;
  }
  void delay(std::chrono::milliseconds by) {
    std::lock_guard lock(script_->mutex);
    script_->delay = by;
  }
  // Fetches from now on wait until open_gate().
  void gate_fetches() {
    std::lock_guard lock(script_->mutex);
    script_->gated = true;
  }
  void open_gate() {
    std::lock_guard lock(script_->mutex);
    script_->gate_open = true;
  }
  // Waits, a while at most, until the provider was asked `count` times.
  bool asked_at_least(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (asked().size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return asked().size() >= count;
  }
  // Fetches from now on work on the blocking pool until their lookup stops them.
  void hold_fetches() {
    std::lock_guard lock(script_->mutex);
    script_->hold = true;
  }
  // Whether a held fetch saw its stop flag turn (waits a while for it).
  bool held_fetch_stopped() {
    std::unique_lock lock(script_->mutex);
    return script_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return script_->stopped; });
  }
  void release_fetches() {
    std::lock_guard lock(script_->mutex);
    script_->released = true;
    script_->changed.notify_all();
  }
  // Waits, a while at most, until every permit is free again.
  bool permits_all_free() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state_->permits->available() != kConcurrentLookups && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return state_->permits->available() == kConcurrentLookups;
  }

  std::vector<std::string> asked() {
    std::lock_guard lock(script_->mutex);
    return script_->asked;
  }
  std::vector<std::string> tokens() {
    std::lock_guard lock(script_->mutex);
    return script_->tokens;
  }

  static constexpr const char* kTraceId = "0af7651916cd43dd8448eb211c80319c";
  static Json traceparent() {
    return Json::array({Json::array({"traceparent", std::string("00-") + kTraceId + "-b7ad6b7169203331-01"})});
  }

  yorl::testing::TempDir dir_;
  std::shared_ptr<yorl::testing::FakeApp> app_ =
      std::make_shared<yorl::testing::FakeApp>(dir_.path() / "data", dir_.path() / "cache");
  shell::AppHandle handle_{app_};
  std::shared_ptr<StubProvider::Script> script_ = std::make_shared<StubProvider::Script>();
  std::shared_ptr<ObservabilityState> state_;
  std::map<std::string, std::string> written_;
};

}  // namespace yorl::observability::test
