#include "persistence/project_files/project_folder_store.h"
#include "support/files.h"
#include "support/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <set>
#include <utility>

#include "security/random.h"
#include "support/base64.h"
#include "support/hex.h"
#include "support/utf8.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

namespace yorl::persistence::project_files {

namespace {

namespace fs = std::filesystem;

using Fd = support::UniqueFd;

// An open directory listing that closes itself.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Invariant 2: every component is opened on its own, never through a link.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Invariant 3. O_NONBLOCK: should a pipe or device slip in between the type test and the open, the open
// still returns at once; the fstat that follows refuses it.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool under_assets(std::string_view relative) { return relative.starts_with("assets/"); }

// What a folder walk answers when the disk has no room for a new folder; its caller names the file.
constexpr const char* kNoSpace = "No space left on the disk";

// Folders the store makes hold the user's project: owner-only, as every other folder the
// application makes (an attached folder that exists keeps its own permissions).
constexpr mode_t kFolderMode = 0700;

// Invariant 8: whether the root, "/", `relative_size` bytes of relative path and the NUL fit
// the system's path limit.
bool fits_path_limit(const fs::path& root, std::size_t relative_size) {
  return root.native().size() + 1 + relative_size < static_cast<std::size_t>(PATH_MAX);
}

// Makes the missing folders of `root` from the top down, each owner-only; folders that exist
// are left as they are.
bool make_missing_folders(const fs::path& root) {
  fs::path at;
  for (const auto& part : root) {
    at /= part;
    if (::mkdir(at.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return ::stat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_resource_folder(std::string_view name) {
  for (const auto folder : kResourceFolders) {
    if (folder == name) return true;
  }
  return false;
}

bool allowed_ending(std::string_view top, std::string_view relative) {
  if (relative.ends_with(".yaml") || relative.ends_with(".graphql")) return true;
  if (top == "schemas" && relative.ends_with(".openapi")) return true;
  if (top == "assets" && relative.ends_with(".bin")) return true;
  return false;
}

Fd open_root(const fs::path& root) {
  // The root itself may be reached through a link (the runtime canonicalises attached
  // folders); only what lies below it is walked without following links.
  return Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Where a walk down the components' parent folders ended.
struct Parent {
  Fd dir;  // the parent folder of the last component; empty when some folder is missing
};

// Walks from the root to the parent folder of the last component, one `openat` at a time
// without following links. A missing folder ends the walk with no parent; a link anywhere
// (the final entry included) is refused. With create, missing folders are made owner-only,
// the root included.
std::expected<Parent, std::string> walk_to_parent(const fs::path& root, const std::vector<std::string>& components,
                                                  bool create) {
  if (create && !make_missing_folders(root)) return std::unexpected(kCannotAccess);
  Fd dir = open_root(root);
  if (!dir) {
    if (create) return std::unexpected(kCannotAccess);
    return Parent{};
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    const char* name = components[i].c_str();
    struct stat info {};
    if (::fstatat(dir.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(info.st_mode)) return std::unexpected(kSymlinkRefused);
    } else if (create && errno != ENOENT) {
      return std::unexpected(kCannotAccess);
    } else if (!create || i + 1 == components.size()) {
      // An entry that does not exist (or cannot be examined) holds nothing below it.
      if (i + 1 == components.size()) return Parent{std::move(dir)};
      return Parent{};
    } else if (::mkdirat(dir.get(), name, kFolderMode) != 0 && errno != EEXIST) {
      return std::unexpected(errno == ENOSPC || errno == EDQUOT ? kNoSpace : kCannotAccess);
    }
    if (i + 1 == components.size()) return Parent{std::move(dir)};
    Fd next(::openat(dir.get(), name, kDirFlags));
    if (!next) {
      if (errno == ELOOP) return std::unexpected(kSymlinkRefused);
      if (create) return std::unexpected(errno == ENOTDIR ? kInvalidProjectPath : kCannotAccess);
      return Parent{};
    }
    dir = std::move(next);
  }
  return Parent{std::move(dir)};
}

// Reads a regular file whole. Nothing when no entry exists; a link is refused; a named
// pipe, socket, device or folder is never read and answers "Cannot access project file"; a
// file above kMaxProjectFileBytes is refused before its bytes are read, and so is one that
// grows past it while it is read.
std::expected<std::optional<std::string>, std::string> read_bytes_at(int dir, const std::string& name,
                                                                     std::string_view relative) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(storage_error(errno));
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(kSymlinkRefused);
  if (!S_ISREG(info.st_mode)) return std::unexpected(kCannotAccess);
  Fd file(::openat(dir, name.c_str(), kReadFlags));
  if (!file) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return std::unexpected(kSymlinkRefused);
    return std::unexpected(storage_error(errno));
  }
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(kCannotAccess);
  if (static_cast<std::uint64_t>(info.st_size) > kMaxProjectFileBytes) return std::unexpected(file_too_large(relative));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(storage_error(errno));
    }
    if (got == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    if (bytes.size() > kMaxProjectFileBytes) return std::unexpected(file_too_large(relative));
  }
  return std::optional<std::string>(std::move(bytes));
}

std::expected<ProjectFile, std::string> project_file(std::string_view relative, std::string bytes) {
  ProjectFile file;
  file.revision = revision_of(bytes);
  if (under_assets(relative)) {
    file.content = support::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  } else {
    if (!support::is_valid_utf8(bytes)) return std::unexpected(kNotUtf8);
    file.content = std::move(bytes);
  }
  return file;
}

// The raw bytes at a checked path, or nothing.
std::expected<std::optional<std::string>, std::string> read_bytes(const fs::path& root,
                                                                  const std::vector<std::string>& components,
                                                                  std::string_view relative) {
  auto parent = YORL_TRY(walk_to_parent(root, components, false));
  if (!parent.dir) return std::optional<std::string>();
  return read_bytes_at(parent.dir.get(), components.back(), relative);
}

ReplaceStepHook replace_step_hook = nullptr;
WriteFaultHook write_fault_hook = nullptr;

// The sentence of a failed write of `relative`, from the errno it left: a full disk (or quota)
// names the file, every other failure is the store's own sentence.
std::string write_failure(int error, std::string_view relative) {
  if (error == ENOSPC || error == EDQUOT) return no_space(relative);
  return kCannotAccess;
}

// Writes the new bytes into the sibling and flushes them; the sentence of the failure, if any.
std::optional<std::string> fill(int fd, std::string_view bytes, std::string_view relative) {
  if (write_fault_hook != nullptr) {
    if (const int error = write_fault_hook(relative); error != 0) return write_failure(error, relative);
  }
  if (!support::write_all(fd, bytes) || !support::flush_file(fd)) return write_failure(errno, relative);
  return std::nullopt;
}

void step(std::string_view name, std::string_view relative) {
  if (replace_step_hook != nullptr) replace_step_hook(name, relative);
}

// What placing one change did.
enum class Placed { written, unchanged, conflict };

// Whether the entry `name` of `dir` is what `revision` says: a regular file with those bytes,
// or no entry at all when there is no revision.
bool holds(int dir, const std::string& name, std::string_view relative, const std::optional<std::string>& revision) {
  auto bytes = read_bytes_at(dir, name, relative);
  if (!bytes) return false;
  if (!*bytes) return !revision;
  return revision && revision_of(**bytes) == *revision;
}

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Invariants 4, 5 and 9 for one change whose path has passed the rules: the disk is checked
// against what the change expects, and the file changes only by an exchange, a placement
// where nothing is or a move aside, each checked again afterwards. `desired` is nothing for a
// deletion. A change that already took effect (a replay's) is `unchanged`.
std::expected<Placed, std::string> place(const fs::path& root, const std::vector<std::string>& components,
                                         const FileChange& change, const std::optional<std::string>& desired) {
  const std::string& relative = change.path;
  const std::string& name = components.back();
  auto walked = walk_to_parent(root, components, desired.has_value());
  if (!walked) {
    if (walked.error() == kNoSpace) return std::unexpected(no_space(relative));
    // A file another program put where a folder of the new file goes: the new file cannot be
    // placed, like a file that took its path.
    if (walked.error() == kInvalidProjectPath) return Placed::conflict;
    return std::unexpected(walked.error());
  }
  auto parent = std::move(*walked);
  // A folder on the way is missing, so is the file: a deletion has nothing left to do.
  if (!parent.dir) {
    if (desired) return std::unexpected(kInvalidProjectPath);
    return Placed::unchanged;
  }
  const int dir = parent.dir.get();
  auto current = YORL_TRY(read_bytes_at(dir, name, relative));
  // A file deleted by someone else is what a deletion wants; bytes already in place are not
  // written again.
  if (!desired && !current) return Placed::unchanged;
  if (desired && current && *current == *desired) return Placed::unchanged;
  const std::optional<std::string> now = current ? std::optional(revision_of(*current)) : std::nullopt;
  if (now != change.expected_revision) return Placed::conflict;
  step("checked", relative);

  if (!desired) {
    // Moved aside under a fresh name of our own form, checked, and only then removed.
    auto aside = support::TemporarySibling::create(dir, kTemporaryPrefix);
    if (!aside) return std::unexpected(kCannotAccess);
    const std::string aside_name = aside->name();
    aside.reset();  // the name is free again; only the rename below takes it
    step("temporary", relative);
    if (::renameat2(dir, name.c_str(), dir, aside_name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == ENOENT) return Placed::unchanged;
      return std::unexpected(kCannotReplace);
    }
    step("replaced", relative);
    if (!holds(dir, aside_name, relative, change.expected_revision)) {
      // Another program's edit goes back where it wrote it, unless it has already made a new
      // file there; then its older bytes stay beside it under our name.
      (void)::renameat2(dir, aside_name.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
      return Placed::conflict;
    }
    if (::unlinkat(dir, aside_name.c_str(), 0) != 0) return std::unexpected(storage_error(errno));
    if (!support::flush_file(dir)) return std::unexpected(kCannotAccess);
    return Placed::written;
  }

  auto temporary = support::TemporarySibling::create(dir, kTemporaryPrefix);
  if (!temporary) return std::unexpected(write_failure(errno, relative));
  if (auto failed = fill(temporary->fd(), *desired, relative)) return std::unexpected(std::move(*failed));
  step("temporary", relative);
  const char* from = temporary->name().c_str();
  if (!change.expected_revision) {
    // A new file takes the path only while nothing is there.
    if (::renameat2(dir, from, dir, name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return Placed::conflict;
      if (!unsupported(errno) || ::linkat(dir, from, dir, name.c_str(), 0) != 0) {
        return errno == EEXIST ? std::expected<Placed, std::string>(Placed::conflict) : std::unexpected(kCannotReplace);
      }
      // Linked into place; the temporary name goes with the sibling.
    } else {
      temporary->placed();
    }
    step("replaced", relative);
    if (!support::flush_file(dir)) return std::unexpected(kCannotAccess);
    return Placed::written;
  }
  if (::renameat2(dir, from, dir, name.c_str(), RENAME_EXCHANGE) != 0) {
    // Deleted since the check: the other program's deletion stands.
    if (errno == ENOENT) return Placed::conflict;
    if (!unsupported(errno)) return std::unexpected(kCannotReplace);
    // A file system without exchange: the check above is the last look before the rename.
    if (::renameat(dir, from, dir, name.c_str()) != 0) return std::unexpected(kCannotReplace);
    temporary->placed();
    step("replaced", relative);
    if (!support::flush_file(dir)) return std::unexpected(kCannotAccess);
    return Placed::written;
  }
  step("replaced", relative);
  // The sibling's name now holds what was in place: the file as checked, or another
  // program's edit made since. Whatever it is, that name goes when the sibling does, after
  // the edit has been put back.
  if (!holds(dir, temporary->name(), relative, change.expected_revision)) {
    if (::renameat2(dir, from, dir, name.c_str(), RENAME_EXCHANGE) != 0) {
      // Keep the other program's bytes on disk rather than remove them with the sibling.
      temporary->placed();
      return std::unexpected(kCannotReplace);
    }
    return Placed::conflict;
  }
  if (!support::flush_file(dir)) return std::unexpected(kCannotAccess);
  return Placed::written;
}

// One entry of a folder listing; `type` is a DT_* value, resolved without following links
// where the listing could not tell.
struct FolderEntry {
  std::string name;
  unsigned char type;
};

// Reads the whole listing of the folder, then closes it: no listing stays open while the
// walk goes deeper.
std::expected<std::vector<FolderEntry>, std::string> list_folder(int dir, bool strict) {
  Fd listing_fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd) return std::unexpected(kCannotAccess);
  DIR* raw = ::fdopendir(listing_fd.get());
  if (raw == nullptr) return std::unexpected(kCannotAccess);
  listing_fd.release();  // the stream owns the descriptor now
  const DirStream listing(raw);
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(kCannotAccess);
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || !strict) continue;
        return std::unexpected(kCannotAccess);
      }
      type = S_ISDIR(info.st_mode)   ? DT_DIR
             : S_ISREG(info.st_mode) ? DT_REG
             : S_ISLNK(info.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
    }
    entries.push_back({std::move(name), type});
  }
  return entries;
}

// Walks the folders below `root` depth first and calls `visit(dir, prefix, entries)` for
// each, the root first ("" as prefix, then "documents/", "documents/sub/", ...); a folder is
// entered when `enter(prefix, name)` admits it. Links are never followed.
//
// The walk holds a few descriptors at any time, however many folders wait their turn and
// however deep the tree goes: a folder waiting is a name in its parent's list, and the walk
// climbs back up through "..". Each folder's identity is kept, so a folder moved away while
// the walk is below it is noticed rather than followed elsewhere. One prefix is kept for the
// whole walk, each level holding only its length, so memory grows with the depth, not with
// its square.
//
// Strict: the first failure (a listing, an entry, a folder that cannot be opened) ends the
// walk with "Cannot access project file". Otherwise what cannot be read is passed over.
// A failure of `visit` always ends the walk with its sentence.
template <class Enter, class Visit>
std::expected<void, std::string> walk_folders(Fd root, bool strict, const Enter& enter, const Visit& visit) {
  struct Level {
    dev_t device;
    ino_t inode;
    std::size_t prefix_size;           // the length of this folder's prefix
    std::vector<std::string> waiting;  // subfolders not yet walked, taken from the back
  };
  std::vector<Level> levels;
  Fd dir = std::move(root);
  std::string prefix;
  // The folder at `prefix`, named in the sentence of a strict walk's failure.
  const auto denied = [&prefix] {
    return cannot_access(std::string_view(prefix).substr(0, prefix.empty() ? 0 : prefix.size() - 1));
  };
  for (;;) {
    // `dir` is a folder not yet listed, at `prefix`.
    struct stat self {};
    if (::fstat(dir.get(), &self) != 0) return std::unexpected(denied());
    auto entries = list_folder(dir.get(), strict);
    if (!entries && strict) return std::unexpected(denied());
    Level level{self.st_dev, self.st_ino, prefix.size(), {}};
    if (entries) {
      YORL_TRY(visit(dir.get(), prefix, *entries));
      for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
        if (it->type == DT_DIR && enter(prefix, it->name)) level.waiting.push_back(std::move(it->name));
      }
    }
    levels.push_back(std::move(level));

    // The next folder to list: a waiting subfolder of the deepest level that has one.
    for (;;) {
      Level& top = levels.back();
      if (top.waiting.empty()) {
        levels.pop_back();
        if (levels.empty()) return {};
        Fd parent(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (!parent || ::fstat(parent.get(), &info) != 0 || info.st_dev != levels.back().device ||
            info.st_ino != levels.back().inode) {
          // Moved while the walk was below it: its parent is no longer where it was.
          if (strict) return std::unexpected(denied());
          return {};
        }
        dir = std::move(parent);
        continue;
      }
      const std::string name = std::move(top.waiting.back());
      top.waiting.pop_back();
      Fd child(::openat(dir.get(), name.c_str(), kDirFlags));
      if (!child) {
        // Gone since the listing, or replaced by a link: nothing to walk there.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || !strict) continue;
        prefix.resize(top.prefix_size);
        prefix += name;
        prefix += '/';
        return std::unexpected(denied());
      }
      dir = std::move(child);
      prefix.resize(top.prefix_size);
      prefix += name;
      prefix += '/';
      break;
    }
  }
}

}  // namespace

std::string file_too_large(std::string_view relative) {
  return "Project file \u201c" + support::quoted_prefix(relative) +
         "\u201d is larger than 64 MiB. Make it smaller or move it out of the project folder, then Reload.";
}

std::string cannot_access(std::string_view relative) {
  if (relative.empty())
    return "Cannot access project file: the project folder cannot be read. Make it readable, then Reload.";
  return "Cannot access project file \u201c" + support::quoted_prefix(relative) +
         "\u201d. Make it readable or move it out of the project folder, then Reload.";
}

std::string not_utf8(std::string_view relative) {
  return "Project resource \u201c" + support::quoted_prefix(relative) +
         "\u201d is not UTF-8. Save it as UTF-8 text or move it out of the project folder, then Reload.";
}

std::string special_left_out(std::vector<std::string> named, std::size_t count) {
  // Named in the order a listing of the folder shows them, whatever order the walk met them in.
  std::sort(named.begin(), named.end());
  std::string sentence = "Symbolic links, pipes and other special files are not read and were left out: ";
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i > 0) sentence += i + 1 == named.size() && count == named.size() ? " and " : ", ";
    sentence += "\u201c" + support::quoted_prefix(named[i]) + "\u201d";
  }
  if (count > named.size()) sentence += " and " + std::to_string(count - named.size()) + " more";
  sentence +=
      ". To load one, replace the link with the file or folder itself (a copy of it); otherwise move it out of the "
      "project folder, then Reload.";
  return sentence;
}

