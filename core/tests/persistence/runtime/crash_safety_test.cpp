// Commits interrupted by SIGKILL at random points: a child process commits revisions one
// after another and reports each finished commit through a pipe; the parent kills it at a
// random moment, looks at the raw files, and starts the next child, whose opening of the
// storage replays the journal. No file may ever hold anything but a whole revision, and no
// acknowledged commit may be lost.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include <SQLiteCpp/SQLiteCpp.h>

#include "persistence/runtime_fixture.h"

namespace yorl::persistence::runtime::test {
namespace {

constexpr int kCommits = 200;
constexpr std::size_t kPadding = 32 * 1024;
const char* const kFiles[] = {"yorl.yaml", "documents/a.yaml", "environments/e.yaml"};

std::string content_of(int revision) {
  return "rev " + std::to_string(revision) + "\n" + std::string(kPadding, static_cast<char>('a' + revision % 26));
}

// The revision number that a whole file holds, or -1 for anything else.
int revision_in(const std::string& text) {
  if (!text.starts_with("rev ")) return -1;
  const auto newline = text.find('\n');
  if (newline == std::string::npos) return -1;
  int revision = -1;
  try {
    revision = std::stoi(text.substr(4, newline - 4));
  } catch (...) {
    return -1;
  }
  return text == content_of(revision) ? revision : -1;
}

void say(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
}

// Whether the journal holds a commit that the next opening replays.
bool commit_pending(const fs::path& data) {
  const fs::path database = data / "local-state.sqlite3";
  if (!fs::exists(database)) return false;
  SQLite::Database db(database, SQLite::OPEN_READONLY, 5000);
  SQLite::Statement query(db, "SELECT count(*) FROM pending_commits");
  return query.executeStep() && query.getColumn(0).getInt64() > 0;
}

// The child: open (replaying), report the state it found, then commit until done.
[[noreturn]] void child(const fs::path& data, int out) {
  const bool pending = commit_pending(data);
  auto fake = std::make_shared<FakeApp>(data);
  shell::AppHandle app(fake);
  auto state =
      std::make_shared<PersistenceState>(std::make_shared<yorl::testing::FakeKeychain>(),
                                         [](const fs::path&) -> std::expected<void, std::string> { return {}; });
  auto snapshot = load_project(app, state, "crash");
  if (!snapshot) {
    say(out, "bad open: " + snapshot.error());
    ::_exit(1);
  }
  // After the replay every file and the record hold the same revision.
  int found = 0;
  std::map<std::string, std::string> revisions;
  std::set<int> seen;
  for (const char* path : kFiles) {
    const Json& file = (*snapshot)["files"].contains(path) ? (*snapshot)["files"][path] : Json(nullptr);
    seen.insert(file.is_null() ? 0 : revision_in(file["content"].get<std::string>()));
    if (!file.is_null()) revisions[path] = file["revision"].get<std::string>();
  }
  const Json& local = (*snapshot)["local"];
  seen.insert(local.empty() ? 0 : local[0]["value"]["n"].get<int>());
  if (seen.size() != 1 || *seen.begin() < 0) {
    say(out, "bad state: " + snapshot->dump().substr(0, 300));
    ::_exit(1);
  }
  found = *seen.begin();
  say(out, "state " + std::to_string(found) + (pending ? " replayed" : " clean"));
  for (int next = found + 1; next <= kCommits; ++next) {
    std::vector<FileChange> changes;
    for (const char* path : kFiles) {
      const auto it = revisions.find(path);
      changes.push_back({path, content_of(next), it == revisions.end() ? std::nullopt : std::optional(it->second)});
    }
    auto committed = commit_project(app, state, "crash", changes,
                                    {LocalRecord{"workspace_local_state", "counter", Json{{"n", next}}}});
    if (!committed) {
      say(out, "bad commit: " + committed.error());
      ::_exit(1);
    }
    for (const char* path : kFiles) revisions[path] = (*committed)[path]["revision"].get<std::string>();
    say(out, "done " + std::to_string(next));
  }
  ::_exit(0);
}

// Lines from the pipe until `until` says stop or the time runs out.
std::vector<std::string> read_lines(int fd, std::string& partial, std::chrono::milliseconds limit,
                                    const std::function<bool(const std::string&)>& until) {
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return lines;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) return lines;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return lines;
    partial.append(buffer, static_cast<std::size_t>(got));
    for (auto newline = partial.find('\n'); newline != std::string::npos; newline = partial.find('\n')) {
      lines.push_back(partial.substr(0, newline));
      partial.erase(0, newline + 1);
      if (until(lines.back())) return lines;
    }
  }
}

