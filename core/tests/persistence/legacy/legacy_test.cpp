/*
 * Drives the move of legacy workspaces, one folder with a workspace.json each beside a shared
 * index.json, into projects. A load returns a legacy snapshot, each workspace in it is saved as a
 * project, and finish_legacy_migration then compares the files with the snapshot, seals them into
 * an encrypted backup and removes them. That order is the contract: the tests break it at one
 * point after another and check the error as well as that the files stay as they were. The
 * LegacyArchive tests call the archive step directly with their own cipher and snapshot, without
 * the app state that the LegacyMigration fixture carries.
 */
#include <sys/stat.h>

#include <functional>
#include <map>

#include "common/restricted_child.h"
#include "persistence/legacy/legacy.h"
#include "persistence/runtime_fixture.h"
#include "security/messages.h"
#include "support/base64.h"
#include "yorl/base/json_decode.h"
#include "yorl/base/json_writer.h"

namespace yorl::persistence::runtime::test {
namespace {

namespace legacy = persistence::legacy;

const fs::path kFixture = fs::path(YORL_SOURCE_DIR) / "core/tests/persistence/fixtures/legacy/workspaces";
// The order matters: it is the order a load returns, and tests compare whole lists with it. Index
// 1 of a snapshot is therefore alpha and index 3 is zulu.
const std::vector<std::string> kFixtureIds = {"unnamed-0b1d", "alpha-19c2", "beta-7f3a", "zulu-44e0"};

std::vector<std::string> ids_of(const Json& snapshot) {
  std::vector<std::string> ids;
  for (const auto& workspace : snapshot["workspaces"]) ids.push_back(workspace["id"].get<std::string>());
  return ids;
}

// Every file below a folder with its bytes, to show that nothing was touched.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Links are tested first because is_regular_file() follows them and would record the target's
    // bytes as if they lay in this tree. Folders and pipes get no entry, so a test that cares
    // about an empty folder has to check it separately.
    if (entry.is_symlink()) {
      files[fs::relative(entry.path(), root).string()] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = read_text(entry.path());
    }
  }
  return files;
}

// Each test works on its own copy of the fixture, so it may damage or retire files freely. The
// backup path lies beside the workspaces folder and not in it, which keeps it out of
// tree(workspaces).
struct LegacyMigration : RuntimeFixture {
  fs::path workspaces = data / "workspaces";
  fs::path backup = data / "legacy-workspaces.encrypted";

  void SetUp() override {
    // The data folder has to exist first: fs::copy creates the target folder itself but not the
    // parents above it.
    fs::create_directories(data);
    fs::copy(kFixture, workspaces, fs::copy_options::recursive);
  }

  // What the interface does with a loaded legacy workspace that it has not saved yet:
  // save it as a project (one already saved is recognised and left alone).
  void persist(const std::string& id) {
    // This check lets a test call load_and_persist_all() again after a second load or a restart
    // without committing the same project twice.
    if (fs::exists(data / "projects" / id / "yorl.yaml")) return;
    ok(commit_project(app, state, id, {{"yorl.yaml", "name: " + id + "\n", std::nullopt}},
                      {record("workspace_local_state", "legacy-source", Json("hash-of-" + id))}));
  }

  // Brings the state to the point where finish_legacy_migration() may run: the load sets the
  // snapshot that the files are later compared with, and the commits satisfy the check that each
  // workspace has a project. Returns only the legacy part of the load.
  Json load_and_persist_all() {
    const Json loaded = ok(load_persistence(app, state));
    for (const auto& id : ids_of(loaded["legacy"])) persist(id);
    return loaded["legacy"];
  }

  // Decryption needs the same label the backup was sealed with. A failure is recorded with EXPECT
  // and a null value returned, because the ASSERT macros work only in functions that return void.
  Json open_backup() {
    auto opened =
        state->storage->store.database_cipher().decrypt(security::as_bytes(read_text(backup)), legacy::kArchiveLabel);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    if (!opened) return Json();
    return base::parse_json(security::as_text(*opened)).value();
  }

  // This is a full load and not a passive query, so it reads the legacy folder as it is at the
  // time of the call.
  bool migrated() { return ok(load_persistence(app, state))["legacy"].is_null(); }
};

