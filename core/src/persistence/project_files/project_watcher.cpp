#include "persistence/project_files/project_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

#include "persistence/project_files/project_folder_store.h"
#include "support/utf8.h"

namespace yorl::persistence::project_files {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kChangeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kAccessMask = IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE;
constexpr std::string_view kWatchFailed = "Cannot watch project directory";

// The components of `path` after those of `directory`, or nothing when `path` does not lie
// under it (or is not it). Empty components (a trailing "/") count for nothing.
std::optional<std::vector<std::string>> relative_components(const fs::path& path, const fs::path& directory) {
  std::vector<std::string> base;
  for (const auto& part : directory) {
    if (!part.empty()) base.push_back(part.string());
  }
  std::vector<std::string> rest;
  std::size_t index = 0;
  for (const auto& part : path) {
    if (part.empty()) continue;
    if (index < base.size()) {
      if (part.string() != base[index]) return std::nullopt;
      ++index;
    } else {
      rest.push_back(part.string());
    }
  }
  if (index < base.size()) return std::nullopt;
  return rest;
}

// Whether a folder named `name` below a watched folder gets a watch: below a project folder
// only the allowed top folders, further down every folder but hidden ones and
// "node_modules" (version control data and package trees are never project files).
bool watched_below(std::string_view name, bool parent_is_root) {
  if (name.empty() || name.starts_with('.') || name == "node_modules") return false;
  if (!parent_is_root) return true;
  return std::find(std::begin(project_files::kResourceFolders), std::end(project_files::kResourceFolders), name) !=
         std::end(project_files::kResourceFolders);
}

bool ends_with_resource_ending(std::string_view relative) {
  return relative.ends_with(".yaml") || relative.ends_with(".graphql") || relative.ends_with(".openapi") ||
         relative.ends_with(".bin");
}

}  // namespace

void EventQueue::push(WatchItem item) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.push_back(std::move(item));
  }
  ready_.notify_one();
}

void EventQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<WatchItem> EventQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !items_.empty() || closed_; });
  if (items_.empty()) return std::nullopt;
  WatchItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

std::optional<WatchItem> EventQueue::pop_for(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, limit, [&] { return !items_.empty() || closed_; }) || items_.empty()) {
    return std::nullopt;
  }
  WatchItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void Batch::add(const WatchItem& item) {
  switch (item.kind) {
    case WatchItem::Kind::error:
      rescan = true;
      return;
    case WatchItem::Kind::access:
      return;
    case WatchItem::Kind::change:
      paths.insert(paths.end(), item.paths.begin(), item.paths.end());
      if (item.rescan) rescan = true;
      return;
  }
}

std::optional<nlohmann::ordered_json> classify(const Batch& batch, std::string_view id, const fs::path& directory) {
  std::set<std::string> changed;
  if (batch.rescan) {
    changed.insert("*");
  } else {
    for (const auto& path : batch.paths) {
      const auto components = relative_components(path, directory);
      if (!components) continue;
      std::string relative;
      for (const auto& component : *components) {
        if (!relative.empty()) relative.push_back('/');
        relative += support::to_utf8_lossy(component);
      }
      if (relative == "yorl.yaml") {
        changed.insert(relative);
        continue;
      }
      if (relative.empty()) {
        changed.insert("*");
        continue;
      }
      const std::string top = relative.substr(0, relative.find('/'));
      // A file under "documents" is reported by its path like any other resource file, so
      // that the interface reads again only what changed; a folder that appears, goes or
      // moves there rebinds the documents under it, and reads the whole workspace again.
      static constexpr std::string_view kWatchedTops[] = {"assets",  "documents",    "environments", "folders",
                                                          "graphql", "integrations", "requests",     "schemas"};
      if (std::find(std::begin(kWatchedTops), std::end(kWatchedTops), top) == std::end(kWatchedTops)) continue;
      if (ends_with_resource_ending(relative)) {
        changed.insert(relative);
        continue;
      }
      // Hidden files and folders (temporary files of an atomic write, platform metadata).
      const bool hidden = std::any_of(components->begin(), components->end(),
                                      [](const std::string& component) { return component.starts_with('.'); });
      if (hidden) continue;
      // A folder or a file of another kind: read the whole workspace again.
      changed = {"*"};
      break;
    }
  }
  if (changed.empty()) return std::nullopt;
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["id"] = std::string(id);
  entry["paths"] = nlohmann::ordered_json::array();
  for (const auto& path : changed) entry["paths"].push_back(path);
  return entry;
}

