#include "persistence/runtime/project_commands.h"

#include <algorithm>
#include <map>

#include "persistence/legacy/legacy.h"
#include "support/yaml.h"
#include "yorl/base/expected.h"

namespace yorl::persistence::runtime {

namespace {

using project_files::FilesystemWorkspaceStore;

constexpr std::string_view kActiveWorkspaceKey = "active-workspace";
constexpr std::string_view kLegacyMigratedKey = "legacy-migrated";

// Whether `inner` is `outer` or lies below it, component by component.
bool inside(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out) {
    if (out->empty()) continue;
    while (in != inner.end() && in->empty()) ++in;
    if (in == inner.end() || *in != *out) return false;
    ++in;
  }
  return true;
}

// A replay that a commit ran first wrote the page's own earlier save, one the page was told
// had failed: a change that still expects what that save replaced expects, in its stead, what
// the replay left there (its own bytes, the file unchanged since). Answers the changes so
// rebased, or nothing when none needs it.
std::optional<std::vector<project_files::FileChange>> rebased(const RuntimeStorage::Replayed& replayed,
                                                              const std::vector<project_files::FileChange>& changes) {
  std::optional<std::vector<project_files::FileChange>> out;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& change = changes[i];
    for (const auto& earlier : replayed.changes) {
      if (earlier.path != change.path) continue;
      if (std::find(replayed.left.begin(), replayed.left.end(), earlier.path) != replayed.left.end()) break;
      if (earlier.expected_revision != change.expected_revision) break;
      auto written = FilesystemWorkspaceStore::written(earlier);
      if (!written) break;
      std::optional<std::string> now;
      if (*written) now = (*written)->revision;
      if (now == change.expected_revision) break;
      if (!out) out = changes;
      (*out)[i].expected_revision = std::move(now);
      break;
    }
  }
  return out;
}

bool metadata_readable(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  return !error && status.type() != fs::file_type::not_found;
}

// The name the manifest in a workspace's folder gives it, where that file can still be read: a
// workspace that cannot open is shown by the name its user knows rather than by its id.
std::optional<std::string> manifest_name(const fs::path& directory) {
  auto file = FilesystemWorkspaceStore(directory).read("yorl.yaml");
  if (!file || !*file) return std::nullopt;
  auto manifest = support::parse_yaml((*file)->content);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const auto workspace = manifest->find("workspace");
  if (workspace == manifest->end() || !workspace->is_object()) return std::nullopt;
  const auto name = workspace->find("name");
  if (name == workspace->end() || !name->is_string() || name->get_ref<const std::string&>().empty())
    return std::nullopt;
  return name->get<std::string>();
}

}  // namespace

Answer load_persistence(const shell::AppHandle& app, const State& state) {
  return with_storage<Json>(app, state, [](RuntimeStorage& storage) -> Answer {
    auto registered = YORL_TRY(storage.store.workspaces());
    Json workspaces = Json::array();
    Json unavailable = Json::array();
    for (const auto& workspace : registered) {
      // A workspace that cannot be opened (its attached folder is missing, its pending commit
      // cannot be replayed, its files cannot be read) is named with the reason instead, so that
      // the page can offer to reload or delete it. The others load.
      auto snapshot = storage.workspace(workspace.id);
      if (!snapshot) {
        Json entry{{"id", workspace.id}, {"error", snapshot.error()}};
        if (auto directory = storage.files(workspace.id)) {
          entry["directory"] = directory->string();
          entry["attached"] = *directory != storage.projects_dir / workspace.id;
          if (auto name = manifest_name(*directory)) entry["name"] = std::move(*name);
        }
        unavailable.push_back(std::move(entry));
        continue;
      }
      workspaces.push_back(std::move(*snapshot));
    }

    Json legacy_data = nullptr;
    auto migrated = YORL_TRY(storage.store.app(kLegacyMigratedKey));
    if (migrated) {
      storage.legacy_snapshot.reset();
    } else {
      auto loaded = YORL_TRY(legacy::load_legacy(storage.app_data_dir / legacy::kWorkspacesFolder));
      legacy_data = std::move(loaded);
      storage.legacy_snapshot = legacy_data;
    }

    auto active = YORL_TRY(storage.store.app(kActiveWorkspaceKey));
    auto global = YORL_TRY(storage.store.read(kGlobalWorkspace));
    Json answer = Json::object();
    answer["activeWorkspaceId"] = active.value_or("");
    answer["workspaces"] = std::move(workspaces);
    answer["unavailable"] = std::move(unavailable);
    answer["global"] = Json::array();
    for (const auto& record : global) answer["global"].push_back(persistence::to_json(record));
    answer["legacy"] = std::move(legacy_data);
    return answer;
  });
}

