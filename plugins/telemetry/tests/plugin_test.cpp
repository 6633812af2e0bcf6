/*
 * Runs the telemetry plugin inside a fake application and checks its commands, exit hook, window
 * handling and configuration from the outside. TestApp plays the shell: it hands commands to the
 * plugin's handlers, collects the answers, and sends exit requests through the hook, noting which
 * were held and which went through. What the plugin sends is read back from a test server, and
 * what it saves from a temporary folder. An application must be owned by a shared_ptr before
 * set_up, because the plugin's handle is made from that ownership; make_app does both in order.
 */
#include "telemetry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "analytics_server.h"
#include "common/fake_app.h"
#include "common/temp_dir.h"

namespace {

using namespace yorl;
namespace service = yorl::telemetry::service;
namespace model = yorl::telemetry::model;
using namespace std::chrono_literals;
using telemetry::testing::AnalyticsServer;
using telemetry::testing::Posted;
using telemetry::testing::SilentServer;
using yorl::testing::CommandAnswer;
using yorl::testing::TempDir;

// A window whose focus and visibility the test sets; a query may also fail.
class TestWindow final : public shell::Window {
 public:
  // The label is kept in the config alone, so label() and config() cannot disagree.
  explicit TestWindow(std::string label) { config_.label = std::move(label); }
  const std::string& label() const override { return config_.label; }
  const shell::WindowConfig& config() const override { return config_; }
  bool is_fullscreen() const override { return false; }
  std::expected<bool, std::string> is_focused() const override { return focused; }
  std::expected<bool, std::string> is_visible() const override {
    // Counted before answering, so a query that is set to fail is counted too.
    ++visibility_asked;
    return visible;
  }
  void destroy() override {}

  // A new window is focused and shown, so it counts as active until a test changes one of the two.
  std::expected<bool, std::string> focused = true;
  std::expected<bool, std::string> visible = true;
  mutable int visibility_asked = 0;

 private:
  shell::WindowConfig config_;
};

// The application as the plugin sees it: one plugin, a "main" window, exit requests that go
// through the plugin's hook as the shell sends them, and exits that are recorded (or, for a
// test that watches a real process end, taken).
class TestApp final : public shell::AppRuntime, public std::enable_shared_from_this<TestApp> {
 public:
  TestApp(std::string host, std::filesystem::path local_data, service::Clocks clocks = {})
      : plugin_(telemetry::init(std::move(clocks))) {
    // Context and paths are complete before set_up hands the application to the plugin.
    context_.config.plugins["yorl-telemetry"] = {{"host", host}, {"projectKey", std::string(48, 'k')}};
    context_.package.version = *shell::parse_semantic_version("0.2.2");
    paths_.local_data = std::move(local_data);
  }

  // Kept out of the constructor: handle() uses shared_from_this, which throws std::bad_weak_ptr
  // while no shared_ptr owns the object.
  void set_up() {
    auto ready = plugin_.setup(handle());
    EXPECT_TRUE(ready);
  }
  shell::AppHandle handle() { return shell::AppHandle(shared_from_this()); }
  shell::Plugin& plugin() { return plugin_; }
  TestWindow& main_window() { return main_; }

  std::shared_ptr<CommandAnswer> call(const std::string& command, shell::Json args = shell::Json::object()) {
    auto answer = std::make_shared<CommandAnswer>();
    shell::Invoke invoke;
    // The call carries the full name, while the handler map is keyed by the bare one:
    // "plugin:yorl-telemetry|status" is looked up as "status".
    invoke.command = "plugin:yorl-telemetry|" + command;
    invoke.window_label = "main";
    invoke.args = std::move(args);
    invoke.responder = answer;
    invoke.app = handle();
    // The handler runs on the test's own thread but may answer later, so the answer object is
    // shared with it. An unknown command makes at() throw.
    plugin_.commands.at(command)(invoke);
    return answer;
  }
  // The first part of the result tells a resolved command (true) from a rejected one (false), the
  // second is the value or the sentence. After 10 s without an answer the test fails, and a
  // rejection is returned so that callers still have something to compare.
  CommandAnswer::Settled answer_of(const std::string& command, shell::Json args = shell::Json::object()) {
    auto settled = call(command, std::move(args))->wait(10s);
    EXPECT_TRUE(settled) << command << " did not answer";
    return settled.value_or(CommandAnswer::Settled{false, "no answer"});
  }

