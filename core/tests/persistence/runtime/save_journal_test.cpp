// A save's journal entry and the texts it keeps, against every other writer of the store and
// against what the disk and other programs do half-way through: a full disk, a file where a
// folder must go, another program's write at a step of a move, a later Send. Each case ends
// with a start that lists every document once.

#include <SQLiteCpp/SQLiteCpp.h>

#include <cerrno>
#include <functional>
#include <set>
#include <thread>

#include "persistence/runtime/store_commands.h"
#include "persistence/runtime_fixture.h"

namespace yorl::persistence::runtime::test {
namespace {

using SaveJournal = RuntimeFixture;

std::int64_t count(const fs::path& database, const std::string& sql) {
  SQLite::Database db(database, SQLite::OPEN_READONLY);
  SQLite::Statement query(db, sql);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

std::vector<std::uint8_t> blob(const fs::path& database, const std::string& sql) {
  SQLite::Database db(database, SQLite::OPEN_READONLY);
  SQLite::Statement query(db, sql);
  if (!query.executeStep()) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(query.getColumn(0).getBlob());
  return {bytes, bytes + query.getColumn(0).getBytes()};
}

// The disk "fills" when the named file's bytes are written, until cleared.
std::string full_at;
int disk_full(std::string_view path) { return path == full_at ? ENOSPC : 0; }

// Another program's act at a step of a replacement, from a thread of its own.
std::function<void(std::string_view step, std::string_view path)> at_step;
void run_step(std::string_view step, std::string_view path) {
  if (at_step) at_step(step, path);
}

struct Hooks {
  Hooks() {
    project_files::set_write_fault_hook(&disk_full);
    project_files::set_replace_step_hook(&run_step);
  }
  ~Hooks() {
    full_at.clear();
    at_step = nullptr;
    project_files::set_write_fault_hook(nullptr);
    project_files::set_replace_step_hook(nullptr);
  }
};

// A folder "F" of three requests, as the page writes it, and its rename to "G".
const std::vector<std::string> kNames = {".yorl-folder.yaml", "a1.yaml", "a2.yaml", "a3.yaml"};
std::string text_of(const std::string& name) { return "id: " + name + "\n"; }

std::vector<FileChange> folder_files(const std::string& folder) {
  std::vector<FileChange> out;
  for (const auto& name : kNames) out.push_back({"documents/" + folder + "/" + name, text_of(name), std::nullopt});
  return out;
}

// The rename as the page sends it: the old files' deletions, then the new files.
std::vector<FileChange> rename_to(const std::string& folder) {
  std::vector<FileChange> out;
  for (const auto& name : kNames) out.push_back({"documents/F/" + name, std::nullopt, revision_of(text_of(name))});
  for (const auto& name : kNames) out.push_back({"documents/" + folder + "/" + name, text_of(name), std::nullopt});
  return out;
}

// Each document's folder in the snapshot; a document found twice or not at all fails.
std::string folder_of_documents(const Json& snapshot) {
  std::set<std::string> folders;
  for (const auto& name : kNames) {
    int found = 0;
    for (const auto& [path, file] : snapshot["files"].items()) {
      if (path.ends_with("/" + name)) {
        ++found;
        folders.insert(path.substr(0, path.size() - name.size() - 1));
      }
    }
    if (found != 1) return name + " found " + std::to_string(found) + " times";
  }
  if (folders.size() != 1) return "documents in several folders";
  return *folders.begin();
}

TEST_F(SaveJournal, AFolderRenameThatMeetsAFullDiskIsFinishedByTheReplayWhateverIsWrittenMeanwhile) {
  const Hooks hooks;
  ok(commit_project(app, state, "w", folder_files("F"), {}));
  full_at = "documents/G/a2.yaml";
  EXPECT_EQ(error(commit_project(app, state, "w", rename_to("G"), {record("drafts", "after", Json(1))})),
            "No space left on the disk while writing \u201cdocuments/G/a2.yaml\u201d");
  // Every document wholly where it was: the new files placed before the failure went again.
  const fs::path documents = data / "projects" / "w" / "documents";
  for (const auto& name : kNames) {
    EXPECT_EQ(read_text(documents / "F" / name), text_of(name)) << name;
    EXPECT_FALSE(fs::exists(documents / "G" / name)) << name;
  }
  // Room again; a Send appends its history entry and the window writes its global records. Neither
  // touches the save still to be finished.
  full_at.clear();
  const Json entry = {{"version", 1},       {"id", "sent-1"},    {"documentId", "other"}, {"startedAt", 1700000000},
                      {"outcome", "error"}, {"error", "refused"}};
  ASSERT_TRUE(request_history(app, state, "w", Json{{"operation", "append"}, {"entry", entry}}));
  ok(write_global_state(app, state, {record("workspace_local_state", "layout", Json(1))}));
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 1);
  for (int start = 0; start < 2; ++start) {
    restart();
    const Json loaded = ok(load_persistence(app, state));
    ASSERT_EQ(loaded["workspaces"].size(), 1u) << loaded["unavailable"].dump();
    const Json& snapshot = loaded["workspaces"][0];
    EXPECT_EQ(folder_of_documents(snapshot), "documents/G") << start;
    EXPECT_EQ(snapshot["local"][0]["id"], "after");
    EXPECT_FALSE(snapshot.contains("warnings")) << snapshot["warnings"].dump();
  }
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 0);
}

TEST_F(SaveJournal, ACommitAfterAFailedOneIsNotRefusedForTheFilesItsReplayWrote) {
  // The page was told its rename failed and still holds the old revisions; its next save carries
  // the same rename. The replay that finishes the first one writes exactly what the page wants.
  const Hooks hooks;
  ok(commit_project(app, state, "w", folder_files("F"), {}));
  full_at = "documents/G/a3.yaml";
  error(commit_project(app, state, "w", rename_to("G"), {}));
  full_at.clear();
  auto again = rename_to("G");
  again.push_back({"documents/b.yaml", "b", std::nullopt});
  const Json answer = ok(commit_project(app, state, "w", again, {}));
  EXPECT_TRUE(answer["documents/F/a1.yaml"].is_null());
  EXPECT_EQ(answer["documents/G/a1.yaml"]["revision"], revision_of(text_of("a1.yaml")));
  EXPECT_EQ(answer["documents/b.yaml"]["revision"], revision_of("b"));
  // A change that expects what the replay did not leave is still refused.
  write_text(data / "projects" / "w" / "documents" / "G" / "a1.yaml", "another program");
  EXPECT_EQ(error(commit_project(app, state, "w", {{"documents/G/a1.yaml", "x", revision_of(text_of("a1.yaml"))}}, {})),
            project_files::kChangedExternally);
}

TEST_F(SaveJournal, AFileWhereTheRenamedFolderGoesIsRefusedBeforeTheJournal) {
  ok(commit_project(app, state, "w", folder_files("F"), {}));
  write_text(data / "projects" / "w" / "documents" / "Stray", "a note");
  EXPECT_EQ(error(commit_project(app, state, "w", rename_to("Stray"), {record("drafts", "d", Json(1))})),
            project_files::in_the_way("documents/Stray"));
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 0);
  // One change's file where another's folder goes: refused the same way.
  EXPECT_EQ(error(commit_project(
                app, state, "w",
                {{"documents/x.yaml", "x", std::nullopt}, {"documents/x.yaml/y.yaml", "y", std::nullopt}}, {})),
            project_files::in_the_way("documents/x.yaml"));
  restart();
  EXPECT_EQ(folder_of_documents(ok(load_project(app, state, "w"))), "documents/F");
  EXPECT_EQ(read_text(data / "projects" / "w" / "documents" / "Stray"), "a note");
}