Answer load_project(const shell::AppHandle& app, const State& state, const std::string& id) {
  return with_storage<Json>(app, state, [&](RuntimeStorage& storage) { return storage.workspace(id); });
}

Answer commit_project(const shell::AppHandle& app, const State& state, const std::string& id,
                      const std::vector<project_files::FileChange>& files, const std::vector<LocalRecord>& local,
                      const std::optional<std::string>& save, bool stage) {
  return with_storage<Json>(app, state, [&](RuntimeStorage& storage) -> Answer {
    auto directory = YORL_TRY(storage.files(id));
    // An interrupted earlier commit of this workspace is finished before a new one starts.
    auto replayed = YORL_TRY(storage.ready(id));
    // The parts of a save before its last are held as they come; a part of another save, or a
    // call of no save at all, drops what an abandoned save left held.
    auto held = storage.staged.find(id);
    if (held != storage.staged.end() && (!save || held->second.save != *save)) {
      storage.staged.erase(held);
      held = storage.staged.end();
    }
    if (stage) {
      if (!save) return std::unexpected(kSaveLost);
      auto& part = storage.staged[id];
      part.save = *save;
      part.files.insert(part.files.end(), files.begin(), files.end());
      part.local.insert(part.local.end(), local.begin(), local.end());
      return Json(nullptr);
    }
    std::vector<project_files::FileChange> all_files;
    std::vector<LocalRecord> all_local;
    if (save) {
      // The last part of a save that began with staged parts: without them it would write
      // half a save.
      if (held == storage.staged.end()) return std::unexpected(kSaveLost);
      all_files = std::move(held->second.files);
      all_local = std::move(held->second.local);
      storage.staged.erase(held);
      all_files.insert(all_files.end(), files.begin(), files.end());
      all_local.insert(all_local.end(), local.begin(), local.end());
    }
    bool own = save.has_value();
    if (replayed) {
      if (auto moved = rebased(*replayed, own ? all_files : files)) {
        all_files = std::move(*moved);
        own = true;
      }
    }
    const auto& changes = own ? all_files : files;
    const auto& records = save ? all_local : local;
    const FilesystemWorkspaceStore project(directory);
    // Everything that could fail for good is checked before the journal entry exists, so
    // that no journalled commit can fail at every replay: nothing is written when any file
    // conflicts, a path comes twice, a folder it makes is taken by a file, or the records
    // would be refused.
    // Each change by its path, in path order: the answer is built in that order.
    std::map<std::string_view, const project_files::FileChange*> by_path;
    for (const auto& change : changes) {
      if (!by_path.emplace(change.path, &change).second) return std::unexpected(kDuplicateFileChange);
    }
    YORL_TRY(project.preflight(changes, false));
    YORL_TRY(storage.store.check_write(id, records));
    // The bytes of each file the commit deletes, so that a failure half-way can put them back.
    std::map<std::string, std::string> restore;
    Json restore_texts = Json::array();
    for (const auto& change : changes) {
      if (change.content) continue;
      auto current = YORL_TRY(project.read(change.path));
      if (!current) continue;
      auto bytes = YORL_TRY(FilesystemWorkspaceStore::bytes({change.path, current->content, std::nullopt}));
      restore.emplace(change.path, std::move(*bytes));
      restore_texts.push_back(
          to_json(project_files::FileChange{change.path, std::move(current->content), std::nullopt}));
    }
    YORL_TRY(storage.store.register_workspace(id, directory));
    YORL_TRY(storage.watch(id, directory));
    if (!changes.empty()) {
      Json payload = Json::object();
      payload["files"] = Json::array();
      for (const auto& change : changes) payload["files"].push_back(to_json(change));
      payload["local"] = Json::array();
      for (const auto& record : records) payload["local"].push_back(persistence::to_json(record));
      if (!restore_texts.empty()) payload["restore"] = std::move(restore_texts);
      YORL_TRY(storage.store.journal(id, payload));
    }
    // A file another program changes after the check above, up to the very moment of its
    // replacement, is left as that program wrote it: the commit answers it unchanged, and the
    // save's text for it is kept for the page like a replay's. A failure of the system leaves
    // the entry for the replay, each moved document wholly in one place.
    std::vector<std::string> left;
    YORL_TRY(project.apply(changes, &left, &restore));
    // One transaction: the records, the journal entry cleared, the texts of the files left
    // kept and those of the files written let go.
    std::vector<KeptText> keep;
    std::vector<std::string> drop;
    for (const auto& change : changes) {
      if (std::find(left.begin(), left.end(), change.path) == left.end()) {
        drop.push_back(change.path);
      } else if (change.content) {
        keep.push_back({change.path, *change.content});
      }
    }
    YORL_TRY(storage.store.finish(id, records, keep, drop));

    // What the commit wrote, not what the disk holds by now: an edit another program made
    // since is then a change the page sees and takes in, where a second read would have
    // passed it off as the page's own file. Appended in path order, since a lookup in the
    // ordered object walks every path. A file left as another program wrote it is named in
    // "refused" with the sentence, and answered with the revision the page expected.
    Json answer = Json::object();
    auto& entries = answer.get_ref<Json::object_t&>();
    entries.reserve(by_path.size());
    for (const auto& [path, change] : by_path) {
      if (std::find(left.begin(), left.end(), path) != left.end()) continue;
      auto file = YORL_TRY(FilesystemWorkspaceStore::written(*change));
      entries.emplace_back(std::string(path), file ? to_json(*file) : Json(nullptr));
    }
    if (left.empty()) return answer;
    Json refused = Json::object();
    refused["files"] = std::move(answer);
    refused["refused"] = left;
    refused["error"] = changed_while_saving(left);
    return refused;
  });
}

