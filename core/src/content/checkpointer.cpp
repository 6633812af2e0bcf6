#include "content/checkpointer.h"

#include "persistence/local_state_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <climits>

namespace yorl::content {

namespace {

using Clock = std::chrono::steady_clock;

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
      due_frames_(frames_of(options.due_bytes, page_size)),
      urgent_frames_(frames_of(options.urgent_bytes, page_size)) {}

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
  }
  checkpointer->changed_.notify_one();
  return SQLITE_OK;
}

void Checkpointer::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop, [&] { return frames_ >= due_frames_; })) return;
    // Waits for a pause in the commits: each new one moves the moment on.
    while (frames_ < urgent_frames_) {
      const auto quiet_at = last_commit_ + pause_;
      if (Clock::now() >= quiet_at) break;
      changed_.wait_until(lock, stop, quiet_at, [] { return false; });
      if (stop.stop_requested()) return;
    }
    frames_ = 0;
    lock.unlock();
    // Passive: it copies what no reader still needs and never waits for a lock. A frame it
    // could not copy stays in the log, and the next commit makes the checkpoint due again.
    sqlite3_wal_checkpoint_v2(connection_->getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    if (stop.stop_requested()) return;
  }
}

}  // namespace yorl::content
