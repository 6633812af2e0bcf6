#pragma once

// The persistence runtime: the one owner of the local record store and of the project
// folders while the application runs. `PersistenceState` is a mutex over an optional
// `RuntimeStorage`; nothing is opened at start-up: the first caller that needs persistence
// opens the storage (database, watcher, every registered workspace, replay of pending
// commits) under the lock, and it then stays open until the process ends. A failed open
// leaves the state empty, so the next caller tries again from the beginning.
//
// Every user goes through `with_storage`. Should a holder fail part-way (an exception out
// of its work), the state is marked poisoned, and every later caller gets "Persistence is
// unavailable": C++ mutexes do not poison themselves, so the flag does.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "persistence/local_state_store.h"
#include "persistence/project_files/project_folder_store.h"
#include "persistence/project_files/project_watcher.h"
#include "persistence/records/local_records.h"
#include "security/legacy_keychain.h"
#include "yorl/base/expected.h"
#include "yorl/shell/app.h"

namespace yorl::persistence::runtime {

class RuntimeStorage;

// Opens a folder with the system's default application; the executable hands in one that
// goes through the shell's URL launcher.
using FolderOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

struct PersistenceState {
  // The keychain is asked for the legacy root key when `root-key-v1` is missing (without
  // one there is no legacy key to find); the opener serves `open_project_folder`.
  explicit PersistenceState(std::shared_ptr<security::LegacyKeychain> keychain = nullptr,
                            FolderOpener opener = nullptr);
  ~PersistenceState();

  std::mutex mutex;
  // Guarded by `mutex`.
  bool poisoned = false;
  std::unique_ptr<RuntimeStorage> storage;

  std::shared_ptr<security::LegacyKeychain> keychain;
  FolderOpener open_folder;
  // How long the project watcher waits for a burst of file-system events to end.
  std::chrono::milliseconds watch_quiet_period = project_files::kQuietPeriod;
};

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

inline constexpr const char* kUnavailable = "Persistence is unavailable";
inline constexpr const char* kNoAppStorage = "Cannot locate application storage";
inline constexpr const char* kCannotCreateAppStorage = "Cannot create application storage";
inline constexpr const char* kCannotWatch = "Cannot watch project directory";
inline constexpr const char* kCannotOpenProjectDirectory = "Cannot open project directory";
inline constexpr const char* kInvalidWorkspaceId = "Invalid workspace identifier";
inline constexpr const char* kDamagedPendingCommit = "Damaged pending project commit";
inline constexpr const char* kProjectDirectoryMissing = "Project directory does not exist";
inline constexpr const char* kSaveLost =
    "The earlier parts of this save are no longer held (another save began, or Yorl restarted). Save again.";
inline constexpr std::string_view kGlobalWorkspace = "__global__";

// The sentence for files a save left as another program wrote them, naming the first (cut to
// 64 bytes) and how many others.
std::string changed_while_saving(const std::vector<std::string>& paths);
// The sentence of a save whose replay could not finish and was set aside, naming its first
// file (cut to 64 bytes), how many others, and why.
std::string set_aside_sentence(const std::vector<std::string>& paths, std::string_view reason);

// 1 to 128 bytes, each an ASCII letter, digit, "-" or "_".
bool valid_workspace_id(std::string_view id);

// {"path", "content", "expectedRevision"}, null for an absent value.
Json to_json(const project_files::FileChange& change);
// An object with "path" (text) and optional text "content" and "expectedRevision" (null or
// missing is absent; other keys ignored), or the array [path, content, expectedRevision].
std::expected<project_files::FileChange, std::string> file_change_from_json(const Json& json);
// {"content", "revision"}.
Json to_json(const project_files::ProjectFile& file);

class RuntimeStorage {
 public:
  // Opens everything in order: application data directory, local record store, watcher and
  // its thread, watching of every registered workspace, replay of pending commits. The
  // watcher thread reports changes to `app`'s pages and takes `state`'s lock to do so.
  static std::expected<std::unique_ptr<RuntimeStorage>, std::string> open(
      const shell::AppHandle& app, const std::shared_ptr<PersistenceState>& state);

