#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "common/restricted_child.h"
#include "common/temp_dir.h"
#include "persistence/deep_tree.h"
#include "persistence/project_files/project_folder_store.h"
#include "persistence/project_files/project_watcher.h"

namespace yorl::persistence::project_files {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

Batch batch_of(std::initializer_list<fs::path> paths, bool rescan = false) {
  Batch batch;
  batch.paths = paths;
  batch.rescan = rescan;
  return batch;
}

Json paths_of(const std::optional<Json>& entry) { return entry ? (*entry)["paths"] : Json(nullptr); }

TEST(ProjectWatcherClassification, FollowsTheFolderRules) {
  const fs::path p = "/data/projects/ws";
  struct Case {
    const char* name;
    Batch batch;
    Json expected;  // null: no entry
  };
  const Case cases[] = {
      {"one environment", batch_of({p / "environments/x.yaml"}), Json{"environments/x.yaml"}},
      {"a document and an environment", batch_of({p / "environments/x.yaml", p / "documents/a/b.yaml"}),
       Json{"documents/a/b.yaml", "environments/x.yaml"}},
      {"a folder file", batch_of({p / "documents/a/.yorl-folder.yaml"}), Json{"documents/a/.yorl-folder.yaml"}},
      {"a folder under documents", batch_of({p / "documents/a/b.yaml", p / "documents/a"}), Json{"*"}},
      {"a temporary file under documents", batch_of({p / "documents/.tmpAb12Cd"}), nullptr},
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
  batch.add(WatchItem{WatchItem::Kind::error, {}, false});
  EXPECT_TRUE(batch.rescan);
}

TEST(ProjectWatcherInotify, AKernelQueueOverflowBecomesARescan) {
  yorl::testing::TempDir dir;
  const int fd = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(fd, 0);
  const int wd = ::inotify_add_watch(fd, dir.path().c_str(), IN_CREATE | IN_DELETE);
  ASSERT_GE(wd, 0);
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  limit_file >> limit;
  // Distinct names, so that the kernel cannot merge the events, until its queue is full.
  for (int i = 0; i <= limit / 2 + 16; ++i) {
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
  EXPECT_EQ(paths_of(classify(batch, "a", "/somewhere/a")), Json{"*"});
  EXPECT_EQ(paths_of(classify(batch, "b", "/elsewhere/b")), Json{"*"});
}

// A watcher over real folders, its thread, and the emissions that the handler records.
struct LiveWatcher : ::testing::Test {
  yorl::testing::TempDir dir;
  fs::path one = dir / "one";
  fs::path two = dir / "two";
  std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
  std::unique_ptr<FileSystemWatcher> watcher;
  std::thread thread;
  // The burst length the watcher thread uses; a test that needs another sets it in its
  // constructor, so that no sleep of the test races it.
  std::chrono::milliseconds quiet = std::chrono::milliseconds(60);

  std::mutex mutex;
  std::condition_variable changed;
  struct Emission {
    Clock::time_point at;
    Json payload;
  };
  std::vector<Emission> emissions;

  void SetUp() override {
    fs::create_directories(one / "environments");
    fs::create_directories(two);
    auto created = FileSystemWatcher::create(FileSystemWatcher::forward_to(queue));
    ASSERT_TRUE(created);
    watcher = std::move(*created);
    ASSERT_TRUE(watcher->watch(one));
    ASSERT_TRUE(watcher->watch(two));
    thread = std::thread([this] {
      run_project_watcher(
          queue,
          [this](const Batch& batch) {
            Json payload = Json::array();
            for (const auto& [id, folder] : {std::pair{"one", one}, std::pair{"two", two}}) {
              if (auto entry = classify(batch, id, folder)) payload.push_back(*entry);
            }
            if (payload.empty()) return;
            std::lock_guard lock(mutex);
            emissions.push_back({Clock::now(), payload});
            changed.notify_all();
          },
          quiet);
    });
  }

  void TearDown() override {
    watcher.reset();  // closes the queue, which ends the thread
    if (thread.joinable()) thread.join();
  }

  // Waits until there are `at_least` emissions (for a long while at most, as a busy machine
  // can hold the watcher back), then until nothing more arrives for well over a quiet period.
  std::vector<Emission> settle(std::size_t at_least = 0) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return emissions.size() >= at_least; });
    std::size_t seen = emissions.size();
    const auto idle = quiet * 3 + std::chrono::milliseconds(700);
    while (changed.wait_for(lock, idle, [&] { return emissions.size() != seen; })) {
      seen = emissions.size();
    }
    return emissions;
  }

