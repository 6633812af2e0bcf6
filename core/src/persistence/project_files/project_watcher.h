#pragma once

// The project watcher: tells the interface which files of which open workspace changed on
// disk. Three pieces:
//   - `FileSystemWatcher`, the platform watcher over inotify: watches a project folder and
//     the trees of its allowed top folders (new folders get their own watches as they
//     appear; hidden folders and "node_modules" never do), follows a project folder that is
//     deleted or moved away until it is back, and hands every event, or a rescan when the
//     kernel's queue overflowed or a watch could not be added, to its callback;
//   - the callback, which only puts the item into an unbounded `EventQueue`;
//   - the watcher thread (`run_project_watcher`), which drains the queue in bursts that end
//     after 180 ms without an item and hands each burst to its handler; the persistence
//     runtime's handler classifies it per workspace (`classify`) under the persistence lock
//     and emits "project-files-changed".

#include "support/unique_fd.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace yorl::persistence::project_files {

inline constexpr std::string_view kProjectFilesChanged = "project-files-changed";
inline constexpr std::chrono::milliseconds kQuietPeriod{180};

// One item of the queue: a watcher error, or an event with its absolute paths. Access
// events (a file opened or read) count for nothing.
struct WatchItem {
  enum class Kind { error, access, change };
  Kind kind = Kind::change;
  std::vector<std::filesystem::path> paths;
  bool rescan = false;  // the platform lost track of changes and asks for a full rescan
};

// Unbounded, closable; many senders, one receiver.
class EventQueue {
 public:
  void push(WatchItem item);
  void close();
  // The next item; nothing once the queue is closed and drained.
  std::optional<WatchItem> pop();
  // The next item within `limit`; nothing on time-out or once closed and drained.
  std::optional<WatchItem> pop_for(std::chrono::steady_clock::duration limit);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WatchItem> items_;
  bool closed_ = false;
};

// The changed paths of one burst, in arrival order (duplicates kept).
struct Batch {
  std::vector<std::filesystem::path> paths;
  bool rescan = false;
  void add(const WatchItem& item);
};

// The change entry {"id", "paths"} of one workspace, or nothing when the burst did not touch
// it: project-relative paths in ascending byte order, "*" when the whole workspace must be
// read again.
std::optional<nlohmann::ordered_json> classify(const Batch& batch, std::string_view id,
                                               const std::filesystem::path& directory);

// The watcher thread's body: runs until the queue is closed.
void run_project_watcher(std::shared_ptr<EventQueue> queue, std::function<void(const Batch&)> handler,
                         std::chrono::milliseconds quiet = kQuietPeriod);

// The items that one read of an inotify descriptor holds; `folders` maps watch descriptors
// to their folders. An overflow of the kernel's queue becomes a rescan.
std::vector<WatchItem> decode_inotify(std::span<const char> buffer,
                                      const std::map<int, std::filesystem::path>& folders);

class FileSystemWatcher {
 public:
  using Callback = std::function<void(WatchItem)>;

  // The callback that feeds `queue`; when the watcher holding it goes away, the queue is
  // closed, which ends the watcher thread.
  static Callback forward_to(std::shared_ptr<EventQueue> queue);

  // "Cannot watch project directory" when inotify or its reader thread cannot start.
  static std::expected<std::unique_ptr<FileSystemWatcher>, std::string> create(Callback callback);
  ~FileSystemWatcher();
  FileSystemWatcher(const FileSystemWatcher&) = delete;
  FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;

  // Watches a project folder: the folder itself and every folder below its allowed top
  // folders, except hidden ones and "node_modules" (links are not followed). Fails when the
  // folder itself cannot be watched; a folder below it that cannot be watched (the
  // system's watch limit) is reported as a watcher error, which asks for a rescan.
  std::expected<void, std::string> watch(const std::filesystem::path& directory);
  // Stops watching the folder and everything below it; never fails.
  void unwatch(const std::filesystem::path& directory);

  // The folders watched now, in no particular order.
  std::vector<std::filesystem::path> watched_folders();

 private:
  FileSystemWatcher(support::UniqueFd inotify, support::UniqueFd wake, Callback callback);
  void read_loop();
  // With the lock held, for every part below: the items to hand to the callback go to
  // `items`.
  // Adds the watch of `folder` and of the folders below it that are watched; the paths
  // found below it go to `found`. False when `folder` itself cannot be watched.
  bool add_tree(const std::filesystem::path& folder, bool is_root, std::vector<std::filesystem::path>* found,
                std::vector<WatchItem>& items);
  // Drops the watches of `folder` and of everything below it.
  void drop_tree(const std::filesystem::path& folder);
  // A project folder that went away: its watches go, and the nearest folder above it
  // that exists is watched until it is back.
  void lose_root(const std::filesystem::path& root, std::vector<WatchItem>& items);
  // Watches again every lost project folder that exists again, reporting it whole.
  void find_lost_roots(std::vector<WatchItem>& items);
  // Adds the watches that events may have missed (after the kernel's queue overflowed).
  void rewalk_roots(std::vector<WatchItem>& items);
  bool is_root(const std::filesystem::path& folder) const;

  support::UniqueFd inotify_;
  support::UniqueFd wake_;
  Callback callback_;
  std::mutex mutex_;
  std::map<int, std::filesystem::path> folders_;
  std::vector<std::filesystem::path> roots_;
  // Lost project folders, each with the watch of the folder above it that is waited on.
  std::map<std::filesystem::path, int> lost_;
  std::thread reader_;
};

}  // namespace yorl::persistence::project_files