  const shell::Context& context() const override { return context_; }
  const shell::AppPaths& paths() const override { return paths_; }
  // Work runs at once on whichever thread posts it, not on a real main thread, so exit requests
  // may arrive from several threads. The mutex guards the exit records for that reason.
  void run_on_main(std::function<void()> work) override { work(); }
  void emit(std::string, shell::Json) override {}
  void send_channel(std::string, std::uint64_t, shell::Json) override {}
  void request_exit(int code) override {
    // The hook is asked before the mutex is taken. A hook that came back into request_exit on the
    // same thread would otherwise lock a non-recursive mutex twice.
    const bool held = plugin_.on_exit_requested(handle(), code);
    std::lock_guard lock(mutex_);
    // A held code is only noted. Nothing here tries it again: the plugin has to call request_exit
    // itself once it is ready.
    if (held) {
      held_.push_back(code);
      return;
    }
    // The process ends here with the code of the first request the hook lets through, measured
    // from request_first_exit.
    if (exit_for_real) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first_request_);
      // The death test matches this text on standard error, so the wording carries the verdict on
      // the time limit.
      std::fprintf(stderr, "%s after %lld ms\n", waited < kExitBound ? "exited in time" : "exited late",
                   static_cast<long long>(waited.count()));
      // _exit skips the flushing that a normal exit does, so buffered output would be lost without
      // this.
      std::fflush(nullptr);
      ::_exit(code);
    }
    exited_.push_back(code);
    changed_.notify_all();
  }
  [[noreturn]] void exit_now(int code) override { ::_exit(code); }
  std::expected<void, std::string> restart() override { return {}; }
  shell::Window* window(std::string_view label) override {
    if (label == "main") return &main_;
    return nullptr;
  }
  std::shared_ptr<void> state(std::type_index) const override { return nullptr; }

  // The first exit request of a test that watches the process end.
  void request_first_exit(int code) {
    // Set before the request, since the hook may let it through at once and the elapsed time is
    // then taken immediately.
    first_request_ = std::chrono::steady_clock::now();
    request_exit(code);
  }
  // Returns a copy made under the mutex, so a test can compare it while another thread adds a
  // code.
  std::vector<int> exited() {
    std::lock_guard lock(mutex_);
    return exited_;
  }
  std::vector<int> held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  bool wait_for_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !exited_.empty(); });
  }

  // Set this before the first exit request; while it is false, exits are recorded and the process
  // goes on.
  bool exit_for_real = false;
  // A few times the one second the session's end may take.
  static constexpr auto kExitBound = 4000ms;

 private:
  shell::Plugin plugin_;
  shell::Context context_;
  shell::AppPaths paths_;
  TestWindow main_{"main"};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> exited_;
  std::vector<int> held_;
  std::chrono::steady_clock::time_point first_request_;
};

std::shared_ptr<TestApp> make_app(const std::string& host, const std::filesystem::path& local_data,
                                  service::Clocks clocks = {}) {
  auto app = std::make_shared<TestApp>(host, local_data, std::move(clocks));
  app->set_up();
  return app;
}

