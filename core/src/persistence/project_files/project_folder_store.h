#pragma once

// The project folder store: the only native code that reads and writes a workspace's
// project folder. It knows nothing of YAML: a file is text (base64 text under "assets/")
// plus its revision, the lowercase hex SHA-256 of the bytes on disk.
//
// Invariants (the code cites them by number):
//   1. Only allow-listed paths are touched: top folders and endings, checked component by
//      component, case-sensitive (`check_resource_path`), before any file is opened.
//   2. Nothing is reached through a symbolic link: every walk opens one component at a time
//      with `openat` and `O_NOFOLLOW`, so a link swapped in after a check is refused too.
//   3. Only regular files are read: a named pipe or a device named like a resource never
//      blocks a load, even when it replaces a file between the type test and the open.
//   4. A write is refused before anything is written when a file changed since the
//      interface read it (`preflight`): the revision on disk must be the expected one.
//   5. No reader ever sees half a file: a replacement is a temporary sibling named with
//      `kTemporaryPrefix` (mode 0600, created exclusively), written and flushed, put in the
//      target's place, then the directory flushed.
//   9. No edit another program makes is overwritten unseen, whenever it lands: a file is
//      replaced by exchanging it with its temporary sibling (`RENAME_EXCHANGE`), and what came
//      out is checked against the revision the change expects; on a mismatch the two are
//      exchanged back, so the other program's bytes stay where it wrote them. A new file is
//      placed only where none exists (`RENAME_NOREPLACE`); a file to delete is first moved
//      aside and checked the same way.
//   6. Only names of our own temporary form are ever swept; a user's file that merely
//      looks temporary stays.
//   7. The store has no lock and no state but its root: its callers hold the persistence
//      lock.
//   8. Work is bounded by the system's limits, not by what lies in the folder: no path is
//      used whose absolute form the system could not open (PATH_MAX, NAME_MAX), so no walk
//      goes deeper than that, and no file larger than kMaxProjectFileBytes is read or written.

#include "support/files.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::persistence::project_files {

struct ProjectFile {
  std::string content;
  std::string revision;
  bool operator==(const ProjectFile&) const = default;
};

// One requested change: no content deletes the file; no expected revision means the caller
// believes that no file exists at the path.
struct FileChange {
  std::string path;
  std::optional<std::string> content;
  std::optional<std::string> expected_revision;
};

// Project-relative path to file, ordered by the bytes of the path.
using ProjectMap = std::map<std::string, ProjectFile>;

inline constexpr const char* kInvalidResourcePath = "Invalid project resource path";
inline constexpr const char* kSymlinkRefused = "Project resources cannot traverse symbolic links";
inline constexpr const char* kNotUtf8 = "Project resource is not UTF-8";
inline constexpr const char* kInvalidAttachmentEncoding = "Invalid attachment encoding";
inline constexpr const char* kChangedExternally =
    "Project file changed externally. Reload the workspace before saving; existing files have not been overwritten.";
inline constexpr const char* kCannotReplace = "Cannot replace project resource atomically";
inline constexpr const char* kInvalidProjectPath = "Invalid project path";
inline constexpr const char* kCannotAccess = "Cannot access project file";
inline constexpr const char* kPathTooLong = "Project resource path is longer than the system allows";

// The most bytes a project file holds on disk (an attachment's decoded bytes): the largest
// document an import takes in, so that every file the application writes is one it reads
// again, and no single file holds a load for long.
inline constexpr std::uint64_t kMaxProjectFileBytes = support::kMaxDocumentBytes;

// "Project file “documents/a.yaml” is larger than 64 MiB" and what to do, the path cut to 64
// bytes.
std::string file_too_large(std::string_view relative);
// The warning of a load that left out folders or files the system could not open by path,
// naming the first of them (cut to 64 bytes), how many there were and what to do.
std::string nested_too_deep(std::string_view first, std::size_t count);

// The sentences of a load that fails on one file or folder, naming it (cut to 64 bytes) and
// what to do: one the system refuses to read, and a text file that is not UTF-8.
std::string cannot_access(std::string_view relative);
std::string not_utf8(std::string_view relative);
// "No space left on the disk while writing “documents/a.yaml”", the path cut to 64 bytes.
std::string no_space(std::string_view relative);
// The refusal of a save that needs a folder where a file lies, naming that file.
std::string in_the_way(std::string_view folder);
// The warning of a load that passed over symbolic links, pipes and other entries that are no
// regular file or folder: each of `named` (the first `kSpecialNamed` met, each cut to 64 bytes),
// how many more there were of `count`, and what to do.
inline constexpr std::size_t kSpecialNamed = 5;
std::string special_left_out(std::vector<std::string> named, std::size_t count);

// The top folders that may hold project resources, in the order the allow-list names them.
inline constexpr std::string_view kResourceFolders[] = {"documents", "environments", "integrations", "schemas",
                                                        "requests",  "graphql",      "folders",      "assets"};

