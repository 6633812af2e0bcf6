#include "persistence/legacy/legacy.h"
#include "support/files.h"
#include "support/unique_fd.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "security/random.h"
#include "support/base64.h"
#include "support/utf8.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"
#include "yorl/base/json_writer.h"

namespace yorl::persistence::legacy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorkspaceFile = "workspace.json";
constexpr std::string_view kIndexFile = "index.json";

using Fd = support::UniqueFd;

// The whole content of a regular file. Opening does not wait on a pipe or a device
// (O_NONBLOCK), and only a regular file is read.
std::optional<std::string> read_regular_file(const fs::path& path, bool follow_links) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  Fd fd(::open(path.c_str(), flags));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

std::expected<Json, std::string> parse_legacy(const std::optional<std::string>& text) {
  if (!text) return std::unexpected(kCannotRead);
  auto parsed = base::parse_json(*text);
  if (!parsed) return std::unexpected(kCannotParse);
  return std::move(*parsed);
}

Json empty_snapshot() {
  Json snapshot = Json::object();
  snapshot["activeWorkspaceId"] = "";
  snapshot["workspaces"] = Json::array();
  return snapshot;
}

std::string sort_name(const Json& workspace) {
  const auto name = workspace.find("name");
  if (name == workspace.end() || !name->is_string()) return {};
  return support::unicode_lower(name->get_ref<const std::string&>());
}

bool legacy_id_text(const Json& id) {
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return base::is_ascii_alnum(c) || c == '_' || c == '-'; });
}

// Writes the bytes beside `target` and moves them into place only when nothing is there
// yet (a hard link cannot replace a file); the temporary name goes in every case.
bool write_new_file(const fs::path& target, std::string_view bytes) {
  const fs::path parent = target.parent_path();
  const fs::path name = target.filename();
  if (parent.empty() || name.empty()) return false;
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  auto temporary = support::TemporarySibling::create(dir.get());
  if (!temporary) return false;
  if (!support::write_all(temporary->fd(), bytes) || !support::flush_file(temporary->fd())) return false;
  if (::linkat(dir.get(), temporary->name().c_str(), dir.get(), name.c_str(), 0) != 0) return false;
  return support::flush_file(dir.get());
}

// Whether something is at the path (following links): yes, no (nothing there, or a
// dangling link), or unknown when it cannot be examined (no permission, an I/O error).
enum class Presence { present, missing, unknown };

Presence presence_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return Presence::present;
  return errno == ENOENT || errno == ENOTDIR ? Presence::missing : Presence::unknown;
}