  // Waits (up to 30 s) for the n-th emission and answers its payload.
  Json next(std::size_t n) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return emissions.size() >= n; })) return nullptr;
    return emissions[n - 1].payload;
  }

  std::set<fs::path> watched() {
    const auto folders = watcher->watched_folders();
    return {folders.begin(), folders.end()};
  }
  // The watched folders once `done` holds for them (for a long while at most: the watcher's
  // thread adds the watches of new folders as it reads their events).
  template <class Done>
  std::set<fs::path> watched_once(Done done) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    auto folders = watched();
    while (!done(folders) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      folders = watched();
    }
    return folders;
  }
};

// The watcher's own quiet period: the one the application uses.
struct DefaultQuiet : LiveWatcher {
  DefaultQuiet() { quiet = kQuietPeriod; }
};

// A quiet period far longer than the pauses between the test's writes.
struct LongQuiet : LiveWatcher {
  LongQuiet() { quiet = std::chrono::milliseconds(1000); }
};

TEST_F(DefaultQuiet, AnOutsideEditArrivesOnceAfterTheQuietPeriod) {
  const auto path = one / "environments" / "x.yaml";
  const auto before_change = Clock::now();
  std::ofstream(path) << "a: 1\n";
  const auto seen = settle(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payload, Json::parse(R"([{"id":"one","paths":["environments/x.yaml"]}])"));
  // Not before the quiet period has passed after the change, never instantly.
  EXPECT_GE(seen[0].at - before_change, kQuietPeriod);
}

// What each step reports, however its emissions fall: a loaded machine can hold a write's
// steps (folders, temporary file, fsync, rename) apart for longer than any quiet period, so the
// test judges every emission a step caused, not how many there were.
TEST_F(LongQuiet, AnAtomicWriteReportsTheTargetOnlyAndNewFoldersAreWatched) {
  const auto since = [](const std::vector<Emission>& seen, std::size_t from) {
    std::vector<Json> payloads;
    for (std::size_t i = from; i < seen.size(); ++i) payloads.push_back(seen[i].payload);
    return payloads;
  };
  project_files::FilesystemWorkspaceStore store(one);
  ASSERT_TRUE(store.apply({{"environments/x.yaml", "a: 1\n", std::nullopt}}));
  auto seen = settle(1);
  ASSERT_FALSE(seen.empty());
  // Never the temporary file: only the target.
  for (const auto& payload : since(seen, 0)) {
    EXPECT_EQ(payload, Json::parse(R"([{"id":"one","paths":["environments/x.yaml"]}])"));
  }

  // A folder made after the watch started: its files are reported too.
  std::size_t from = seen.size();
  ASSERT_TRUE(store.apply({{"schemas/deep/s.yaml", "s", std::nullopt}}));
  seen = settle(from + 1);
  const auto made = since(seen, from);
  ASSERT_FALSE(made.empty());
  const Json whole = Json::parse(R"([{"id":"one","paths":["*"]}])");  // the new folders themselves
  EXPECT_EQ(made.front(), whole);
  for (const auto& payload : made) {
    EXPECT_TRUE(payload == whole || payload == Json::parse(R"([{"id":"one","paths":["schemas/deep/s.yaml"]}])"))
        << payload.dump();
  }
  from = seen.size();
  std::ofstream(one / "schemas" / "deep" / "s.yaml") << "changed";
  seen = settle(from + 1);
  const auto edited = since(seen, from);
  ASSERT_FALSE(edited.empty());
  for (const auto& payload : edited) {
    EXPECT_EQ(payload, Json::parse(R"([{"id":"one","paths":["schemas/deep/s.yaml"]}])"));
  }
}

// A burst is judged when it came in one emission. A busy machine can hold the writes, or the
// watcher's reading of them, apart for longer than the quiet period, which ends the burst
// early; such an attempt is played again (a few times at most).
TEST_F(LongQuiet, BurstsMergeAcrossWorkspacesAndUnwatchedFoldersStaySilent) {
  // Changes every 100 ms keep the burst open; both workspaces land in one emission.
  std::vector<Emission> seen;
  for (int attempt = 1;; ++attempt) {
    const std::size_t from = seen.size();
    Clock::time_point before_last_change;
    for (int i = 0; i < 4; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      before_last_change = Clock::now();
      std::ofstream(i % 2 ? two / "yorl.yaml" : one / "yorl.yaml") << attempt << i;
    }
    seen = settle(from + 1);
    ASSERT_GT(seen.size(), from);
    if (seen.size() > from + 1) {
      ASSERT_LT(attempt, 3) << "every burst came in more than one emission";
      continue;
    }
    EXPECT_GE(seen[from].at - before_last_change, quiet);
    EXPECT_EQ(seen[from].payload,
              Json::parse(R"([{"id":"one","paths":["yorl.yaml"]},{"id":"two","paths":["yorl.yaml"]}])"));
    break;
  }

  // Reading a file is an access, not a change; an unwatched folder says nothing.
  { std::ifstream(one / "yorl.yaml").get(); }
  watcher->unwatch(two);
  std::ofstream(two / "yorl.yaml") << "silent";
  fs::create_directories(dir / "three");
  std::ofstream(dir / "three" / "yorl.yaml") << "x";
  EXPECT_EQ(settle().size(), seen.size());
}