TEST(CrashSafety, CommitsKilledAtRandomPointsAreWholeAndReplayed) {
  yorl::testing::TempDir dir;
  const fs::path data = dir / "app-data";
  const fs::path project = data / "projects" / "crash";
  std::mt19937 random(std::random_device{}());
  int acknowledged = 0;  // the last commit a child reported as finished
  int kills = 0;
  int replayed = 0;  // rounds whose opening found a commit in the journal
  int clean = 0;     // rounds after a kill whose opening found nothing pending
  bool finished = false;

  for (int round = 0; round < 400 && !finished; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      child(data, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    std::string partial;
    auto lines = read_lines(pipe_fds[0], partial, std::chrono::seconds(60),
                            [](const std::string& line) { return !line.starts_with("done"); });
    ASSERT_FALSE(lines.empty()) << "round " << round << ": the child said nothing";
    const std::string& opening = lines.back();
    ASSERT_TRUE(opening.starts_with("state ")) << opening;
    const int found = std::stoi(opening.substr(6));
    if (opening.ends_with(" replayed")) {
      ++replayed;
    } else {
      ASSERT_TRUE(opening.ends_with(" clean")) << opening;
      if (round > 0) ++clean;  // the first opening has nothing to replay anyway
    }
    // Nothing acknowledged is lost; at most the one commit in flight was finished by the replay.
    ASSERT_TRUE(found == acknowledged || found == acknowledged + 1)
        << "round " << round << ": found " << found << " after " << acknowledged;
    acknowledged = found;
    if (found == kCommits) finished = true;

    // Let it finish a commit, however slow the machine, then commit for a while more, and kill
    // it wherever it is.
    auto more = read_lines(pipe_fds[0], partial, std::chrono::seconds(60),
                           [](const std::string& line) { return line.starts_with("done") || line.starts_with("bad"); });
    const auto pause = std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 250)(random));
    auto later =
        read_lines(pipe_fds[0], partial, pause, [](const std::string& line) { return line.starts_with("bad"); });
    more.insert(more.end(), later.begin(), later.end());
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++kills;
    auto rest =
        read_lines(pipe_fds[0], partial, std::chrono::milliseconds(200), [](const std::string&) { return false; });
    ::close(pipe_fds[0]);
    more.insert(more.end(), rest.begin(), rest.end());
    for (const auto& line : more) {
      ASSERT_FALSE(line.starts_with("bad")) << line;
      if (line.starts_with("done ")) acknowledged = std::stoi(line.substr(5));
    }

    // On disk, before any replay: each file is a whole revision, the acknowledged one or the
    // one in flight.
    for (const char* path : kFiles) {
      const fs::path file = project / path;
      if (!fs::exists(file)) {
        ASSERT_LE(acknowledged, 0) << path << " is missing";
        continue;
      }
      const int revision = revision_in(read_text(file));
      ASSERT_TRUE(revision == acknowledged || revision == acknowledged + 1)
          << path << " holds " << revision << " after " << acknowledged;
    }
  }
  EXPECT_TRUE(finished) << "only " << acknowledged << " commits in 400 rounds";
  EXPECT_GT(kills, 0);
  // Both ways an interrupted commit can end were exercised: killed while its journal entry
  // was pending (the next opening replays it), and killed outside one.
  EXPECT_GT(replayed, 0);
  EXPECT_GT(clean, 0);
  RecordProperty("rounds_killed", kills);
  RecordProperty("rounds_replayed", replayed);
  RecordProperty("rounds_clean", clean);
}

}  // namespace
}  // namespace yorl::persistence::runtime::test