void run_project_watcher(std::shared_ptr<EventQueue> queue, std::function<void(const Batch&)> handler,
                         std::chrono::milliseconds quiet) {
  for (;;) {
    auto first = queue->pop();
    if (!first) return;
    Batch batch;
    batch.add(*first);
    // The burst lasts until `quiet` passes without another item.
    while (auto next = queue->pop_for(quiet)) batch.add(*next);
    if (!batch.rescan && batch.paths.empty()) continue;
    handler(batch);
  }
}

std::vector<WatchItem> decode_inotify(std::span<const char> buffer, const std::map<int, fs::path>& folders) {
  std::vector<WatchItem> items;
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= buffer.size()) {
    inotify_event header{};
    std::memcpy(&header, buffer.data() + offset, sizeof header);
    const char* name = buffer.data() + offset + sizeof header;
    const std::size_t name_room = std::min<std::size_t>(header.len, buffer.size() - offset - sizeof header);
    offset += sizeof header + header.len;
    if (header.mask & IN_Q_OVERFLOW) {
      items.push_back(WatchItem{WatchItem::Kind::change, {}, true});
      continue;
    }
    if (header.mask & IN_IGNORED) continue;
    const auto folder = folders.find(header.wd);
    if (folder == folders.end()) continue;
    WatchItem item;
    item.kind = (header.mask & kChangeMask) == 0 && (header.mask & kAccessMask) != 0 ? WatchItem::Kind::access
                                                                                     : WatchItem::Kind::change;
    const std::string_view leaf(name, ::strnlen(name, name_room));
    item.paths.push_back(leaf.empty() ? folder->second : folder->second / std::string(leaf));
    items.push_back(std::move(item));
  }
  return items;
}

FileSystemWatcher::Callback FileSystemWatcher::forward_to(std::shared_ptr<EventQueue> queue) {
  struct Closer {
    std::shared_ptr<EventQueue> queue;
    ~Closer() {
      if (queue) queue->close();
    }
  };
  auto closer = std::make_shared<Closer>();
  closer->queue = std::move(queue);
  return [closer](WatchItem item) { closer->queue->push(std::move(item)); };
}

std::expected<std::unique_ptr<FileSystemWatcher>, std::string> FileSystemWatcher::create(Callback callback) {
  support::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return std::unexpected(std::string(kWatchFailed));
  support::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return std::unexpected(std::string(kWatchFailed));
  std::unique_ptr<FileSystemWatcher> watcher(
      new FileSystemWatcher(std::move(inotify), std::move(wake), std::move(callback)));
  try {
    watcher->reader_ = std::thread([raw = watcher.get()] { raw->read_loop(); });
  } catch (...) {
    return std::unexpected(std::string(kWatchFailed));
  }
  return watcher;
}

FileSystemWatcher::FileSystemWatcher(support::UniqueFd inotify, support::UniqueFd wake, Callback callback)
    : inotify_(std::move(inotify)), wake_(std::move(wake)), callback_(std::move(callback)) {}

FileSystemWatcher::~FileSystemWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  if (reader_.joinable()) reader_.join();
}

bool FileSystemWatcher::is_root(const fs::path& folder) const {
  return std::find(roots_.begin(), roots_.end(), folder) != roots_.end();
}

