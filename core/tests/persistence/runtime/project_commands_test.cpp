#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <functional>
#include <thread>

#include "persistence/deep_tree.h"
#include "persistence/open_file_limit.h"
#include "persistence/project_files/project_watcher.h"
#include "persistence/records/associated_data.h"
#include "persistence/runtime_fixture.h"
#include "support/base64.h"

namespace yorl::persistence::runtime::test {
namespace {

using ProjectCommands = RuntimeFixture;

// The text a killed key creation can leave in a temporary sibling.
constexpr std::string_view kKeyText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// The load's entries of workspaces it could not open, each as its id and reason alone; the folder
// each names is checked where it matters.
Json reasons(const Json& unavailable) {
  Json out = Json::array();
  for (const auto& entry : unavailable) out.push_back(Json{{"id", entry["id"]}, {"error", entry["error"]}});
  return out;
}

std::int64_t count(const fs::path& database, const std::string& sql) {
  SQLite::Database db(database, SQLite::OPEN_READONLY);
  SQLite::Statement query(db, sql);
  query.executeStep();
  return query.getColumn(0).getInt64();
}

TEST(WorkspaceIdentifiers, FollowTheRule) {
  for (const auto& id : {std::string("a"), std::string(128, 'z'), std::string("__global__"), std::string("A-b_9")}) {
    EXPECT_TRUE(valid_workspace_id(id)) << id;
  }
  for (const auto& id : {std::string(""), std::string(129, 'z'), std::string("a.b"), std::string("a/b"),
                         std::string("a b"), std::string("\xc3\xa9")}) {
    EXPECT_FALSE(valid_workspace_id(id)) << id;
  }
}

TEST(FileChanges, ReadFromObjectsAndArrays) {
  auto change = file_change_from_json(Json::parse(R"({"path":"yorl.yaml","content":"a","other":1})"));
  ASSERT_TRUE(change);
  EXPECT_EQ(change->content, "a");
  EXPECT_EQ(change->expected_revision, std::nullopt);
  change = file_change_from_json(Json::parse(R"(["documents/a.yaml",null,"abc"])"));
  ASSERT_TRUE(change);
  EXPECT_EQ(change->content, std::nullopt);
  EXPECT_EQ(change->expected_revision, "abc");
  EXPECT_EQ(to_json(*change).dump(), R"({"path":"documents/a.yaml","content":null,"expectedRevision":"abc"})");
  for (const char* bad : {R"({"content":"a"})", R"({"path":1})", R"(["a","b"])", R"({"path":"a","content":3})", "7"}) {
    EXPECT_FALSE(file_change_from_json(Json::parse(bad))) << bad;
  }
}

TEST_F(ProjectCommands, InvalidIdentifiersAreRefusedBeforeTheStorageOpens) {
  EXPECT_EQ(error(set_local_active_workspace(app, state, "a/b")), kInvalidWorkspaceId);
  EXPECT_EQ(error(delete_project(app, state, "")), kInvalidWorkspaceId);
  EXPECT_EQ(error(attach_project_directory(app, state, "a b", dir.path().string())), kInvalidWorkspaceId);
  EXPECT_FALSE(fs::exists(data));
  // The others test it once the storage is open.
  EXPECT_EQ(error(load_project(app, state, "../x")), kInvalidWorkspaceId);
  EXPECT_EQ(error(commit_project(app, state, std::string(129, 'a'), {}, {})), kInvalidWorkspaceId);
  EXPECT_TRUE(fs::exists(data / "local-state.sqlite3"));
}

TEST_F(ProjectCommands, AFailedOpenIsRetriedByTheNextCall) {
  write_text(data, "a file where the folder should be");
  EXPECT_EQ(error(load_persistence(app, state)), kCannotCreateAppStorage);
  EXPECT_EQ(state->storage, nullptr);
  fs::remove(data);
  ok(load_persistence(app, state));
  EXPECT_NE(state->storage, nullptr);

  auto nowhere = std::make_shared<FakeApp>(fs::path());
  EXPECT_EQ(error(load_persistence(shell::AppHandle(nowhere), make_state())), kNoAppStorage);
}

TEST_F(ProjectCommands, AHolderThatFailsPartWayPoisonsTheState) {
  ok(load_persistence(app, state));
  EXPECT_THROW((with_storage<Json>(app, state, [](RuntimeStorage&) -> Answer { throw std::runtime_error("boom"); })),
               std::runtime_error);
  EXPECT_EQ(error(load_persistence(app, state)), kUnavailable);
  EXPECT_EQ(error(commit_project(app, state, "w", {}, {})), kUnavailable);
}

TEST_F(ProjectCommands, TheFirstCommitCreatesRegistersAndSurvivesARestart) {
  const Json first = ok(commit_project(
      app, state, "work",
      {{"yorl.yaml", "name: Work\n", std::nullopt}, {"environments/dev.yaml", "vars: {}\n", std::nullopt}},
      {record("workspace_local_state", "ui", Json{{"open", true}})}));
  EXPECT_EQ(first.dump(), Json::parse(R"({"environments/dev.yaml":{"content":"vars: {}\n","revision":")" +
                                      revision_of("vars: {}\n") + R"("},"yorl.yaml":{"content":"name: Work\n",)" +
                                      R"("revision":")" + revision_of("name: Work\n") + R"("}})")
                              .dump());
  EXPECT_EQ(read_text(data / "projects" / "work" / "yorl.yaml"), "name: Work\n");
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 0);
  ASSERT_TRUE(ok(set_local_active_workspace(app, state, "work")).is_null());
  ASSERT_TRUE(
      ok(write_global_state(app, state, {record("workspace_local_state", "variables", Json{{"a", 1}})})).is_null());

  restart();
  const Json loaded = ok(load_persistence(app, state));
  EXPECT_EQ(loaded["activeWorkspaceId"], "work");
  ASSERT_EQ(loaded["workspaces"].size(), 1u);
  EXPECT_EQ(loaded["workspaces"][0]["id"], "work");
  EXPECT_EQ(loaded["workspaces"][0]["files"].size(), 2u);
  EXPECT_EQ(loaded["workspaces"][0]["local"][0]["id"], "ui");
  EXPECT_EQ(loaded["global"][0]["value"], Json({{"a", 1}}));
  EXPECT_EQ(loaded["legacy"], Json::parse(R"({"activeWorkspaceId":"","workspaces":[]})"));
  EXPECT_EQ(std::vector<std::string>({"activeWorkspaceId", "workspaces", "unavailable", "global", "legacy"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [key, value] : loaded.items()) keys.push_back(key);
    return keys;
  }());

  // With nothing legacy loaded the migration finishes at once, and then stays finished.
  ASSERT_TRUE(ok(finish_legacy_migration(app, state)).is_null());
  EXPECT_TRUE(ok(load_persistence(app, state))["legacy"].is_null());
  restart();
  EXPECT_TRUE(ok(finish_legacy_migration(app, state)).is_null());
}