Answer reload_project_file(const shell::AppHandle& app, const State& state, const std::string& id,
                           const std::string& path) {
  return with_storage<Json>(app, state, [&](RuntimeStorage& storage) -> Answer {
    auto directory = YORL_TRY(storage.files(id));
    auto file = YORL_TRY(FilesystemWorkspaceStore(directory).read(path));
    return file ? to_json(*file) : Json(nullptr);
  });
}

Answer delete_project(const shell::AppHandle& app, const State& state, const std::string& id) {
  if (!valid_workspace_id(id)) return std::unexpected(kInvalidWorkspaceId);
  return with_storage<Json>(app, state, [&](RuntimeStorage& storage) -> Answer {
    const fs::path managed = storage.projects_dir / id;
    auto found = storage.files(id);
    const fs::path directory = found ? *found : managed;
    // The folder is forgotten only once the store has let the workspace go: a workspace
    // still registered but forgotten would have its next commit written into the
    // application's own folder instead of its attached one.
    YORL_TRY(storage.store.delete_workspace(id));
    storage.forget(id, directory);
    // Only the application's own folder is removed; an attached folder stays on disk. A
    // link in its place is removed as a link, never followed.
    if (directory == managed && metadata_readable(directory)) {
      std::error_code error;
      fs::remove_all(directory, error);
      if (error) return std::unexpected(kCannotDeleteWorkspaceDirectory);
    }
    return Json(nullptr);
  });
}

