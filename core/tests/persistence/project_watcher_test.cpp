/*
 * Checks how file change events become per-project change entries: first with hand-built batches
 * given to classify, then with raw inotify data run through decode_inotify, and last with a live
 * watcher over real folders. In the live tests, events travel from FileSystemWatcher through a
 * shared EventQueue to run_project_watcher on its own thread, where the handler classifies each
 * batch against both folders and records any result under a mutex. The test bodies read those
 * records through settle(), which returns everything since the start, so expected counts grow
 * within a test.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/temp_dir.h"
#include "persistence/project_folder_store.h"
#include "persistence/project_watcher.h"

namespace yorl::persistence::watcher {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Sets the fields directly instead of going through Batch::add, so classification is tested apart
// from the handling of event kinds.
Batch batch_of(std::initializer_list<fs::path> paths, bool rescan = false) {
  Batch batch;
  batch.paths = paths;
  batch.rescan = rescan;
  return batch;
}

// Turns a missing entry into JSON null, so a table row can expect "no entry" with a plain nullptr.
Json paths_of(const std::optional<Json>& entry) { return entry ? (*entry)["paths"] : Json(nullptr); }

TEST(ProjectWatcherClassification, FollowsTheFolderRules) {
  const fs::path p = "/data/projects/ws";
  struct Case {
    const char* name;
    Batch batch;
    Json expected;  // null: no entry
  };
  // Braces around strings build a JSON array, even for one string, and array comparison is
  // ordered: "*" must come before "yorl.yaml". The wsx row shares the text prefix of ws, so a
  // match on the leading characters alone would wrongly accept it.
  const Case cases[] = {
      {"one environment", batch_of({p / "environments/x.yaml"}), Json{"environments/x.yaml"}},
      {"anything under documents", batch_of({p / "environments/x.yaml", p / "documents/a/b.yaml"}), Json{"*"}},
      {"temporary file and its target",
       batch_of({p / "schemas/.tmpAb12Cd", p / "schemas/.tmpAb12Cd", p / "schemas/s.yaml"}), Json{"schemas/s.yaml"}},
      {"new plain folder", batch_of({p / "environments/new"}), Json{"*"}},
      {"hidden folder at the root", batch_of({p / ".cache"}), nullptr},
      {"hidden folder under environments", batch_of({p / "environments/.git/x"}), nullptr},
      {"attachment and manifest", batch_of({p / "yorl.yaml", p / "assets/a.bin"}), Json{"assets/a.bin", "yorl.yaml"}},
      {"the folder itself and the manifest", batch_of({p / "yorl.yaml", p}), Json{"*", "yorl.yaml"}},
      {"outside the project", batch_of({"/data/projects/other/yorl.yaml", "/data/projects/wsx/yorl.yaml"}), nullptr},
      {"root file other than the manifest", batch_of({p / "README.md", p / "other/x.yaml"}), nullptr},
      {"duplicates once, sorted", batch_of({p / "schemas/b.yaml", p / "schemas/a.openapi", p / "schemas/b.yaml"}),
       Json{"schemas/a.openapi", "schemas/b.yaml"}},
      {"rescan", batch_of({p / "environments/x.yaml"}, true), Json{"*"}},
      {"rescan with no paths", batch_of({}, true), Json{"*"}},
  };
  for (const auto& c : cases) {
    const auto entry = classify(c.batch, "ws", p);
    EXPECT_EQ(paths_of(entry), c.expected) << c.name;
    if (entry) {
      EXPECT_EQ((*entry)["id"], "ws") << c.name;
    }
  }
}

TEST(ProjectWatcherClassification, AccessEventsAndErrorsInABatch) {
  Batch batch;
  batch.add(WatchItem{WatchItem::Kind::access, {"/p/environments/x.yaml"}, true});
  EXPECT_TRUE(batch.paths.empty());
  EXPECT_FALSE(batch.rescan);
  batch.add(WatchItem{WatchItem::Kind::change, {"/p/yorl.yaml"}, false});
  EXPECT_EQ(batch.paths.size(), 1u);
  // An error item names no path, so the rescan flag is all that tells later steps that something
  // may have changed.
  batch.add(WatchItem{WatchItem::Kind::error, {}, false});
  EXPECT_TRUE(batch.rescan);
}

TEST(ProjectWatcherInotify, AKernelQueueOverflowBecomesARescan) {
  yorl::testing::TempDir dir;
  // Non-blocking, so that the read loop below ends once the queue is drained instead of waiting
  // forever.
  const int fd = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(fd, 0);
  // With just these two kinds, one pass of the loop below queues two events; the write and the
  // close add none.
  const int wd = ::inotify_add_watch(fd, dir.path().c_str(), IN_CREATE | IN_DELETE);
  ASSERT_GE(wd, 0);
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  // If the file cannot be opened, the extraction leaves the 16384 above in place.
  limit_file >> limit;
  // Distinct names, so that the kernel cannot merge the events, until its queue is full.
  for (int i = 0; i <= limit / 2 + 16; ++i) {
    // With a limit of 16384, i runs from 0 to 8208: 8209 passes and 16418 events, more than the
    // queue holds. Nothing is read until the loop ends, so the overflow is certain.
    const auto path = dir / ("f" + std::to_string(i));
    std::ofstream(path).put('x');
    fs::remove(path);
  }
  std::vector<char> buffer(1 << 20);
  std::vector<WatchItem> items;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    auto decoded =
        decode_inotify(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)), {{wd, dir.path()}});
    items.insert(items.end(), decoded.begin(), decoded.end());
  }
  ::close(fd);
  Batch batch;
  for (const auto& item : items) batch.add(item);
  ASSERT_TRUE(batch.rescan);
  // An overflow belongs to no single folder, so two unrelated projects must both get "*" from the
  // same batch.
  EXPECT_EQ(paths_of(classify(batch, "a", "/somewhere/a")), Json{"*"});
  EXPECT_EQ(paths_of(classify(batch, "b", "/elsewhere/b")), Json{"*"});
}

// A watcher over real folders, its thread, and the emissions that the handler records.
struct LiveWatcher : ::testing::Test {
  // Must stay ahead of one and two, which are initialised from it in declaration order.
  yorl::testing::TempDir dir;
  fs::path one = dir / "one";
  fs::path two = dir / "two";
  std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
  std::unique_ptr<FileSystemWatcher> watcher;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  struct Emission {
    Clock::time_point at;
    Json payload;
  };
  std::vector<Emission> emissions;

  void SetUp() override {
    // Made before watching starts, so a later write to environments/x.yaml is reported as that
    // file and not as a new folder.
    fs::create_directories(one / "environments");
    fs::create_directories(two);
    auto created = FileSystemWatcher::create(FileSystemWatcher::forward_to(queue));
    ASSERT_TRUE(created);
    watcher = std::move(*created);
    ASSERT_TRUE(watcher->watch(one));
    ASSERT_TRUE(watcher->watch(two));
    thread = std::thread([this] {
      run_project_watcher(queue, [this](const Batch& batch) {
        Json payload = Json::array();
        for (const auto& [id, folder] : {std::pair{"one", one}, std::pair{"two", two}}) {
          if (auto entry = classify(batch, id, folder)) payload.push_back(*entry);
        }
        // Batches that concern neither folder leave no record, so the number of emissions counts
        // reported changes, not wake-ups of the thread.
        if (payload.empty()) return;
        std::lock_guard lock(mutex);
        emissions.push_back({Clock::now(), payload});
        changed.notify_all();
      });
    });
  }

  void TearDown() override {
    watcher.reset();  // closes the queue, which ends the thread
    // The thread uses this fixture's members, so it must end before they are destroyed. It is not
    // joinable when an assertion in SetUp failed before starting it.
    if (thread.joinable()) thread.join();
  }

  // Waits until nothing more arrives for a second.
  std::vector<Emission> settle() {
    std::unique_lock lock(mutex);
    std::size_t seen = emissions.size();
    // Each new emission restarts the one-second wait, and one that arrived before the call is
    // already counted in seen. The second must stay longer than the watcher's quiet period, or
    // this would return before a pending burst is delivered.
    while (changed.wait_for(lock, std::chrono::seconds(1), [&] { return emissions.size() != seen; })) {
      seen = emissions.size();
    }
    return emissions;
  }
};

TEST_F(LiveWatcher, AnOutsideEditArrivesOnceAfterTheQuietPeriod) {
  const auto path = one / "environments" / "x.yaml";
  std::ofstream(path) << "a: 1\n";
  // Taken after the temporary stream has closed the file, so the measured gap is never longer than
  // the real one.
  const auto last_change = Clock::now();
  const auto seen = settle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payload, Json::parse(R"([{"id":"one","paths":["environments/x.yaml"]}])"));
  // Not before the quiet period (a little slack for the clock), never instantly.
  EXPECT_GE(seen[0].at - last_change, std::chrono::milliseconds(150));
}

TEST_F(LiveWatcher, AnAtomicWriteReportsTheTargetOnlyAndNewFoldersAreWatched) {
  project_files::FilesystemWorkspaceStore store(one);
  ASSERT_TRUE(store.apply({{"environments/x.yaml", "a: 1\n", std::nullopt}}));
  auto seen = settle();
  ASSERT_EQ(seen.size(), 1u);
  // The exact match also fails if the name of a temporary file shows up beside the target.
  EXPECT_EQ(seen[0].payload, Json::parse(R"([{"id":"one","paths":["environments/x.yaml"]}])"));

  // A folder made after the watch started: its files are reported too.
  ASSERT_TRUE(store.apply({{"schemas/deep/s.yaml", "s", std::nullopt}}));
  seen = settle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].payload, Json::parse(R"([{"id":"one","paths":["*"]}])"));  // the new folders themselves
  // Neither schemas nor deep existed when watch() was called, so this edit is seen only if new
  // folders gain watches of their own. The settle() before it keeps the edit out of the previous
  // burst.
  std::ofstream(one / "schemas" / "deep" / "s.yaml") << "changed";
  seen = settle();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].payload, Json::parse(R"([{"id":"one","paths":["schemas/deep/s.yaml"]}])"));
}

TEST_F(LiveWatcher, BurstsMergeAcrossWorkspacesAndUnwatchedFoldersStaySilent) {
  // Changes every 100 ms keep the burst open; both workspaces land in one emission.
  const auto start = Clock::now();
  for (int i = 0; i < 4; ++i) {
    std::ofstream(i % 2 ? two / "yorl.yaml" : one / "yorl.yaml") << i;
    // The pause has to be shorter than the quiet period, or the burst would split into several
    // emissions.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto seen = settle();
  ASSERT_EQ(seen.size(), 1u);
  // The fourth write comes at least 300 ms after start, following three pauses; adding the 150 ms
  // lower bound for the quiet period gives 450.
  EXPECT_GE(seen[0].at - start, std::chrono::milliseconds(450));
  // The order comes from the handler's loop over one and then two, not from the order of the
  // writes.
  EXPECT_EQ(seen[0].payload, Json::parse(R"([{"id":"one","paths":["yorl.yaml"]},{"id":"two","paths":["yorl.yaml"]}])"));

  // Reading a file is an access, not a change; an unwatched folder says nothing.
  { std::ifstream(one / "yorl.yaml").get(); }
  watcher->unwatch(two);
  std::ofstream(two / "yorl.yaml") << "silent";
  // Created beside the watched folders, not inside one, so no watch covers it.
  fs::create_directories(dir / "three");
  std::ofstream(dir / "three" / "yorl.yaml") << "x";
  // Still the single emission from the burst, since settle() returns the whole list.
  EXPECT_EQ(settle().size(), 1u);
}

}  // namespace
}  // namespace yorl::persistence::watcher