std::string no_space(std::string_view relative) {
  return "No space left on the disk while writing \u201c" + support::quoted_prefix(relative) + "\u201d";
}

std::string in_the_way(std::string_view folder) {
  return "\u201c" + support::quoted_prefix(folder) +
         "\u201d is a file where this save needs a folder. Move or rename that file, then save again.";
}

std::string nested_too_deep(std::string_view first, std::size_t count) {
  std::string sentence = "Folders and files deeper than the system's path limit were left out: \u201c" +
                         support::quoted_prefix(first) + "\u201d";
  if (count > 1) sentence += " and " + std::to_string(count - 1) + " more";
  sentence += ". To load them, give their folders shorter names or move them nearer the project folder, then Reload.";
  return sentence;
}

std::string revision_of(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return support::hex_encode(std::span<const std::uint8_t>(digest.data(), length));
}

std::expected<std::vector<std::string>, std::string> check_resource_path(std::string_view relative) {
  // A NUL byte would cut the name short at the system call: refused with the rest.
  if (relative.empty() || relative.find('\\') != std::string_view::npos ||
      relative.find('\0') != std::string_view::npos) {
    return std::unexpected(kInvalidResourcePath);
  }
  std::vector<std::string> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view component =
        relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (component.empty() || component == "." || component == "..") return std::unexpected(kInvalidResourcePath);
    components.emplace_back(component);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (relative == "yorl.yaml") return components;
  if (components.size() < 2 || !is_resource_folder(components.front()) ||
      !allowed_ending(components.front(), relative)) {
    return std::unexpected(kInvalidResourcePath);
  }
  return components;
}