// Collects the end reasons over all posts in the order received. A session end that was posted
// twice shows up twice, which is how the tests notice a repeated one.
std::vector<std::string> engagement_reasons(const std::vector<Posted>& posts) {
  std::vector<std::string> reasons;
  for (const Posted& post : posts) {
    for (const auto& event : post.body["batch"]) {
      if (event["event"] == "app_engagement") reasons.push_back(event["properties"]["end_reason"]);
    }
  }
  return reasons;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so a
// comparison with 0600 also fails when one of those is set.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(TelemetryPlugin, WithoutALocalDataFolderEveryCommandStillAnswers) {
  AnalyticsServer server;
  // An empty local data path leaves the plugin without a place for its state, so it reports itself
  // as not configured although host and key are given.
  auto app = make_app(server.url(), {});
  const auto status = app->answer_of("status");
  ASSERT_TRUE(status.first);
  EXPECT_EQ(base::write_json(status.second).value(), R"({"configured":false,"consent":null,"installation_id":null})");
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(app->answer_of("set_consent", {{"enabled", true}}),
            (CommandAnswer::Settled{false, "Usage statistics are unavailable."}));
  // Without a service, reports are accepted and dropped: a page calling these commands needs no
  // special case. Only a consent change is refused, as it could not be kept.
  EXPECT_EQ(app->answer_of("activity"), (CommandAnswer::Settled{true, nullptr}));
  EXPECT_EQ(app->answer_of("finish_session"), (CommandAnswer::Settled{true, nullptr}));
}

TEST(TelemetryPlugin, AConsentWithoutABooleanIsRefusedBeforeTheServiceIsAsked) {
  AnalyticsServer server;
  TempDir dir;
  auto app = make_app(server.url(), dir.path());
  // Missing, text and number: 1 is not taken as true, so there is no conversion to a boolean.
  for (const shell::Json& args :
       {shell::Json::object(), shell::Json{{"enabled", "yes"}}, shell::Json{{"enabled", 1}}}) {
    const auto refused = app->answer_of("set_consent", args);
    EXPECT_FALSE(refused.first) << args.dump();
    // Only the opening is compared, since the rest of the sentence may differ with the kind of
    // mistake.
    EXPECT_TRUE(refused.second.get<std::string>().starts_with("invalid args `enabled` for command `set_consent`"))
        << refused.second;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "telemetry/state.json"));
}

TEST(TelemetryPlugin, ACallCarryingWhatItsCommandDoesNotTakeIsRefusedBeforeItActs) {
  AnalyticsServer server;
  TempDir dir;
  auto app = make_app(server.url(), dir.path());
  // A field name of 1,048,576 characters. The refusal may quote only its first 64 and an ellipsis,
  // so that a page cannot make the plugin echo a megabyte.
  const std::string huge(1 << 20, 'k');
  const struct {
    std::string command;
    shell::Json args;
    std::string refusal;
  } cases[] = {
      {"status", {{"extra", 1}}, "invalid args `extra` for command `status`: unknown field"},
      {"activity", {{huge, true}}, "invalid args `" + huge.substr(0, 64) + "…` for command `activity`: unknown field"},
      {"finish_session", {{"reason", nullptr}}, "invalid args `reason` for command `finish_session`: unknown field"},
      {"set_consent",
       {{"enabled", true}, {"installation_id", "x"}},
       "invalid args `installation_id` for command `set_consent`: unknown field"},
  };
  // In the last case `enabled` is valid by itself; the unknown field beside it still has to stop
  // the whole call.
  for (const auto& [command, args, refusal] : cases) {
    const auto refused = app->answer_of(command, args);
    EXPECT_FALSE(refused.first) << command;
    // Checked with ASSERT because get<std::string>() throws on a value that is not a string.
    ASSERT_TRUE(refused.second.is_string()) << command;
    EXPECT_TRUE(refused.second.get<std::string>().starts_with(refusal))
        << refused.second.get<std::string>().substr(0, 200);
    // The quoted-name case expects an opening of 120 bytes: 14 before the name, 64 of it, 3 for
    // the ellipsis and 39 after. The limit of 300 leaves room for a longer ending but not for the
    // whole name.
    EXPECT_LT(refused.second.get<std::string>().size(), 300u) << command;
  }
  // Nothing was agreed to, so nothing was written.
  EXPECT_FALSE(std::filesystem::exists(dir / "telemetry/state.json"));
}

