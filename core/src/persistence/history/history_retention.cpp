// History retention, pruning by it, deletion of entries and the plain per-document listing.
#include "persistence/history/history_retention.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <charconv>
#include <limits>

#include "persistence/history/history_summary.h"
#include "persistence/local_state_store.h"
#include "persistence/records/response_bodies.h"
#include "persistence/schema.h"
#include "persistence/sql_support.h"
#include "yorl/base/expected.h"

namespace yorl::persistence::history {

std::string retention_key(std::string_view workspace) { return "history-retention/" + std::string(workspace); }

std::int64_t retention_days(const std::optional<std::string>& stored) {
  if (!stored) return kDefaultRetentionDays;
  std::int64_t days = 0;
  const char* first = stored->data();
  const char* last = first + stored->size();
  // Accepts digits with an optional minus sign and nothing else. "30" gives 30; "30d" stops before
  // the end, " 30" does not start with a digit, and a number beyond 64 bits reports an error, so
  // each of these falls back to the default.
  const auto [end, error] = std::from_chars(first, last, days);
  if (error != std::errc() || end != last || stored->empty()) return kDefaultRetentionDays;
  if (days < kMinRetentionDays || days > kMaxRetentionDays) return kDefaultRetentionDays;
  return days;
}

// For example, at 1,700,000,000,000 ms with 30 days the span is 2,592,000,000 ms and the cut-off
// 1,697,408,000,000.
std::int64_t retention_cutoff(std::int64_t now_millis, std::int64_t days) {
  std::int64_t span = 0;
  // On overflow the builtin leaves a wrapped value in `span`, which must be replaced. Days within
  // the permitted range never get here: 36500 days are 3,153,600,000,000 ms.
  if (__builtin_mul_overflow(days, kMillisPerDay, &span)) {
    span = days > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  std::int64_t cutoff = 0;
  // Saturating downwards is the harmless direction for pruning, as no start time is below the
  // smallest int64; a wrapped result could land in the future and select every unpinned entry.
  if (__builtin_sub_overflow(now_millis, span, &cutoff)) {
    cutoff = span > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return cutoff;
}

namespace {

// An attachment may be linked from several entries, so it goes only when its last link in the
// workspace is gone.
constexpr const char* kSweepHistoryAttachments =
    "DELETE FROM history_attachments WHERE workspace_id=?1 AND NOT EXISTS(SELECT 1 FROM history_attachment_links l "
    "WHERE l.workspace_id=history_attachments.workspace_id AND l.attachment_id=history_attachments.id)";

}  // namespace
}  // namespace yorl::persistence::history

// The store's history members live in the store's namespace, as every member definition must.
namespace yorl::persistence {

// A workspace that never stored a setting has no row and gets the default, as does one whose
// stored text is not a valid number of days.
std::expected<std::int64_t, std::string> LocalStateStore::history_retention(std::string_view workspace) {
  return sql::call(history::kHistoryDatabaseFailed, [&]() -> std::expected<std::int64_t, std::string> {
    SQLite::Statement query(*connection_, "SELECT value FROM app_state WHERE key=?1");
    sql::bind_text(query, 1, history::retention_key(workspace));
    if (!query.executeStep()) return history::kDefaultRetentionDays;
    return history::retention_days(query.getColumn(0).getString());
  });
}

// Deletes the entries of one workspace that started before the retention cut-off. Pinned entries
// stay whatever their age, and one that started exactly at the cut-off stays too.
std::expected<void, std::string> LocalStateStore::prune_history(std::string_view workspace) {
  const auto now = support::unix_millis(clock_->now());
  // Without a usable time there is no cut-off, so this fails before anything is deleted, and so do
  // the operations that prune first.
  if (!now) return std::unexpected<std::string>("Invalid system clock");
  auto days = YORL_TRY(history_retention(workspace));
  const std::int64_t cutoff = history::retention_cutoff(*now, days);

  std::vector<std::string> ids;
  YORL_TRY(sql::call(history::kHistoryDatabaseFailed, [&] {
    SQLite::Statement query(*connection_,
                            "SELECT id FROM request_executions WHERE workspace_id=?1 AND pinned=0 AND started_at<?2");
    sql::bind_text(query, 1, workspace);
    query.bind(2, cutoff);
    while (query.executeStep()) ids.push_back(query.getColumn(0).getString());
  }));
  return remove_history(workspace, ids);
}

// Removes the entries together with their secrets, bodies, links and orphaned attachments in one
// transaction, so either all of it goes or nothing does. Pins are not looked at here; callers
// choose the ids.
std::expected<void, std::string> LocalStateStore::remove_history(std::string_view workspace,
                                                                 const std::vector<std::string>& ids) {
  // Pruning precedes each listing and read, and often finds nothing; returning here spares those
  // the write lock.
  if (ids.empty()) return {};
  // Declared outside the lambda so that it outlives the statements prepared inside. If the lambda
  // leaves without a commit, by an error or an exception, its destructor rolls back.
  std::optional<SQLite::Transaction> transaction;
  return sql::call(history::kHistoryDatabaseFailed, [&]() -> std::expected<void, std::string> {
    // IMMEDIATE takes the write lock at the start, so a competing writer is met before the first
    // deletion and not halfway through.
    transaction.emplace(*connection_, SQLite::TransactionBehavior::IMMEDIATE);
    // The bound prefix ends in a slash, so removing entry "a" leaves the secrets of entry "ab"
    // alone.
    SQLite::Statement secrets(*connection_, "DELETE FROM secret_values WHERE substr(reference,1,length(?1))=?1");
    SQLite::Statement bodies(*connection_, "DELETE FROM response_bodies WHERE workspace_id=?1 AND execution_id=?2");
    SQLite::Statement rows(*connection_, "DELETE FROM request_executions WHERE workspace_id=?1 AND id=?2");
    SQLite::Statement links(*connection_,
                            "DELETE FROM history_attachment_links WHERE workspace_id=?1 AND execution_id=?2");
    for (const auto& id : ids) {
      // A plain prefix comparison, never a pattern: "_" and "%" in ids are characters.
      secrets.bind(1, "yorl/" + std::string(workspace) + "/history/" + id + "/");
      secrets.exec();
      secrets.reset();
      YORL_TRY(delete_execution_content(*connection_, workspace, id));
      for (auto* statement : {&bodies, &rows, &links}) {
        sql::bind_text(*statement, 1, workspace);
        sql::bind_text(*statement, 2, id);
        statement->exec();
        statement->reset();
      }
    }
    // Runs after the loop because an attachment shared by two of the removed entries has no links
    // left only once both are done.
    SQLite::Statement sweep(*connection_, history::kSweepHistoryAttachments);
    sql::bind_text(sweep, 1, workspace);
    sweep.exec();
    transaction->commit();
    return {};
  });
}

// Lists one document's entries from plain columns, newest first, without decrypting anything.
// `before` is exclusive, and the limit is held to 1 through 100: 0 gives 1 and 500 gives 100.
std::expected<std::vector<ExecutionListingItem>, std::string> LocalStateStore::history(std::string_view workspace,
                                                                                       std::string_view document,
                                                                                       std::int64_t before,
                                                                                       std::uint32_t limit) {
  const std::int64_t page = limit == 0 ? 1 : std::min<std::int64_t>(limit, 100);
  return sql::call([&]() -> std::expected<std::vector<ExecutionListingItem>, std::string> {
    std::vector<ExecutionListingItem> out;
    SQLite::Statement query(*connection_,
                            "SELECT id,started_at,status FROM request_executions WHERE workspace_id=?1 AND "
                            "document_id=?2 AND started_at<?3 ORDER BY started_at DESC LIMIT ?4");
    sql::bind_text(query, 1, workspace);
    sql::bind_text(query, 2, document);
    query.bind(3, before);
    query.bind(4, page);
    while (query.executeStep()) {
      ExecutionListingItem item{query.getColumn(0).getString(), query.getColumn(1).getInt64(), std::nullopt};
      // A NULL status stays unset, so it cannot be mistaken for a status of 0.
      if (!query.getColumn(2).isNull()) item.status = query.getColumn(2).getInt64();
      out.push_back(std::move(item));
    }
    return out;
  });
}

}  // namespace yorl::persistence