  // The workspace's project directory: the watched one (or the registered one that could
  // not be watched), else "projects/{id}" in the application data directory. Nothing is
  // created or examined.
  std::expected<fs::path, std::string> files(std::string_view id) const;
  // Watches the directory recursively, once per identifier. Only the application's own
  // folder ("projects/{id}") is created when missing; a missing attached folder is
  // "Project directory does not exist".
  // With `sweep`, what a killed save left there goes too (see `sweep_temporaries`); a start
  // sweeps only after the replays have looked at it.
  std::expected<void, std::string> watch(std::string_view id, const fs::path& directory, bool sweep = true);
  // What the replay of a workspace's pending save did: its changes, and the paths of those it
  // left as another program had written them.
  struct Replayed {
    std::vector<project_files::FileChange> changes;
    std::vector<std::string> left;
  };
  // Replays every pending commit. One that fails does not stop the others: its workspace
  // becomes unavailable with that sentence, and its commit stays pending.
  std::expected<void, std::string> recover();
  // Replays the workspace's own pending commit, if there is one. A replay that can never
  // finish is set aside with a sentence that names its files, and the workspace stays
  // loadable; one that meets a full disk stays pending and answers the sentence.
  std::expected<std::optional<Replayed>, std::string> recover(std::string_view id);
  // Whether the workspace can be used: a workspace left unavailable at open (its folder,
  // its watch or its pending commit failed) is tried again, and answers the sentence while
  // the cause lasts. Its own pending commit is replayed first, and what that replay did is
  // answered.
  std::expected<std::optional<Replayed>, std::string> ready(std::string_view id);
  // {"id", "files", "local"} of the workspace; its history is pruned first. "kept" lists the
  // files a finished save could not write because another program had changed them, each
  // with the text the save held for it ({"path", "content"}), and "warnings" names them and
  // any save set aside.
  std::expected<Json, std::string> workspace(std::string_view id);
  // Forgets the workspace: its watch, its directory and its failure.
  void forget(std::string_view id, const fs::path& directory);

  struct Unavailable {
    fs::path directory;
    std::string reason;
  };

  // The earlier parts of a save cut into several calls, held in memory until its last part
  // applies them all under one journal entry. Nothing of them is on disk: a save abandoned or
  // cut short by a kill leaves the folder and the records as they were before it.
  struct StagedSave {
    std::string save;
    std::vector<project_files::FileChange> files;
    std::vector<LocalRecord> local;
  };
  std::unordered_map<std::string, StagedSave> staged;

  LocalStateStore store;
  std::unordered_map<std::string, fs::path> directories;
  // Registered workspaces that failed to open; the other workspaces work normally.
  std::unordered_map<std::string, Unavailable> unavailable;
  std::unique_ptr<project_files::FileSystemWatcher> watcher;
  fs::path projects_dir;
  fs::path app_data_dir;
  std::optional<Json> legacy_snapshot;

  RuntimeStorage(LocalStateStore opened, std::unique_ptr<project_files::FileSystemWatcher> fs_watcher,
                 fs::path app_data);
};

// Takes the lock, opens the storage when it is still empty, runs `work` with it.
template <class T, class F>
std::expected<T, std::string> with_storage(const shell::AppHandle& app, const std::shared_ptr<PersistenceState>& state,
                                           F&& work) {
  std::unique_lock lock(state->mutex);
  if (state->poisoned) return std::unexpected(kUnavailable);
  try {
    if (!state->storage) {
      auto opened = YORL_TRY(RuntimeStorage::open(app, state));
      state->storage = std::move(opened);
    }
    return work(*state->storage);
  } catch (...) {
    state->poisoned = true;
    throw;
  }
}

}  // namespace yorl::persistence::runtime