// A journal entry of the rename as a commit writes it, left by a kill before its apply.
void journal_rename(LocalStateStore& store, const std::string& folder) {
  Json payload = Json::object();
  payload["files"] = Json::array();
  for (const auto& change : rename_to(folder)) payload["files"].push_back(to_json(change));
  payload["local"] = Json::array({persistence::to_json(LocalRecord{"drafts", "after", Json(1)})});
  payload["restore"] = Json::array();
  for (const auto& file : folder_files("F")) payload["restore"].push_back(to_json(file));
  ASSERT_TRUE(store.journal("w", payload));
}

TEST_F(SaveJournal, AReplayThatCannotFinishIsSetAsideAndTheWorkspaceLoads) {
  ok(commit_project(app, state, "w", folder_files("F"), {}));
  journal_rename(state->storage->store, "G");
  // After the kill another program made a folder where one of the new files goes.
  fs::create_directories(data / "projects" / "w" / "documents" / "G" / "a2.yaml");
  for (int start = 0; start < 2; ++start) {
    restart();
    const Json loaded = ok(load_persistence(app, state));
    ASSERT_EQ(loaded["workspaces"].size(), 1u) << loaded["unavailable"].dump();
    const Json& snapshot = loaded["workspaces"][0];
    EXPECT_EQ(folder_of_documents(snapshot), "documents/F");
    ASSERT_EQ(snapshot["warnings"].size(), 1u);
    const std::string warning = snapshot["warnings"][0];
    EXPECT_TRUE(
        warning.starts_with("A save that could not be finished was set aside: \u201cdocuments/F/.yorl-folder."
                            "yaml\u201d and 7 more files stay as they were before it"))
        << warning;
  }
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 0);
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM set_aside_commits"), 1);
  ok(commit_project(app, state, "w", {{"documents/b.yaml", "b", std::nullopt}}, {}));
}