TEST_F(ProjectCommands, FinishingTheMigrationNeedsLoadedLegacyData) {
  EXPECT_EQ(error(finish_legacy_migration(app, state)), kLoadLegacyFirst);
}

TEST_F(ProjectCommands, LocalRecordsAloneWriteNoJournalAndNoFile) {
  const Json answer = ok(commit_project(app, state, "solo", {}, {record("drafts", "d1", Json{{"text", "x"}})}));
  EXPECT_EQ(answer, Json::object());
  EXPECT_TRUE(fs::is_directory(data / "projects" / "solo"));
  EXPECT_TRUE(fs::is_empty(data / "projects" / "solo"));
  EXPECT_EQ(state->storage->directories.count("solo"), 1u);
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM workspaces"), 1);
  EXPECT_EQ(ok(load_project(app, state, "solo"))["local"].size(), 1u);
}

TEST_F(ProjectCommands, ConflictsWriteNothingAndMovesAnswerBothPaths) {
  ok(commit_project(app, state, "w", {{"documents/a.yaml", "a", std::nullopt}}, {}));
  const fs::path folder = data / "projects" / "w";

  // Another program deleted the file: a deletion with the old revision is a conflict.
  fs::remove(folder / "documents" / "a.yaml");
  EXPECT_EQ(error(commit_project(
                app, state, "w",
                {{"documents/b.yaml", "b", std::nullopt}, {"documents/a.yaml", std::nullopt, revision_of("a")}},
                {record("drafts", "d", Json("x"))})),
            project_files::kChangedExternally);
  EXPECT_FALSE(fs::exists(folder / "documents" / "b.yaml"));
  EXPECT_TRUE(ok(load_project(app, state, "w"))["local"].empty());

  write_text(folder / "documents" / "a.yaml", "a");
  const Json moved = ok(commit_project(
      app, state, "w", {{"documents/a.yaml", std::nullopt, revision_of("a")}, {"documents/c.yaml", "a", std::nullopt}},
      {}));
  EXPECT_TRUE(moved["documents/a.yaml"].is_null());
  EXPECT_EQ(moved["documents/c.yaml"]["revision"], revision_of("a"));

  EXPECT_EQ(ok(reload_project_file(app, state, "w", "documents/c.yaml"))["content"], "a");
  EXPECT_TRUE(ok(reload_project_file(app, state, "w", "documents/a.yaml")).is_null());
  EXPECT_EQ(error(reload_project_file(app, state, "w", "notes.txt")), project_files::kInvalidResourcePath);
}

TEST_F(ProjectCommands, TheAnswerIsEveryFileAsTheNextLoadReadsIt) {
  // An attachment goes in as base64 and is stored as its bytes; text goes as it is. The answer
  // comes from what was written, so it has to match a read of the disk byte for byte.
  const std::string attachment("\x00\xff\x10 bytes", 9);
  const std::string encoded =
      support::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(attachment.data()), attachment.size()));
  const Json answer = ok(commit_project(app, state, "w",
                                        {{"documents/a.yaml", "name: A\n", std::nullopt},
                                         {"assets/blob.bin", encoded, std::nullopt},
                                         {"yorl.yaml", "name: W\n", std::nullopt}},
                                        {}));
  EXPECT_EQ(read_text(data / "projects" / "w" / "assets" / "blob.bin"), attachment);
  const Json loaded = ok(load_project(app, state, "w"))["files"];
  ASSERT_EQ(answer.size(), 3u);
  for (const auto& [path, file] : answer.items()) EXPECT_EQ(file, loaded[path]) << path;
  EXPECT_EQ(answer["assets/blob.bin"]["revision"], revision_of(attachment));
}

TEST_F(ProjectCommands, AnEditMadeWhileACommitFinishesIsNotPassedOffAsTheCommit) {
  // Another program writes the file the moment the commit's bytes are on disk, as a teammate's
  // tool might. Whenever it lands before the answer, the answer must still name the commit's
  // own bytes: the page then sees the other program's edit as a change and takes it in.
  const fs::path file = data / "projects" / "w" / "documents" / "a.yaml";
  std::string on_disk = "start";
  ok(commit_project(app, state, "w", {{"documents/a.yaml", on_disk, std::nullopt}}, {}));
  for (int round = 0; round < 40; ++round) {
    const std::string ours = "ours " + std::to_string(round);
    const std::string theirs = "theirs " + std::to_string(round);
    std::atomic<bool> failed = false;
    std::thread other([&] {
      while (read_text(file) != ours) {
        if (failed) return;
        std::this_thread::yield();
      }
      write_text(file, theirs);
    });
    const auto answer = commit_project(app, state, "w", {{"documents/a.yaml", ours, revision_of(on_disk)}},
                                       {record("drafts", "d", Json(round))});
    failed = !answer;
    other.join();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["documents/a.yaml"]["revision"], revision_of(ours)) << round;
    on_disk = theirs;
  }
}

