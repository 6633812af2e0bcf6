#pragma once

// A running application as commands see it, without a window: its folders, the managed
// states a test or benchmark gives it, and what it sends to the page. Header only and free of
// the test framework, so that benchmarks drive commands through the same application.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "yorl/shell/app.h"

namespace yorl::testing {

// One message on a call's channel and when it arrived.
struct ChannelMessage {
  shell::Json message;
  std::chrono::steady_clock::time_point at;
};

class FakeApp final : public shell::AppRuntime {
 public:
  FakeApp() = default;
  explicit FakeApp(std::filesystem::path data, std::filesystem::path cache = {}) {
    paths_.data = std::move(data);
    paths_.cache = std::move(cache);
  }

  template <class T>
  FakeApp& add(std::shared_ptr<T> state) {
    states_[typeid(T)] = std::move(state);
    return *this;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(state(typeid(T)));
  }

  const shell::Context& context() const override { return context_; }
  const shell::AppPaths& paths() const override { return paths_; }
  void run_on_main(std::function<void()> work) override { work(); }
  void emit(std::string, shell::Json) override {}
  void send_channel(std::string, std::uint64_t channel, shell::Json message) override {
    std::lock_guard lock(mutex_);
    channels_[channel].push_back(ChannelMessage{std::move(message), std::chrono::steady_clock::now()});
    changed_.notify_all();
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
  }
  [[noreturn]] void exit_now(int) override { std::abort(); }
  std::expected<void, std::string> restart() override { return {}; }
  shell::Window* window(std::string_view) override { return nullptr; }
  std::shared_ptr<void> state(std::type_index type) const override {
    const auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }

  std::vector<ChannelMessage> channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return channels_[id];
  }
  // Waits up to `limit` until the channel has seen a message of this "type".
  bool wait_for_message(std::uint64_t id, const std::string& type, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const ChannelMessage& seen : channels_[id])
        if (seen.message["type"] == type) return true;
      return false;
    });
  }
  std::vector<int> exit_codes() {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }

 private:
  shell::Context context_;
  shell::AppPaths paths_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, std::vector<ChannelMessage>> channels_;
  std::vector<int> exit_codes_;
};

// The one answer of a command: {true, value} when it resolved, {false, sentence} when it was
// rejected; answered bytes count as a failure, since no caller here expects them.
class CommandAnswer final : public shell::Responder {
 public:
  using Settled = std::pair<bool, shell::Json>;

  void resolve(shell::Json value) override { settle({true, std::move(value)}); }
  void resolve_bytes(shell::Bytes) override { settle({false, "unexpected bytes"}); }
  void reject(std::string sentence) override { settle({false, std::move(sentence)}); }

  // Nothing when no answer came within `limit`.
  std::optional<Settled> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!settled_.wait_for(lock, limit, [&] { return value_.has_value(); })) return std::nullopt;
    return value_;
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }
  std::chrono::steady_clock::time_point answered_at() {
    std::lock_guard lock(mutex_);
    return answered_at_;
  }

 private:
  void settle(Settled value) {
    std::lock_guard lock(mutex_);
    if (value_) return;
    value_ = std::move(value);
    answered_at_ = std::chrono::steady_clock::now();
    settled_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable settled_;
  std::optional<Settled> value_;
  std::chrono::steady_clock::time_point answered_at_{};
};

// Dispatches `invoke` from the "main" window of `app`; nothing when no command has its name.
inline std::shared_ptr<CommandAnswer> dispatch_command(const shell::AppHandle& app, shell::Invoke invoke) {
  auto answer = std::make_shared<CommandAnswer>();
  invoke.window_label = "main";
  invoke.app = app;
  invoke.responder = answer;
  if (!commands::dispatch(invoke)) return nullptr;
  return answer;
}

}  // namespace yorl::testing