TEST_F(LiveWatcher, OnlyTheProjectFolderAndItsAllowedTreesAreWatched) {
  for (const char* folder : {"environments/a", "documents/x/y", ".git/objects/ab", "node_modules/pkg/lib", "notes/old",
                             "environments/.cache", "documents/node_modules/pkg"}) {
    fs::create_directories(one / folder);
  }
  watcher->unwatch(one);
  ASSERT_TRUE(watcher->watch(one));
  const std::size_t before = settle().size();
  const std::set<fs::path> expected = {
      one, one / "environments", one / "environments/a", one / "documents", one / "documents/x", one / "documents/x/y",
      two};
  EXPECT_EQ(watched(), expected);

  // Folders made later follow the same rules.
  fs::create_directories(one / ".git/refs");
  fs::create_directories(one / "notes/new");
  std::ofstream(one / ".git/refs/HEAD") << "ref";
  fs::create_directories(one / "schemas/new");
  EXPECT_EQ(next(before + 1), Json::parse(R"([{"id":"one","paths":["*"]}])"));  // the new schemas folders
  settle();
  auto now_expected = expected;
  now_expected.insert({one / "schemas", one / "schemas/new"});
  EXPECT_EQ(watched_once([&](const auto& folders) { return folders == now_expected; }), now_expected);
}

TEST_F(LiveWatcher, AProjectFolderMovedAwayOrDeletedIsFollowedUntilItReturns) {
  const Json whole = Json::parse(R"([{"id":"one","paths":["*"]}])");
  // What arrived after `before` emissions, once at least `expected` more came and everything
  // has settled.
  const auto after = [&](std::size_t before, std::size_t expected) {
    const auto seen = settle(before + expected);
    Json payloads = Json::array();
    for (std::size_t i = before; i < seen.size(); ++i) payloads.push_back(seen[i].payload);
    return payloads;
  };
  std::ofstream(one / "environments" / "x.yaml") << "a";
  std::size_t count = settle(1).size();
  ASSERT_EQ(count, 1u);

  // Moved away: reported whole, and edits in the moved copy are no longer this workspace's.
  fs::rename(one, dir / "moved");
  EXPECT_EQ(after(count, 1), Json::array({whole}));
  std::ofstream(dir / "moved" / "environments" / "x.yaml") << "b";
  EXPECT_EQ(after(++count, 0), Json::array());

  // Made again: reported whole once more, and watched like before.
  fs::create_directories(one / "environments");
  const Json back = after(count, 1);
  ASSERT_FALSE(back.empty());
  for (const auto& payload : back) EXPECT_EQ(payload, whole);
  count += back.size();
  std::ofstream(one / "environments" / "y.yaml") << "c";
  EXPECT_EQ(after(count, 1), Json::array({Json::parse(R"([{"id":"one","paths":["environments/y.yaml"]}])")}));
  ++count;

  // Deleted together with the folder above it, then made again.
  const fs::path nested = dir / "outer" / "inner";
  fs::create_directories(nested / "environments");
  watcher->unwatch(two);
  ASSERT_TRUE(watcher->watch(nested));
  fs::remove_all(dir / "outer");
  fs::create_directories(nested / "environments");
  std::ofstream(nested / "environments" / "z.yaml") << "d";
  settle();
  const auto folders = watched_once([&](const auto& folders) {
    return folders.contains(nested / "environments") && folders.contains(one / "environments");
  });
  EXPECT_TRUE(folders.contains(nested / "environments"));
  EXPECT_TRUE(folders.contains(one / "environments"));
}