// What the other program does at a step of a replacement, from a thread of its own.
std::function<void(std::string_view step, std::string_view path)> at_step;
void run_step(std::string_view step, std::string_view path) {
  if (at_step) at_step(step, path);
}

TEST_F(ProjectCommands, AnEditAtAnyStepOfACommitIsOnDiskAfterwardsAndNeverLostUnseen) {
  // Another program writes the file at one step of its replacement (or, "records", once the
  // records are written too). Afterwards its edit is on disk; the commit either names its own bytes
  // (the page then sees the edit as a change of the file) or refuses that file and keeps the
  // save's text; and no journal entry is left that a start cannot replay. The same holds for a
  // save carried by two calls, the file in the held first one.
  project_files::set_replace_step_hook(&run_step);
  const struct Kind {
    const char* name;
    std::optional<std::string> start;  // the file before the commit, if any
    std::optional<std::string> ours;   // what the commit writes; nothing deletes
  } kinds[] = {{"a replacement", "before", "ours"},
               {"a new file", std::nullopt, "ours"},
               {"a deletion", "before", std::nullopt}};
  const char* steps[] = {"checked", "temporary", "replaced", "records"};
  int round = 0;
  for (const bool cut : {false, true}) {
    for (const auto& kind : kinds) {
      for (const char* when : steps) {
        const std::string id = "w" + std::to_string(round++);
        const fs::path file = data / "projects" / id / "documents" / "a.yaml";
        ok(commit_project(app, state, id, {{"yorl.yaml", "m", std::nullopt}}, {}));
        if (kind.start) write_text(file, *kind.start);
        const std::string theirs = std::string("theirs at ") + when;
        at_step = [&](std::string_view step, std::string_view path) {
          if (step != when || path != "documents/a.yaml") return;
          std::thread([&] { write_text(file, theirs); }).join();
        };
        std::vector<FileChange> changes = {
            {"documents/a.yaml", kind.ours,
             kind.start ? std::optional(revision_of(*kind.start)) : std::optional<std::string>()},
            {"documents/b.yaml", "b", std::nullopt}};
        const auto answer = [&] {
          if (!cut) return commit_project(app, state, id, changes, {record("drafts", "d", Json(1))});
          const std::string save = "save-" + id;
          EXPECT_TRUE(ok(commit_project(app, state, id, {changes[0]}, {}, save, true)).is_null());
          return commit_project(app, state, id, {changes[1]}, {record("drafts", "d", Json(1))}, save);
        }();
        if (std::string_view(when) == "records") {
          at_step = nullptr;
          write_text(file, theirs);
        }
        at_step = nullptr;
        const std::string label = std::string(kind.name) + " at " + when + (cut ? " of a save in two calls" : "");
        ASSERT_TRUE(answer) << label << ": " << answer.error();
        EXPECT_EQ(read_text(file), theirs) << label;
        EXPECT_EQ(read_text(file.parent_path() / "b.yaml"), "b") << label;
        const bool refused = answer->contains("refused");
        if (refused) {
          EXPECT_EQ((*answer)["refused"], Json::array({"documents/a.yaml"})) << label;
          EXPECT_FALSE((*answer)["files"].contains("documents/a.yaml")) << label;
          if (kind.ours) {
            EXPECT_EQ(ok(load_project(app, state, id))["kept"],
                      Json::array({Json{{"path", "documents/a.yaml"}, {"content", *kind.ours}}}))
                << label;
          }
        } else {
          // The commit's own bytes are named, and the other program's differ from them.
          const Json& named = (*answer)["documents/a.yaml"];
          if (kind.ours)
            EXPECT_EQ(named["revision"], revision_of(*kind.ours)) << label;
          else
            EXPECT_TRUE(named.is_null()) << label;
        }
        // Only the steps after the file is in place may let the commit through.
        const bool late = std::string_view(when) == "replaced" || std::string_view(when) == "records";
        EXPECT_EQ(refused, !late) << label;
        EXPECT_EQ(ok(load_project(app, state, id))["local"], Json::parse(R"([{"table":"drafts","id":"d","value":1}])"))
            << label;
      }
    }
  }
  project_files::set_replace_step_hook(nullptr);
  // Every workspace opens at the next start; no entry waits for a replay that cannot succeed.
  restart();
  const Json loaded = ok(load_persistence(app, state));
  EXPECT_TRUE(loaded["unavailable"].empty()) << loaded["unavailable"].dump();
  EXPECT_EQ(loaded["workspaces"].size(), static_cast<std::size_t>(round));
}

TEST_F(ProjectCommands, PendingCommitsReplayWhenTheStorageOpens) {
  ok(commit_project(app, state, "w", {{"yorl.yaml", "v1", std::nullopt}}, {}));
  const fs::path folder = data / "projects" / "w";
  // An interruption after the first file of a commit reached the disk.
  Json payload = Json::parse(R"({"files":[],"local":[{"table":"drafts","id":"d","value":{"n":2}}]})");
  payload["files"].push_back(to_json(FileChange{"yorl.yaml", "v2", revision_of("v1")}));
  payload["files"].push_back(to_json(FileChange{"documents/new.yaml", "n", std::nullopt}));
  ASSERT_TRUE(state->storage->store.journal("w", payload));
  write_text(folder / "yorl.yaml", "v2");

  restart();
  const Json snapshot = ok(load_project(app, state, "w"));
  EXPECT_EQ(snapshot["files"]["yorl.yaml"]["content"], "v2");
  EXPECT_EQ(snapshot["files"]["documents/new.yaml"]["content"], "n");
  EXPECT_EQ(snapshot["local"][0]["value"], Json({{"n", 2}}));
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 0);
}