// The start of every temporary sibling a replacement makes in a project folder, followed by
// six letters or digits. A project folder belongs to its user: the sweep of left-overs
// removes only names of this form, never a file that merely looks temporary (".tmp" and six
// characters is a form editors and other tools use too).
inline constexpr std::string_view kTemporaryPrefix = ".yorl-tmp-";

// Lowercase hex SHA-256 of the bytes.
std::string revision_of(std::string_view bytes);

// Any operating-system failure of the store, its detail dropped.
inline std::string storage_error(int /*errno_value*/) { return kCannotAccess; }

// The path rules without the disk: no "\", no empty, "." or ".." component, and the
// allow-list of folders and endings. Answers the components.
std::expected<std::vector<std::string>, std::string> check_resource_path(std::string_view relative);

// Called at each step of a file's replacement with the step's name ("checked": the disk was
// found as the change expects; "temporary": the new bytes are on disk beside the file;
// "replaced": the file is in place) and the change's path. Tests set it to let another
// program write at that very moment; it is empty otherwise.
using ReplaceStepHook = void (*)(std::string_view step, std::string_view path);
void set_replace_step_hook(ReplaceStepHook hook);
// Called before a file's new bytes are written, with its path; a non-zero answer is the errno
// the write then fails with (ENOSPC: the disk is full). Tests set it; it is empty otherwise.
using WriteFaultHook = int (*)(std::string_view path);
void set_write_fault_hook(WriteFaultHook hook);

class FilesystemWorkspaceStore {
 public:
  explicit FilesystemWorkspaceStore(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  // Every allowed regular file under the root; an empty map when the root does not exist.
  // Links, hidden folders and folders outside the allow-list are passed over, and so are
  // files that the path rules refuse. Any read failure fails the whole load with a sentence
  // that names the file. Folders and files too deep for the system's path limit, and links
  // and special files where resources may lie, are left out, and a sentence for each kind
  // goes to `warnings` when given.
  std::expected<ProjectMap, std::string> load(std::vector<std::string>* warnings = nullptr) const;

  // The path rules of `check_resource_path`, and a path the system can open below this root.
  std::expected<std::vector<std::string>, std::string> checked_path(std::string_view relative) const;

  // The absolute path of the file after the path rules and the symbolic-link check.
  std::expected<std::filesystem::path, std::string> path(std::string_view relative) const;

  // The file, or nothing when none exists.
  std::expected<std::optional<ProjectFile>, std::string> read(std::string_view relative) const;

  // Nothing for a deletion, else the bytes to write (base64-decoded under "assets/").
  static std::expected<std::optional<std::string>, std::string> bytes(const FileChange& change);

  // The file a change leaves at its path, as `read` gives it, or nothing for a deletion. A
  // commit answers with this rather than with a second look at the disk: another program may
  // write the file in between, and its edit must reach the caller as a change of its own.
  static std::expected<std::optional<ProjectFile>, std::string> written(const FileChange& change);

  // Checks every change against the disk; the first conflict or failure is the result.
  // With allow_applied, a change that has already taken effect passes although its expected
  // revision no longer matches (the replay of a journalled commit).
  // Also refuses a save that needs a folder where a file lies (one the save does not delete), or
  // where another of its changes writes a file: every folder the apply makes is checked first.
  std::expected<void, std::string> preflight(const std::vector<FileChange>& changes, bool allow_applied) const;
  std::expected<void, std::string> folders_clear(const std::vector<FileChange>& changes) const;

  // For each change, the other half of its move, if it is one: a new file and a deletion of
  // the same file name in another folder.
  static std::vector<std::optional<std::size_t>> partners(const std::vector<FileChange>& changes);

  // Removes the temporary siblings (our prefix only) that an interrupted replacement left in
  // the root and in the allowed folders below it (hidden folders and links are not entered).
  // Only those at least `min_age` old: a younger one may belong to a save at work; a start
  // sweeps with none, before it saves anything there itself.
  void sweep_temporaries(std::chrono::seconds min_age = support::kTemporarySiblingMinAge) const;

  // Applies the changes: new and replaced files first, then deletions. Unchanged content is
  // not written again, and a change that already took effect passes (the replay of a
  // journalled commit). A file another program changed, found before or at the moment of its
  // replacement (invariant 9), or a new file whose path or folder another program took, fails
  // the whole call with kChangedExternally, unless `left` is given: that file is then left as
  // the other program wrote it, its path appended to `left`, and the other changes go on. A
  // move is one unit (`partners`): when either half is refused, so is the other, and a new file
  // already placed goes again. A failure of the system stops the apply and takes back what it
  // did to moves: the new files it placed go and the deleted ones come back from `restore`
  // (path to the bytes it held), so that no document is in two places or none. With
  // `left_overs` (the replay of a save that may have been killed half-way), a file found as the
  // save wanted it is first checked against what a killed exchange left beside it: another
  // program's bytes taken out of its place go back there, and that change counts as refused.
  std::expected<void, std::string> apply(const std::vector<FileChange>& changes,
                                         std::vector<std::string>* left = nullptr,
                                         const std::map<std::string, std::string>* restore = nullptr,
                                         bool left_overs = false) const;

 private:
  std::filesystem::path root_;
};

}  // namespace yorl::persistence::project_files
