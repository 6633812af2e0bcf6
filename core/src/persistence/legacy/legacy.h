#pragma once

// The earlier storage format and its retirement. Each workspace was one JSON file,
// "workspaces/{id}/workspace.json" in the application data directory, beside
// "workspaces/index.json" {"activeWorkspaceId"}.
//
// `load_legacy` reads it all into one snapshot, which `load_persistence` hands to the
// interface and keeps. Once the interface has saved every workspace the ordinary way,
// `archive_and_retire` writes the snapshot and the files' original bytes into an encrypted
// backup, reads the backup back and checks it, and only then removes the JSON files whose
// bytes it has found in the backup and unchanged on disk. Any difference between the disk and the kept snapshot stops
// it with every legacy file still in place.

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "security/local_cipher.h"

namespace yorl::persistence::legacy {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kWorkspacesFolder = "workspaces";
inline constexpr std::string_view kBackupFileName = "legacy-workspaces.encrypted";
// What the backup's encryption is bound to; used for nothing else (19 characters).
inline constexpr std::string_view kArchiveLabel = "yorl-legacy-archive";

inline constexpr const char* kCannotReadDirectory = "Cannot read legacy workspace directory";
inline constexpr const char* kCannotRead = "Cannot read legacy workspace";
inline constexpr const char* kCannotParse = "Cannot parse legacy workspace. The original file has not been changed.";
inline constexpr const char* kSymbolicLink = "Legacy workspace cannot be a symbolic link";
inline constexpr const char* kIdMismatch = "Workspace folder and identifier do not match";
inline constexpr const char* kChangedDuringMigration =
    "Legacy data changed during migration; original files are preserved";
inline constexpr const char* kCannotVerifyBackup =
    "Cannot verify the encrypted legacy backup; original files are preserved";
inline constexpr const char* kChangedDuringVerification =
    "Legacy data changed during backup verification; files are preserved";
inline constexpr const char* kCannotRetireWorkspace = "Cannot retire archived legacy workspace";
inline constexpr const char* kCannotRetireIndex = "Cannot retire archived legacy index";

// One JSON value from a regular file: "Cannot read legacy workspace" when the file cannot
// be opened or read (also for a folder, a pipe or a device), "Cannot parse legacy
// workspace. …" when its text is not JSON.
std::expected<Json, std::string> read_json(const std::filesystem::path& path);

// {"activeWorkspaceId", "workspaces"}: every "{id}/workspace.json" below the folder, sorted
// stably by lower-cased "name", and the active id of "index.json" (null without one). A
// folder that does not exist gives {"activeWorkspaceId": "", "workspaces": []}.
std::expected<Json, std::string> load_legacy(const std::filesystem::path& workspaces);

// Archives `expected` (the snapshot given out by `load_legacy`) into `backup` with the
// database cipher, together with the original bytes of every file it will remove, verifies
// the backup, then removes each archived "workspace.json" and "index.json" whose bytes are
// still those archived. A backup left by an interrupted earlier run is used when it holds
// the same bytes; otherwise it stays untouched and a new backup is written beside it
// ("legacy-workspaces-2.encrypted", ...). No backup is ever rewritten.
std::expected<void, std::string> archive_and_retire(const std::filesystem::path& workspaces,
                                                    const std::filesystem::path& backup,
                                                    const security::LocalCipher& cipher, const Json& expected);

// Equality of JSON values with object members compared by key, in any order.
bool same_json(const Json& a, const Json& b);

}  // namespace yorl::persistence::legacy
