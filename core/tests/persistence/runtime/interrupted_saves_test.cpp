// A save carried by several calls, killed at every point: between its calls, and at each step
// of each file's replacement once its last call applies it. A child process makes the save and
// ends itself (`_exit`, as a kill would: nothing unwinds, nothing flushes) at the chosen point;
// a second child starts over the same folder and is killed at a step of the replay; a third
// starts and reports what it finds. Each document must be wholly as before the save or wholly
// as after it, its records with it: never missing, never in two places.

#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "persistence/runtime_fixture.h"

namespace yorl::persistence::runtime::test {
namespace {

// The save: three requests move into a folder of their own and the manifest changes, cut as the
// page cuts a save too large for one call. Deletions of the old paths come first, then the new
// files, then the manifest and the records.
const std::vector<std::string> kOld = {"documents/a.yaml", "documents/b.yaml", "documents/c.yaml"};
const std::vector<std::string> kNew = {"documents/moved/a.yaml", "documents/moved/b.yaml", "documents/moved/c.yaml"};

std::string body_of(std::size_t i) { return "id: doc-" + std::to_string(i) + "\n" + std::string(4096, 'a' + i); }

struct Part {
  std::vector<FileChange> files;
  std::vector<LocalRecord> local;
};

std::vector<Part> save_parts() {
  Part deletions, creations, last;
  for (std::size_t i = 0; i < kOld.size(); ++i) {
    deletions.files.push_back({kOld[i], std::nullopt, revision_of(body_of(i))});
    creations.files.push_back({kNew[i], body_of(i), std::nullopt});
  }
  last.files.push_back({"yorl.yaml", "m2", revision_of("m1")});
  last.local.push_back({"drafts", "before", nullptr});
  last.local.push_back({"drafts", "after", Json(2)});
  return {deletions, creations, last};
}

// A started application over `data`, as each child process makes it.
struct Started {
  std::shared_ptr<FakeApp> fake;
  shell::AppHandle app;
  State state;
  explicit Started(const fs::path& data)
      : fake(std::make_shared<FakeApp>(data)),
        app(fake),
        state(std::make_shared<PersistenceState>(
            std::make_shared<yorl::testing::FakeKeychain>(),
            [](const fs::path&) -> std::expected<void, std::string> { return {}; })) {}
};

// The point at which the running child ends itself; 0 never.
int stop_at = 0;
int points = 0;
void point() {
  if (++points == stop_at) ::_exit(3);
}
void at_step(std::string_view, std::string_view) { point(); }

// Runs `work` in a child that ends itself at its `stop`-th point; answers the exit code, 3 when
// it stopped there. Nothing in this process holds the storage, so the child starts clean.
int in_child(int stop, const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    stop_at = stop;
    points = 0;
    project_files::set_replace_step_hook(&at_step);
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a start finds: 0 wholly before the save, 1 wholly after it, 2 anything else.
enum Found { kBefore = 0, kAfter = 1, kMixed = 2 };

int found_at_start(const fs::path& data) {
  Started started(data);
  auto snapshot = load_project(started.app, started.state, "w");
  if (!snapshot) return kMixed;
  const Json& files = snapshot->at("files");
  std::set<std::string> records;
  for (const auto& record : snapshot->at("local")) records.insert(record["id"].get<std::string>());
  const auto holds = [&](const std::string& path, const std::string& content) {
    return files.contains(path) && files[path]["content"] == content;
  };
  bool before = holds("yorl.yaml", "m1") && records == std::set<std::string>{"before"};
  bool after = holds("yorl.yaml", "m2") && records == std::set<std::string>{"after"};
  for (std::size_t i = 0; i < kOld.size(); ++i) {
    before = before && holds(kOld[i], body_of(i)) && !files.contains(kNew[i]);
    after = after && holds(kNew[i], body_of(i)) && !files.contains(kOld[i]);
  }
  // Nothing but the manifest and the documents of one side.
  if (files.size() != kOld.size() + 1) return kMixed;
  if (snapshot->contains("kept")) return kMixed;
  return before ? kBefore : after ? kAfter : kMixed;
}

TEST(InterruptedSaves, ASaveInSeveralCallsKilledAtAnyPointIsWhollyBeforeOrAfterIt) {
  const auto parts = save_parts();
  std::set<int> outcomes;
  int stop = 1;
  for (; stop < 200; ++stop) {
    yorl::testing::TempDir dir;
    const fs::path data = dir / "app-data";
    // The project as the save finds it.
    ASSERT_EQ(
        in_child(
            0,
            [&] {
              Started started(data);
              std::vector<FileChange> files = {{"yorl.yaml", "m1", std::nullopt}};
              for (std::size_t i = 0; i < kOld.size(); ++i) files.push_back({kOld[i], body_of(i), std::nullopt});
              return commit_project(started.app, started.state, "w", files, {{"drafts", "before", Json(1)}}) ? 0 : 1;
            }),
        0);
    // The save, ended at its `stop`-th point: one after each call, and each step of each file.
    const int saved = in_child(stop, [&] {
      Started started(data);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool stage = i + 1 < parts.size();
        auto answer =
            commit_project(started.app, started.state, "w", parts[i].files, parts[i].local, "the-save", stage);
        if (!answer) return 1;
        point();
      }
      return 0;
    });
    ASSERT_TRUE(saved == 0 || saved == 3) << "the save failed at point " << stop;
    // The next start is killed during its replay, at a step that moves with the save's point.
    const int replay_stop = 1 + (stop * 7) % 11;
    const int replayed = in_child(replay_stop, [&] {
      Started started(data);
      return load_project(started.app, started.state, "w") ? 0 : 1;
    });
    ASSERT_TRUE(replayed == 0 || replayed == 3) << "the replay failed after point " << stop;
    const int found = in_child(0, [&] { return found_at_start(data); });
    ASSERT_TRUE(found == kBefore || found == kAfter) << "a start after point " << stop << " found half a save";
    // A save that reached its end answered after its last call: it is there.
    if (saved == 0) {
      EXPECT_EQ(found, kAfter);
      break;
    }
    outcomes.insert(found);
  }
  EXPECT_LT(stop, 200) << "the save never finished";
  // Both sides were met: cuts before the last call leave nothing, cuts after its journal entry
  // are finished by the start.
  EXPECT_EQ(outcomes, (std::set<int>{kBefore, kAfter}));
}

}  // namespace
}  // namespace yorl::persistence::runtime::test