std::expected<std::vector<std::string>, std::string> FilesystemWorkspaceStore::checked_path(
    std::string_view relative) const {
  auto components = YORL_TRY(check_resource_path(relative));
  // Invariant 8: a path the system cannot open is refused before the disk is touched, so that
  // no commit leaves a file that a later load would have to walk too deep to find.
  if (!fits_path_limit(root_, relative.size())) return std::unexpected(kPathTooLong);
  for (const auto& component : components) {
    if (component.size() > static_cast<std::size_t>(NAME_MAX)) return std::unexpected(kPathTooLong);
  }
  return components;
}

std::expected<std::filesystem::path, std::string> FilesystemWorkspaceStore::path(std::string_view relative) const {
  auto components = YORL_TRY(checked_path(relative));
  auto parent = YORL_TRY(walk_to_parent(root_, components, false));
  if (parent.dir) {
    struct stat info {};
    if (::fstatat(parent.dir.get(), components.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
      return std::unexpected(kSymlinkRefused);
    }
  }
  fs::path absolute = root_;
  for (const auto& component : components) absolute /= component;
  return absolute;
}

std::expected<std::optional<ProjectFile>, std::string> FilesystemWorkspaceStore::read(std::string_view relative) const {
  auto components = YORL_TRY(checked_path(relative));
  auto bytes = YORL_TRY(read_bytes(root_, components, relative));
  if (!bytes) return std::optional<ProjectFile>();
  auto file = YORL_TRY(project_file(relative, std::move(*bytes)));
  return std::optional<ProjectFile>(std::move(file));
}

std::expected<ProjectMap, std::string> FilesystemWorkspaceStore::load(std::vector<std::string>* warnings) const {
  ProjectMap files;
  std::error_code error;
  if (!fs::exists(root_, error) || error) return files;
  Fd root = open_root(root_);
  if (!root) return std::unexpected(kCannotAccess);
  // Invariant 8: what lies beyond the path limit is never walked, only counted.
  std::string first_too_deep;
  std::size_t too_deep = 0;
  const auto left_out = [&](const std::string& prefix, const std::string& name) {
    if (too_deep++ == 0) first_too_deep = prefix + name;
  };
  const auto enter = [&](const std::string& prefix, const std::string& name) {
    // A name that is not UTF-8 can never lead to a resource path.
    if (name.starts_with('.') || (prefix.empty() && !is_resource_folder(name)) || !support::is_valid_utf8(name)) {
      return false;
    }
    if (fits_path_limit(root_, prefix.size() + name.size())) return true;
    left_out(prefix, name);
    return false;
  };
  std::vector<std::string> specials;
  std::size_t special = 0;
  const auto visit = [&](int dir, const std::string& prefix,
                         const std::vector<FolderEntry>& entries) -> std::expected<void, std::string> {
    for (const auto& entry : entries) {
      // Links are never followed; pipes, sockets and devices are never opened. Where a
      // resource could lie, they are named with the warning.
      if (entry.type != DT_REG) {
        const bool where_resources_lie = !prefix.empty() || is_resource_folder(entry.name) || entry.name == "yorl.yaml";
        if (entry.type != DT_DIR && where_resources_lie && !entry.name.starts_with('.') &&
            support::is_valid_utf8(entry.name) && special++ < kSpecialNamed) {
          specials.push_back(prefix + entry.name);
        }
        continue;
      }
      // A name that is not UTF-8 is passed over like any other name the rules refuse.
      if (!support::is_valid_utf8(entry.name)) continue;
      const std::string relative = prefix + entry.name;
      if (!check_resource_path(relative)) continue;
      if (!fits_path_limit(root_, relative.size())) {
        left_out(prefix, entry.name);
        continue;
      }
      auto bytes = read_bytes_at(dir, entry.name, relative);
      if (!bytes) {
        // Replaced by something that is not a regular file since the listing.
        if (bytes.error() == kSymlinkRefused) continue;
        if (bytes.error() == kCannotAccess) return std::unexpected(cannot_access(relative));
        return std::unexpected(bytes.error());
      }
      if (!*bytes) continue;
      auto file = project_file(relative, std::move(**bytes));
      if (!file) return std::unexpected(file.error() == kNotUtf8 ? not_utf8(relative) : file.error());
      files.emplace(relative, std::move(*file));
    }
    return {};
  };
  YORL_TRY(walk_folders(std::move(root), true, enter, visit));
  if (too_deep > 0 && warnings != nullptr) warnings->push_back(nested_too_deep(first_too_deep, too_deep));
  if (special > 0 && warnings != nullptr) warnings->push_back(special_left_out(std::move(specials), special));
  return files;
}

void FilesystemWorkspaceStore::sweep_temporaries(std::chrono::seconds min_age) const {
  Fd root = open_root(root_);
  if (!root) return;
  const auto enter = [&](const std::string& prefix, const std::string& name) {
    return !name.starts_with('.') && (!prefix.empty() || is_resource_folder(name)) &&
           fits_path_limit(root_, prefix.size() + name.size());
  };
  const auto visit = [min_age](int dir, const std::string&,
                               const std::vector<FolderEntry>&) -> std::expected<void, std::string> {
    // Invariant 6: only names of our own form go.
    support::sweep_temporary_siblings(dir, min_age, kTemporaryPrefix);
    return {};
  };
  (void)walk_folders(std::move(root), false, enter, visit);
}

std::expected<std::optional<std::string>, std::string> FilesystemWorkspaceStore::bytes(const FileChange& change) {
  if (!change.content) return std::optional<std::string>();
  const std::string& content = *change.content;
  if (!under_assets(change.path)) {
    if (content.size() > kMaxProjectFileBytes) return std::unexpected(file_too_large(change.path));
    return std::optional<std::string>(content);
  }
  // Four characters of base64 hold three bytes: a text this long cannot decode within the limit.
  if (content.size() / 4 > (kMaxProjectFileBytes + 2) / 3) return std::unexpected(file_too_large(change.path));
  auto decoded = support::base64_decode(content);
  if (!decoded) return std::unexpected(kInvalidAttachmentEncoding);
  if (decoded->size() > kMaxProjectFileBytes) return std::unexpected(file_too_large(change.path));
  return std::optional<std::string>(std::in_place, decoded->begin(), decoded->end());
}

std::expected<std::optional<ProjectFile>, std::string> FilesystemWorkspaceStore::written(const FileChange& change) {
  auto desired = YORL_TRY(bytes(change));
  if (!desired) return std::optional<ProjectFile>();
  auto file = YORL_TRY(project_file(change.path, std::move(*desired)));
  return std::optional<ProjectFile>(std::move(file));
}

std::expected<void, std::string> FilesystemWorkspaceStore::folders_clear(const std::vector<FileChange>& changes) const {
  // Paths the changes write as files: none of them may be a folder another change needs.
  std::set<std::string_view> written;
  for (const auto& change : changes) {
    if (change.content) written.insert(change.path);
  }
  std::set<std::string> checked;
  for (const auto& change : changes) {
    if (!change.content) continue;
    auto components = YORL_TRY(checked_path(change.path));
    Fd dir = open_root(root_);
    std::string folder;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      if (!folder.empty()) folder += '/';
      folder += components[i];
      if (written.contains(folder)) return std::unexpected(in_the_way(folder));
      if (!dir) continue;  // missing: made by the apply, and so is everything below it
      if (!checked.insert(folder).second) {
        dir = Fd(::openat(dir.get(), components[i].c_str(), kDirFlags));
        continue;
      }
      struct stat info {};
      if (::fstatat(dir.get(), components[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return std::unexpected(cannot_access(folder));
        dir = Fd();
        continue;
      }
      if (S_ISLNK(info.st_mode)) return std::unexpected(kSymlinkRefused);
      if (!S_ISDIR(info.st_mode)) {
        // A file in the way stays only when the same save deletes it first.
        const bool deleted = std::any_of(changes.begin(), changes.end(), [&](const FileChange& other) {
          return !other.content && other.path == folder;
        });
        if (!deleted) return std::unexpected(in_the_way(folder));
        dir = Fd();
        continue;
      }
      dir = Fd(::openat(dir.get(), components[i].c_str(), kDirFlags));
      if (!dir) return std::unexpected(cannot_access(folder));
    }
  }
  return {};
}

std::expected<void, std::string> FilesystemWorkspaceStore::preflight(const std::vector<FileChange>& changes,
                                                                     bool allow_applied) const {
  YORL_TRY(folders_clear(changes));
  for (const auto& change : changes) {
    auto current = YORL_TRY(read(change.path));
    auto desired = YORL_TRY(bytes(change));
    const bool exists = current.has_value();
    const bool matches = change.expected_revision ? exists && current->revision == *change.expected_revision : !exists;
    if (matches) continue;
    if (allow_applied) {
      const bool applied = desired ? exists && current->revision == revision_of(*desired) : !exists;
      if (applied) continue;
    }
    return std::unexpected(kChangedExternally);
  }
  return {};
}

void set_replace_step_hook(ReplaceStepHook hook) { replace_step_hook = hook; }
void set_write_fault_hook(WriteFaultHook hook) { write_fault_hook = hook; }

std::vector<std::optional<std::size_t>> FilesystemWorkspaceStore::partners(const std::vector<FileChange>& changes) {
  // A move leaves a document's file name as it is and changes its folder: a new file pairs
  // with the deletion of the same name whose path shares the most folders with it, counted
  // from the name up (so that the folder files of a renamed folder and of its subfolders pair
  // each with its own). A pairing only joins two changes into one unit: a wrong one makes a
  // unit larger, never leaves two files or none.
  const auto parts = [](std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
      const auto slash = path.find('/', start);
      out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) return out;
      start = slash + 1;
    }
  };
  std::vector<std::optional<std::size_t>> partner(changes.size());
  for (std::size_t c = 0; c < changes.size(); ++c) {
    if (!changes[c].content || changes[c].expected_revision) continue;
    const auto created = parts(changes[c].path);
    std::optional<std::size_t> best;
    std::size_t best_shared = 0;
    bool tie = false;
    for (std::size_t d = 0; d < changes.size(); ++d) {
      if (changes[d].content || partner[d]) continue;
      const auto deleted = parts(changes[d].path);
      if (deleted.back() != created.back()) continue;
      std::size_t shared = 1;
      while (shared < deleted.size() && shared < created.size() &&
             deleted[deleted.size() - 1 - shared] == created[created.size() - 1 - shared]) {
        ++shared;
      }
      if (!best || shared > best_shared) {
        best = d;
        best_shared = shared;
        tie = false;
      } else if (shared == best_shared) {
        tie = true;
      }
    }
    if (best && !tie) {
      partner[c] = best;
      partner[*best] = c;
    }
  }
  return partner;
}

