// The application's data folder, its database files and its project folders belong to the
// user alone, under the usual umask too: a new installation makes them so, and an earlier
// release's wider folder and files are narrowed at the next start without losing what they
// hold.

#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/stat.h>

#include "persistence/runtime_fixture.h"

namespace yorl::persistence::runtime::test {
namespace {

using FileModes = RuntimeFixture;

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

struct UsualUmask {
  mode_t before = ::umask(022);
  ~UsualUmask() { ::umask(before); }
};

void expect_private(const fs::path& data) {
  EXPECT_EQ(mode_of(data), 0700u);
  for (const char* name :
       {"local-state.sqlite3", "local-state.sqlite3-wal", "local-state.sqlite3-shm", "root-key-v1"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(data / name));
    EXPECT_EQ(mode_of(data / name), 0600u);
  }
}

TEST_F(FileModes, ANewInstallationIsTheUsersAlone) {
  UsualUmask umask;
  ok(load_persistence(app, state));
  expect_private(data);
}

TEST_F(FileModes, AnEarlierReleasesWiderFilesAreNarrowedAndStillOpen) {
  UsualUmask umask;
  ok(load_persistence(app, state));
  ASSERT_TRUE(state->storage->store.set_app("probe", "kept"));
  restart();
  // Held open, so that the log and the shared index stay, as a running earlier release left them.
  SQLite::Database earlier(data / "local-state.sqlite3", SQLite::OPEN_READWRITE);
  earlier.exec("SELECT count(*) FROM app_state");
  ::chmod(data.c_str(), 0755);
  for (const char* name : {"local-state.sqlite3", "local-state.sqlite3-wal", "local-state.sqlite3-shm"})
    ::chmod((data / name).c_str(), 0644);

  ok(load_persistence(app, state));
  expect_private(data);
  EXPECT_EQ(state->storage->store.app("probe").value_or(std::nullopt), std::optional<std::string>("kept"));
}

TEST_F(FileModes, TheFoldersOfAProjectAreTheUsersAlone) {
  UsualUmask umask;
  // The first integration file of the first workspace makes every folder on its way.
  ok(commit_project(app, state, "personal",
                    {{"yorl.yaml", "m", std::nullopt}, {"integrations/jaeger.yaml", "j", std::nullopt}}, {}));
  const fs::path project = data / "projects" / "personal";
  for (const fs::path& folder : {data / "projects", project, project / "integrations"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(project / "integrations" / "jaeger.yaml"), 0600u);
}

}  // namespace
}  // namespace yorl::persistence::runtime::test