bool FileSystemWatcher::add_tree(const fs::path& folder, bool root, std::vector<fs::path>* found,
                                 std::vector<WatchItem>& items) {
  // The project folder itself may be reached through a link; nothing below it is.
  const int wd =
      ::inotify_add_watch(inotify_.get(), folder.c_str(), kChangeMask | IN_ONLYDIR | (root ? 0 : IN_DONT_FOLLOW));
  if (wd < 0) return false;
  folders_[wd] = folder;
  bool complete = true;
  std::vector<std::pair<fs::path, bool>> stack{{folder, root}};
  while (!stack.empty()) {
    const auto [current, top] = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      if (found != nullptr) found->push_back(it->path());
      std::error_code type_error;
      if (it->is_symlink(type_error) || !it->is_directory(type_error)) continue;
      if (!watched_below(it->path().filename().string(), top)) continue;
      // A folder the system cannot open by its path holds nothing a load reads (the store
      // leaves it out too): it gets no watch, and the walk goes no deeper than the limit.
      if (it->path().native().size() >= static_cast<std::size_t>(PATH_MAX)) continue;
      const int sub =
          ::inotify_add_watch(inotify_.get(), it->path().c_str(), kChangeMask | IN_ONLYDIR | IN_DONT_FOLLOW);
      if (sub < 0) {
        // Out of watches (or refused): changes there would go unseen, so say so.
        if (errno != ENOENT && errno != ENOTDIR) complete = false;
        continue;
      }
      folders_[sub] = it->path();
      stack.emplace_back(it->path(), false);
    }
  }
  if (!complete) items.push_back(WatchItem{WatchItem::Kind::error, {}, false});
  return true;
}