namespace {

// Whether an entry lies at the checked path.
bool exists_at(const fs::path& root, const std::vector<std::string>& components) {
  auto parent = walk_to_parent(root, components, false);
  if (!parent || !parent->dir) return false;
  struct stat info {};
  return ::fstatat(parent->dir.get(), components.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Takes back a new file this apply placed: removed while it still holds the bytes placed.
void take_back(const fs::path& root, const std::vector<std::string>& components, const std::string& relative,
               const std::string& bytes) {
  auto parent = walk_to_parent(root, components, false);
  if (!parent || !parent->dir) return;
  if (holds(parent->dir.get(), components.back(), relative, revision_of(bytes))) {
    (void)::unlinkat(parent->dir.get(), components.back().c_str(), 0);
    (void)support::flush_file(parent->dir.get());
  }
}

// Puts a deleted file's bytes back where nothing is now; answers whether they are there.
bool put_back(const fs::path& root, const std::vector<std::string>& components, const std::string& relative,
              const std::string& bytes) {
  auto parent = walk_to_parent(root, components, true);
  if (!parent || !parent->dir) return false;
  const int dir = parent->dir.get();
  auto temporary = support::TemporarySibling::create(dir, kTemporaryPrefix);
  if (!temporary || fill(temporary->fd(), bytes, relative)) return false;
  if (::renameat2(dir, temporary->name().c_str(), dir, components.back().c_str(), RENAME_NOREPLACE) != 0) return false;
  temporary->placed();
  return support::flush_file(dir);
}

}  // namespace

namespace {

// What an exchange killed half-way left: a change found already in place (its file holds the
// save's bytes although the save expected other ones) whose folder holds a temporary of ours
// with bytes the save neither expected nor wrote there. Those are another program's, written
// just before the exchange took them out of the file's place; they go back where it wrote them,
// and the change counts as refused. Only where one such change lies in the folder, so that the
// bytes go back to the right file.
std::vector<bool> find_displaced(const fs::path& root, const std::vector<FileChange>& changes,
                                 const std::vector<std::vector<std::string>>& components,
                                 const std::vector<std::optional<std::string>>& desired) {
  std::vector<bool> displaced(changes.size(), false);
  std::set<std::string> known;  // revisions the save itself accounts for
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].expected_revision) known.insert(*changes[i].expected_revision);
    if (desired[i]) known.insert(revision_of(*desired[i]));
  }
  std::map<std::string, std::vector<std::size_t>> in_place;  // by folder
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!desired[i] || !changes[i].expected_revision || *changes[i].expected_revision == revision_of(*desired[i])) {
      continue;
    }
    auto parent = walk_to_parent(root, components[i], false);
    if (!parent || !parent->dir) continue;
    auto current = read_bytes_at(parent->dir.get(), components[i].back(), changes[i].path);
    if (!current || !*current || **current != *desired[i]) continue;
    in_place[changes[i].path.substr(0, changes[i].path.size() - components[i].back().size())].push_back(i);
  }
  for (const auto& [folder, found] : in_place) {
    if (found.size() != 1) continue;
    const std::size_t i = found.front();
    auto parent = walk_to_parent(root, components[i], false);
    if (!parent || !parent->dir) continue;
    const int dir = parent->dir.get();
    auto entries = list_folder(dir, false);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.type != DT_REG || !support::is_temporary_sibling_name(entry.name, kTemporaryPrefix)) continue;
      auto bytes = read_bytes_at(dir, entry.name, changes[i].path);
      if (!bytes || !*bytes || known.contains(revision_of(**bytes))) continue;
      if (::renameat2(dir, entry.name.c_str(), dir, components[i].back().c_str(), RENAME_EXCHANGE) != 0) continue;
      // The save's bytes now lie under the temporary name, which the start's sweep removes.
      (void)support::flush_file(dir);
      displaced[i] = true;
      break;
    }
  }
  return displaced;
}

}  // namespace

