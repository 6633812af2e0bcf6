#pragma once

// Copies the response store's write-ahead log back into the database file on a thread and
// connection of its own, once the store's appends pause.
//
// SQLite would otherwise checkpoint inside the commit that crosses its threshold: every
// 8 MiB append would then wait for the batch to be copied a second time and for two file
// syncs, which made a fast download wait for the disk instead of the network. Here the
// store's connection only writes the log; the copy follows when no commit has come for a
// moment (or at once when the log grows past a bound), and does not hold up the store's
// reads and writes meanwhile. The checkpoint syncs the log before and the database after
// copying, so what other connections committed stays as durable as before.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace SQLite {
class Database;
}

namespace yorl::content {

class Checkpointer {
 public:
  struct Options {
    // Log bytes after a commit from which a checkpoint is due (SQLite's own default of 1000
    // frames, at its default 4 KiB pages). Bounds are bytes, not frames, because a file's
    // page size decides how much a frame holds.
    std::int64_t due_bytes = 4096000;
    // Log bytes from which the checkpoint runs without waiting for a pause.
    std::int64_t urgent_bytes = 268435456;
    // How long no commit must have come before a due checkpoint runs.
    std::chrono::milliseconds pause{100};
  };

  // Opens a second connection to `database` and starts the thread; from then on `writer`
  // no longer checkpoints by itself but tells this object after each commit.
  static std::expected<std::unique_ptr<Checkpointer>, std::string> start(const std::filesystem::path& database,
                                                                         sqlite3* writer, Options options);
  static std::expected<std::unique_ptr<Checkpointer>, std::string> start(const std::filesystem::path& database,
                                                                         sqlite3* writer) {
    return start(database, writer, Options{});
  }

  // Gives `writer` back its own automatic checkpoints (from the same log length as
  // `due_bytes`), interrupts a running checkpoint (which leaves the log whole) and joins the
  // thread.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

 private:
  Checkpointer(std::unique_ptr<SQLite::Database> connection, sqlite3* writer, Options options, int page_size);
  static int on_commit(void* self, sqlite3*, const char*, int frames);
  void run(std::stop_token stop);

  std::unique_ptr<SQLite::Database> connection_;
  sqlite3* const writer_;
  const std::chrono::milliseconds pause_;
  const int due_frames_;
  const int urgent_frames_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int frames_ = 0;
  std::chrono::steady_clock::time_point last_commit_{};
  std::jthread thread_;
};

}  // namespace yorl::content