bool exists_without_following(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Whether every workspace of the snapshot is among those the backup holds.
bool backup_holds(const Json& expected, const Json& backup) {
  const auto wanted = expected.is_object() ? expected.find("workspaces") : expected.end();
  const auto held = backup.is_object() ? backup.find("workspaces") : backup.end();
  if (wanted == expected.end() || held == backup.end() || !wanted->is_array() || !held->is_array()) return false;
  return std::all_of(wanted->begin(), wanted->end(), [&](const Json& workspace) {
    return std::any_of(held->begin(), held->end(), [&](const Json& stored) { return same_json(workspace, stored); });
  });
}

// One legacy file that the retirement removes, with its bytes as they were archived.
struct LegacyFile {
  fs::path path;
  std::string name;  // "{id}/workspace.json" or "index.json"
  std::string bytes;
};

// The bytes of every file that the retirement removes: each expected workspace's file,
// which must still hold the expected value, and the index when there is one.
std::expected<std::vector<LegacyFile>, std::string> files_to_retire(const fs::path& workspaces, const Json& expected) {
  const auto list = expected.is_object() ? expected.find("workspaces") : expected.end();
  if (list == expected.end() || !list->is_array()) return std::unexpected(kCannotVerifyBackup);
  std::vector<LegacyFile> files;
  for (const auto& workspace : *list) {
    const auto id = workspace.is_object() ? workspace.find("id") : workspace.end();
    if (id == workspace.end() || !legacy_id_text(*id)) return std::unexpected(kCannotVerifyBackup);
    const std::string& text = id->get_ref<const std::string&>();
    LegacyFile file{workspaces / text / kWorkspaceFile, text + "/" + std::string(kWorkspaceFile), {}};
    auto bytes = read_regular_file(file.path, false);
    if (!bytes) return std::unexpected(kCannotRead);
    auto value = YORL_TRY(parse_legacy(bytes));
    if (!same_json(value, workspace)) return std::unexpected(kChangedDuringMigration);
    file.bytes = std::move(*bytes);
    files.push_back(std::move(file));
  }
  const fs::path index = workspaces / kIndexFile;
  if (exists_without_following(index)) {
    auto bytes = read_regular_file(index, false);
    if (!bytes) return std::unexpected(kCannotRead);
    files.push_back({index, std::string(kIndexFile), std::move(*bytes)});
  }
  return files;
}

// The backup's plain text: the snapshot, and under "files" each retired file's original
// bytes in base64, so that what is removed can be given back exactly as it was.
std::expected<std::string, std::string> archive_text(const Json& expected, const std::vector<LegacyFile>& files) {
  Json archive = expected;
  Json originals = Json::object();
  for (const auto& file : files) originals[file.name] = support::base64_encode(security::as_bytes(file.bytes));
  archive["files"] = std::move(originals);
  auto text = base::write_json(archive);
  if (!text) return std::unexpected(kCannotVerifyBackup);
  return std::move(*text);
}

// Whether the backup holds every expected workspace and the very bytes of every file.
std::expected<void, std::string> verify_backup(const fs::path& backup, const security::LocalCipher& cipher,
                                               const Json& expected, const std::vector<LegacyFile>& files) {
  const auto envelope = read_regular_file(backup, false);
  if (!envelope) return std::unexpected(kCannotVerifyBackup);
  auto plaintext = YORL_TRY(cipher.decrypt(security::as_bytes(*envelope), kArchiveLabel));
  auto stored = base::parse_json(security::as_text(plaintext));
  if (!stored || !backup_holds(expected, *stored)) return std::unexpected(kCannotVerifyBackup);
  const auto originals = stored->find("files");
  if (originals == stored->end() || !originals->is_object()) return std::unexpected(kCannotVerifyBackup);
  for (const auto& file : files) {
    const auto held = originals->find(file.name);
    if (held == originals->end() || !held->is_string()) return std::unexpected(kCannotVerifyBackup);
    const auto bytes = support::base64_decode(held->get_ref<const std::string&>());
    if (!bytes || security::as_text(*bytes) != file.bytes) return std::unexpected(kCannotVerifyBackup);
  }
  return {};
}

// "legacy-workspaces.encrypted", then "legacy-workspaces-2.encrypted" and so on.
fs::path backup_name(const fs::path& backup, int number) {
  if (number == 1) return backup;
  return backup.parent_path() / (backup.stem().string() + "-" + std::to_string(number) + backup.extension().string());
}

constexpr int kBackupNames = 16;

}  // namespace