std::expected<void, std::string> FilesystemWorkspaceStore::apply(const std::vector<FileChange>& changes,
                                                                 std::vector<std::string>* left,
                                                                 const std::map<std::string, std::string>* restore,
                                                                 bool left_overs) const {
  // Every change's path and bytes first: nothing is touched when one of them is refused.
  std::vector<std::vector<std::string>> components;
  std::vector<std::optional<std::string>> desired;
  for (const auto& change : changes) {
    YORL_TRY(path(change.path));
    // Invariants 1 and 8: `path` has just accepted it.
    components.push_back(checked_path(change.path).value());
    desired.push_back(YORL_TRY(bytes(change)));
  }
  // New and replaced files go first, deletions after them, so that a failure among the writes
  // (a full disk) comes before any file is gone; a deletion of a file in the way of a new
  // folder goes before the writes.
  const auto in_the_way_of_writes = [&](const FileChange& change) {
    const std::string folder = change.path + "/";
    return std::any_of(changes.begin(), changes.end(),
                       [&](const FileChange& other) { return other.content && other.path.starts_with(folder); });
  };
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!changes[i].content && in_the_way_of_writes(changes[i])) order.push_back(i);
  }
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].content) order.push_back(i);
  }
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!changes[i].content && !in_the_way_of_writes(changes[i])) order.push_back(i);
  }
  const auto partner = partners(changes);
  std::vector<bool> displaced(changes.size(), false);
  if (left_overs) displaced = find_displaced(root_, changes, components, desired);
  enum class Done { no, written, unchanged, refused };
  std::vector<Done> done(changes.size(), Done::no);
  std::vector<std::string> refused;
  const auto refuse = [&](std::size_t i) {
    done[i] = Done::refused;
    refused.push_back(changes[i].path);
  };
  // A failure of the system (a full disk, a folder that cannot be read) takes back what this
  // apply did to the files of moves: the new files it placed go, and the files it deleted come
  // back from `restore`, so that every document is wholly where it was or wholly where it goes.
  const auto undo = [&](std::string failure) -> std::expected<void, std::string> {
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const std::size_t i = *it;
      if (done[i] != Done::written) continue;
      if (changes[i].content && !changes[i].expected_revision) {
        take_back(root_, components[i], changes[i].path, *desired[i]);
      } else if (!changes[i].content && restore != nullptr) {
        if (const auto kept = restore->find(changes[i].path); kept != restore->end()) {
          (void)put_back(root_, components[i], changes[i].path, kept->second);
        }
      }
    }
    return std::unexpected(std::move(failure));
  };
  for (const std::size_t i : order) {
    const auto& change = changes[i];
    // A move is one unit: the old file goes only where the new one was placed.
    if (!change.content && partner[i] && done[*partner[i]] == Done::refused) {
      refuse(i);
      continue;
    }
    auto placed = displaced[i] ? std::expected<Placed, std::string>(Placed::conflict)
                               : place(root_, components[i], change, desired[i]);
    if (!placed) return undo(placed.error());
    // The old file of a move is gone, but another program has put its own version in its place
    // since: that version is the document's, and the new file goes again.
    if (*placed == Placed::written && !change.content && partner[i] && exists_at(root_, components[i])) {
      *placed = Placed::conflict;
    }
    if (*placed == Placed::written) {
      done[i] = Done::written;
      continue;
    }
    if (*placed == Placed::unchanged) {
      done[i] = Done::unchanged;
      continue;
    }
    refuse(i);
    // The old file of a move was changed by another program: it stays, and the new file this
    // apply placed for it goes again.
    if (!change.content && partner[i] && done[*partner[i]] != Done::no) {
      const std::size_t p = *partner[i];
      if (done[p] == Done::written) take_back(root_, components[p], changes[p].path, *desired[p]);
      if (done[p] != Done::refused) refuse(p);
    }
  }
  if (refused.empty()) return {};
  if (left == nullptr) return std::unexpected(kChangedExternally);
  // In the order of the changes, each once.
  for (const auto& change : changes) {
    if (std::find(refused.begin(), refused.end(), change.path) != refused.end()) left->push_back(change.path);
  }
  return {};
}

}  // namespace yorl::persistence::project_files
