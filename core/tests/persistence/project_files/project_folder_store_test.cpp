/*
 * Drives FilesystemWorkspaceStore against real folders in a temporary directory and compares what
 * it returns with what lies on disk. The fixture hands each test a store whose root does not exist
 * yet; a test lays out files with the plain helpers, sends changes through preflight or apply, and
 * reads the result back with those helpers instead of the store, so that a fault in the store
 * cannot hide itself. Refusals are compared with the exact error text, which makes the wording
 * part of what is held fixed. The later tests push against system limits: open files, path length,
 * file size and permission bits.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/temp_dir.h"
#include "persistence/deep_tree.h"
#include "persistence/open_file_limit.h"
#include "persistence/project_files/project_folder_store.h"
#include "support/files.h"
#include "support/unique_fd.h"

namespace yorl::persistence::project_files {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, because an output stream creates none. The stream is a
// temporary, so the bytes are flushed and the file closed when the statement ends. A failed open
// goes unreported here and shows up in the caller's checks.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that is missing or cannot be opened reads as an empty string, so comparing with non-empty
// text also proves that the file is there.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Looks for the store's own prefix and for ".tmp" names alike, at every depth. The early return is
// needed because the iterator throws on a root that does not exist.
std::vector<std::string> temporaries_under(const fs::path& root) {
  std::vector<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp") || name.starts_with(kTemporaryPrefix)) found.push_back(entry.path().string());
  }
  return found;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
// 0100600 becomes 0600. A failed stat is recorded as a test failure and yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Pins the umask to 022 and puts the former one back on destruction. Under 022 a folder requested
// with 0777 comes out as 0755, so a mode of 0700 cannot be owed to a strict umask of whoever runs
// the tests. The umask belongs to the whole process, hence the restoring.
struct UsualUmask {
  mode_t before = ::umask(022);
  ~UsualUmask() { ::umask(before); }
};

// The members are initialised in the order written: root needs dir, and store needs root. Nothing
// creates root here, and several tests rely on its absence to show that a refused call left the
// disk alone.
struct ProjectFolder : ::testing::Test {
  yorl::testing::TempDir dir;
  fs::path root = dir / "project";
  FilesystemWorkspaceStore store{root};

  // Without an expected revision the change means "create": it conflicts when the file already
  // exists with other content.
  FileChange write(std::string path, std::string content, std::optional<std::string> expected = std::nullopt) {
    return FileChange{std::move(path), std::move(content), std::move(expected)};
  }
  // Empty content is what marks a deletion. The expected revision has no default, so each test
  // must say whether it knows the old content.
  FileChange remove(std::string path, std::optional<std::string> expected) {
    return FileChange{std::move(path), std::nullopt, std::move(expected)};
  }
};

TEST(ProjectPaths, AcceptsTheAllowListAndRefusesEverythingElse) {
  // An extension counts only together with its top folder: ".openapi" passes under schemas but is
  // refused under documents, and ".bin" passes under assets but not under environments.
  const char* accepted[] = {
      "yorl.yaml",
      "documents/a.yaml",
      "documents/deep/er/b.graphql",
      "documents/.yorl-folder.yaml",
      "environments/dev.yaml",
      "integrations/jaeger.yaml",
      "schemas/api.openapi",
      "schemas/api.yaml",
      "requests/r.yaml",
      "graphql/q.graphql",
      "folders/f.yaml",
      "assets/a1.bin",
      "assets/a1.yaml",
  };
  for (const auto* path : accepted) EXPECT_TRUE(check_resource_path(path)) << path;

  // Matching is case-sensitive, and paths are refused rather than normalised: "documents/./a.yaml"
  // and "documents//a.yaml" would name an acceptable file once cleaned up, yet both fail.
  const char* refused[] = {
      "",
      "Yorl.yaml",
      "YORL.YAML",
      "documents/a.YAML",
      "documents/a.yml",
      "documents/a.openapi",
      "environments/a.bin",
      "other/a.yaml",
      "notes.yaml",
      "documents",
      "documents/",
      "/documents/a.yaml",
      "documents//a.yaml",
      "documents/./a.yaml",
      "documents/../yorl.yaml",
      "documents\\a.yaml",
      "./yorl.yaml",
      "documents/a.yaml/",
      "Documents/a.yaml",
  };
  for (const auto* path : refused) {
    auto checked = check_resource_path(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.error(), kInvalidResourcePath) << path;
  }
  // A NUL inside the text is refused although the rest would pass.
  EXPECT_FALSE(check_resource_path(std::string_view("documents/a\0b.yaml", 18)));
}

TEST_F(ProjectFolder, ReadsTextAndAttachmentsWithTheirRevisions) {
  write_file(root / "yorl.yaml", "name: demo\n");
  // The length is given because the bytes begin with a NUL; built from the bare literal, the
  // string would be empty.
  write_file(root / "assets" / "logo.bin", std::string("\x00\xff\x10", 3));
  auto manifest = store.read("yorl.yaml").value();
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->content, "name: demo\n");
  EXPECT_EQ(manifest->revision, revision_of("name: demo\n"));
  EXPECT_EQ(manifest->revision.size(), 64u);
  auto attachment = store.read("assets/logo.bin").value();
  ASSERT_TRUE(attachment);
  // Attachments travel as base64: the bytes 00 ff 10 split into the six-bit values 0, 15, 60 and
  // 16, which are A, P, 8 and Q. The revision below is still taken over the raw bytes, not over
  // this text.
  EXPECT_EQ(attachment->content, "AP8Q");
  EXPECT_EQ(attachment->revision, revision_of(std::string("\x00\xff\x10", 3)));
  // A missing file is a successful read of nothing, not an error; callers must check both layers.
  EXPECT_EQ(store.read("documents/missing.yaml").value(), std::nullopt);
  // The byte c3 opens a two-byte sequence, but 28 is no continuation byte, which would have to lie
  // between 80 and bf.
  write_file(root / "documents" / "bad.yaml", "\xc3\x28");
  EXPECT_EQ(store.read("documents/bad.yaml").error(), kNotUtf8);
}

TEST_F(ProjectFolder, LoadsOnlyAllowedFilesOutsideHiddenFolders) {
  write_file(root / "README.md", "read me");
  write_file(root / ".git" / "config", "x");
  write_file(root / ".git" / "documents" / "x.yaml", "x");
  write_file(root / "documents" / ".yorl-folder.yaml", "folder: 1\n");
  // The name alone would be acceptable; the hidden folder above it is what keeps the file out.
  write_file(root / "documents" / ".hidden" / "secret.yaml", "x");
  write_file(root / "documents" / "notes.txt", "plain text");
  write_file(root / "other" / "a.yaml", "x");
  auto files = store.load();
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->begin()->first, "documents/.yorl-folder.yaml");

  write_file(root / "yorl.yaml", "m");
  write_file(root / "schemas" / "s.openapi", "o");
  write_file(root / "assets" / "b.bin", "b");
  write_file(root / "documents" / "z" / "a.yaml", "a");
  files = store.load();
  ASSERT_TRUE(files);
  std::vector<std::string> paths;
  for (const auto& [path, file] : *files) paths.push_back(path);
  // The comparison fixes the order as well as the set: iteration runs by path, and "." sorts
  // before "z" within documents.
  EXPECT_EQ(paths, (std::vector<std::string>{"assets/b.bin", "documents/.yorl-folder.yaml", "documents/z/a.yaml",
                                             "schemas/s.openapi", "yorl.yaml"}));
  // One byte fills two letters and two pads: "b" is 0x62, giving the six-bit values 24 and 32, Y
  // and g.
  EXPECT_EQ(files->at("assets/b.bin").content, "Yg==");
}

TEST_F(ProjectFolder, MissingRootLoadsEmptyAndAWriteCreatesIt) {
  // A root that does not exist is an empty project, not a failure; value() would throw on an
  // error.
  EXPECT_TRUE(store.load().value().empty());
  ASSERT_TRUE(store.apply({write("documents/a/b/c.yaml", "c")}));
  EXPECT_EQ(read_file(root / "documents" / "a" / "b" / "c.yaml"), "c");
  EXPECT_EQ(store.load().value().size(), 1u);
}

TEST_F(ProjectFolder, OneInvalidUtf8FileFailsTheWholeLoad) {
  write_file(root / "yorl.yaml", "ok");
  // The byte ff occurs nowhere in valid UTF-8. The sound manifest beside it must not come back as
  // a partial result.
  write_file(root / "documents" / "bad.yaml", "\xff\xfe");
  auto files = store.load();
  ASSERT_FALSE(files);
  // The sentence names the file and what to do.
  EXPECT_EQ(files.error(), not_utf8("documents/bad.yaml"));
  EXPECT_NE(files.error().find("\u201cdocuments/bad.yaml\u201d is not UTF-8"), std::string::npos);
}

TEST_F(ProjectFolder, SymbolicLinksAreSkippedByLoadAndRefusedByPath) {
  // Lies beside the root, inside the same temporary directory, so that anything written through a
  // link can be seen.
  const fs::path elsewhere = dir / "elsewhere";
  write_file(elsewhere / "a.yaml", "outside");
  write_file(root / "yorl.yaml", "m");
  fs::create_directory_symlink(elsewhere, root / "documents");
  std::vector<std::string> warnings;
  auto files = store.load(&warnings);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), 1u);
  EXPECT_EQ(files->count("yorl.yaml"), 1u);
  // Passed over, but named, with what to do.
  EXPECT_EQ(warnings, std::vector<std::string>{special_left_out({"documents"}, 1)});
  EXPECT_NE(warnings[0].find("\u201cdocuments\u201d. To load one, replace the link with the file or folder itself"),
            std::string::npos)
      << warnings[0];

  // The three paths are an existing target, a missing file and a missing subfolder. All give the
  // same error, so the link itself is judged, whatever lies behind it.
  for (const char* path : {"documents/a.yaml", "documents/new.yaml", "documents/sub/x.yaml"}) {
    EXPECT_EQ(store.path(path).error(), kSymlinkRefused) << path;
    EXPECT_EQ(store.read(path).error(), kSymlinkRefused) << path;
  }
  // A write through the link is refused and nothing lands outside the project.
  EXPECT_EQ(store.apply({write("documents/new.yaml", "x")}).error(), kSymlinkRefused);
  EXPECT_FALSE(fs::exists(elsewhere / "new.yaml"));

  // A link as the final file: skipped by load, refused by path, read and delete.
  write_file(elsewhere / "env.yaml", "target");
  fs::create_directories(root / "environments");
  fs::create_symlink(elsewhere / "env.yaml", root / "environments" / "dev.yaml");
  EXPECT_EQ(store.load().value().count("environments/dev.yaml"), 0u);
  EXPECT_EQ(store.path("environments/dev.yaml").error(), kSymlinkRefused);
  // The revision is the right one for the target's content, so the refusal can come from the link
  // alone.
  EXPECT_EQ(store.apply({remove("environments/dev.yaml", revision_of("target"))}).error(), kSymlinkRefused);
  EXPECT_EQ(read_file(elsewhere / "env.yaml"), "target");

  // The root itself may be a link.
  fs::create_directory_symlink(root, dir / "root-link");
  // Links are refused below the root, not at it, and the answer keeps the name of the link instead
  // of the folder it resolves to.
  EXPECT_EQ(FilesystemWorkspaceStore(dir / "root-link").path("yorl.yaml").value(), dir / "root-link" / "yorl.yaml");
}

TEST_F(ProjectFolder, PipesAndDevicesNeverBlockALoad) {
  write_file(root / "yorl.yaml", "m");
  fs::create_directories(root / "documents");
  // Opening a pipe for reading waits until a writer appears, so a load that simply opened this
  // entry would hang the test. The names are valid resource names, which leaves the file type as
  // the one reason to pass them over.
  ASSERT_EQ(::mkfifo((root / "documents" / "pipe.yaml").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root / "documents" / "other.yaml").c_str(), 0600), 0);
  // A link in a folder Yorl does not read is no resource, and is not named.
  fs::create_directories(root / "notes");
  fs::create_symlink(root / "yorl.yaml", root / "notes" / "link.yaml");
  std::vector<std::string> warnings;
  auto files = store.load(&warnings);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  // Each is named, in the order a listing shows them.
  EXPECT_EQ(warnings[0], special_left_out({"documents/pipe.yaml", "documents/other.yaml"}, 2));
  // The names were handed to special_left_out with the pipe first, yet "other" comes first in the
  // text: that function does the sorting.
  EXPECT_NE(warnings[0].find("\u201cdocuments/other.yaml\u201d and \u201cdocuments/pipe.yaml\u201d."),
            std::string::npos)
      << warnings[0];
  EXPECT_EQ(store.read("documents/pipe.yaml").error(), kCannotAccess);
}

TEST_F(ProjectFolder, ManyLinksAreNamedUpToABoundThenCounted) {
  write_file(root / "yorl.yaml", "m");
  fs::create_directories(root / "documents");
  // Seven links make five named and two counted. If kSpecialNamed changes, this number and the "2
  // more" below must be looked at together.
  for (int i = 0; i < 7; ++i)
    fs::create_symlink(root / "yorl.yaml", root / "documents" / ("link-" + std::to_string(i) + ".yaml"));
  std::vector<std::string> warnings;
  ASSERT_TRUE(store.load(&warnings));
  ASSERT_EQ(warnings.size(), 1u);
  std::size_t named = 0;
  for (int i = 0; i < 7; ++i)
    named += warnings[0].find("documents/link-" + std::to_string(i) + ".yaml") != std::string::npos ? 1 : 0;
  EXPECT_EQ(named, kSpecialNamed) << warnings[0];
  EXPECT_NE(warnings[0].find("\u201d and 2 more. To load one"), std::string::npos) << warnings[0];
}

TEST_F(ProjectFolder, WritingUnchangedContentKeepsTheFileUntouched) {
  write_file(root / "yorl.yaml", "same");
  // A mode unlike the 0600 of a replacement, so that a needless rewrite would show in the
  // permissions as well as in the time.
  fs::permissions(root / "yorl.yaml", fs::perms(0644));
  const auto before = fs::last_write_time(root / "yorl.yaml");
  // Lets the clock move on beyond the granularity of file times; otherwise a rewrite could carry
  // the same time and go unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(store.apply({write("yorl.yaml", "same", revision_of("same"))}));
  EXPECT_EQ(fs::last_write_time(root / "yorl.yaml"), before);
  EXPECT_EQ(fs::status(root / "yorl.yaml").permissions(), fs::perms(0644));

  // A changed file is replaced whole and carries 0600.
  ASSERT_TRUE(store.apply({write("yorl.yaml", "new", revision_of("same"))}));
  EXPECT_EQ(read_file(root / "yorl.yaml"), "new");
  EXPECT_EQ(fs::status(root / "yorl.yaml").permissions(), fs::perms(0600));
  EXPECT_TRUE(temporaries_under(root).empty());
}

TEST(MovePairs, EachNewFileGoesWithTheDeletionOfItsOwnOldFile) {
  // The two helpers differ as the store sees them: an addition has content and no revision, a
  // deletion has a revision and no content. The text "r" is never compared with a file, since
  // partners looks at the list alone.
  const auto add = [](std::string path) { return FileChange{std::move(path), "x", std::nullopt}; };
  const auto del = [](std::string path) { return FileChange{std::move(path), std::nullopt, "r"}; };
  using Pairs = std::vector<std::optional<std::size_t>>;
  // The expected list has one entry per change, holding the index of its other half or nothing. In
  // the renamed folder all four file names are equal, so the longer common ending decides: 1 and 2
  // share "S/.yorl-folder.yaml", which leaves 0 and 3 for each other, hence {3, 2, 1, 0}.
  const struct Case {
    const char* name;
    std::vector<FileChange> changes;
    Pairs expected;
  } cases[] = {
      {"a request moved into a folder", {del("documents/r-1.yaml"), add("documents/sub/r-1.yaml")}, {1, 0}},
      {"a folder renamed with a subfolder: each folder file with its own",
       {del("documents/F/.yorl-folder.yaml"), del("documents/F/S/.yorl-folder.yaml"),
        add("documents/G/S/.yorl-folder.yaml"), add("documents/G/.yorl-folder.yaml")},
       {3, 2, 1, 0}},
      {"a new request and a deleted one of other names",
       {add("documents/a.yaml"), del("documents/b.yaml")},
       {std::nullopt, std::nullopt}},
      {"a replacement is no half of a move",
       {FileChange{"documents/a.yaml", "x", "r"}, del("documents/old/a.yaml")},
       {std::nullopt, std::nullopt}},
      {"two old files as near as each other: neither is taken",
       {del("documents/A/x.yaml"), del("documents/B/x.yaml"), add("documents/C/x.yaml")},
       {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(FilesystemWorkspaceStore::partners(c.changes), c.expected) << c.name;
}

TEST_F(ProjectFolder, NoTemporaryFileRemainsAfterSuccessOrFailure) {
  ASSERT_TRUE(store.apply({write("documents/a.yaml", "a"), write("assets/x.bin", "AAEC")}));
  // "AAEC" stands for the six-bit values 0, 0, 4 and 2, that is the bytes 00 01 02: the file holds
  // the decoded bytes, not the text.
  EXPECT_EQ(read_file(root / "assets" / "x.bin"), std::string("\x00\x01\x02", 3));
  EXPECT_TRUE(temporaries_under(root).empty());

  // A folder where the file should go is never opened or replaced.
  fs::create_directories(root / "documents" / "b.yaml" / "inner");
  // The order matters: c.yaml must already be in place when b.yaml meets the folder, or there
  // would be nothing to take back.
  auto failed = store.apply({write("documents/c.yaml", "c"), write("documents/b.yaml", "b")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kCannotAccess);
  EXPECT_TRUE(temporaries_under(root).empty());
  // A new file placed before the failing change goes again, so that no move is left half-done
  // (its journal entry places it again once the cause is gone); the replaced one stays.
  EXPECT_FALSE(fs::exists(root / "documents" / "c.yaml"));
  EXPECT_EQ(read_file(root / "documents" / "a.yaml"), "a");

  // A read-only folder: the temporary file cannot be made, and none is left.
  if (::geteuid() != 0) {
    // Mode 0500 lets the folder be listed but not written to. Root ignores such bits, which is why
    // the block is skipped for it.
    fs::permissions(root / "documents", fs::perms(0500));
    EXPECT_EQ(store.apply({write("documents/d.yaml", "d")}).error(), kCannotAccess);
    // Write permission has to come back, or the files inside could not be removed when the
    // temporary directory is cleared.
    fs::permissions(root / "documents", fs::perms(0700));
    EXPECT_TRUE(temporaries_under(root).empty());
  }
}

TEST_F(ProjectFolder, ManySiblingFoldersAndADeepTreeLoadUnderALowOpenFileLimit) {
  // Far more folders waiting their turn, and far more levels, than open files allowed.
  constexpr int kSiblings = 5000;
  constexpr int kDepth = 300;
  write_file(root / "yorl.yaml", "m");
  // Each folder gets a file of its own, so a folder skipped for want of a descriptor would change
  // the count.
  for (int i = 0; i < kSiblings; ++i) write_file(root / "documents" / ("f" + std::to_string(i)) / "r.yaml", "r");
  fs::path deep = root / "environments";
  std::string deep_relative = "environments";
  for (int i = 0; i < kDepth; ++i) {
    deep /= "d";
    deep_relative += "/d";
  }
  write_file(deep / "e.yaml", "e");
  // An hour back, because the sweep leaves young temporaries alone. One is placed in the last
  // sibling and one at the deepest level, so the sweep has to cover both shapes of tree.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const fs::path left_over = root / "documents" / ("f" + std::to_string(kSiblings - 1)) / ".yorl-tmp-Ab12Cd";
  const fs::path deep_left_over = deep / ".yorl-tmp-Zz99Zz";
  for (const auto& path : {left_over, deep_left_over}) {
    write_file(path, "half a file");
    fs::last_write_time(path, old);
  }

  // Declared outside the block so that the result outlives the guard: the checks below open files
  // themselves and run under the normal limit again.
  std::expected<ProjectMap, std::string> files;
  {
    const yorl::testing::OpenFileLimit limit(64);
    ASSERT_TRUE(limit.set());
    files = store.load();
    store.sweep_temporaries();
  }
  ASSERT_TRUE(files) << files.error();
  // The two besides the siblings are yorl.yaml and the deep e.yaml, 5002 in all; the left-over
  // temporaries are not loaded.
  EXPECT_EQ(files->size(), static_cast<std::size_t>(kSiblings + 2));
  EXPECT_EQ(files->at("documents/f0/r.yaml").content, "r");
  EXPECT_EQ(files->at("documents/f4999/r.yaml").content, "r");
  EXPECT_EQ(files->at(deep_relative + "/e.yaml").content, "e");
  EXPECT_FALSE(fs::exists(left_over));
  EXPECT_FALSE(fs::exists(deep_left_over));
}

TEST_F(ProjectFolder, ReplacementsUseOurOwnTemporaryNamesAndTheSweepTakesOnlyThose) {
  // The names a replacement creates in the folder, seen as the kernel reports them.
  fs::create_directories(root / "documents");
  // Non-blocking, so that the reading loop ends with an error once the queue is empty instead of
  // waiting for ever.
  const support::UniqueFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(events);
  // The folder must exist before it can be watched. With creations alone requested, the final
  // rename to a.yaml stays out of the list, as it is reported as a move.
  ASSERT_GE(::inotify_add_watch(events.get(), (root / "documents").c_str(), IN_CREATE), 0);
  ASSERT_TRUE(store.apply({write("documents/a.yaml", "a")}));
  std::vector<std::string> created;
  // The buffer is read through inotify_event pointers below and therefore needs that type's
  // alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = ::read(events.get(), buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) created.emplace_back(event->name);
      // Events vary in length, and len counts the padding after the name. A name of 16 letters
      // needs 17 bytes with its NUL and is padded to 32, so the next event starts 48 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  // Exactly one creation also shows that a.yaml was not first created under its own name.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(support::is_temporary_sibling_name(created[0], kTemporaryPrefix)) << created[0];

  // Old files that only look temporary belong to the user or to another tool.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // A swept name needs the leading dot, the full prefix and six characters after it: "toolong" has
  // seven. Every file here is made old, so the name alone decides.
  const struct Case {
    fs::path path;
    bool swept;
  } cases[] = {
      {root / ".yorl-tmp-Ab12Cd", true},
      {root / "documents" / ".yorl-tmp-000000", true},
      {root / ".tmpAb12Cd", false},
      {root / "documents" / ".tmpQQQQQQ", false},
      {root / "documents" / ".yorl-tmp-toolong", false},
      {root / "documents" / "yorl-tmp-Ab12Cd", false},
  };
  for (const auto& c : cases) {
    write_file(c.path, "mine");
    fs::last_write_time(c.path, old);
  }
  // The reverse case: a perfectly good temporary name, but a fresh time, as a write in progress
  // would have.
  write_file(root / "documents" / ".yorl-tmp-Young1", "still being written");
  store.sweep_temporaries();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.swept) << c.path;
  EXPECT_TRUE(fs::exists(root / "documents" / ".yorl-tmp-Young1"));
}

TEST_F(ProjectFolder, AttachmentsMustBeCanonicalBase64) {
  // In turn: a length that is no multiple of four, padding in the middle, too much padding, and a
  // foreign character. "AAF=" is subtler: it decodes to 00 01 just like "AAE=", but F is 000101
  // and its two unused low bits are not zero.
  for (const char* content : {"AAE", "AA=E", "A===", "AAE*", "AAF="}) {
    auto applied = store.apply({write("assets/x.bin", content)});
    ASSERT_FALSE(applied) << content;
    EXPECT_EQ(applied.error(), kInvalidAttachmentEncoding) << content;
  }
  EXPECT_FALSE(fs::exists(root / "assets" / "x.bin"));
}

TEST_F(ProjectFolder, StrictAndReplayPreflightOfStaleRevisions) {
  write_file(root / "yorl.yaml", "disk");
  const auto disk = revision_of("disk");
  const auto stale = revision_of("older");
  // Holds the expected outcome of both modes. Strict asks whether the disk is still as the change
  // expects; replay also accepts a disk that already shows the result, so that a change can be
  // played a second time.
  struct Case {
    const char* name;
    FileChange change;
    bool strict;
    bool replay;
  };
  const Case cases[] = {
      {"expected revision matches", write("yorl.yaml", "next", disk), true, true},
      {"stale revision, other content", write("yorl.yaml", "next", stale), false, false},
      {"stale revision, content already on disk", write("yorl.yaml", "disk", stale), false, true},
      {"creating over an existing file", write("yorl.yaml", "next"), false, false},
      {"creating an existing file with its content", write("yorl.yaml", "disk"), false, true},
      {"creating a new file", write("documents/n.yaml", "n"), true, true},
      {"expecting a file that is gone", write("documents/n.yaml", "n", stale), false, false},
      {"deleting a gone file without revision", remove("documents/gone.yaml", std::nullopt), true, true},
      {"deleting a gone file with its old revision", remove("documents/gone.yaml", stale), false, true},
      {"deleting with a stale revision", remove("yorl.yaml", stale), false, false},
      {"deleting with the current revision", remove("yorl.yaml", disk), true, true},
  };
  for (const auto& c : cases) {
    // The second argument selects the mode: false is strict, true is replay. Preflight writes
    // nothing, so every case meets the same disk.
    auto strict = store.preflight({c.change}, false);
    EXPECT_EQ(bool(strict), c.strict) << c.name;
    if (!strict) {
      EXPECT_EQ(strict.error(), kChangedExternally) << c.name;
    }
    EXPECT_EQ(bool(store.preflight({c.change}, true)), c.replay) << c.name;
  }
  // One conflict anywhere refuses the whole list.
  EXPECT_EQ(store.preflight({write("documents/n.yaml", "n"), write("yorl.yaml", "x", stale)}, false).error(),
            kChangedExternally);
  EXPECT_EQ(read_file(root / "yorl.yaml"), "disk");

  // apply re-checks each change as a replay: a gone file with its old revision is fine.
  ASSERT_TRUE(store.apply({remove("documents/gone.yaml", stale)}));
  EXPECT_EQ(store.apply({write("yorl.yaml", "x", stale)}).error(), kChangedExternally);
  ASSERT_TRUE(store.apply({remove("yorl.yaml", disk)}));
  EXPECT_FALSE(fs::exists(root / "yorl.yaml"));
}

TEST_F(ProjectFolder, PathsTheSystemCannotOpenAreRefusedBeforeTheDisk) {
  // The root, "/", the relative path and its NUL make the absolute path; PATH_MAX is the most.
  const std::size_t room = PATH_MAX - root.native().size() - 2;
  std::string longest = "documents/";
  while (room - longest.size() > 250) longest += std::string(200, 'f') + "/";
  // The loop stops with 50 to 250 bytes left, so the last name, ".yaml" included, stays below
  // NAME_MAX.
  longest += std::string(room - longest.size() - 5, 'n') + ".yaml";
  ASSERT_EQ(longest.size(), room);
  // Takes off the five bytes of ".yaml" and adds six. The last name has at most 251 bytes, so the
  // total length is what gets this path refused.
  const std::string one_more = longest.substr(0, longest.size() - 5) + "x.yaml";
  // Deep, too: 30,000 levels of one letter each are 60 KB of path.
  std::string deep = "documents";
  for (int level = 0; level < 30000; ++level) deep += "/d";
  // The third path is short as a whole, but its last name has NAME_MAX + 1 bytes: NAME_MAX - 4
  // letters and the five of ".yaml".
  const std::string refused[] = {one_more, deep + "/r.yaml", "documents/" + std::string(NAME_MAX - 4, 'n') + ".yaml"};
  for (const auto& path : refused) {
    // Traces the length instead of the path, which can be 60 KB long.
    SCOPED_TRACE(path.size());
    EXPECT_EQ(store.read(path).error(), kPathTooLong);
    EXPECT_EQ(store.preflight({write(path, "x")}, false).error(), kPathTooLong);
    EXPECT_EQ(store.apply({write(path, "x")}).error(), kPathTooLong);
  }
  EXPECT_FALSE(fs::exists(root));

  // One byte less is a path like any other.
  ASSERT_TRUE(store.apply({write(longest, "x")}));
  EXPECT_EQ(store.read(longest).value()->content, "x");
  EXPECT_EQ(store.load().value().count(longest), 1u);
}

TEST_F(ProjectFolder, ALoadLeavesOutWhatLiesBeyondThePathLimitAndSaysSo) {
  write_file(root / "yorl.yaml", "m");
  // 3,000 levels of "d/": past the limit at about level 2,000. The file of invalid UTF-8
  // below it would fail the whole load, were the walk to reach it.
  constexpr int kDepth = 3000;
  // "documents" (9 bytes), "/d" a level and "/edge.yaml" (10 bytes) within the room of the root.
  const int last_within = static_cast<int>((PATH_MAX - root.native().size() - 2 - 9 - 10) / 2);
  // With a PATH_MAX of 4096 and a root of 20 bytes, last_within is 4055 / 2 = 2027, and the path
  // of edge.yaml takes 9 + 4054 + 10 = 4073 of the 4074 bytes of room; one level more would need
  // 4075.
  yorl::testing::make_deep_tree(
      root / "documents", kDepth, "d",
      {{10, {"near.yaml", "n"}}, {last_within, {"edge.yaml", "e"}}, {kDepth - 1, {"far.yaml", "\xff"}}});
  std::vector<std::string> warnings;
  auto files = store.load(&warnings);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->count(yorl::testing::nested_path("documents", 10, "d") + "near.yaml"), 1u);
  EXPECT_EQ(files->count(yorl::testing::nested_path("documents", last_within, "d") + "edge.yaml"), 1u);
  // The manifest, near.yaml and edge.yaml.
  EXPECT_EQ(files->size(), 3u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(
      "Folders and files deeper than the system's path limit were left out: \u201cdocuments/d/d/d/"))
      << warnings[0];
  // One warning however much lies beyond, the path quoted short, and what to do.
  EXPECT_LT(warnings[0].size(), 300u);
  EXPECT_TRUE(
      warnings[0].ends_with("give their folders shorter names or move them nearer the project folder, then Reload."))
      << warnings[0];

  // The sweep of left-overs stops at the limit too: an old temporary within it goes, one
  // beyond it is never reached.
  const fs::path near_temporary = root / yorl::testing::nested_path("documents", 10, "d") / ".yorl-tmp-Ab12Cd";
  write_file(near_temporary, "left over");
  fs::last_write_time(near_temporary, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Beyond the limit no path reaches the folder: it is opened one level at a time.
  support::UniqueFd far(::open((root / "documents").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The right side runs first, so each openat still has the parent's descriptor to start from. A
  // failed step ends the loop, and the check after it reports that.
  for (int level = 0; level < kDepth - 1 && far; ++level) {
    far = support::UniqueFd(::openat(far.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ASSERT_TRUE(far);
  constexpr const char* kFarTemporary = ".yorl-tmp-Ef34Gh";
  ASSERT_TRUE(support::UniqueFd(::openat(far.get(), kFarTemporary, O_WRONLY | O_CREAT | O_CLOEXEC, 0600)));
  // The first entry leaves the access time as it is, the second sets the modification time an hour
  // back, old enough for the sweep to take the file if it got there.
  const timespec an_hour_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(far.get(), kFarTemporary, an_hour_ago, 0), 0);

  store.sweep_temporaries();
  EXPECT_FALSE(fs::exists(near_temporary));
  // Asked relative to the open folder, because an absolute path of this length would fail whether
  // or not the file exists.
  EXPECT_EQ(::faccessat(far.get(), kFarTemporary, F_OK, 0), 0);
}

TEST_F(ProjectFolder, FilesAboveTheSizeLimitAreRefusedWithTheirName) {
  write_file(root / "yorl.yaml", "m");
  const auto sized = [&](const fs::path& path, std::uint64_t size) {
    write_file(path, "");
    // Sparse: the size is all the test needs, not the disk.
    fs::resize_file(path, size);
  };
  // Exactly the limit is still allowed. The file is all NUL bytes, which are valid UTF-8, so the
  // text check does not interfere.
  sized(root / "documents" / "edge.yaml", kMaxProjectFileBytes);
  auto files = store.load();
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->at("documents/edge.yaml").content.size(), kMaxProjectFileBytes);
  // Lets go of the 64 MiB just loaded before the next large files are handled.
  files = {};

  sized(root / "documents" / "big.yaml", kMaxProjectFileBytes + 1);
  const std::string sentence =
      "Project file \u201cdocuments/big.yaml\u201d is larger than 64 MiB. Make it smaller or move it out of the "
      "project folder, then Reload.";
  EXPECT_EQ(store.load().error(), sentence);
  EXPECT_EQ(store.read("documents/big.yaml").error(), sentence);
  sized(root / "assets" / "big.bin", kMaxProjectFileBytes + 1);
  EXPECT_EQ(store.read("assets/big.bin").error(),
            "Project file \u201cassets/big.bin\u201d is larger than 64 MiB. Make it smaller or move it out of the "
            "project folder, then Reload.");

  // Nor is one written that a later load would refuse; a long name is quoted short.
  const std::string name = "documents/" + std::string(100, 'n') + ".yaml";
  // The quoted name is cut after 64 bytes, here "documents/" and 54 letters, with an ellipsis to
  // show the cut.
  EXPECT_EQ(
      store.preflight({write(name, std::string(kMaxProjectFileBytes + 1, 'a'))}, false).error(),
      "Project file \u201c" + name.substr(0, 64) +
          "\u2026\u201d is larger than 64 MiB. Make it smaller or move it out of the project folder, then Reload.");
  // 64 MiB and one byte of zeros, as base64.
  const std::string encoded((kMaxProjectFileBytes + 1 + 2) / 3 * 4, 'A');
  // The text has no padding, so its 22,369,622 groups of four letters decode to 67,108,866 bytes,
  // just above the limit of 67,108,864.
  EXPECT_EQ(store.apply({write("assets/more.bin", encoded)}).error(),
            "Project file \u201cassets/more.bin\u201d is larger than 64 MiB. Make it smaller or move it out of the "
            "project folder, then Reload.");
  EXPECT_FALSE(fs::exists(root / "documents" / (std::string(100, 'n') + ".yaml")));
  EXPECT_FALSE(fs::exists(root / "assets" / "more.bin"));
}

TEST_F(ProjectFolder, FoldersItMakesAreTheUsersAloneAndAnAttachedRootKeepsItsMode) {
  UsualUmask umask;
  ASSERT_TRUE(store.apply({write("integrations/jaeger.yaml", "j"), write("documents/a/b/c.yaml", "c")}));
  // Lists every level made on the way, the root included: intermediate folders must be as private
  // as the last one.
  for (const fs::path& folder :
       {root, root / "integrations", root / "documents", root / "documents" / "a", root / "documents" / "a" / "b"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode_of(root / "integrations" / "jaeger.yaml"), 0600u);

  // A folder of the user's own, attached as it is: only what the store makes is owner-only.
  const fs::path attached = dir / "attached";
  fs::create_directories(attached);
  ::chmod(attached.c_str(), 0755);
  // Here the root exists beforehand, so the store makes just the environments folder; the mode the
  // user chose for the root must survive.
  ASSERT_TRUE(FilesystemWorkspaceStore(attached).apply({write("environments/dev.yaml", "e")}));
  EXPECT_EQ(mode_of(attached), 0755u);
  EXPECT_EQ(mode_of(attached / "environments"), 0700u);
}

TEST_F(ProjectFolder, BadPathsAreRefusedBeforeTheDisk) {
  EXPECT_EQ(store.apply({write("../escape.yaml", "x")}).error(), kInvalidResourcePath);
  EXPECT_EQ(store.read("documents/../../x.yaml").error(), kInvalidResourcePath);
  EXPECT_EQ(store.preflight({write("documents\\x.yaml", "x")}, false).error(), kInvalidResourcePath);
  // The refusals came before anything was created, the root included.
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace yorl::persistence::project_files
