#include <fcntl.h>

#include <algorithm>
#include <map>
#include <thread>

#include "persistence/runtime/persistence_state.h"
#include "persistence/schema.h"
#include "security/root_key_store.h"
#include "support/files.h"
#include "support/private_files.h"
#include "support/unique_fd.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"
#include "yorl/base/json_decode.h"

namespace yorl::persistence::runtime {

PersistenceState::PersistenceState(std::shared_ptr<security::LegacyKeychain> legacy_keychain, FolderOpener opener)
    : keychain(std::move(legacy_keychain)), open_folder(std::move(opener)) {}

PersistenceState::~PersistenceState() = default;

std::string changed_while_saving(const std::vector<std::string>& paths) {
  std::string sentence =
      "Another program changed \u201c" + support::quoted_prefix(paths.empty() ? "" : paths.front()) + "\u201d";
  if (paths.size() > 1) sentence += " and " + std::to_string(paths.size() - 1) + " more files";
  sentence += paths.size() > 1 ? " while Yorl was saving them. " : " while Yorl was saving it. ";
  sentence +=
      "Its version stays on disk as the saved one. Yorl keeps the text it was saving until you save that document "
      "again.";
  return sentence;
}

bool valid_workspace_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id) {
    const bool ok = support::is_ascii_alnum(c) || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Json to_json(const project_files::FileChange& change) {
  Json out = Json::object();
  out["path"] = change.path;
  out["content"] = change.content ? Json(*change.content) : Json(nullptr);
  out["expectedRevision"] = change.expected_revision ? Json(*change.expected_revision) : Json(nullptr);
  return out;
}

Json to_json(const project_files::ProjectFile& file) {
  Json out = Json::object();
  out["content"] = file.content;
  out["revision"] = file.revision;
  return out;
}

std::expected<project_files::FileChange, std::string> file_change_from_json(const Json& json) {
  const Json* path = nullptr;
  const Json* content = nullptr;
  const Json* expected = nullptr;
  if (json.is_array()) {
    if (json.size() != 3)
      return std::unexpected("invalid length " + std::to_string(json.size()) + ", expected 3 elements");
    path = &json[0];
    content = &json[1];
    expected = &json[2];
  } else if (json.is_object()) {
    const auto find = [&](const char* key) -> const Json* {
      const auto it = json.find(key);
      return it == json.end() ? nullptr : &*it;
    };
    path = find("path");
    content = find("content");
    expected = find("expectedRevision");
    if (path == nullptr) return std::unexpected("missing field `path`");
  } else {
    return std::unexpected("invalid type: expected struct FileChange");
  }
  if (!path->is_string()) return std::unexpected("invalid type for `path`: expected a string");
  project_files::FileChange change;
  change.path = path->get<std::string>();
  for (auto [member, out, key] : {std::tuple{content, &change.content, "content"},
                                  std::tuple{expected, &change.expected_revision, "expectedRevision"}}) {
    if (member == nullptr || member->is_null()) continue;
    if (!member->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`: expected a string");
    *out = member->get<std::string>();
  }
  return change;
}

RuntimeStorage::RuntimeStorage(LocalStateStore opened, std::unique_ptr<project_files::FileSystemWatcher> fs_watcher,
                               fs::path app_data)
    : store(std::move(opened)),
      watcher(std::move(fs_watcher)),
      projects_dir(app_data / "projects"),
      app_data_dir(std::move(app_data)) {}

namespace {

// What the watcher thread does with one burst: under the persistence lock, classify it for
// every watched workspace and tell the pages. It never opens the storage.
void report_changes(const std::weak_ptr<PersistenceState>& weak, const shell::AppHandle& app,
                    const project_files::Batch& batch) {
  const auto state = weak.lock();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  if (state->poisoned || !state->storage) return;
  Json entries = Json::array();
  for (const auto& [id, directory] : state->storage->directories) {
    if (auto entry = project_files::classify(batch, id, directory)) entries.push_back(std::move(*entry));
  }
  if (entries.empty()) return;
  try {
    app.runtime().emit(std::string(project_files::kProjectFilesChanged), std::move(entries));
  } catch (...) {
    // A failed emission is dropped; the next burst is handled normally.
  }
}

}  // namespace

std::expected<std::unique_ptr<RuntimeStorage>, std::string> RuntimeStorage::open(
    const shell::AppHandle& app, const std::shared_ptr<PersistenceState>& state) {
  if (!app) return std::unexpected(kNoAppStorage);
  const fs::path app_data = app.runtime().paths().data;
  if (app_data.empty()) return std::unexpected(kNoAppStorage);
  if (support::create_private_folder(app_data)) return std::unexpected(kCannotCreateAppStorage);
  // A key or backup file whose creation was killed before its rename leaves a temporary
  // sibling here, which can hold the whole root key text.
  if (const support::UniqueFd folder(::open(app_data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder) {
    support::sweep_temporary_siblings(folder.get(), support::kTemporarySiblingMinAge);
  }

  security::PlatformRootKeyStore keys(app_data / security::kRootKeyFileName, state->keychain);
  auto store = YORL_TRY(LocalStateStore::open(app_data / std::string(kDatabaseFileName), keys));

  auto queue = std::make_shared<project_files::EventQueue>();
  auto fs_watcher = project_files::FileSystemWatcher::create(project_files::FileSystemWatcher::forward_to(queue));
  if (!fs_watcher) return std::unexpected(kCannotWatch);
  try {
    // Nobody waits for this thread: it ends when the watcher goes, which closes its queue.
    std::thread([queue, weak = std::weak_ptr<PersistenceState>(state), app, quiet = state->watch_quiet_period] {
      project_files::run_project_watcher(
          queue, [&](const project_files::Batch& batch) { report_changes(weak, app, batch); }, quiet);
    }).detach();
  } catch (...) {
    return std::unexpected(kCannotWatch);
  }

  auto storage = std::make_unique<RuntimeStorage>(std::move(store), std::move(*fs_watcher), app_data);
  auto registered = YORL_TRY(storage->store.workspaces());
  // A workspace whose folder or pending commit fails is left unavailable on its own (an
  // attached folder on a drive that is not mounted must not keep every other workspace
  // from opening); its own commands answer the sentence until the cause is gone.
  for (const auto& workspace : registered) {
    if (auto watched = storage->watch(workspace.id, workspace.directory, false); !watched) {
      storage->unavailable[workspace.id] = {fs::path(workspace.directory), watched.error()};
    }
  }
  YORL_TRY(storage->recover());
  // What a save killed in an earlier run left half-way, once the replays have looked at it:
  // nothing of this run has begun to write there yet.
  for (const auto& [id, directory] : storage->directories) {
    project_files::FilesystemWorkspaceStore(directory).sweep_temporaries(std::chrono::seconds(0));
  }
  return storage;
}

std::expected<fs::path, std::string> RuntimeStorage::files(std::string_view id) const {
  if (!valid_workspace_id(id)) return std::unexpected(kInvalidWorkspaceId);
  if (const auto it = directories.find(std::string(id)); it != directories.end()) return it->second;
  if (const auto it = unavailable.find(std::string(id)); it != unavailable.end()) return it->second.directory;
  return projects_dir / std::string(id);
}

std::expected<void, std::string> RuntimeStorage::watch(std::string_view id, const fs::path& directory, bool sweep) {
  if (directories.contains(std::string(id))) return {};
  std::error_code error;
  if (valid_workspace_id(id) && directory == projects_dir / std::string(id)) {
    if (support::create_private_folder(directory)) return std::unexpected(kCannotOpenProjectDirectory);
  } else if (!fs::is_directory(directory, error)) {
    return std::unexpected(error && error != std::errc::no_such_file_or_directory ? kCannotOpenProjectDirectory
                                                                                  : kProjectDirectoryMissing);
  }
  // Left-overs of a replacement that was killed half-way; one could hold a whole file.
  if (sweep) project_files::FilesystemWorkspaceStore(directory).sweep_temporaries();
  if (auto watched = watcher->watch(directory); !watched) return std::unexpected(kCannotWatch);
  directories.emplace(std::string(id), directory);
  return {};
}

namespace {

constexpr std::string_view kKept = "kept";
constexpr std::string_view kRestore = "restore";

// A list member of a journal entry of {"path", "content"} items: "kept" (the form an earlier
// release held kept texts in) and "restore" (the bytes of each file the save deletes).
std::expected<std::vector<project_files::FileChange>, std::string> texts_of(const Json& entry, std::string_view name) {
  std::vector<project_files::FileChange> texts;
  const auto member = entry.is_object() ? entry.find(name) : entry.end();
  if (member == entry.end()) return texts;
  if (!member->is_array()) return std::unexpected(kDamagedPendingCommit);
  for (const auto& item : *member) {
    auto change = file_change_from_json(item);
    if (!change || !change->content) return std::unexpected(kDamagedPendingCommit);
    texts.push_back(std::move(*change));
  }
  return texts;
}

bool no_space(const std::string& failure) { return failure.starts_with("No space left on the disk"); }

// The finish of a save whose apply left `left` as other programs wrote them: its records, the
// save's texts of those files kept, and the kept texts of every file it did write dropped.
std::expected<void, std::string> finish(LocalStateStore& store, std::string_view id,
                                        const std::vector<project_files::FileChange>& changes,
                                        const std::vector<std::string>& left, const std::vector<LocalRecord>& records,
                                        const std::vector<project_files::FileChange>& earlier = {}) {
  std::vector<KeptText> keep;
  std::vector<std::string> drop;
  const auto is_left = [&](const std::string& path) { return std::find(left.begin(), left.end(), path) != left.end(); };
  for (const auto& change : changes) {
    if (!is_left(change.path)) {
      drop.push_back(change.path);
    } else if (change.content) {
      keep.push_back({change.path, *change.content});
    }
  }
  for (const auto& text : earlier) {
    const bool changed = std::any_of(changes.begin(), changes.end(),
                                     [&](const project_files::FileChange& c) { return c.path == text.path; });
    if (!changed) keep.push_back({text.path, *text.content});
  }
  return store.finish(id, records, keep, drop);
}

// `entry` is the workspace's journal entry, moved out of the pending list its caller read:
// the replay is its last use. A replay never fails for good on the folder: a file another
// program changed since the save began is left as that program wrote it, and the save's text
// for it is kept for the page; the rest of the entry is finished and cleared. A replay that
// fails otherwise, but for a full disk, is set aside with its sentence.
std::expected<RuntimeStorage::Replayed, std::string> replay(RuntimeStorage& storage, const std::string& workspace_id,
                                                            std::expected<Json, std::string> entry) {
  // An entry that cannot be read stays pending with its sentence; only its own workspace
  // waits for it.
  const Json value = YORL_TRY(std::move(entry));
  const auto files_member = value.is_object() ? value.find("files") : value.end();
  const auto local_member = value.is_object() ? value.find("local") : value.end();
  if (files_member == value.end() || !files_member->is_array() || local_member == value.end() ||
      !local_member->is_array()) {
    return std::unexpected(kDamagedPendingCommit);
  }
  auto earlier = YORL_TRY(texts_of(value, kKept));
  auto restore_texts = YORL_TRY(texts_of(value, kRestore));
  RuntimeStorage::Replayed replayed;
  for (const auto& item : *files_member) {
    auto change = file_change_from_json(item);
    if (!change) return std::unexpected(kDamagedPendingCommit);
    replayed.changes.push_back(std::move(*change));
  }
  std::vector<LocalRecord> records;
  for (const auto& item : *local_member) {
    auto record = local_record_from_json(item);
    if (!record) return std::unexpected(kDamagedPendingCommit);
    records.push_back(std::move(*record));
  }
  std::map<std::string, std::string> restore;
  for (const auto& text : restore_texts) {
    auto bytes = project_files::FilesystemWorkspaceStore::bytes(text);
    if (!bytes || !*bytes) return std::unexpected(kDamagedPendingCommit);
    restore.emplace(text.path, std::move(**bytes));
  }
  auto directory = YORL_TRY(storage.files(workspace_id));
  const project_files::FilesystemWorkspaceStore project(directory);
  if (auto applied = project.apply(replayed.changes, &replayed.left, &restore, true); !applied) {
    // A full disk passes: the entry waits for room. Anything else would fail at every start.
    if (no_space(applied.error())) return std::unexpected(applied.error());
    std::vector<std::string> paths;
    for (const auto& change : replayed.changes) paths.push_back(change.path);
    YORL_TRY(storage.store.set_aside(workspace_id, set_aside_sentence(paths, applied.error())));
    return RuntimeStorage::Replayed{};
  }
  YORL_TRY(finish(storage.store, workspace_id, replayed.changes, replayed.left, records, earlier));
  return replayed;
}

}  // namespace

std::string set_aside_sentence(const std::vector<std::string>& paths, std::string_view reason) {
  std::string sentence = "A save that could not be finished was set aside: \u201c" +
                         support::quoted_prefix(paths.empty() ? "" : paths.front()) + "\u201d";
  if (paths.size() > 1) sentence += " and " + std::to_string(paths.size() - 1) + " more files";
  sentence += " stay as they were before it. ";
  sentence += reason;
  if (!reason.ends_with('.')) sentence += '.';
  sentence += " Make the change again and save.";
  return sentence;
}

std::expected<void, std::string> RuntimeStorage::recover() {
  auto pending = YORL_TRY(store.pending());
  for (auto& commit : pending) {
    // A workspace whose folder is unavailable replays when it becomes available again.
    if (unavailable.contains(commit.workspace_id)) continue;
    if (auto replayed = replay(*this, commit.workspace_id, std::move(commit.value)); !replayed) {
      auto directory = files(commit.workspace_id);
      unavailable[commit.workspace_id] = {directory ? *directory : fs::path(), replayed.error()};
    }
  }
  return {};
}

std::expected<std::optional<RuntimeStorage::Replayed>, std::string> RuntimeStorage::recover(std::string_view id) {
  auto pending = YORL_TRY(store.pending());
  for (auto& commit : pending) {
    if (commit.workspace_id != id) continue;
    auto replayed = YORL_TRY(replay(*this, commit.workspace_id, std::move(commit.value)));
    return std::optional<Replayed>(std::move(replayed));
  }
  return std::optional<Replayed>();
}

std::expected<std::optional<RuntimeStorage::Replayed>, std::string> RuntimeStorage::ready(std::string_view id) {
  const auto it = unavailable.find(std::string(id));
  if (it != unavailable.end() && !directories.contains(std::string(id))) {
    if (auto watched = watch(id, it->second.directory, false); !watched) {
      it->second.reason = watched.error();
      return std::unexpected(watched.error());
    }
  }
  auto recovered = recover(id);
  if (!recovered) {
    auto directory = files(id);
    unavailable[std::string(id)] = {directory ? *directory : fs::path(), recovered.error()};
    return recovered;
  }
  // Nothing of this run has written to a folder that was unavailable until now.
  if (it != unavailable.end()) {
    project_files::FilesystemWorkspaceStore(it->second.directory).sweep_temporaries(std::chrono::seconds(0));
    unavailable.erase(it);
  }
  return recovered;
}

void RuntimeStorage::forget(std::string_view id, const fs::path& directory) {
  directories.erase(std::string(id));
  unavailable.erase(std::string(id));
  watcher->unwatch(directory);
}

std::expected<Json, std::string> RuntimeStorage::workspace(std::string_view id) {
  YORL_TRY(store.prune_history(id));
  auto directory = YORL_TRY(files(id));
  YORL_TRY(ready(id));
  std::vector<std::string> warnings;
  auto loaded = YORL_TRY(project_files::FilesystemWorkspaceStore(directory).load(&warnings));
  auto local = YORL_TRY(store.read(id));
  Json kept = Json::array();
  std::vector<std::string> paths;
  for (auto& text : YORL_TRY(store.kept_texts(id))) {
    paths.push_back(text.path);
    kept.push_back(Json{{"path", std::move(text.path)}, {"content", std::move(text.content)}});
  }
  if (!paths.empty()) warnings.push_back(changed_while_saving(paths));
  for (auto& aside : YORL_TRY(store.set_aside_commits(id))) warnings.push_back(std::move(aside.reason));
  Json snapshot = Json::object();
  snapshot["id"] = std::string(id);
  // Where the files lie, so that deleting the workspace can say which folder goes from disk (the
  // application's own folder) or stays (an attached one).
  snapshot["directory"] = directory.string();
  snapshot["attached"] = directory != projects_dir / std::string(id);
  // The paths are unique already: appended as they come, since a lookup of each in the ordered
  // object would walk every path before it.
  Json files = Json::object();
  auto& entries = files.get_ref<Json::object_t&>();
  entries.reserve(loaded.size());
  for (const auto& [path, file] : loaded) entries.emplace_back(path, to_json(file));
  snapshot["files"] = std::move(files);
  snapshot["local"] = Json::array();
  for (const auto& record : local) snapshot["local"].push_back(persistence::to_json(record));
  if (!kept.empty()) snapshot["kept"] = std::move(kept);
  // What the load passed over is told to the page with the snapshot: the native side writes
  // nothing of its own to standard error.
  if (!warnings.empty()) snapshot["warnings"] = warnings;
  return snapshot;
}

}  // namespace yorl::persistence::runtime