TEST_F(ProjectCommands, WhatCanFailForGoodIsRefusedBeforeTheJournal) {
  ok(commit_project(app, state, "w", {{"yorl.yaml", "v1", std::nullopt}}, {}));
  std::string deep = "documents";
  for (int level = 0; level < 30000; ++level) deep += "/d";
  const Json missing_content = {
      {"documentId", "d"},
      {"startedAt", 1},
      {"response", {{"status", 200}, {"content", {{"id", "content-x"}, {"byteLength", "ten"}, {"complete", true}}}}}};
  const struct Case {
    const char* name;
    std::vector<FileChange> files;
    std::vector<LocalRecord> local;
    const char* message;
  } cases[] = {
      {"one path twice",
       {{"documents/a.yaml", "one", std::nullopt}, {"documents/a.yaml", "two", std::nullopt}},
       {},
       kDuplicateFileChange},
      {"unknown table",
       {{"documents/b.yaml", "b", std::nullopt}},
       {record("nowhere", "r", Json(1))},
       "Unknown local state table"},
      {"native attachment without bytes",
       {{"documents/c.yaml", "c", std::nullopt}},
       {record("attachments", "gone", Json{{"native", true}})},
       "Local attachment is unavailable"},
      {"invalid content reference",
       {{"documents/d.yaml", "d", std::nullopt}},
       {record("request_executions", "e", missing_content)},
       "Invalid response content reference"},
      {"a path 30,000 folders deep", {{deep + "/e.yaml", "e", std::nullopt}}, {}, project_files::kPathTooLong},
      {"a file above 64 MiB",
       {{"documents/f.yaml", std::string(project_files::kMaxProjectFileBytes + 1, 'f'), std::nullopt}},
       {},
       "Project file \u201cdocuments/f.yaml\u201d is larger than 64 MiB. Make it smaller or move it out of the project "
       "folder, then Reload."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error(commit_project(app, state, "w", c.files, c.local)), c.message) << c.name;
    EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 0) << c.name;
    EXPECT_FALSE(fs::exists(data / "projects" / "w" / "documents")) << c.name;
  }
  // Nothing is left to block the next start.
  restart();
  EXPECT_EQ(ok(load_persistence(app, state))["workspaces"].size(), 1u);
  ok(commit_project(app, state, "w", {{"documents/a.yaml", "a", std::nullopt}}, {record("drafts", "d", Json(1))}));
}

TEST_F(ProjectCommands, APendingCommitThatCannotReplayBlocksOnlyItsOwnWorkspace) {
  ok(commit_project(app, state, "a", {{"yorl.yaml", "a", std::nullopt}}, {}));
  ok(commit_project(app, state, "b", {{"yorl.yaml", "b", std::nullopt}}, {}));
  // Journalled by an earlier release: "a" lost its "local" member.
  ASSERT_TRUE(state->storage->store.journal("a", Json::parse(R"({"files":[]})")));

  for (int start = 0; start < 2; ++start) {
    restart();
    const Json loaded = ok(load_persistence(app, state));
    ASSERT_EQ(loaded["workspaces"].size(), 1u);
    EXPECT_EQ(loaded["workspaces"][0]["id"], "b");
    // The blocked one is named with its reason, so that the page can offer reload or delete.
    EXPECT_EQ(reasons(loaded["unavailable"]),
              Json::parse(R"([{"id":"a","error":")" + std::string(kDamagedPendingCommit) + R"("}])"));
    EXPECT_EQ(error(load_project(app, state, "a")), kDamagedPendingCommit);
    EXPECT_EQ(error(commit_project(app, state, "a", {}, {record("drafts", "d", Json(1))})), kDamagedPendingCommit);
    ok(commit_project(app, state, "b", {{"documents/x.yaml", "x", std::nullopt}}, {record("drafts", "d", Json(1))}));
    EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 1);
    fs::remove(data / "projects" / "b" / "documents" / "x.yaml");
  }

  // The damaged one can still be deleted, and then nothing is pending.
  ASSERT_TRUE(ok(delete_project(app, state, "a")).is_null());
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 0);
  restart();
  EXPECT_EQ(ok(load_persistence(app, state))["workspaces"].size(), 1u);
}

TEST_F(ProjectCommands, AReplayLeavesAFileAnotherProgramChangedAndKeepsTheSavesTextForThePage) {
  ok(commit_project(app, state, "c", {{"yorl.yaml", "m1", std::nullopt}, {"documents/a.yaml", "a1", std::nullopt}},
                    {}));
  // A save killed before any file reached the disk, then a checkout of one of its files.
  Json payload = Json::parse(R"({"files":[],"local":[{"table":"drafts","id":"d","value":{"n":2}}]})");
  payload["files"].push_back(to_json(FileChange{"yorl.yaml", "m2", revision_of("m1")}));
  payload["files"].push_back(to_json(FileChange{"documents/a.yaml", "a2", revision_of("a1")}));
  ASSERT_TRUE(state->storage->store.journal("c", payload));
  const fs::path folder = data / "projects" / "c";
  write_text(folder / "documents" / "a.yaml", "checked out");

  for (int start = 0; start < 2; ++start) {
    restart();
    const Json loaded = ok(load_persistence(app, state));
    EXPECT_TRUE(loaded["unavailable"].empty()) << loaded["unavailable"].dump();
    ASSERT_EQ(loaded["workspaces"].size(), 1u);
    const Json& snapshot = loaded["workspaces"][0];
    // The rest of the save is finished; the other program's file stays as it wrote it.
    EXPECT_EQ(snapshot["files"]["yorl.yaml"]["content"], "m2");
    EXPECT_EQ(snapshot["files"]["documents/a.yaml"]["content"], "checked out");
    EXPECT_EQ(snapshot["local"][0]["value"], Json({{"n", 2}}));
    EXPECT_EQ(snapshot["kept"], Json::parse(R"([{"path":"documents/a.yaml","content":"a2"}])"));
    EXPECT_EQ(snapshot["warnings"], Json::array({changed_while_saving({"documents/a.yaml"})}));
  }
  // Another commit carries the kept text on; one that saves that file drops it, and then
  // nothing stays pending.
  ok(commit_project(app, state, "c", {{"documents/b.yaml", "b", std::nullopt}}, {record("drafts", "x", Json(1))}));
  EXPECT_EQ(ok(load_project(app, state, "c"))["kept"][0]["content"], "a2");
  ok(commit_project(app, state, "c", {{"documents/a.yaml", "mine", revision_of("checked out")}}, {}));
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 0);
  EXPECT_FALSE(ok(load_project(app, state, "c")).contains("kept"));
}