TEST_F(LegacyMigration, ReadsTheFixtureInLowerCaseNameOrder) {
  const Json snapshot = ok(load_persistence(app, state))["legacy"];
  // Byte order would put "Zulu" before "beta"; a workspace without a name sorts as "".
  EXPECT_EQ(ids_of(snapshot), kFixtureIds);
  EXPECT_EQ(snapshot["activeWorkspaceId"], "beta-7f3a");
  // The keys are collected by iteration, so the comparison covers their order as well as the
  // absence of further members.
  EXPECT_EQ(std::vector<std::string>({"activeWorkspaceId", "workspaces"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
    return keys;
  }());
  // Values come as the files hold them, members in their order, numbers intact.
  const Json& zulu = snapshot["workspaces"][3];
  // An object that sorted its members would give "id" before "name", so this shows that the order
  // of the file survives.
  EXPECT_EQ(zulu.begin().key(), "name");
  // The number is above the signed 64-bit maximum of 9223372036854775807 and has more digits than
  // a double can hold, so only an unsigned 64-bit value returns it intact.
  EXPECT_EQ(snapshot["workspaces"][1]["variables"][1]["value"].get<std::uint64_t>(), 12345678901234567890ull);
  EXPECT_EQ(snapshot["workspaces"][1]["description"], "Grüße — naïve café ✓");
  // The load also keeps the snapshot in the state, where a later step can reach it without the
  // caller handing it back.
  EXPECT_EQ(state->storage->legacy_snapshot, snapshot);

  // Without index.json the active id is null; without the folder the snapshot is empty.
  fs::remove(workspaces / "index.json");
  EXPECT_TRUE(ok(load_persistence(app, state))["legacy"]["activeWorkspaceId"].is_null());
  fs::remove_all(workspaces);
  // A missing folder still gives an object with a workspaces list. That differs from the null that
  // stands for a finished migration, so migrated() would be false here.
  EXPECT_EQ(ok(load_persistence(app, state))["legacy"], Json::parse(R"({"activeWorkspaceId":"","workspaces":[]})"));
}

TEST_F(LegacyMigration, BrokenLegacyFoldersFailTheLoadWithTheirSentence) {
  const fs::path outside = dir / "outside.json";
  // The content is valid and its id matches the beta folder, so the link case below can fail only
  // because the file is a link.
  write_text(outside, R"({"id":"beta-7f3a","name":"beta"})");
  struct Case {
    const char* what;
    // The damage is stored as a function because it must run after the loop has restored the
    // fixture, not while the table is built.
    std::function<void()> damage;
    std::string expected;
  } cases[] = {
      {"id differs from its folder",
       [&] { write_text(workspaces / "gamma" / "workspace.json", R"({"id":"delta","name":"g"})"); },
       legacy::kIdMismatch},
      {"id is not text", [&] { write_text(workspaces / "gamma" / "workspace.json", R"({"id":7})"); },
       legacy::kIdMismatch},
      {"a workspace that is not an object", [&] { write_text(workspaces / "gamma" / "workspace.json", "[]"); },
       legacy::kIdMismatch},
      {"workspace.json is a symbolic link",
       [&] {
         // The real file has to go first, since create_symlink fails when the name is already
         // taken.
         fs::remove(workspaces / "beta-7f3a" / "workspace.json");
         fs::create_symlink(outside, workspaces / "beta-7f3a" / "workspace.json");
       },
       legacy::kSymbolicLink},
      {"not JSON", [&] { write_text(workspaces / "alpha-19c2" / "workspace.json", "{\"id\": \"alpha-19c2\""); },
       legacy::kCannotParse},
      {"index.json not JSON", [&] { write_text(workspaces / "index.json", "active: beta"); }, legacy::kCannotParse},
      {"workspace.json is a folder", [&] { fs::create_directories(workspaces / "gamma" / "workspace.json"); },
       legacy::kCannotRead},
      {"workspace.json is a pipe",
       [&] {
         // mkfifo does not create parent folders. A plain blocking open of the pipe would wait for
         // a writer and hang the test, so the loader has to turn it down without such a read.
         fs::create_directories(workspaces / "gamma");
         ::mkfifo((workspaces / "gamma" / "workspace.json").c_str(), 0600);
       },
       legacy::kCannotRead},
      {"the folder is a file",
       [&] {
         fs::remove_all(workspaces);
         write_text(workspaces, "{}");
       },
       legacy::kCannotReadDirectory},
  };
  for (auto& c : cases) {
    // Each case starts from an undamaged copy. remove_all deletes a link itself and not its
    // target, and it also removes a plain file standing where the folder was.
    fs::remove_all(workspaces);
    fs::copy(kFixture, workspaces, fs::copy_options::recursive);
    c.damage();
    // Taken after the damage and before the load, so a difference can come only from the load. The
    // last case leaves a file at this path, which a directory iterator could not walk.
    const auto before = fs::is_directory(workspaces) ? tree(workspaces) : std::map<std::string, std::string>{};
    EXPECT_EQ(error(load_persistence(app, state)), c.expected) << c.what;
    if (fs::is_directory(workspaces)) {
      EXPECT_EQ(tree(workspaces), before) << c.what;
    }
  }
}

TEST_F(LegacyMigration, PassesOverWhatIsNotAWorkspaceFolder) {
  // A link to a folder is not a workspace folder, even with a matching workspace.json.
  write_text(dir / "elsewhere" / "workspace.json", R"({"id":"linked","name":"Linked"})");
  fs::create_directory_symlink(dir / "elsewhere", workspaces / "linked");
  // A dangling workspace.json cannot be examined: its folder is passed over.
  fs::create_directories(workspaces / "dangling");
  // Compare the link case in the test above: a link whose target exists fails the load, while one
  // that leads nowhere only drops its folder.
  fs::create_symlink(dir / "missing.json", workspaces / "dangling" / "workspace.json");
  // The fixture itself adds two more things to pass over: README.txt at the top and drafts-only, a
  // folder without a workspace.json.
  EXPECT_EQ(ids_of(ok(load_persistence(app, state))["legacy"]), kFixtureIds);
}

// The original bytes of each retired file as the backup holds them.
std::map<std::string, std::string> originals_of(const Json& archive) {
  std::map<std::string, std::string> files;
  // Keys are paths relative to the workspaces folder, such as "index.json" or
  // "beta-7f3a/workspace.json". The archive must have a files member, because a lookup in a const
  // value does not add one.
  for (const auto& [name, base64] : archive["files"].items()) {
    const auto bytes = support::base64_decode(base64.get<std::string>()).value();
    files[name] = std::string(bytes.begin(), bytes.end());
  }
  return files;
}

TEST_F(LegacyMigration, ArchivesVerifiesAndRetiresTheLegacyFiles) {
  // Written by hand: spaces, escapes and a number form that a re-serialisation would change.
  const std::string hand_written =
      "{ \"name\": \"Zulu\",\n  \"id\": \"zulu-44e0\", \"t\": \"caf\\u00e9\", \"n\": 1.50 }\n";
  write_text(workspaces / "zulu-44e0" / "workspace.json", hand_written);
  // Nothing is retired before every workspace has been saved as a project.
  const Json loaded = ok(load_persistence(app, state))["legacy"];
  persist("unnamed-0b1d");
  // One of the four workspaces has its project by now, so the check has to cover them all and not
  // stop at the first one that is saved.
  EXPECT_EQ(error(finish_legacy_migration(app, state)), kLegacyNotPersisted);
  EXPECT_FALSE(fs::exists(backup));

  const Json snapshot = load_and_persist_all();
  // The refused attempt and the new projects leave the legacy data as it was: the second load
  // gives the same snapshot.
  EXPECT_EQ(snapshot, loaded);
  ASSERT_TRUE(ok(finish_legacy_migration(app, state)).is_null());

  // The backup decrypts with the database cipher and holds every workspace and the index.
  const Json archived = open_backup();
  EXPECT_EQ(ids_of(archived), kFixtureIds);
  EXPECT_TRUE(legacy::same_json(archived["workspaces"], snapshot["workspaces"]));
  EXPECT_EQ(archived["activeWorkspaceId"], "beta-7f3a");
  // Each retired file's own bytes, not a new serialisation of its value.
  std::map<std::string, std::string> expected_files = {{"index.json", read_text(kFixture / "index.json")}};
  // The expected bytes come from the source fixture, because the copies under workspaces have been
  // removed by this time.
  for (const auto& id : kFixtureIds) {
    expected_files[id + "/workspace.json"] = read_text(kFixture / id / "workspace.json");
  }
  expected_files["zulu-44e0/workspace.json"] = hand_written;
  EXPECT_EQ(originals_of(archived), expected_files);
  const std::string sealed = read_text(backup);
  EXPECT_EQ(sealed.find("staging.example.test"), std::string::npos);
  EXPECT_EQ(sealed[0], '\x01');
  struct stat info {};
  ASSERT_EQ(::stat(backup.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Only the JSON files went; folders, other files and the backup stay.
  EXPECT_EQ(tree(workspaces), (std::map<std::string, std::string>{
                                  {"README.txt", read_text(kFixture / "README.txt")},
                                  {"drafts-only/notes.txt", read_text(kFixture / "drafts-only" / "notes.txt")}}));
  // tree() lists files and links only, so the emptied folders need a check of their own.
  for (const auto& id : kFixtureIds) EXPECT_TRUE(fs::is_directory(workspaces / id)) << id;
  for (const auto& entry : fs::directory_iterator(data)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }

  EXPECT_TRUE(migrated());
  // The first check could be met by state held in memory. After a restart the answer has to come
  // from what was stored, and a further finish has to succeed with nothing left to do.
  restart();
  EXPECT_TRUE(migrated());
  ASSERT_TRUE(ok(finish_legacy_migration(app, state)).is_null());
}

TEST_F(LegacyMigration, AFileChangedAfterTheLoadStopsItWithNothingRemoved) {
  load_and_persist_all();
  // The file stays valid and keeps its id, so only a comparison with the loaded snapshot can
  // notice the edit.
  write_text(workspaces / "zulu-44e0" / "workspace.json", R"({"name":"Zulu","id":"zulu-44e0","edited":true})");
  const auto before = tree(workspaces);
  EXPECT_EQ(error(finish_legacy_migration(app, state)), legacy::kChangedDuringMigration);
  EXPECT_EQ(tree(workspaces), before);
  // The comparison comes before the backup is written, so a refused run does not leave one behind.
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(migrated());

  // Members in another order are the same data; a new workspace folder is a change.
  load_and_persist_all();
  // The load just above has taken in the edited member, so this text differs from the snapshot in
  // member order alone.
  write_text(workspaces / "zulu-44e0" / "workspace.json", R"({"edited":true,"id":"zulu-44e0","name":"Zulu"})");
  write_text(workspaces / "late" / "workspace.json", R"({"id":"late"})");
  EXPECT_EQ(error(finish_legacy_migration(app, state)), legacy::kChangedDuringMigration);
  // Removing the late folder is enough for success without another load. That proves the refusal
  // above came from the new folder and not from the reordered file.
  fs::remove_all(workspaces / "late");
  ASSERT_TRUE(ok(finish_legacy_migration(app, state)).is_null());
  EXPECT_FALSE(fs::exists(workspaces / "zulu-44e0" / "workspace.json"));
}

TEST_F(LegacyMigration, ARerunAfterACrashReusesTheBackupItFinds) {
  const Json snapshot = load_and_persist_all();
  // An earlier run wrote the backup of all four and retired one file before it stopped.
  Json archive = snapshot;
  // Builds by hand what a finished backup holds: the snapshot's members plus a files object with
  // the original bytes in base64, keyed by relative path.
  archive["files"]["index.json"] = support::base64_encode(security::as_bytes(read_text(workspaces / "index.json")));
  for (const auto& id : kFixtureIds) {
    archive["files"][id + "/workspace.json"] =
        support::base64_encode(security::as_bytes(read_text(workspaces / id / "workspace.json")));
  }
  const auto envelope =
      state->storage->store.database_cipher().encrypt(base::write_json(archive).value(), legacy::kArchiveLabel);
  ASSERT_TRUE(envelope);
  write_text(backup, security::as_text(*envelope));
  // Only alpha is gone, as if the run had stopped between two removals. The backup now holds more
  // than the folder does.
  fs::remove(workspaces / "alpha-19c2" / "workspace.json");
  const std::string written = read_text(backup);

  // The restart drops the snapshot held in memory, so the rerun has only the files and the stored
  // projects to go on.
  restart();
  const Json remaining = load_and_persist_all();
  EXPECT_EQ(ids_of(remaining), (std::vector<std::string>{"unnamed-0b1d", "beta-7f3a", "zulu-44e0"}));
  ASSERT_TRUE(ok(finish_legacy_migration(app, state)).is_null());
  // Equal bytes mean the backup was neither replaced nor sealed again. It qualifies although it
  // holds four workspaces and the folder only three: it has to cover what remains, not match it
  // exactly.
  EXPECT_EQ(read_text(backup), written);
  EXPECT_FALSE(fs::exists(data / "legacy-workspaces-2.encrypted"));
  EXPECT_FALSE(fs::exists(workspaces / "beta-7f3a" / "workspace.json"));
  EXPECT_FALSE(fs::exists(workspaces / "index.json"));
  EXPECT_TRUE(migrated());
}

// A backup that an earlier run left and that does not hold today's files: older, of other
// data, damaged. It must neither be replaced nor keep the migration from finishing.
TEST(LegacyArchive, AStaleBackupIsKeptAndANewOneWrittenBesideIt) {
  auto key = security::SecretBytes(32, 7);
  // The same cipher seals the planted backups and opens the new ones, so each case differs in what
  // the backup holds and not in the key.
  const auto cipher = security::LocalCipher::from_key(key).value();
  const auto sealed = [&](std::string_view text, std::string_view label = legacy::kArchiveLabel) {
    return std::string(security::as_text(cipher.encrypt(text, label).value()));
  };
  yorl::testing::TempDir probe;
  fs::copy(kFixture, probe / "workspaces", fs::copy_options::recursive);
  const Json snapshot = legacy::load_legacy(probe / "workspaces").value();
  Json short_of_one = snapshot;
  // Index 2 is beta, so this copy is one workspace short of the folder it is compared with.
  short_of_one["workspaces"].erase(short_of_one["workspaces"].begin() + 2);
  Json altered = snapshot;
  altered["workspaces"][0]["name"] = "renamed";
  // The cases run from a backup that opens and has the right workspaces but no file bytes, down to
  // one that cannot be read as a file at all. In each of them the outcome has to be a second
  // backup and not an error.
  const struct Case {
    const char* what;
    std::string bytes;  // empty: a folder in the backup's place
  } cases[] = {
      {"written before backups kept the files' bytes", sealed(base::write_json(snapshot).value())},
      {"misses a workspace", sealed(base::write_json(short_of_one).value())},
      {"holds another version", sealed(base::write_json(altered).value())},
      {"not JSON inside", sealed("{\"workspaces\":")},
      {"workspaces is not a list", sealed(R"({"workspaces":{}})")},
      {"bound to another label", sealed(base::write_json(snapshot).value(), "yorl-other-archive!")},
      {"not an envelope", "plain text"},
      {"a folder", ""},
  };
  // A successful run removes the legacy files, so each case needs a folder of its own. The shared
  // snapshot still fits, as each one is a copy of the same fixture.
  for (const auto& c : cases) {
    yorl::testing::TempDir dir;
    const fs::path workspaces = dir / "workspaces";
    const fs::path backup = dir / "legacy-workspaces.encrypted";
    fs::copy(kFixture, workspaces, fs::copy_options::recursive);
    if (c.bytes.empty()) {
      fs::create_directory(backup);
    } else {
      write_text(backup, c.bytes);
    }
    const auto retired = legacy::archive_and_retire(workspaces, backup, cipher, snapshot);
    ASSERT_TRUE(retired) << c.what << ": " << retired.error();
    if (!c.bytes.empty()) {
      EXPECT_EQ(read_text(backup), c.bytes) << c.what;
    }
    // The new name puts a number before the extension, counting from 2, so the stale file keeps
    // the plain name.
    const auto fresh =
        cipher.decrypt(security::as_bytes(read_text(dir / "legacy-workspaces-2.encrypted")), legacy::kArchiveLabel);
    ASSERT_TRUE(fresh) << c.what;
    const Json archive = base::parse_json(security::as_text(*fresh)).value();
    EXPECT_TRUE(legacy::same_json(archive["workspaces"], snapshot["workspaces"])) << c.what;
    EXPECT_EQ(originals_of(archive)["alpha-19c2/workspace.json"], read_text(kFixture / "alpha-19c2" / "workspace.json"))
        << c.what;
    EXPECT_FALSE(fs::exists(workspaces / "alpha-19c2" / "workspace.json")) << c.what;
  }

  // When every backup name is taken by a stale backup, nothing is removed.
  yorl::testing::TempDir dir;
  const fs::path workspaces = dir / "workspaces";
  fs::copy(kFixture, workspaces, fs::copy_options::recursive);
  const auto before = tree(workspaces);
  write_text(dir / "legacy-workspaces.encrypted", "stale");
  // Numbers 2 to 16 make fifteen names, sixteen with the plain one. If more names were ever tried,
  // the run would find a free one and retire the files, so this bound must follow that limit.
  for (int n = 2; n <= 16; ++n) write_text(dir / ("legacy-workspaces-" + std::to_string(n) + ".encrypted"), "stale");
  EXPECT_EQ(legacy::archive_and_retire(workspaces, dir / "legacy-workspaces.encrypted", cipher, snapshot).error(),
            security::messages::kInvalidEncryptedData);
  EXPECT_EQ(tree(workspaces), before);
}

TEST_F(LegacyMigration, AWorkspaceThatCannotBeExaminedFailsTheLoadInsteadOfBeingLeftOut) {
  ::chmod((workspaces / "beta-7f3a").c_str(), 0);
  const int status = yorl::testing::run_with_file_permissions([&] {
    struct stat info {};
    // Permission bits do not stop a privileged user, so the callback first proves that the closed
    // folder really gives EACCES. Without that the load would succeed and the test would fail for
    // the wrong reason.
    if (::stat((workspaces / "beta-7f3a" / "workspace.json").c_str(), &info) == 0 || errno != EACCES) {
      return yorl::testing::kUnsupported;
    }
    const auto loaded = legacy::load_legacy(workspaces);
    // The outcome travels back as a number: 0 for the expected error, 1 when the load succeeded, 2
    // when it failed with another error.
    if (loaded) return 1;
    return loaded.error() == legacy::kCannotRead ? 0 : 2;
  });
  ::chmod((workspaces / "beta-7f3a").c_str(), 0755);
  // The folder's mode is restored before this line because a skip leaves the test at once.
  if (status == yorl::testing::kUnsupported) GTEST_SKIP() << "file permissions cannot be enforced here";
  EXPECT_EQ(status, 0);
  // A folder without the file is still passed over.
  fs::remove(workspaces / "beta-7f3a" / "workspace.json");
  auto loaded = legacy::load_legacy(workspaces);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(ids_of(*loaded), (std::vector<std::string>{"unnamed-0b1d", "alpha-19c2", "zulu-44e0"}));
}

TEST(LegacyArchive, CannotWriteABackupWithoutAParentFolder) {
  yorl::testing::TempDir dir;
  const fs::path workspaces = dir / "workspaces";
  write_text(workspaces / "w" / "workspace.json", R"({"id":"w"})");
  auto snapshot = legacy::load_legacy(workspaces);
  ASSERT_TRUE(snapshot);
  auto key = security::SecretBytes(32, 7);
  const auto cipher = security::LocalCipher::from_key(key).value();
  EXPECT_EQ(legacy::archive_and_retire(workspaces, dir / "missing" / "backup", cipher, *snapshot).error(),
            legacy::kCannotVerifyBackup);
  EXPECT_EQ(legacy::archive_and_retire(workspaces, "", cipher, *snapshot).error(), legacy::kCannotVerifyBackup);
  // Retiring comes after a verified backup, so without one the legacy file has to remain.
  EXPECT_TRUE(fs::exists(workspaces / "w" / "workspace.json"));
  // The single entry is the workspaces folder: the missing parent was not created and no partial
  // file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LegacyJson, EqualityIgnoresMemberOrderOnly) {
  const auto same = [](const char* a, const char* b) { return legacy::same_json(Json::parse(a), Json::parse(b)); };
  // The inner object sits in a list inside another object, so member order has to be ignored at
  // each depth and not just at the top.
  EXPECT_TRUE(same(R"({"a":1,"b":{"c":[1,{"d":2,"e":3}]}})", R"({"b":{"c":[1,{"e":3,"d":2}]},"a":1})"));
  EXPECT_FALSE(same("[1,2]", "[2,1]"));
  // A member that is null is not the same as a member that is absent.
  EXPECT_FALSE(same(R"({"a":1})", R"({"a":1,"b":null})"));
  EXPECT_FALSE(same(R"({"a":"1"})", R"({"a":1})"));
  // Both sides have two members, so comparing the counts and the shared member would not tell them
  // apart.
  EXPECT_FALSE(same(R"({"a":1,"b":2})", R"({"a":1,"c":2})"));
}

}  // namespace
}  // namespace yorl::persistence::runtime::test
