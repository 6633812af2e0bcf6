#include "content/checkpointer.h"

#include "persistence/local_state_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <string>

namespace yorl::content {

namespace {

using Clock = Checkpointer::Clock;

// A file that cannot give pages back is rebuilt only while this much of it is in use: the
// rebuild copies every page in use once, holding the file's writers off meanwhile.
constexpr std::int64_t kRebuildInUseBytes = 33554432;
// Pages given back in one step (one write transaction), in bytes.
constexpr std::int64_t kGiveBackStepBytes = 16777216;
constexpr int kBusyTimeoutMs = 5000;

std::int64_t pragma_number(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
    value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

bool exec_sql(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

int frames_of(std::int64_t bytes, int page_size) {
  const std::int64_t frames = bytes / page_size;
  return frames < 1 ? 1 : frames > INT_MAX ? INT_MAX : static_cast<int>(frames);
}

}  // namespace

std::expected<std::unique_ptr<Checkpointer>, std::string> Checkpointer::start(const std::filesystem::path& database,
                                                                              sqlite3* writer, Options options) {
  // Normal: a checkpoint syncs the log before it copies and the database file after.
  auto opened = persistence::open_connection(database, persistence::Synchronous::normal);
  if (!opened) return std::unexpected<std::string>("Cannot open response storage");
  auto connection = std::make_unique<SQLite::Database>(std::move(*opened));
  int page_size = 0;
  try {
    page_size = connection->execAndGet("PRAGMA page_size").getInt();
  } catch (const SQLite::Exception&) {
    return std::unexpected<std::string>("Cannot open response storage");
  }
  if (page_size <= 0) return std::unexpected<std::string>("Cannot open response storage");
  std::unique_ptr<Checkpointer> checkpointer(new Checkpointer(std::move(connection), writer, options, page_size));
  try {
    checkpointer->thread_ = std::jthread([self = checkpointer.get()](std::stop_token stop) { self->run(stop); });
  } catch (const std::system_error&) {
    return std::unexpected<std::string>("Cannot start response storage worker");
  }
  // Replaces the writer's automatic checkpoints: SQLite keeps one commit hook a connection.
  sqlite3_wal_hook(writer, &Checkpointer::on_commit, checkpointer.get());
  return checkpointer;
}

Checkpointer::Checkpointer(std::unique_ptr<SQLite::Database> connection, sqlite3* writer, Options options,
                           int page_size)
    : connection_(std::move(connection)),
      writer_(writer),
      pause_(options.pause),
      idle_(std::max(options.idle, options.pause)),
      due_frames_(frames_of(options.due_bytes, page_size)),
      urgent_frames_(frames_of(options.urgent_bytes, page_size)),
      page_size_(page_size),
      last_commit_(Clock::now()),
      last_tidy_(last_commit_) {}

Checkpointer::~Checkpointer() {
  sqlite3_wal_autocheckpoint(writer_, due_frames_);
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      thread_.request_stop();
    }
    sqlite3_interrupt(connection_->getHandle());
    thread_.join();
  }
}

int Checkpointer::on_commit(void* self, sqlite3*, const char*, int frames) {
  auto* checkpointer = static_cast<Checkpointer*>(self);
  {
    std::lock_guard lock(checkpointer->mutex_);
    checkpointer->frames_ = frames;
    checkpointer->last_commit_ = Clock::now();
    checkpointer->untidy_ = true;
  }
  checkpointer->changed_.notify_one();
  return SQLITE_OK;
}

bool Checkpointer::commit_since(Clock::time_point moment) {
  std::lock_guard lock(mutex_);
  return last_commit_ != moment;
}

void Checkpointer::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop, [&] { return frames_ >= due_frames_ || untidy_; })) return;
    const auto now = Clock::now();
    if (frames_ >= due_frames_) {
      // Waits for a pause in the commits: each new one moves the moment on.
      if (frames_ < urgent_frames_ && now < last_commit_ + pause_) {
        const auto seen = last_commit_;
        changed_.wait_until(lock, stop, last_commit_ + pause_, [&] { return last_commit_ != seen; });
        if (stop.stop_requested()) return;
        continue;
      }
      frames_ = 0;
      lock.unlock();
      // Passive: it copies what no reader still needs and never waits for a lock. A frame it
      // could not copy stays in the log, and the next commit makes the checkpoint due again.
      sqlite3_wal_checkpoint_v2(connection_->getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
      if (stop.stop_requested()) return;
      continue;
    }
    const auto tidy_at = std::max(last_commit_, last_tidy_) + idle_;
    if (now < tidy_at) {
      const auto seen = last_commit_;
      changed_.wait_until(lock, stop, tidy_at, [&] { return last_commit_ != seen; });
      if (stop.stop_requested()) return;
      continue;
    }
    untidy_ = false;
    const auto quiet_since = last_commit_;
    lock.unlock();
    const bool tidied = tidy(stop, quiet_since);
    lock.lock();
    last_tidy_ = Clock::now();
    if (!tidied) untidy_ = true;
    if (stop.stop_requested()) return;
  }
}

bool Checkpointer::tidy(const std::stop_token& stop, Clock::time_point quiet_since) {
  sqlite3* db = connection_->getHandle();
  // Nothing here waits for another connection: one that holds the file is not idle, and a
  // step it kept from running is tried again at the next quiet moment.
  sqlite3_busy_timeout(db, 0);
  const auto interrupted = [&] { return stop.stop_requested() || commit_since(quiet_since); };
  bool finished = true;
  const std::int64_t mode = pragma_number(db, "PRAGMA auto_vacuum");
  if (mode == 0) {
    // A file made before pages could be given back: auto_vacuum changes only with a rebuild,
    // which is done while little of the file is in use (the next commit, a release among
    // them, brings another chance). A failed rebuild leaves the file as it was.
    const std::int64_t pages = pragma_number(db, "PRAGMA page_count");
    const std::int64_t free_pages = pragma_number(db, "PRAGMA freelist_count");
    const bool small = pages >= 0 && free_pages >= 0 && (pages - free_pages) * page_size_ <= kRebuildInUseBytes;
    if (small && !interrupted() && !exec_sql(db, "PRAGMA auto_vacuum=INCREMENTAL; VACUUM")) {
      finished = sqlite3_errcode(db) != SQLITE_BUSY && sqlite3_errcode(db) != SQLITE_LOCKED;
    }
  } else if (mode == 2) {
    const std::int64_t step = std::max<std::int64_t>(1, kGiveBackStepBytes / page_size_);
    std::int64_t before = -1;
    for (;;) {
      const std::int64_t free_pages = pragma_number(db, "PRAGMA freelist_count");
      // Also stops a step that gave nothing back.
      if (free_pages <= 0 || free_pages == before) break;
      before = free_pages;
      if (interrupted() || !exec_sql(db, "PRAGMA incremental_vacuum(" + std::to_string(step) + ")")) {
        finished = false;
        break;
      }
    }
  }
  // Truncate: the log goes back to nothing once every frame is in the database, which also
  // needs every reader to be on the newest snapshot; without waiting, it copies what it can.
  if (!interrupted()) {
    finished =
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK && finished;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return finished && !interrupted();
}

}  // namespace yorl::content