TEST(ProjectWatcherInotify, FoldersMadeWhileEventsWereLostGetWatchesAfterTheOverflow) {
  yorl::testing::TempDir dir;
  const fs::path root = dir / "p";
  fs::create_directories(root / "environments");
  std::mutex mutex;
  std::condition_variable signal;
  bool blocked = false;
  bool released = false;
  bool saw_rescan = false;
  bool saw_late_file = false;
  const fs::path late_file = root / "environments" / "late" / "x.yaml";
  auto created = FileSystemWatcher::create([&](WatchItem item) {
    std::unique_lock lock(mutex);
    // The first item holds the reader up, so that the kernel's queue fills meanwhile.
    if (!blocked) {
      blocked = true;
      signal.notify_all();
      signal.wait(lock, [&] { return released; });
    }
    if (item.rescan) saw_rescan = true;
    for (const auto& path : item.paths) {
      if (path == late_file) saw_late_file = true;
    }
    signal.notify_all();
  });
  ASSERT_TRUE(created);
  auto watcher = std::move(*created);
  ASSERT_TRUE(watcher->watch(root));
  std::ofstream(root / "yorl.yaml") << "first";
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(signal.wait_for(lock, std::chrono::seconds(10), [&] { return blocked; }));
  }
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  limit_file >> limit;
  for (int i = 0; i <= limit / 2 + 16; ++i) {
    const auto path = root / "environments" / ("f" + std::to_string(i));
    std::ofstream(path).put('x');
    fs::remove(path);
  }
  // Its creation is among the events the kernel had no room for.
  fs::create_directories(root / "environments" / "late");
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  signal.notify_all();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(signal.wait_for(lock, std::chrono::seconds(10), [&] { return saw_rescan; }));
  }
  // The reader has re-walked the folder by the time it reports the overflow's batch on.
  for (int attempt = 0; attempt < 100 && !saw_late_file; ++attempt) {
    std::ofstream(late_file) << attempt;
    std::unique_lock lock(mutex);
    signal.wait_for(lock, std::chrono::milliseconds(100), [&] { return saw_late_file; });
  }
  std::lock_guard lock(mutex);
  EXPECT_TRUE(saw_late_file);
}

TEST(ProjectWatcherInotify, AFolderTooDeepForThePathLimitGetsNoWatchAndIsNoError) {
  yorl::testing::TempDir dir;
  const fs::path root = dir / "p";
  // 3,000 levels of "d": the path passes the limit at about level 2,000.
  constexpr int kDepth = 3000;
  yorl::testing::make_deep_tree(root / "documents", kDepth, "d");
  std::mutex mutex;
  std::vector<WatchItem> items;
  auto created = FileSystemWatcher::create([&](WatchItem item) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(item));
  });
  ASSERT_TRUE(created);
  ASSERT_TRUE((*created)->watch(root));
  const auto folders = (*created)->watched_folders();
  // The root, "documents" and every level whose path the system can open; none beyond.
  const std::size_t within = (PATH_MAX - 1 - (root / "documents").native().size()) / 2;
  EXPECT_EQ(folders.size(), 2 + within);
  for (const auto& folder : folders) EXPECT_LT(folder.native().size(), static_cast<std::size_t>(PATH_MAX));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::none_of(items.begin(), items.end(),
                           [](const WatchItem& item) { return item.kind == WatchItem::Kind::error; }));
}

TEST(ProjectWatcherInotify, AFolderThatCannotBeWatchedIsAWatcherError) {
  yorl::testing::TempDir dir;
  const fs::path root = dir / "p";
  fs::create_directories(root / "environments" / "locked");
  fs::create_directories(root / "environments" / "open");
  ::chmod((root / "environments" / "locked").c_str(), 0);
  const int status = yorl::testing::run_with_file_permissions([&] {
    if (const int probe = ::open((root / "environments" / "locked").c_str(), O_RDONLY | O_DIRECTORY); probe >= 0) {
      ::close(probe);
      return yorl::testing::kUnsupported;
    }
    std::mutex mutex;
    std::vector<WatchItem> items;
    auto created = FileSystemWatcher::create([&](WatchItem item) {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    });
    if (!created) return 1;
    if (!(*created)->watch(root)) return 2;
    const auto folders = (*created)->watched_folders();
    if (std::find(folders.begin(), folders.end(), root / "environments" / "open") == folders.end()) return 3;
    std::lock_guard lock(mutex);
    const bool error = std::any_of(items.begin(), items.end(),
                                   [](const WatchItem& item) { return item.kind == WatchItem::Kind::error; });
    return error ? 0 : 4;
  });
  ::chmod((root / "environments" / "locked").c_str(), 0755);
  if (status == yorl::testing::kUnsupported) GTEST_SKIP() << "file permissions cannot be enforced here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace yorl::persistence::project_files
