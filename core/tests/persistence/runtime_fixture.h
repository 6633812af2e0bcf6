/*
 * Supplies the persistence runtime tests with an application that has a data folder and records
 * events, but no windows or real process control. The fixture builds its parts in a chain, from
 * temporary folder to data path to fake application to handle, and passes a separate state
 * alongside. Replacing that state while keeping the folder imitates a new start of the
 * application.
 */
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "common/temp_dir.h"
#include "persistence/runtime/project_commands.h"
#include "security/fake_keychain.h"

namespace yorl::persistence::runtime::test {

namespace fs = std::filesystem;
using project_files::FileChange;
using project_files::revision_of;

// A running application as the persistence runtime sees it: its data folder and the
// events it sends to the pages.
class FakeApp final : public shell::AppRuntime {
 public:
  explicit FakeApp(fs::path data) { paths_.data = std::move(data); }
  const shell::Context& context() const override { return context_; }
  const shell::AppPaths& paths() const override { return paths_; }
  // Runs the work at once on the calling thread, so any lock the caller holds is still held while
  // it runs.
  void run_on_main(std::function<void()> work) override { work(); }
  void emit(std::string event, Json payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::move(event), std::move(payload));
    emitted.notify_all();
  }
  void send_channel(std::string, std::uint64_t, Json) override {}
  void request_exit(int) override {}
  [[noreturn]] void exit_now(int) override { std::abort(); }
  std::expected<void, std::string> restart() override { return {}; }
  shell::Window* window(std::string_view) override { return nullptr; }
  // Offers no registered state; the tests hand State to the commands themselves.
  std::shared_ptr<void> state(std::type_index) const override { return nullptr; }

  // Waits up to `limit` for the n-th event.
  bool wait_for_events(std::size_t n, std::chrono::milliseconds limit) {
    // Returns at once if enough events are already there, and false if the limit passes first. The
    // count runs over everything in `events`, so a second wait must include those seen earlier.
    std::unique_lock lock(mutex);
    return emitted.wait_for(lock, limit, [&] { return events.size() >= n; });
  }

  // Guards `events`; hold it when reading them while another thread may still emit.
  std::mutex mutex;
  std::condition_variable emitted;
  std::vector<std::pair<std::string, Json>> events;

 private:
  shell::Context context_;
  shell::AppPaths paths_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Member order matters: each initializer uses members above it, and destruction runs in reverse,
// so `state` is released before `dir`. The data folder is only named here, not created.
struct RuntimeFixture : ::testing::Test {
  yorl::testing::TempDir dir;
  fs::path data = dir / "app-data";
  std::shared_ptr<FakeApp> fake = std::make_shared<FakeApp>(data);
  shell::AppHandle app{fake};
  std::vector<fs::path> opened_folders;
  State state = make_state();

  // The callback captures the fixture, so a state must not outlive it. All states made here log to
  // the same `opened_folders`.
  State make_state() {
    return std::make_shared<PersistenceState>(std::make_shared<yorl::testing::FakeKeychain>(),
                                              [this](const fs::path& folder) -> std::expected<void, std::string> {
                                                opened_folders.push_back(folder);
                                                return {};
                                              });
  }

  // A fresh state over the same folder: what the next start of the application sees.
  void restart() { state = make_state(); }

  // Records a failure without stopping the test and then yields a null Json, because a fatal
  // assertion cannot be used in a function that returns a value.
  static Json ok(const Answer& answer) {
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? *answer : Json();
  }
  static std::string error(const Answer& answer) {
    EXPECT_FALSE(answer) << (answer ? answer->dump() : "");
    return answer ? "" : answer.error();
  }
  static LocalRecord record(std::string table, std::string id, Json value) {
    return LocalRecord{std::move(table), std::move(id), std::move(value)};
  }
};

}  // namespace yorl::persistence::runtime::test