TEST(TelemetryPlugin, TheFirstExitIsHeldUntilTheSessionIsFinished) {
  AnalyticsServer server;
  TempDir dir;
  auto app = make_app(server.url(), dir.path());
  const auto agreed = app->answer_of("set_consent", {{"enabled", true}});
  ASSERT_TRUE(agreed.first) << agreed.second;
  EXPECT_EQ(agreed.second["consent"], true);
  // A UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(agreed.second["installation_id"].get<std::string>().size(), 36u);
  const auto state = dir / "telemetry/state.json";
  EXPECT_EQ(mode_of(state), 0600u);
  EXPECT_EQ(mode_of(state.parent_path()), 0700u);

  // A restart's exit goes ahead at once and leaves the session open.
  app->request_exit(telemetry::kRestartExitCode);
  // No wait is needed: request_exit asks the hook and records the outcome before it returns.
  EXPECT_EQ(app->exited(), (std::vector<int>{telemetry::kRestartExitCode}));

  // The first code is the one to survive. 3 starts the finishing, 5 arrives meanwhile and is held
  // without replacing it, so the recorded exits become the restart code and 3.
  app->request_exit(3);
  app->request_exit(5);  // while finishing: held as well
  EXPECT_EQ(app->held(), (std::vector<int>{3, 5}));
  // Finishing runs in the background, so the second exit is polled for; the deadline only keeps a
  // failure from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (app->exited().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(app->exited(), (std::vector<int>{telemetry::kRestartExitCode, 3}))
      << "only the exit task's own request goes through, with the first code";
  // Exactly one session end, with the reason "closed": the earlier restart exit has not ended the
  // session.
  EXPECT_EQ(engagement_reasons(server.posts()), (std::vector<std::string>{"closed"}));

  // Finished for good: later requests go ahead at once, with no second session end.
  app->request_exit(0);
  EXPECT_EQ(app->exited().back(), 0);
  // Gives a second session end, if one were wrongly started, time to reach the server before the
  // posts are read again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(engagement_reasons(server.posts()), (std::vector<std::string>{"closed"}));
}

TEST(TelemetryPlugin, AfterFinishSessionAnExitGoesAheadAtOnce) {
  AnalyticsServer server;
  TempDir dir;
  auto app = make_app(server.url(), dir.path());
  ASSERT_TRUE(app->answer_of("set_consent", {{"enabled", true}}).first);
  // The answer comes after the delivery attempt, which is why the posts can be read next without
  // waiting.
  EXPECT_EQ(app->answer_of("finish_session"), (CommandAnswer::Settled{true, nullptr}));
  EXPECT_EQ(engagement_reasons(server.posts()), (std::vector<std::string>{"restart"}));
  app->request_exit(4);
  EXPECT_EQ(app->exited(), (std::vector<int>{4}));
  // The session is already finished, so the hook has nothing to wait for and holds no request.
  EXPECT_TRUE(app->held().empty());
}

TEST(TelemetryPlugin, ActiveTimeCountsOnlyWhileTheMainWindowIsFocusedAndShown) {
  AnalyticsServer server;
  TempDir dir;
  // Time in milliseconds, moved only by the test. It is atomic because the service may read it
  // from another thread, and shared so that the clock function can outlive this scope.
  auto now = std::make_shared<std::atomic<std::int64_t>>(5'000'000);
  service::Clocks clocks;
  clocks.monotonic = [now] { return model::Instant{} + std::chrono::milliseconds(now->load()); };
  auto app = make_app(server.url(), dir.path(), clocks);
  ASSERT_TRUE(app->answer_of("set_consent", {{"enabled", true}}).first);
  TestWindow other("settings");
  const auto focus = [&](shell::Window& window, bool focused) {
    app->plugin().on_window_event(app->handle(), window,
                                  shell::WindowEvent{shell::WindowEvent::Kind::focus_changed, focused});
  };
  // Each step waits for a status answer: the reports before it have been handled.
  const auto after = [&](std::int64_t millis) {
    // A failed ASSERT leaves only this lambda, not the test; the time then does not advance.
    ASSERT_TRUE(app->answer_of("status").first);
    *now += millis;
  };
  app->answer_of("activity");  // focused and shown: counting starts
  after(2000);
  // If this stopped the counting, the total would come to 3 s instead of 5 s.
  focus(other, false);  // another window's focus is not the application's
  after(2000);
  app->main_window().visible = false;
  app->answer_of("activity");  // hidden: counting stops at 4 s
  after(2000);
  app->main_window().visible = true;
  // Changing the window's fields reports nothing by itself: the plugin looks at the window again
  // when the activity command arrives.
  app->answer_of("activity");
  after(1000);
  focus(app->main_window(), false);  // 5 s in all
  after(2000);
  ASSERT_EQ(app->answer_of("finish_session"), (CommandAnswer::Settled{true, nullptr}));
  const auto posts = server.posts();
  ASSERT_FALSE(posts.empty());
  // The session's end is recorded last, so it is the last event of the last batch.
  const auto& engagement = posts.back().body["batch"].back();
  ASSERT_EQ(engagement["event"], "app_engagement");
  // Counted 2 + 2 + 1 s; the hidden 2 s and the unfocused 2 s at the end are missing here but
  // belong to the session's 9 s.
  EXPECT_EQ(engagement["properties"]["active_seconds"], 5.0);
  EXPECT_EQ(engagement["properties"]["session_duration_seconds"], 9.0);
}

