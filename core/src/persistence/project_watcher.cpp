/*
 * Turns inotify events for a project folder tree into a JSON entry that names the changed
 * resources. A reader thread owned by FileSystemWatcher polls the kernel, decodes events into
 * WatchItems and passes them to a callback; forward_to builds one that pushes onto an EventQueue.
 * run_project_watcher takes items off that queue, gathers a burst into a Batch and calls its
 * handler, and classify reduces a Batch to project-relative paths or "*". The reader thread shares
 * the descriptor map folders_ with watch and unwatch under mutex_. Destroying the watcher joins
 * the reader, then drops the callback, which lets the queue close and the consuming loop end.
 */
#include "persistence/project_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "support/utf8.h"

namespace yorl::persistence::watcher {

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
  // All waiters must wake to see closed_. Items already queued stay, and pop still hands them out
  // before it returns nothing.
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
  // Nothing means either that the limit passed or that the queue is closed and drained;
  // run_project_watcher learns which from its next call to pop.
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
  // A burst often names one file several times, and the set keeps a single sorted entry: two
  // events for /w/requests/a.yaml and one for /w/notes.txt under /w give only requests/a.yaml.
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
      if (top == "documents") {
        changed = {"*"};
        break;
      }
      static constexpr std::string_view kWatchedTops[] = {"assets",       "environments", "folders", "graphql",
                                                          "integrations", "requests",     "schemas"};
      if (std::find(std::begin(kWatchedTops), std::end(kWatchedTops), top) == std::end(kWatchedTops)) continue;
      if (ends_with_resource_ending(relative)) {
        changed.insert(relative);
        continue;
      }
      // Hidden files and folders (temporary files of an atomic write, platform metadata).
      const bool hidden = std::any_of(components->begin(), components->end(),
                                      [](const std::string& component) { return component.starts_with('.'); });
      // Only a path without a resource ending gets this far, so assets/.tmp/x is ignored while
      // assets/.tmp/x.yaml was already added above.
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
  // Every item restarts the quiet time: with quiet at 300 ms, items at 0, 200 and 400 ms give one
  // call at about 700 ms. If the queue closes during a burst, the gathered batch is still handled,
  // and the next pop returns nothing and ends the loop.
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
  // A record is a fixed header followed by header.len bytes of NUL-padded name, so a 16-byte
  // header with len 16 moves offset by 32. The header is copied out because the buffer need not be
  // aligned for it.
  while (offset + sizeof(inotify_event) <= buffer.size()) {
    inotify_event header{};
    std::memcpy(&header, buffer.data() + offset, sizeof header);
    const char* name = buffer.data() + offset + sizeof header;
    const std::size_t name_room = std::min<std::size_t>(header.len, buffer.size() - offset - sizeof header);
    offset += sizeof header + header.len;
    // An overflow event carries descriptor -1, so it must be caught before the folder lookup would
    // discard it. Events were lost, hence a rescan without paths.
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
    // An event about the watched folder itself has no name, and then the folder's own path is
    // reported.
    item.paths.push_back(leaf.empty() ? folder->second : folder->second / std::string(leaf));
    items.push_back(std::move(item));
  }
  return items;
}

// Copies of the callback share one Closer, so the queue closes when the last copy is destroyed,
// which wakes a loop blocked in pop.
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
    // The raw pointer stays valid because the watcher is already on the heap and its destructor
    // joins the thread. If starting throws, reader_ is not joinable and the destructor skips the
    // join.
    watcher->reader_ = std::thread([raw = watcher.get()] { raw->read_loop(); });
  } catch (...) {
    return std::unexpected(std::string(kWatchFailed));
  }
  return watcher;
}

FileSystemWatcher::FileSystemWatcher(support::UniqueFd inotify, support::UniqueFd wake, Callback callback)
    : inotify_(std::move(inotify)), wake_(std::move(wake)), callback_(std::move(callback)) {}

FileSystemWatcher::~FileSystemWatcher() {
  // An eventfd takes an eight-byte value. The loop does not read it back, so the descriptor stays
  // readable until the reader polls again. Joining here keeps the members alive until the thread
  // has ended, and means that the watcher must not be destroyed from its own callback.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  if (reader_.joinable()) reader_.join();
}

// Call with mutex_ held. Only a failure on the root counts; a subfolder that cannot be watched is
// passed over. A folder is watched before its entries are listed, so something created meanwhile
// shows up in the listing, as an event, or both.
bool FileSystemWatcher::add_tree(const fs::path& directory, std::vector<fs::path>* found) {
  const int root = ::inotify_add_watch(inotify_.get(), directory.c_str(), kChangeMask | IN_ONLYDIR);
  if (root < 0) return false;
  folders_[root] = directory;
  std::error_code error;
  fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (found != nullptr) found->push_back(it->path());
    std::error_code type_error;
    if (!it->is_directory(type_error) || it->is_symlink(type_error)) continue;
    const int wd = ::inotify_add_watch(inotify_.get(), it->path().c_str(), kChangeMask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd >= 0) folders_[wd] = it->path();
  }
  return true;
}

std::expected<void, std::string> FileSystemWatcher::watch(const fs::path& directory) {
  std::lock_guard lock(mutex_);
  if (!add_tree(directory, nullptr)) return std::unexpected(std::string(kWatchFailed));
  return {};
}

void FileSystemWatcher::unwatch(const fs::path& directory) {
  std::lock_guard lock(mutex_);
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (relative_components(it->second, directory)) {
      ::inotify_rm_watch(inotify_.get(), it->first);
      // Events still queued for this descriptor are dropped by decode_inotify, which no longer
      // finds it.
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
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
      // The whole buffer is decoded before the loop below erases anything: a deletion and the
      // IN_IGNORED that follows it can share one buffer, and erasing first would lose the path.
      items = decode_inotify(std::span<const char>(buffer, static_cast<std::size_t>(got)), folders_);
      // Forget descriptors that the kernel dropped (their folder was deleted or unwatched).
      std::size_t offset = 0;
      while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
        inotify_event header{};
        std::memcpy(&header, buffer + offset, sizeof header);
        const char* name = buffer + offset + sizeof header;
        offset += sizeof header + header.len;
        if (header.mask & IN_IGNORED) {
          folders_.erase(header.wd);
          continue;
        }
        // A folder that appears below a watched one gets its own watches; whatever was made
        // inside it before the watch existed is reported as changed.
        if ((header.mask & IN_ISDIR) && (header.mask & (IN_CREATE | IN_MOVED_TO)) && header.len > 0) {
          const auto folder = folders_.find(header.wd);
          if (folder == folders_.end()) continue;
          std::vector<fs::path> found;
          if (add_tree(folder->second / std::string(name, ::strnlen(name, header.len)), &found) && !found.empty()) {
            items.push_back(WatchItem{WatchItem::Kind::change, std::move(found), false});
          }
        }
      }
    }
    // Runs after the lock is released, so a callback may call watch or unwatch without blocking on
    // mutex_.
    for (auto& item : items) callback_(std::move(item));
  }
}

}  // namespace yorl::persistence::watcher