TEST_F(ProjectCommands, ASaveInSeveralPartsIsWhollyBeforeOrAfterItWhereverItIsCut) {
  const fs::path folder = data / "projects" / "w";
  const std::vector<FileChange> first = {{"yorl.yaml", "m1", std::nullopt}, {"documents/old.yaml", "o", std::nullopt}};
  ok(commit_project(app, state, "w", first, {record("drafts", "old", Json(1))}));
  // A move of a document into a folder, cut into three parts: the deletion, the new file, the
  // records.
  const std::vector<std::pair<std::vector<FileChange>, std::vector<LocalRecord>>> parts = {
      {{{"documents/old.yaml", std::nullopt, revision_of("o")}}, {}},
      {{{"documents/sub/old.yaml", "o", std::nullopt}}, {}},
      {{{"yorl.yaml", "m2", revision_of("m1")}}, {record("drafts", "old", Json(nullptr))}},
  };
  const auto before = [&] {
    EXPECT_EQ(read_text(folder / "documents" / "old.yaml"), "o");
    EXPECT_FALSE(fs::exists(folder / "documents" / "sub" / "old.yaml"));
    EXPECT_EQ(read_text(folder / "yorl.yaml"), "m1");
    const Json local = ok(load_project(app, state, "w"))["local"];
    EXPECT_TRUE(std::any_of(local.begin(), local.end(), [](const Json& r) { return r["id"] == "old"; }));
  };
  for (std::size_t cut = 0; cut < parts.size(); ++cut) {
    const std::string save = "save-" + std::to_string(cut);
    for (std::size_t i = 0; i < cut; ++i) {
      EXPECT_TRUE(ok(commit_project(app, state, "w", parts[i].first, parts[i].second, save, true)).is_null());
    }
    // Each file as before while the parts are held, and after a kill at this boundary.
    before();
    restart();
    before();
    EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 0) << cut;
    // The next start holds nothing of it: its last part alone is refused, never half applied.
    if (cut > 0) {
      EXPECT_EQ(error(commit_project(app, state, "w", parts.back().first, parts.back().second, save)), kSaveLost);
      before();
    }
  }
  // A save abandoned for another one leaves nothing held.
  ok(commit_project(app, state, "w", parts[0].first, parts[0].second, "abandoned", true));
  ok(commit_project(app, state, "w", {}, {record("drafts", "other", Json(2))}));
  EXPECT_EQ(error(commit_project(app, state, "w", parts[1].first, parts[1].second, "abandoned")), kSaveLost);
  before();

  // The whole save: one answer for every part's files.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    ok(commit_project(app, state, "w", parts[i].first, parts[i].second, "whole", true));
  }
  const Json answer = ok(commit_project(app, state, "w", parts.back().first, parts.back().second, "whole"));
  EXPECT_TRUE(answer["documents/old.yaml"].is_null());
  EXPECT_EQ(answer["documents/sub/old.yaml"]["revision"], revision_of("o"));
  EXPECT_EQ(answer["yorl.yaml"]["revision"], revision_of("m2"));
  restart();
  const Json snapshot = ok(load_project(app, state, "w"));
  EXPECT_FALSE(snapshot["files"].contains("documents/old.yaml"));
  EXPECT_EQ(snapshot["files"]["documents/sub/old.yaml"]["content"], "o");
  EXPECT_EQ(snapshot["local"], Json::parse(R"([{"table":"drafts","id":"other","value":2}])"));
}

TEST_F(ProjectCommands, AnUnreadableJournalEntryHoldsUpOnlyItsOwnWorkspace) {
  for (const char* id : {"a", "b", "c"}) ok(commit_project(app, state, id, {{"yorl.yaml", id, std::nullopt}}, {}));
  auto& store = state->storage->store;
  // "b" was interrupted after its journal entry was written; "a" and "c" hold entries that
  // can no longer be read: one damaged on disk, one written as something that is not JSON.
  Json interrupted = Json::parse(R"({"files":[],"local":[{"table":"drafts","id":"d","value":{"n":2}}]})");
  interrupted["files"].push_back(to_json(FileChange{"documents/n.yaml", "n", std::nullopt}));
  ASSERT_TRUE(store.journal("b", interrupted));
  ASSERT_TRUE(store.journal("a", Json::parse(R"({"files":[],"local":[]})")));
  const auto set_payload = [&](const char* id, const std::vector<std::uint8_t>& payload) {
    SQLite::Statement upsert(store.connection(),
                             "INSERT OR REPLACE INTO pending_commits(workspace_id,payload) VALUES(?1,?2)");
    upsert.bind(1, id);
    upsert.bind(2, payload.data(), static_cast<int>(payload.size()));
    upsert.exec();
  };
  {
    SQLite::Statement query(store.connection(), "SELECT payload FROM pending_commits WHERE workspace_id='a'");
    ASSERT_TRUE(query.executeStep());
    const auto* bytes = static_cast<const std::uint8_t*>(query.getColumn(0).getBlob());
    std::vector<std::uint8_t> damaged(bytes, bytes + query.getColumn(0).getBytes());
    query.reset();
    damaged.at(damaged.size() / 2) ^= 0x40;
    set_payload("a", damaged);
  }
  const auto not_json = store.database_cipher().encrypt("{broken", journal_context("c")).value();
  set_payload("c", std::vector<std::uint8_t>(not_json.begin(), not_json.end()));
  const Json blocked =
      Json::parse(R"([{"id":"a","error":"Cannot decrypt local data; the value or its context was changed"},)"
                  R"({"id":"c","error":"Damaged pending commit"}])");

  for (int start = 0; start < 2; ++start) {
    restart();
    const Json loaded = ok(load_persistence(app, state));
    ASSERT_EQ(loaded["workspaces"].size(), 1u);
    EXPECT_EQ(loaded["workspaces"][0]["id"], "b");
    EXPECT_EQ(loaded["workspaces"][0]["files"]["documents/n.yaml"]["content"], "n");
    EXPECT_EQ(loaded["workspaces"][0]["local"][0]["value"], Json({{"n", 2}}));
    EXPECT_EQ(reasons(loaded["unavailable"]), blocked);
    // Every other workspace still commits; the blocked ones answer their own sentence.
    ok(commit_project(app, state, "b", {{"documents/x.yaml", "x", std::nullopt}}, {record("drafts", "e", Json(3))}));
    fs::remove(data / "projects" / "b" / "documents" / "x.yaml");
    EXPECT_EQ(error(commit_project(app, state, "a", {}, {record("drafts", "d", Json(1))})),
              blocked[0]["error"].get<std::string>());
    EXPECT_EQ(error(load_project(app, state, "c")), blocked[1]["error"].get<std::string>());
    EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 2);
  }

  // Deleting the blocked workspaces clears their entries; then everything opens.
  ok(delete_project(app, state, "a"));
  ok(delete_project(app, state, "c"));
  EXPECT_EQ(count(data / "local-state.sqlite3", "SELECT count(*) FROM pending_commits"), 0);
  restart();
  const Json loaded = ok(load_persistence(app, state));
  EXPECT_EQ(loaded["workspaces"].size(), 1u);
  EXPECT_TRUE(loaded["unavailable"].empty());
}