Answer attach_project_directory(const shell::AppHandle& app, const State& state, const std::string& id,
                                const std::string& directory) {
  if (!valid_workspace_id(id)) return std::unexpected(kInvalidWorkspaceId);
  return with_storage<Json>(app, state, [&](RuntimeStorage& storage) -> Answer {
    // Links are resolved before any containment test, so a link cannot smuggle the
    // application's own storage into a project.
    std::error_code error;
    const fs::path canonical = directory.empty() ? fs::path() : fs::canonical(directory, error);
    if (directory.empty() || error) return std::unexpected(kProjectDirectoryMissing);
    // When the application's own storage cannot be resolved, nobody can tell whether the
    // folder holds it: refused rather than passed.
    const fs::path app_data = fs::weakly_canonical(storage.app_data_dir, error);
    if (error || app_data.empty()) return std::unexpected(kCannotCheckProjectDirectory);
    if (inside(app_data, canonical)) return std::unexpected(kContainsAppStorage);
    if (!fs::is_regular_file(canonical / "yorl.yaml", error)) return std::unexpected(kNoManifest);
    if (const auto it = storage.directories.find(id); it != storage.directories.end() && it->second != canonical) {
      return std::unexpected(kAlreadyOpen);
    }
    for (const auto& [other, folder] : storage.directories) {
      if (other == id) continue;
      if (folder == canonical) return std::unexpected(kRegisteredElsewhere);
      // Two workspaces over one tree would each see and rewrite the other's files.
      if (inside(canonical, folder)) return std::unexpected(kInsideAnotherProject);
    }
    for (const auto& [other, entry] : storage.unavailable) {
      if (other != id && !entry.directory.empty() && inside(canonical, entry.directory)) {
        return std::unexpected(entry.directory == canonical ? kRegisteredElsewhere : kInsideAnotherProject);
      }
    }
    YORL_TRY(storage.watch(id, canonical));
    return storage.workspace(id);
  });
}

Answer open_project_folder(const shell::AppHandle& app, const State& state, const std::string& id) {
  return with_storage<Json>(app, state, [&](RuntimeStorage& storage) -> Answer {
    auto directory = YORL_TRY(storage.files(id));
    if (!state->open_folder || !state->open_folder(directory)) return std::unexpected(kCannotOpenFolder);
    return Json(nullptr);
  });
}

Answer set_local_active_workspace(const shell::AppHandle& app, const State& state, const std::string& id) {
  if (!valid_workspace_id(id)) return std::unexpected(kInvalidWorkspaceId);
  return with_storage<Json>(app, state, [&](RuntimeStorage& storage) -> Answer {
    YORL_TRY(storage.store.set_app(kActiveWorkspaceKey, id));
    return Json(nullptr);
  });
}

Answer write_global_state(const shell::AppHandle& app, const State& state, const std::vector<LocalRecord>& local) {
  return with_storage<Json>(app, state, [&](RuntimeStorage& storage) -> Answer {
    YORL_TRY(storage.store.write(kGlobalWorkspace, local));
    return Json(nullptr);
  });
}

Answer finish_legacy_migration(const shell::AppHandle& app, const State& state) {
  return with_storage<Json>(app, state, [&](RuntimeStorage& storage) -> Answer {
    auto migrated = YORL_TRY(storage.store.app(kLegacyMigratedKey));
    if (migrated) return Json(nullptr);
    if (!storage.legacy_snapshot) return std::unexpected(kLoadLegacyFirst);
    const Json& snapshot = *storage.legacy_snapshot;
    const auto list = snapshot.is_object() ? snapshot.find("workspaces") : snapshot.end();
    if (list == snapshot.end() || !list->is_array()) return std::unexpected(kInvalidLegacySnapshot);
    auto registered = YORL_TRY(storage.store.workspaces());
    for (const auto& workspace : *list) {
      const auto legacy_id = workspace.is_object() ? workspace.find("id") : workspace.end();
      if (legacy_id == workspace.end() || !legacy_id->is_string()) return std::unexpected(kInvalidLegacyId);
      const auto& text = legacy_id->get_ref<const std::string&>();
      const bool known = std::any_of(registered.begin(), registered.end(),
                                     [&](const RegisteredWorkspace& entry) { return entry.id == text; });
      if (!known) return std::unexpected(kLegacyNotPersisted);
      auto directory = YORL_TRY(storage.files(text));
      auto manifest = YORL_TRY(FilesystemWorkspaceStore(directory).read("yorl.yaml"));
      if (!manifest) return std::unexpected(kLegacyNotPersisted);
    }
    const fs::path folder = storage.app_data_dir / legacy::kWorkspacesFolder;
    if (metadata_readable(folder)) {
      YORL_TRY(legacy::archive_and_retire(folder, storage.app_data_dir / legacy::kBackupFileName,
                                          storage.store.database_cipher(), snapshot));
    }
    YORL_TRY(storage.store.set_app(kLegacyMigratedKey, "1"));
    storage.legacy_snapshot.reset();
    return Json(nullptr);
  });
}

}  // namespace yorl::persistence::runtime
