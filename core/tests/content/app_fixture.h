#pragma once

// A running application as commands and the media scheme see it: the content states and an
// application data folder in a temporary directory, with a real store and worker behind.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "commands/dispatcher.h"
#include "common/temp_dir.h"
#include "composition/runtime_states.h"
#include "content/worker.h"

namespace yorl::content::test {

class FakeApp final : public shell::AppRuntime {
 public:
  explicit FakeApp(std::filesystem::path data) {
    paths_.data = std::move(data);
    add(std::make_shared<ResponseContentState>());
    add(std::make_shared<ContentOperationState>());
  }
  template <class T>
  void add(std::shared_ptr<T> state) {
    states_[typeid(T)] = state;
  }
  const shell::Context& context() const override { return context_; }
  const shell::AppPaths& paths() const override { return paths_; }
  void run_on_main(std::function<void()> work) override { work(); }
  void emit(std::string, shell::Json) override {}
  void send_channel(std::string, std::uint64_t, shell::Json) override {}
  void request_exit(int) override {}
  [[noreturn]] void exit_now(int) override { std::abort(); }
  std::expected<void, std::string> restart() override { return {}; }
  shell::Window* window(std::string_view) override { return nullptr; }
  std::shared_ptr<void> state(std::type_index type) const override {
    const auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }

 private:
  shell::Context context_;
  shell::AppPaths paths_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Records the one answer of a command.
class Answer final : public shell::Responder {
 public:
  void resolve(shell::Json value) override { settle(true, std::move(value)); }
  void resolve_bytes(shell::Bytes) override { settle(false, "unexpected bytes"); }
  void reject(std::string sentence) override { settle(false, std::move(sentence)); }

  // {true, value} for a resolved call, {false, sentence} for a rejected one.
  std::pair<bool, shell::Json> wait() {
    std::unique_lock lock(mutex_);
    settled_.wait_for(lock, std::chrono::seconds(30), [&] { return done_; });
    EXPECT_TRUE(done_) << "the command did not answer";
    return {ok_, value_};
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  void settle(bool ok, shell::Json value) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    ok_ = ok;
    value_ = std::move(value);
    settled_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable settled_;
  bool done_ = false;
  bool ok_ = false;
  shell::Json value_;
};

struct AppFixture : ::testing::Test {
  yorl::testing::TempDir dir;
  std::shared_ptr<FakeApp> runtime = std::make_shared<FakeApp>(dir / "data");
  shell::AppHandle app{runtime};

  ~AppFixture() override {
    // Ends this test's worker so its database closes with the folder.
    if (auto handle = app.state<ResponseContentState>()->handle(app)) handle->close();
  }

  ResponseContentHandle worker() { return app.state<ResponseContentState>()->handle(app).value(); }

  // A ready body holding `bytes`; its reference as the interface would send it.
  shell::Json stored(std::string bytes, std::optional<std::string> media_type = std::nullopt) {
    auto handle = worker();
    auto body = handle.submit<ResponseContentRef>([&](ResponseContentStore& store) -> Result<ResponseContentRef> {
      auto ref = store.create_staging({media_type, std::nullopt});
      if (!ref) return ref;
      if (auto written = store.append(ref->id, bytes); !written) return std::unexpected(written.error());
      return store.finish(ref->id);
    });
    auto ref = body.value().wait();
    EXPECT_TRUE(ref) << ref.error();
    return to_json(*ref);
  }

  // Starts a command; the answer arrives on the returned responder.
  std::shared_ptr<Answer> start(std::string command, shell::Json args) {
    auto answer = std::make_shared<Answer>();
    shell::Invoke invoke;
    invoke.command = std::move(command);
    invoke.window_label = "main";
    invoke.args = std::move(args);
    invoke.responder = answer;
    invoke.app = app;
    EXPECT_TRUE(commands::dispatch(invoke));
    return answer;
  }
  std::pair<bool, shell::Json> call(std::string command, shell::Json args) {
    return start(std::move(command), std::move(args))->wait();
  }

  // Occupies the worker until the returned promise is set; returns once the job runs.
  std::promise<void> hold_worker() {
    std::promise<void> gate;
    auto started = std::make_shared<std::promise<void>>();
    auto running = started->get_future();
    auto opened = gate.get_future().share();
    auto held = worker().submit<int>([started, opened](ResponseContentStore&) -> Result<int> {
      started->set_value();
      opened.wait();
      return 1;
    });
    EXPECT_TRUE(held);
    running.wait();
    return gate;
  }
};

}  // namespace yorl::content::test