TEST_F(ProjectCommands, AFailedDeleteKeepsTheWorkspaceInItsAttachedFolder) {
  const fs::path attached = dir / "attached";
  write_text(attached / "yorl.yaml", "name: A\n");
  ok(attach_project_directory(app, state, "x", attached.string()));
  ok(commit_project(app, state, "x", {}, {record("drafts", "d", Json(1))}));

  // The store refuses to let the workspace go.
  auto& connection = state->storage->store.connection();
  connection.exec("CREATE TEMP TRIGGER keep BEFORE DELETE ON workspaces BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_EQ(error(delete_project(app, state, "x")), "Local database operation failed");
  connection.exec("DROP TRIGGER keep");

  // Still the attached workspace: its next commit goes to its own folder, never to the
  // application's.
  EXPECT_EQ(state->storage->directories.at("x"), fs::canonical(attached));
  ok(commit_project(app, state, "x", {{"documents/a.yaml", "a", std::nullopt}}, {}));
  EXPECT_EQ(read_text(attached / "documents" / "a.yaml"), "a");
  EXPECT_FALSE(fs::exists(data / "projects" / "x"));
  restart();
  EXPECT_EQ(ok(load_project(app, state, "x"))["files"]["documents/a.yaml"]["content"], "a");
  EXPECT_FALSE(fs::exists(data / "projects" / "x"));

  // Once the deletion succeeds the workspace is forgotten and its folder stays on disk.
  ok(delete_project(app, state, "x"));
  EXPECT_EQ(state->storage->directories.count("x"), 0u);
  EXPECT_EQ(read_text(attached / "documents" / "a.yaml"), "a");
}

TEST_F(ProjectCommands, AWorkspaceWithThousandsOfFoldersOpensUnderALowOpenFileLimit) {
  ok(commit_project(app, state, "w", {{"yorl.yaml", "m", std::nullopt}}, {}));
  constexpr int kFolders = 5000;
  for (int i = 0; i < kFolders; ++i) {
    write_text(data / "projects" / "w" / "documents" / ("f" + std::to_string(i)) / "r.yaml", "r");
  }
  restart();
  const yorl::testing::OpenFileLimit limit(128);
  ASSERT_TRUE(limit.set());
  const Json loaded = ok(load_persistence(app, state));
  ASSERT_EQ(loaded["workspaces"].size(), 1u);
  EXPECT_TRUE(loaded["unavailable"].empty());
  EXPECT_EQ(loaded["workspaces"][0]["files"].size(), static_cast<std::size_t>(kFolders + 1));
  ok(commit_project(app, state, "w", {{"documents/f9/s.yaml", "s", std::nullopt}}, {}));
}

TEST_F(ProjectCommands, AFolderTooDeepIsLeftOutWithAWarningAndAFileTooLargeKeepsItsWorkspaceClosed) {
  ok(commit_project(app, state, "deep", {{"yorl.yaml", "m", std::nullopt}}, {}));
  ok(commit_project(app, state, "large",
                    {{"yorl.yaml", "yorl: 1\nworkspace:\n  id: large\n  name: Team API\n", std::nullopt}}, {}));
  // Past the path limit, a file that would fail the whole load were the walk to read it.
  yorl::testing::make_deep_tree(data / "projects" / "deep" / "documents", 3000, "d", {{2999, {"r.yaml", "\xff"}}});
  write_text(data / "projects" / "large" / "documents" / "big.yaml", "");
  fs::resize_file(data / "projects" / "large" / "documents" / "big.yaml", project_files::kMaxProjectFileBytes + 1);
  restart();
  const Json loaded = ok(load_persistence(app, state));
  ASSERT_EQ(loaded["workspaces"].size(), 1u);
  const Json& deep = loaded["workspaces"][0];
  EXPECT_EQ(deep["id"], "deep");
  EXPECT_EQ(deep["files"].size(), 1u);
  ASSERT_EQ(deep["warnings"].size(), 1u);
  EXPECT_TRUE(deep["warnings"][0].get<std::string>().starts_with(
      "Folders and files deeper than the system's path limit were left out: \u201cdocuments/d/d/"));
  EXPECT_EQ(
      reasons(loaded["unavailable"]),
      Json::parse(
          R"([{"id":"large","error":"Project file \u201cdocuments/big.yaml\u201d is larger than 64 MiB. Make it smaller or move it out of the project folder, then Reload."}])"));
  // Named as its manifest names it, which still reads.
  EXPECT_EQ(loaded["unavailable"][0]["name"], "Team API");
  // Once what kept it closed is gone it opens, and with no warnings.
  fs::remove(data / "projects" / "large" / "documents" / "big.yaml");
  EXPECT_FALSE(ok(load_project(app, state, "large")).contains("warnings"));
}

TEST_F(ProjectCommands, AMissingAttachedFolderIsReportedForItsWorkspaceAlone) {
  const fs::path outside = dir / "drive" / "project";
  write_text(outside / "yorl.yaml", "name: Outside\n");
  ok(attach_project_directory(app, state, "x", outside.string()));
  ok(commit_project(app, state, "x", {}, {record("drafts", "d", Json(1))}));
  ok(commit_project(app, state, "w", {{"yorl.yaml", "m", std::nullopt}}, {}));

  // The drive is not mounted at the next start.
  fs::rename(dir / "drive", dir / "unmounted");
  restart();
  const Json loaded = ok(load_persistence(app, state));
  ASSERT_EQ(loaded["workspaces"].size(), 1u);
  EXPECT_EQ(loaded["workspaces"][0]["id"], "w");
  EXPECT_FALSE(fs::exists(outside)) << "an attached folder is never made again";
  EXPECT_EQ(error(load_project(app, state, "x")), kProjectDirectoryMissing);
  // The entry names the attached folder, which a delete leaves on disk.
  ASSERT_EQ(loaded["unavailable"].size(), 1u);
  EXPECT_EQ(loaded["unavailable"][0]["directory"], fs::weakly_canonical(outside).string());
  EXPECT_EQ(loaded["unavailable"][0]["attached"], true);
  // Its manifest cannot be read either: the page names it by what it has.
  EXPECT_FALSE(loaded["unavailable"][0].contains("name"));
  EXPECT_EQ(error(commit_project(app, state, "x", {{"documents/a.yaml", "a", std::nullopt}}, {})),
            kProjectDirectoryMissing);
  EXPECT_FALSE(fs::exists(outside));
  ok(commit_project(app, state, "w", {{"documents/a.yaml", "a", std::nullopt}}, {}));

  // Mounted again: the workspace opens with its files and is watched.
  fs::rename(dir / "unmounted", dir / "drive");
  const Json mounted = ok(load_project(app, state, "x"));
  EXPECT_EQ(mounted["files"]["yorl.yaml"]["content"], "name: Outside\n");
  EXPECT_EQ(mounted["directory"], fs::canonical(outside).string());
  EXPECT_EQ(mounted["attached"], true);
  const Json own = ok(load_project(app, state, "w"));
  EXPECT_EQ(own["directory"], (data / "projects" / "w").string());
  EXPECT_EQ(own["attached"], false);
  EXPECT_EQ(state->storage->directories.at("x"), fs::canonical(outside));
  EXPECT_EQ(ok(load_persistence(app, state))["workspaces"].size(), 2u);
}

TEST_F(ProjectCommands, AFolderDeletedWhileClosedComesBackEmpty) {
  ok(commit_project(app, state, "w", {{"yorl.yaml", "m", std::nullopt}}, {}));
  restart();
  fs::remove_all(data / "projects" / "w");
  const Json loaded = ok(load_persistence(app, state));
  EXPECT_EQ(loaded["workspaces"][0]["files"], Json::object());
  EXPECT_TRUE(fs::is_directory(data / "projects" / "w"));
}

TEST_F(ProjectCommands, AttachChecksTheCanonicalFolder) {
  const fs::path outside = dir / "outside";
  write_text(outside / "yorl.yaml", "name: Outside\n");
  fs::create_directory_symlink(outside, dir / "link");

  EXPECT_EQ(error(attach_project_directory(app, state, "x", (dir / "missing").string())), kProjectDirectoryMissing);
  EXPECT_EQ(error(attach_project_directory(app, state, "x", dir.path().string())), kContainsAppStorage);
  EXPECT_EQ(error(attach_project_directory(app, state, "x", data.string())), kContainsAppStorage);
  // A link to the parent of the application's storage is resolved before the test.
  fs::create_directory_symlink(dir.path(), dir / "parent-link");
  EXPECT_EQ(error(attach_project_directory(app, state, "x", (dir / "parent-link").string())), kContainsAppStorage);
  fs::create_directories(dir / "no-manifest" / "yorl.yaml");
  EXPECT_EQ(error(attach_project_directory(app, state, "x", (dir / "no-manifest").string())), kNoManifest);

  const Json snapshot = ok(attach_project_directory(app, state, "x", (dir / "link").string()));
  EXPECT_EQ(snapshot["files"]["yorl.yaml"]["content"], "name: Outside\n");
  EXPECT_EQ(state->storage->directories.at("x"), fs::canonical(outside));
  ok(attach_project_directory(app, state, "x", outside.string()));
  EXPECT_EQ(error(attach_project_directory(app, state, "y", outside.string())), kRegisteredElsewhere);
  write_text(outside / "documents" / "inner" / "yorl.yaml", "name: Inner\n");
  EXPECT_EQ(error(attach_project_directory(app, state, "y", (outside / "documents" / "inner").string())),
            kInsideAnotherProject);
  fs::remove_all(outside / "documents");
  write_text(dir / "second" / "yorl.yaml", "m");
  EXPECT_EQ(error(attach_project_directory(app, state, "x", (dir / "second").string())), kAlreadyOpen);

  ok(open_project_folder(app, state, "x"));
  ok(open_project_folder(app, state, "never"));
  EXPECT_EQ(opened_folders, (std::vector<fs::path>{fs::canonical(outside), data / "projects" / "never"}));
  EXPECT_FALSE(fs::exists(data / "projects" / "never"));

  // Deleting an attached workspace forgets it but leaves its folder alone.
  ok(commit_project(app, state, "x", {}, {record("drafts", "d", Json(1))}));
  ASSERT_TRUE(ok(delete_project(app, state, "x")).is_null());
  EXPECT_EQ(read_text(outside / "yorl.yaml"), "name: Outside\n");
  EXPECT_EQ(state->storage->directories.count("x"), 0u);
  EXPECT_TRUE(ok(load_persistence(app, state))["workspaces"].empty());
}

TEST_F(ProjectCommands, AttachRefusesWhenTheApplicationStorageCannotBeResolved) {
  // The storage's folder is reached through "a"; once "a" resolves to nothing (a link to
  // itself), nobody can tell where the storage is.
  fs::path nested = dir / "a" / "data";
  auto nested_app = std::make_shared<FakeApp>(nested);
  const shell::AppHandle handle(nested_app);
  ok(load_persistence(handle, state));
  fs::rename(dir / "a", dir / "moved");
  fs::create_directory_symlink(dir / "a", dir / "a");
  write_text(dir / "project" / "yorl.yaml", "name: P\n");
  EXPECT_EQ(error(attach_project_directory(handle, state, "p", (dir / "project").string())),
            kCannotCheckProjectDirectory);
  EXPECT_EQ(state->storage->directories.count("p"), 0u);
}

TEST_F(ProjectCommands, TemporarySiblingsLeftByAKilledWriterAreSweptAtOpen) {
  ok(commit_project(app, state, "w", {{"yorl.yaml", "m", std::nullopt}}, {}));
  const fs::path attached = dir / "attached";
  write_text(attached / "yorl.yaml", "name: A\n");
  ok(attach_project_directory(app, state, "x", attached.string()));
  ok(commit_project(app, state, "x", {}, {record("drafts", "d", Json(1))}));
  const fs::path project = data / "projects" / "w";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto left_over = [&](const fs::path& path, bool aged = true) {
    write_text(path, kKeyText);
    if (aged) fs::last_write_time(path, old);
    return path;
  };
  const std::vector<fs::path> swept = {left_over(data / ".tmpAbC123"), left_over(project / ".yorl-tmp-QQQQQQ"),
                                       left_over(project / "schemas" / "deep" / ".yorl-tmp-Z9z9Z9"),
                                       left_over(attached / "environments" / ".yorl-tmp-000000")};
  const std::vector<fs::path> kept = {
      left_over(data / ".tmpYoung1", false),                // another writer may still be at work
      left_over(data / ".tmpTooLong1"),                     // not a name this application makes
      left_over(project / ".git" / ".yorl-tmp-Hidden"),     // hidden folders are not ours
      left_over(project / "notes" / ".yorl-tmp-Notes1"),    // nor folders outside the allow-list
      left_over(data / "projects" / ".yorl-tmp-Parent"),    // nor the folder of all projects
      left_over(project / ".tmpQQQQQQ"),                    // a project folder is the user's: only
      left_over(attached / "environments" / ".tmp000000"),  // names of our own are taken there
  };
  fs::create_symlink(data / "local-state.sqlite3", project / ".tmpLinked");

  restart();
  ok(load_persistence(app, state));
  for (const auto& path : swept) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_symlink(project / ".tmpLinked"));
  EXPECT_TRUE(fs::exists(data / "local-state.sqlite3"));
}

