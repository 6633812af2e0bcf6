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
//
// Once the file has been quiet for longer, the same thread tidies it: pages that released
// bodies left free go back to the file system (a file that cannot do that yet is rebuilt to
// do it, while little of it is in use), and the log is cut to nothing. Each step waits for
// nobody and gives way to the next commit; whatever it could not finish, the next quiet
// moment does, also for a file an earlier run left large.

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
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Log bytes after a commit from which a checkpoint is due (SQLite's own default of 1000
    // frames, at its default 4 KiB pages). Bounds are bytes, not frames, because a file's
    // page size decides how much a frame holds.
    std::int64_t due_bytes = 4096000;
    // Log bytes from which the checkpoint runs without waiting for a pause.
    std::int64_t urgent_bytes = 268435456;
    // How long no commit must have come before a due checkpoint runs.
    std::chrono::milliseconds pause{100};
    // How long no commit must have come before the file is tidied; never sooner than `pause`.
    std::chrono::milliseconds idle{1000};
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
  // Whether the file was left tidy; false when a commit, the stop or another connection came
  // in between.
  bool tidy(const std::stop_token& stop, Clock::time_point quiet_since);
  bool commit_since(Clock::time_point moment);

  std::unique_ptr<SQLite::Database> connection_;
  sqlite3* const writer_;
  const std::chrono::milliseconds pause_;
  const std::chrono::milliseconds idle_;
  const int due_frames_;
  const int urgent_frames_;
  const int page_size_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int frames_ = 0;
  Clock::time_point last_commit_;
  // Whether a commit came (or the store opened) since the file was last left tidy, and when
  // the last tidy ended: one that could not finish waits a whole quiet time again.
  bool untidy_ = true;
  Clock::time_point last_tidy_;
  std::jthread thread_;
};

}  // namespace yorl::content