bool same_json(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto other = b.find(key);
      if (other == b.end() || !same_json(value, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

std::expected<Json, std::string> read_json(const fs::path& path) { return parse_legacy(read_regular_file(path, true)); }

std::expected<Json, std::string> load_legacy(const fs::path& workspaces) {
  // Only what is not there is passed over: a file that cannot be examined would otherwise
  // be left out of the migration, and then retired with the others, for good.
  switch (presence_of(workspaces)) {
    case Presence::missing:
      return empty_snapshot();
    case Presence::unknown:
      return std::unexpected(kCannotReadDirectory);
    case Presence::present:
      break;
  }

  struct Found {
    std::string sort_key;
    Json value;
  };
  std::vector<Found> found;
  std::error_code error;
  fs::directory_iterator it(workspaces, error);
  if (error) return std::unexpected(kCannotReadDirectory);
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // The entry's own type: a link to a folder is not a workspace folder.
    const auto type = it->symlink_status(error).type();
    if (error) return std::unexpected(kCannotReadDirectory);
    if (type != fs::file_type::directory) continue;

    const fs::path folder = it->path();
    const fs::path file = folder / kWorkspaceFile;
    if (const auto found = presence_of(file); found == Presence::missing) {
      continue;
    } else if (found == Presence::unknown) {
      return std::unexpected(kCannotRead);
    }
    const auto own = fs::symlink_status(file, error);
    if (error) return std::unexpected(kCannotRead);
    if (own.type() == fs::file_type::symlink) return std::unexpected(kSymbolicLink);
    // Not followed here either, so a link swapped in after the test above is not read.
    auto value = YORL_TRY(parse_legacy(read_regular_file(file, false)));
    const auto id = value.is_object() ? value.find("id") : value.end();
    if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>() != folder.filename().string()) {
      return std::unexpected(kIdMismatch);
    }
    found.push_back(Found{sort_name(value), std::move(value)});
  }
  // A failed step of the listing ends it early; that is a failed read, not a short list.
  if (error) return std::unexpected(kCannotReadDirectory);
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.sort_key < b.sort_key; });

  Json active = nullptr;
  const fs::path index = workspaces / kIndexFile;
  if (const auto found = presence_of(index); found == Presence::unknown) {
    return std::unexpected(kCannotRead);
  } else if (found == Presence::present) {
    auto value = YORL_TRY(read_json(index));
    const auto member = value.is_object() ? value.find("activeWorkspaceId") : value.end();
    if (member != value.end()) active = *member;
  }

  Json snapshot = Json::object();
  snapshot["activeWorkspaceId"] = std::move(active);
  snapshot["workspaces"] = Json::array();
  for (auto& workspace : found) snapshot["workspaces"].push_back(std::move(workspace.value));
  return snapshot;
}

std::expected<void, std::string> archive_and_retire(const fs::path& workspaces, const fs::path& backup,
                                                    const security::LocalCipher& cipher, const Json& expected) {
  if (!same_json(YORL_TRY(load_legacy(workspaces)), expected)) return std::unexpected(kChangedDuringMigration);
  auto files = YORL_TRY(files_to_retire(workspaces, expected));
  if (backup.parent_path().empty() || backup.filename().empty()) return std::unexpected(kCannotVerifyBackup);

  // A backup from an interrupted earlier run that holds these very files is used as it is.
  // One that does not (older, of other data, damaged) is kept, and a new one is written
  // beside it under the next free name: no backup is ever replaced.
  std::optional<fs::path> verified;
  std::optional<fs::path> free_name;
  std::string first_failure;
  for (int number = 1; number <= kBackupNames && !verified; ++number) {
    const fs::path candidate = backup_name(backup, number);
    if (!exists_without_following(candidate)) {
      if (!free_name) free_name = candidate;
      continue;
    }
    if (auto checked = verify_backup(candidate, cipher, expected, files); checked) {
      verified = candidate;
    } else if (first_failure.empty()) {
      first_failure = checked.error();
    }
  }
  if (!verified) {
    if (!free_name) return std::unexpected(first_failure.empty() ? kCannotVerifyBackup : first_failure);
    auto text = YORL_TRY(archive_text(expected, files));
    auto envelope = cipher.encrypt(text, kArchiveLabel);
    OPENSSL_cleanse(text.data(), text.size());
    if (!write_new_file(*free_name, security::as_text(YORL_TRY(std::move(envelope))))) {
      return std::unexpected(kCannotVerifyBackup);
    }
    if (auto checked = verify_backup(*free_name, cipher, expected, files); !checked) return checked;
  }

  if (!same_json(YORL_TRY(load_legacy(workspaces)), expected)) return std::unexpected(kChangedDuringVerification);

  // Every file is matched byte for byte against the archived copy before the first one
  // goes, so a mismatch found late still leaves every legacy file in place.
  for (const auto& file : files) {
    const auto on_disk = read_regular_file(file.path, false);
    if (!on_disk) return std::unexpected(kCannotRead);
    if (*on_disk != file.bytes) return std::unexpected(kChangedDuringVerification);
  }
  for (const auto& file : files) {
    if (::unlink(file.path.c_str()) == 0) continue;
    return std::unexpected(file.name == kIndexFile ? kCannotRetireIndex : kCannotRetireWorkspace);
  }
  return {};
}

}  // namespace yorl::persistence::legacy