TEST(TelemetryPlugin, ActivityNeedsAFocusedVisibleWindow) {
  struct Case {
    const char* name;
    std::expected<bool, std::string> focused;
    std::expected<bool, std::string> visible;
    bool active;
    // How often visibility has to be asked: 0 when the focus answer, false or failed, has already
    // settled the result.
    int visibility_asked;
  };
  const std::vector<Case> cases = {
      {"focused and shown", true, true, true, 1},
      {"not focused: visibility is not asked", false, true, false, 0},
      {"focus query fails", std::unexpected("gone"), true, false, 0},
      {"hidden", true, false, false, 1},
      {"visibility query fails", true, std::unexpected("gone"), false, 1},
  };
  for (const Case& test : cases) {
    TestWindow window("main");
    window.focused = test.focused;
    window.visible = test.visible;
    EXPECT_EQ(telemetry::window_is_active(&window), test.active) << test.name;
    EXPECT_EQ(window.visibility_asked, test.visibility_asked) << test.name;
  }
  // The runtime answers null for an unknown window label, so null has to mean not active rather
  // than crash.
  EXPECT_FALSE(telemetry::window_is_active(nullptr));
}

TEST(TelemetryPlugin, TheConfigurationComesFromTheApplicationContext) {
  shell::Context context;
  context.config.plugins["yorl-telemetry"] = {{"host", "https://i.example.test"}, {"projectKey", "key"}};
  // Pre-release and build parts must both survive the way from the parsed version back to text.
  context.package.version = *shell::parse_semantic_version("1.4.0-beta.2+7");
  const service::Config config = telemetry::config_from(context);
  EXPECT_EQ(config.host, "https://i.example.test");
  EXPECT_EQ(config.project_key, "key");
  EXPECT_EQ(config.app_version, "1.4.0-beta.2+7");
  EXPECT_TRUE(config.enabled);
  shell::AppPaths paths;
  paths.local_data = "/home/u/.local/share/app.yorl.desktop";
  EXPECT_EQ(telemetry::state_path_of(paths),
            std::filesystem::path("/home/u/.local/share/app.yorl.desktop/telemetry/state.json"));
  // No local data folder gives no path at all, rather than a path relative to the working
  // directory.
  EXPECT_FALSE(telemetry::state_path_of(shell::AppPaths{}));
}

// A real process: the first exit is held while the session is finished, and the process ends
// with that exit's code about a second later even though the analytics service never answers.
TEST(TelemetryPluginDeathTest, TheExitHookEndsTheProcessWithinAboutASecond) {
  // This style starts the test program anew for the child process instead of continuing in a bare
  // fork, which matters because threads are running. The child runs this test from its start, with
  // its own server and folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SilentServer server;
  TempDir dir;
  EXPECT_EXIT(
      {
        auto app = make_app(server.url(), dir.path());
        app->exit_for_real = true;
        app->answer_of("set_consent", {{"enabled", true}});
        server.wait_for_requests(1);
        app->request_first_exit(7);
        std::this_thread::sleep_for(10s);
        ::_exit(99);
      },
      ::testing::ExitedWithCode(7), "exited in time");
}

}  // namespace