TEST_F(ProjectCommands, DeleteRemovesOnlyTheManagedFolderAndNeverFollowsALink) {
  ok(commit_project(app, state, "w", {{"yorl.yaml", "m", std::nullopt}}, {}));
  ASSERT_TRUE(ok(delete_project(app, state, "w")).is_null());
  EXPECT_FALSE(fs::exists(data / "projects" / "w"));
  // Already gone: still fine.
  ASSERT_TRUE(ok(delete_project(app, state, "w")).is_null());

  // A link in the managed folder's place is removed as a link; its target survives.
  const fs::path target = dir / "target";
  write_text(target / "yorl.yaml", "keep");
  fs::create_directory_symlink(target, data / "projects" / "linked");
  ASSERT_TRUE(ok(delete_project(app, state, "linked")).is_null());
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "projects" / "linked")));
  EXPECT_EQ(read_text(target / "yorl.yaml"), "keep");
}

// Waits (a long while at most) for the n-th event, then until no more comes for well over the
// watcher's quiet period; answers how many events there are.
std::size_t settle_events(FakeApp& fake, std::size_t n) {
  std::unique_lock lock(fake.mutex);
  fake.emitted.wait_for(lock, std::chrono::seconds(30), [&] { return fake.events.size() >= n; });
  std::size_t seen = fake.events.size();
  const auto idle = project_files::kQuietPeriod * 3 + std::chrono::milliseconds(700);
  while (fake.emitted.wait_for(lock, idle, [&] { return fake.events.size() != seen; })) seen = fake.events.size();
  return seen;
}