void FileSystemWatcher::drop_tree(const fs::path& folder) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (relative_components(it->second, folder)) {
      ::inotify_rm_watch(inotify_.get(), it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {

// The nearest folder above `path` that exists, or nothing.
std::optional<fs::path> existing_ancestor(const fs::path& path) {
  for (fs::path parent = path.parent_path(); !parent.empty(); parent = parent.parent_path()) {
    std::error_code error;
    if (fs::is_directory(parent, error)) return parent;
    if (parent == parent.root_path()) break;
  }
  return std::nullopt;
}

}  // namespace

void FileSystemWatcher::lose_root(const fs::path& root, std::vector<WatchItem>& items) {
  drop_tree(root);
  // What was there is gone (or now lies elsewhere, where its edits are no longer ours).
  items.push_back(WatchItem{WatchItem::Kind::change, {root}, false});
  int waited = -1;
  if (const auto parent = existing_ancestor(root)) {
    // IN_MASK_ADD: the folder above may be watched for another workspace already.
    waited = ::inotify_add_watch(inotify_.get(), parent->c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD);
  }
  lost_[root] = waited;
  // It may have come back before the watch above was in place.
  find_lost_roots(items);
}

void FileSystemWatcher::find_lost_roots(std::vector<WatchItem>& items) {
  const auto release = [&](int wd, const fs::path& root) {
    if (wd < 0 || folders_.contains(wd)) return;
    for (const auto& [other, other_wd] : lost_) {
      if (other != root && other_wd == wd) return;
    }
    ::inotify_rm_watch(inotify_.get(), wd);
  };
  for (auto it = lost_.begin(); it != lost_.end();) {
    const fs::path root = it->first;
    bool back = false;
    // Until it is back, wait on the nearest folder above it that exists; each time that
    // folder changes, look again, since the folder may have appeared meanwhile.
    for (int depth = 0; depth < 64; ++depth) {
      std::error_code error;
      if (fs::is_directory(root, error) && add_tree(root, true, nullptr, items)) {
        back = true;
        break;
      }
      const auto parent = existing_ancestor(root);
      if (!parent) break;
      const int nearer =
          ::inotify_add_watch(inotify_.get(), parent->c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD);
      if (nearer < 0 || nearer == it->second) break;
      const int old = it->second;
      it->second = nearer;
      release(old, root);
    }
    if (back) {
      const int waited = it->second;
      it = lost_.erase(it);
      release(waited, root);
      items.push_back(WatchItem{WatchItem::Kind::change, {root}, false});
    } else {
      ++it;
    }
  }
}

void FileSystemWatcher::rewalk_roots(std::vector<WatchItem>& items) {
  for (const auto& root : roots_) {
    if (lost_.contains(root)) continue;
    if (!add_tree(root, true, nullptr, items)) lose_root(root, items);
  }
  find_lost_roots(items);
}

std::expected<void, std::string> FileSystemWatcher::watch(const fs::path& directory) {
  std::vector<WatchItem> items;
  {
    std::lock_guard lock(mutex_);
    if (!add_tree(directory, true, nullptr, items)) return std::unexpected(std::string(kWatchFailed));
    if (!is_root(directory)) roots_.push_back(directory);
  }
  for (auto& item : items) callback_(std::move(item));
  return {};
}

void FileSystemWatcher::unwatch(const fs::path& directory) {
  std::lock_guard lock(mutex_);
  drop_tree(directory);
  std::erase(roots_, directory);
  if (const auto it = lost_.find(directory); it != lost_.end()) {
    const int waited = it->second;
    lost_.erase(it);
    if (waited >= 0 && !folders_.contains(waited) &&
        std::none_of(lost_.begin(), lost_.end(), [&](const auto& entry) { return entry.second == waited; })) {
      ::inotify_rm_watch(inotify_.get(), waited);
    }
  }
}

std::vector<fs::path> FileSystemWatcher::watched_folders() {
  std::lock_guard lock(mutex_);
  std::vector<fs::path> out;
  for (const auto& [wd, folder] : folders_) out.push_back(folder);
  return out;
}

void FileSystemWatcher::read_loop() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      callback_(WatchItem{WatchItem::Kind::error, {}, false});
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      callback_(WatchItem{WatchItem::Kind::error, {}, false});
      continue;
    }
    std::vector<WatchItem> items;
    {
      std::lock_guard lock(mutex_);
      items = decode_inotify(std::span<const char>(buffer, static_cast<std::size_t>(got)), folders_);
      bool waited_on = false;
      std::size_t offset = 0;
      while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
        inotify_event header{};
        std::memcpy(&header, buffer + offset, sizeof header);
        const char* name = buffer + offset + sizeof header;
        offset += sizeof header + header.len;
        const std::string leaf(name, header.len > 0 ? ::strnlen(name, header.len) : 0);
        if (header.mask & IN_Q_OVERFLOW) {
          // Folders made while events were lost have no watches yet.
          rewalk_roots(items);
          continue;
        }
        // The watch number alone: clang refuses to capture a struct with a flexible array member.
        const int wd = header.wd;
        if (std::any_of(lost_.begin(), lost_.end(), [wd](const auto& entry) { return entry.second == wd; })) {
          waited_on = true;
        }
        const auto folder = folders_.find(header.wd);
        if (folder == folders_.end()) continue;
        const fs::path path = folder->second;
        if (header.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          // A project folder deleted or moved away; a folder below one goes with its parent's
          // events (IN_DELETE, IN_MOVED_FROM).
          if (is_root(path) && !lost_.contains(path)) {
            lose_root(path, items);
          } else if (header.mask & IN_IGNORED) {
            folders_.erase(header.wd);
          }
          continue;
        }
        if (!(header.mask & IN_ISDIR) || leaf.empty()) continue;
        const fs::path child = path / leaf;
        if (header.mask & IN_MOVED_FROM) {
          // Moved elsewhere: what happens to it there is not this project's any more.
          drop_tree(child);
        } else if ((header.mask & (IN_CREATE | IN_MOVED_TO)) && watched_below(leaf, is_root(path))) {
          // A folder that appears below a watched one gets its own watches; whatever was
          // made inside it before the watch existed is reported as changed.
          std::vector<fs::path> found;
          if (add_tree(child, false, &found, items) && !found.empty()) {
            items.push_back(WatchItem{WatchItem::Kind::change, std::move(found), false});
          }
        }
      }
      if (waited_on) find_lost_roots(items);
    }
    for (auto& item : items) callback_(std::move(item));
  }
}

}  // namespace yorl::persistence::project_files