TEST_F(SaveJournal, AReplayThatFindsAFileWhereTheFolderGoesKeepsEachDocumentWhereItWas) {
  ok(commit_project(app, state, "w", folder_files("F"), {}));
  journal_rename(state->storage->store, "Stray");
  write_text(data / "projects" / "w" / "documents" / "Stray", "a note");
  restart();
  const Json snapshot = ok(load_project(app, state, "w"));
  EXPECT_EQ(folder_of_documents(snapshot), "documents/F");
  // The save's texts of the new files are kept, named in the warning; its records are written.
  EXPECT_EQ(snapshot["kept"].size(), kNames.size());
  EXPECT_EQ(snapshot["local"][0]["id"], "after");
  EXPECT_EQ(read_text(data / "projects" / "w" / "documents" / "Stray"), "a note");
}

TEST_F(SaveJournal, AMoveIsOneUnitForEachDocument) {
  // "Move to…" of a request into a folder while another program acts on one of its two files.
  const Hooks hooks;
  const std::string old_path = "documents/r-1.yaml";
  const std::string new_path = "documents/sub/r-1.yaml";
  const std::string body = "id: r-1\n";
  const struct Case {
    const char* name;
    const char* step;  // the step of `path` at which the other program writes, or null: beforehand
    std::string path;
    bool old_changed;  // whether the other program's edit lands on the old file
  } cases[] = {
      {"the old file written after its check", "checked", old_path, true},
      {"the old file renamed over after it was moved aside", "replaced", old_path, true},
      {"a file made at the new path first", nullptr, new_path, false},
      {"a file made at the new path after the check", "temporary", new_path, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::string id = "m" + std::to_string(round++);
    const fs::path folder = data / "projects" / id;
    ok(commit_project(app, state, id, {{old_path, body, std::nullopt}}, {}));
    const fs::path target = folder / c.path;
    if (c.step == nullptr) write_text(target, "theirs");
    at_step = [&](std::string_view step, std::string_view path) {
      if (c.step == nullptr || step != c.step || path != c.path) return;
      std::thread([&] { write_text(target, "theirs"); }).join();
    };
    const auto answer = commit_project(
        app, state, id, {{old_path, std::nullopt, revision_of(body)}, {new_path, body, std::nullopt}}, {});
    at_step = nullptr;
    if (c.step == nullptr) {
      // Seen before the journal: the whole move is refused and nothing is written.
      EXPECT_EQ(error(answer), project_files::kChangedExternally) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_EQ((*answer)["refused"], Json::array({old_path, new_path})) << c.name;
    }
    // One file of the request, never two and never none: the old one, as the other program left it.
    EXPECT_EQ(read_text(folder / old_path), c.old_changed ? "theirs" : body) << c.name;
    EXPECT_EQ(read_text(folder / new_path), c.old_changed ? "" : "theirs") << c.name;
    EXPECT_EQ(fs::exists(folder / new_path), !c.old_changed) << c.name;
  }
  restart();
  const Json loaded = ok(load_persistence(app, state));
  EXPECT_TRUE(loaded["unavailable"].empty()) << loaded["unavailable"].dump();
}

TEST_F(SaveJournal, AKeptTextIsWrittenOnceAndGoesOnlyWithTheSaveOfItsFile) {
  const Hooks hooks;
  const fs::path file = data / "projects" / "w" / "yorl.yaml";
  ok(commit_project(app, state, "w", {{"yorl.yaml", "m1", std::nullopt}}, {}));
  at_step = [&](std::string_view step, std::string_view path) {
    if (step == "checked" && path == "yorl.yaml") std::thread([&] { write_text(file, "theirs"); }).join();
  };
  const Json refused =
      ok(commit_project(app, state, "w", {{"yorl.yaml", "mine", revision_of("m1")}}, {record("drafts", "d", Json(1))}));
  at_step = nullptr;
  ASSERT_EQ(refused["refused"], Json::array({"yorl.yaml"}));
  const auto database = data / "local-state.sqlite3";
  const auto sealed = blob(database, "SELECT payload FROM kept_texts");
  ASSERT_FALSE(sealed.empty());
  // Drafts, other files, a Send, a restart: the kept text stays as it was written.
  ok(commit_project(app, state, "w", {}, {record("drafts", "d", Json(2))}));
  ok(commit_project(app, state, "w", {{"documents/b.yaml", "b", std::nullopt}}, {record("drafts", "d", Json(3))}));
  const Json entry = {{"version", 1}, {"id", "s"}, {"documentId", "x"}, {"startedAt", 1}, {"outcome", "error"}};
  ASSERT_TRUE(request_history(app, state, "w", Json{{"operation", "append"}, {"entry", entry}}));
  restart();
  const Json snapshot = ok(load_project(app, state, "w"));
  EXPECT_EQ(snapshot["kept"], Json::parse(R"([{"path":"yorl.yaml","content":"mine"}])"));
  EXPECT_EQ(snapshot["local"][0]["value"], 3);
  EXPECT_EQ(blob(database, "SELECT payload FROM kept_texts"), sealed);
  // The save of that file lets it go.
  ok(commit_project(app, state, "w", {{"yorl.yaml", "theirs", revision_of("theirs")}}, {}));
  EXPECT_EQ(count(database, "SELECT count(*) FROM kept_texts"), 0);
  EXPECT_FALSE(ok(load_project(app, state, "w")).contains("kept"));
}

TEST_F(SaveJournal, TheStartAfterAKillRemovesTheTemporariesItLeft) {
  ok(commit_project(app, state, "w", {{"yorl.yaml", "m", std::nullopt}}, {}));
  // Just made: a save killed a moment ago, its bytes half-placed.
  const fs::path left = data / "projects" / "w" / "documents" / ".yorl-tmp-Ab12Cd";
  write_text(left, std::string(4096, 'x'));
  restart();
  ok(load_persistence(app, state));
  EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace yorl::persistence::runtime::test

namespace yorl::persistence::runtime::test {
namespace {

TEST_F(SaveJournal, TheReplayLooksAtWhatAKilledExchangeLeftBeforeItTrustsAFile) {
  const fs::path documents = data / "projects" / "w" / "documents";
  ok(commit_project(app, state, "w", {{"documents/a.yaml", "old", std::nullopt}}, {}));
  // The save's entry; another program wrote the file just before the exchange, and the kill came
  // right after it: the save's bytes in place, the other program's under our temporary name.
  Json payload = Json::parse(R"({"files":[],"local":[{"table":"drafts","id":"d","value":1}]})");
  payload["files"].push_back(to_json(FileChange{"documents/a.yaml", "ours", revision_of("old")}));
  ASSERT_TRUE(state->storage->store.journal("w", payload));
  write_text(documents / "a.yaml", "ours");
  write_text(documents / ".yorl-tmp-K1lled", "theirs");
  restart();
  const Json snapshot = ok(load_project(app, state, "w"));
  EXPECT_EQ(snapshot["files"]["documents/a.yaml"]["content"], "theirs");
  EXPECT_EQ(snapshot["kept"], Json::parse(R"([{"path":"documents/a.yaml","content":"ours"}])"));
  EXPECT_EQ(snapshot["local"][0]["id"], "d");
  EXPECT_FALSE(fs::exists(documents / ".yorl-tmp-K1lled"));

  // The same kill without another program's write: the temporary holds the old bytes the save
  // checked, and the file stays as the save wrote it.
  ok(commit_project(app, state, "w", {{"documents/b.yaml", "b0", std::nullopt}}, {}));
  Json plain = Json::parse(R"({"files":[],"local":[]})");
  plain["files"].push_back(to_json(FileChange{"documents/b.yaml", "b1", revision_of("b0")}));
  ASSERT_TRUE(state->storage->store.journal("w", plain));
  write_text(documents / "b.yaml", "b1");
  write_text(documents / ".yorl-tmp-Check3", "b0");
  restart();
  const Json after = ok(load_project(app, state, "w"));
  EXPECT_EQ(after["files"]["documents/b.yaml"]["content"], "b1");
  EXPECT_EQ(after["kept"].size(), 1u);  // only a.yaml's, from before
  EXPECT_FALSE(fs::exists(documents / ".yorl-tmp-Check3"));
}

}  // namespace
}  // namespace yorl::persistence::runtime::test

namespace yorl::persistence::runtime::test {
namespace {

// Not a test of its own: the desktop end-to-end tests use this entry on the application data
// folder of a closed window. The requests of the workspace's folder "documents/F" are renamed
// into "documents/G" by a commit that meets a full disk half-way, then, with room again, a Send
// appends its history entry. It does nothing unless YORL_SAVE_JOURNAL_DATA names that folder
// and YORL_SAVE_JOURNAL_WORKSPACE the workspace.
TEST(SaveJournalSeedSeam, LeavesAFolderRenameForItsReplayAfterASend) {
  const char* data = std::getenv("YORL_SAVE_JOURNAL_DATA");
  const char* workspace = std::getenv("YORL_SAVE_JOURNAL_WORKSPACE");
  if (data == nullptr || workspace == nullptr) GTEST_SKIP() << "only for the end-to-end tests";
  auto fake = std::make_shared<FakeApp>(data);
  const shell::AppHandle app(fake);
  const auto state = std::make_shared<PersistenceState>(std::make_shared<yorl::testing::FakeKeychain>());
  const fs::path folder = fs::path(data) / "projects" / workspace / "documents" / "F";
  std::vector<FileChange> changes;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 2u);
  for (const auto& name : names) {
    changes.push_back({"documents/F/" + name, std::nullopt, revision_of(read_text(folder / name))});
  }
  for (const auto& name : names) changes.push_back({"documents/G/" + name, read_text(folder / name), std::nullopt});
  const Hooks hooks;
  full_at = "documents/G/" + names[1];
  const auto failed = commit_project(app, state, workspace, changes, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), project_files::no_space(full_at));
  full_at.clear();
  const Json entry = {{"version", 1},
                      {"id", "sent-after-the-failure"},
                      {"documentId", "elsewhere"},
                      {"startedAt", 1700000000000},
                      {"outcome", "error"},
                      {"error", "refused"}};
  ASSERT_TRUE(request_history(app, state, workspace, Json{{"operation", "append"}, {"entry", entry}}));
}

}  // namespace
}  // namespace yorl::persistence::runtime::test