// One write of a file is one event. A busy machine can hold the write's steps apart for longer
// than the watcher's quiet period, and so make it two events of the same file; such an attempt
// is played again (a few times at most).
TEST_F(ProjectCommands, OutsideEditsReachThePagesAsOneEvent) {
  ok(commit_project(app, state, "w", {{"environments/x.yaml", "a", std::nullopt}}, {}));
  // Our own write is reported too; wait for it to pass.
  std::size_t before = settle_events(*fake, 1);
  ASSERT_GE(before, 1u);

  for (int attempt = 1;; ++attempt) {
    write_text(data / "projects" / "w" / "environments" / "x.yaml", "b" + std::to_string(attempt));
    const std::size_t now = settle_events(*fake, before + 1);
    std::lock_guard lock(fake->mutex);
    ASSERT_GT(now, before);
    for (std::size_t i = before; i < now; ++i) {
      EXPECT_EQ(fake->events[i].first, "project-files-changed");
      EXPECT_EQ(fake->events[i].second, Json::parse(R"([{"id":"w","paths":["environments/x.yaml"]}])"));
    }
    if (now == before + 1) break;
    ASSERT_LT(attempt, 3) << "every outside write reached the pages as more than one event";
    before = now;
  }
}

}  // namespace
}  // namespace yorl::persistence::runtime::test
