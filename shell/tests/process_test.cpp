#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <thread>

#include "common/temp_dir.h"
#include "executable.h"
#include "gtk/main_queue.h"
#include "yorl/shell/plugins.h"

namespace {

using namespace yorl::shell;
namespace fs = std::filesystem;

// Iterates the default main context on this thread until `done` holds (at most 30 s).
template <class Done>
bool iterate_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(MainQueue, WorkNeverRunsOnTheCallersThreadEvenBeforeTheLoopRuns) {
  gtk::MainQueue queue;
  const auto main_thread = std::this_thread::get_id();
  std::atomic<bool> ran = false;
  std::atomic<bool> on_main = false;
  std::atomic<bool> ran_before_post_returned = false;
  // Nobody iterates the main context while the other thread posts.
  std::thread([&] {
    queue.post([&] {
      on_main = std::this_thread::get_id() == main_thread;
      ran = true;
    });
    ran_before_post_returned = ran.load();
  }).join();
  EXPECT_FALSE(ran_before_post_returned);
  EXPECT_FALSE(ran);
  ASSERT_TRUE(iterate_until([&] { return ran.load(); }));
  EXPECT_TRUE(on_main);

  // Work posted from several places runs in the order posted, on the main thread.
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) queue.post([&order, i] { order.push_back(i); });
  std::thread([&] { queue.post([&order] { order.push_back(3); }); }).join();
  ASSERT_TRUE(iterate_until([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// The application as the process plugin sees it: main-thread work waits until the test runs
// it, and a restart fails or succeeds as the test says.
class FakeRuntime final : public AppRuntime {
 public:
  const Context& context() const override { return context_; }
  const AppPaths& paths() const override { return paths_; }
  void run_on_main(std::function<void()> work) override { pending.push_back(std::move(work)); }
  void emit(std::string, Json) override {}
  void send_channel(std::string, std::uint64_t, Json) override {}
  void request_exit(int) override {}
  [[noreturn]] void exit_now(int) override { std::abort(); }
  std::expected<void, std::string> restart() override {
    ++restarts;
    return restart_executable(executable);
  }
  Window* window(std::string_view) override { return nullptr; }
  std::shared_ptr<void> state(std::type_index) const override { return nullptr; }

  void run_pending() {
    while (!pending.empty()) {
      auto work = std::move(pending.front());
      pending.pop_front();
      work();
    }
  }

  std::deque<std::function<void()>> pending;
  fs::path executable;
  int restarts = 0;

 private:
  Context context_;
  AppPaths paths_;
};

class Recorder final : public Responder {
 public:
  void resolve(Json value) override { answers.push_back("resolve " + value.dump()); }
  void resolve_bytes(Bytes) override { answers.push_back("bytes"); }
  void reject(std::string sentence) override { answers.push_back("reject " + sentence); }
  std::vector<std::string> answers;
};

TEST(ProcessPlugin, RestartAnswersOnlyAfterTheAttemptAndRejectsWhenItFails) {
  auto runtime = std::make_shared<FakeRuntime>();
  yorl::testing::TempDir dir;
  runtime->executable = dir / "yorl-removed-by-an-update";
  auto recorder = std::make_shared<Recorder>();
  Invoke invoke;
  invoke.command = "restart";
  invoke.responder = recorder;
  invoke.app = AppHandle(runtime);
  plugins::process().commands.at("restart")(invoke);
  EXPECT_TRUE(recorder->answers.empty()) << "nothing is answered before the attempt";
  EXPECT_EQ(runtime->restarts, 0);
  runtime->run_pending();
  EXPECT_EQ(runtime->restarts, 1);
  EXPECT_EQ(recorder->answers, (std::vector<std::string>{std::string("reject ") + kCannotRestart}));
}

TEST(Executable, IsTakenAtStartAndRestartedByItsPath) {
  EXPECT_EQ(current_executable(), fs::canonical("/proc/self/exe"));
  EXPECT_EQ(restart_executable("").error(), kCannotRestart);

  // A program at the recorded path replaces the process (here a forked child of the test).
  yorl::testing::TempDir dir;
  const fs::path program = dir / "fresh";
  fs::copy_file("/bin/true", program);
  fs::permissions(program, fs::perms::owner_all);
  const pid_t child = ::fork();
  if (child == 0) {
    const auto restarted = restart_executable(program);
    ::_exit(restarted ? 10 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // /bin/true ran in its place
}

}  // namespace
