// The request history: one entry point that takes an action object and answers one JSON
// value, over the `request_executions` records and their summaries.
#include <SQLiteCpp/SQLiteCpp.h>

#include <limits>

#include "persistence/history/history_retention.h"
#include "persistence/history/history_search.h"
#include "persistence/history/history_summary.h"
#include "persistence/local_state_store.h"
#include "persistence/records/associated_data.h"
#include "persistence/schema.h"
#include "persistence/sql_support.h"
#include "support/json_members.h"
#include "yorl/base/expected.h"

namespace yorl::persistence::history {
namespace {

using Json = nlohmann::ordered_json;
using support::find_member;

using base::fail;

// The length is that of the UTF-8 string in bytes, not characters: 127 two-byte characters (254
// bytes) pass and 128 (256 bytes) do not.
constexpr std::size_t kMaxIdBytes = 255;
// `existing` runs one query per id, so this bounds the work of a single call; 1000 ids pass and
// 1001 are refused.
constexpr std::size_t kMaxExistingIds = 1000;
constexpr std::int64_t kDefaultPage = 50;
constexpr std::int64_t kMaxPage = 100;

// The history views write every start time out as a date, and the interface's dates reach
// 8,640,000,000,000,000 ms either side of 1970 (about 271,821 BC to AD 275,760) and no
// further: an entry outside them could never be shown, so it is not taken in.
constexpr std::int64_t kLatestShownTime = 8'640'000'000'000'000;
constexpr const char* kStartOutOfRange =
    "The execution's start time is outside the dates history can show, so it was not saved.";

bool is_shown_time(std::int64_t ms) { return ms >= -kLatestShownTime && ms <= kLatestShownTime; }

// The rule for ids that `append` stores and `existing` looks up. The other operations take an id
// of any text and leave it to the lookup to find nothing.
bool is_history_id(const Json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty() &&
         value->get_ref<const std::string&>().size() <= kMaxIdBytes;
}

// Null stands for both a missing member and one that is not text. The pointer leads into the JSON
// value itself, so it is good only while that value lives unchanged.
const std::string* text_of(const Json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// nlohmann keeps a number written as 50.0 as a float, so it does not count as an integer here.
bool is_integer_literal(const Json* value) { return value != nullptr && value->is_number_integer(); }

// The result lies between 1 and 100 whatever was asked: 0 gives 1, 7 gives 7, 500 gives 100, while
// -3, 20.5, text or no limit at all give the default 50. `list` relies on the lower bound when it
// takes the last item of a full page.
std::int64_t page_size(const Json* limit) {
  if (!is_integer_literal(limit)) return kDefaultPage;
  // Unsigned numbers are capped before they are converted. One above the signed range would turn
  // negative in an int64 and be answered with the default page instead of the largest one.
  if (limit->is_number_unsigned()) {
    const auto n = limit->get<std::uint64_t>();
    return n == 0 ? 1 : static_cast<std::int64_t>(std::min<std::uint64_t>(n, kMaxPage));
  }
  // The parser stores integers without a minus sign as unsigned, so what arrives here is negative
  // unless the JSON was built in code from a signed integer.
  const auto n = limit->get<std::int64_t>();
  if (n < 0) return kDefaultPage;
  return n == 0 ? 1 : std::min<std::int64_t>(n, kMaxPage);
}

}  // namespace

// The history operations, in the order the interface knows them.
class HistoryOperations {
 public:
  // Only a view of the workspace name is kept, so the caller's string and the store must both
  // outlive this object; `request` makes one for a single call.
  HistoryOperations(LocalStateStore& store, std::string_view workspace) : store_(store), workspace_(workspace) {}

  // Checks the entry, stores it unless its id is already known, then prunes. Success is answered
  // with JSON null.
  std::expected<Json, std::string> append(const Json& action) {
    const Json* found = find_member(action, "entry");
    const Json entry = found ? *found : Json(nullptr);
    const Json* id = find_member(entry, "id");
    if (!is_history_id(id)) return fail("Invalid history identifier");
    const Json* version = find_member(entry, "version");
    const Json* started = find_member(entry, "startedAt");
    const std::string* outcome = text_of(find_member(entry, "outcome"));
    // The null checks come first because each later test dereferences the pointer. `is_int64` on
    // the start time also makes the conversion to int64 below exact.
    const bool valid = is_integer_literal(version) && version->get<std::int64_t>() == 1 &&
                       !version->is_number_float() && text_of(find_member(entry, "documentId")) && started &&
                       is_int64(*started) && outcome &&
                       (*outcome == "response" || *outcome == "error" || *outcome == "cancelled");
    if (!valid) return fail("Invalid history entry");
    if (!is_shown_time(started->get<std::int64_t>())) return fail(kStartOutOfRange);
    const std::string& entry_id = id->get_ref<const std::string&>();

    // An entry is written once: a second append of the same id keeps the stored one.
    auto stored = YORL_TRY(sql::call(kHistoryDatabaseFailed, [&] {
      return sql::exists_pair(store_.connection(),
                              "SELECT EXISTS(SELECT 1 FROM request_executions WHERE workspace_id=?1 AND id=?2)",
                              workspace_, entry_id);
    }));
    // A repeated append is answered just like a first one, so a caller may send the same entry
    // again after an unclear result.
    if (stored) return Json(nullptr);
    YORL_TRY(store_.write(workspace_, {LocalRecord{"request_executions", entry_id, entry}}));
    // Pruning runs after the write, so an unpinned entry that already starts before the retention
    // cut-off goes out again within the same call.
    YORL_TRY(store_.prune_history(workspace_));
    return Json(nullptr);
  }

  // Prunes first so that expired entries are not listed, then walks the rows from newest to
  // oldest. Summaries are opened and filtered one by one until the page is full, and the answer
  // carries the cursor for the next page, or null at the end.
  std::expected<Json, std::string> list(const Json& action) {
    YORL_TRY(store_.prune_history(workspace_));
    const Json* found = find_member(action, "query");
    const Json query = found ? *found : Json::object();
    const std::int64_t limit = page_size(find_member(query, "limit"));

    const Json* cursor = find_member(query, "cursor");
    // These defaults make a first page: every start time that `append` accepts lies below the
    // maximum, so the empty id is not needed to select a row. With a cursor of time 500 and id
    // "m", rows before 500 follow, and those at exactly 500 with an id below "m". A cursor member
    // of the wrong type keeps its default.
    std::int64_t cursor_time = std::numeric_limits<std::int64_t>::max();
    std::string cursor_id;
    if (cursor) {
      if (const Json* t = find_member(*cursor, "startedAt"); t && is_int64(*t)) {
        cursor_time = t->get<std::int64_t>();
      }
      if (const std::string* i = text_of(find_member(*cursor, "id"))) cursor_id = *i;
    }
    const std::string* search_member = text_of(find_member(query, "search"));
    // A search of nothing but white space becomes empty here, and an empty search filters nothing
    // out.
    const std::string search = search_text(search_member ? *search_member : "");
    const std::string* document = text_of(find_member(query, "documentId"));

    Json items = Json::array();
    YORL_TRY(sql::call(kHistoryDatabaseFailed, [&]() -> std::expected<void, std::string> {
      // "started_at<=t AND (started_at<t OR id<c)" selects the rows of
      // "started_at<t OR (started_at=t AND id<c)" and lets SQLite seek the time index to the
      // cursor instead of walking every newer row again for each page.
      SQLite::Statement rows(store_.connection(),
                             "SELECT id,summary,CASE WHEN summary IS NULL THEN payload ELSE NULL END,pinned FROM "
                             "request_executions WHERE workspace_id=?1 AND (?2 IS NULL OR document_id=?2) AND "
                             "started_at<=?3 AND (started_at<?3 OR id<?4) ORDER BY started_at DESC,id DESC");
      sql::bind_text(rows, 1, workspace_);
      // Without a document the parameter is NULL, and the "?2 IS NULL" arm then lets every
      // document through.
      sql::bind_optional(rows, 2, document ? std::optional<std::string>(*document) : std::nullopt);
      rows.bind(3, cursor_time);
      sql::bind_text(rows, 4, cursor_id);
      // The page is counted here and not by a LIMIT in the SQL, because rows dropped below for
      // their summary or the search must not use up places. One item more than asked is collected:
      // with a limit of 50 the walk stops at 51, and the 51st only proves that another page
      // exists.
      while (static_cast<std::int64_t>(items.size()) < limit + 1 && rows.executeStep()) {
        const std::string id = rows.getColumn(0).getString();
        const bool pinned = rows.getColumn(3).getInt64() != 0;
        std::optional<Json> summary;
        if (!rows.getColumn(1).isNull()) {
          auto opened = YORL_TRY(parse_record_json(store_.database_cipher(), sql::blob_of(rows.getColumn(1)),
                                                   history_summary_context(workspace_, id)));
          summary = std::move(opened);
        } else {
          // The query hands out the payload only when the summary is NULL, so a NULL here means
          // the row has neither. That fails the whole listing instead of skipping the row.
          if (rows.getColumn(2).isNull()) return fail("Missing history payload");
          auto opened = YORL_TRY(parse_record_json(store_.database_cipher(), sql::blob_of(rows.getColumn(2)),
                                                   record_context(workspace_, "request_executions", id)));
          // A row without a stored summary gets one made from its full payload, for this answer
          // only; nothing is written back, so the next listing decrypts it again.
          if (opened) summary = history::summary(id, *opened, pinned);
        }
        // A row whose summary cannot be used is passed over without an error. Past this test the
        // summary is an object with a text `id` and an integer `startedAt`, which setting `pinned`
        // and building the cursor depend on.
        if (!summary || !valid_summary(*summary)) continue;
        (*summary)["pinned"] = pinned;
        if (!search.empty() && !summary_matches(*summary, search)) continue;
        items.push_back(std::move(*summary));
      }
      return {};
    }));

    Json next = nullptr;
    // The extra item is dropped and the cursor names the last one kept, since the query continues
    // strictly after the cursor. With a limit of 2 and a, b, c collected, c is dropped, the cursor
    // is b, and the next page starts at c. The limit is at least 1, so an item is left for
    // `back()`.
    if (static_cast<std::int64_t>(items.size()) > limit) {
      items.erase(items.end() - 1);
      const Json& last = items.back();
      next = Json::object();
      // The cursor takes its time and id from the summary, while the query orders by the row's
      // columns; paging continues at the right place as long as the two agree.
      next["startedAt"] = last["startedAt"];
      next["id"] = last["id"];
    }
    Json answer = Json::object();
    answer["items"] = std::move(items);
    answer["cursor"] = std::move(next);
    return answer;
  }

  // Answers one entry in full. Pruning comes first, so an expired entry reads as null, just like
  // an id that was never stored; an entry that is there but cannot be read as an object is an
  // error.
  std::expected<Json, std::string> read(const Json& action) {
    YORL_TRY(store_.prune_history(workspace_));
    const std::string* id = text_of(find_member(action, "id"));
    if (id == nullptr) return fail("Missing history id");

    security::Bytes payload;
    bool pinned = false;
    auto found = YORL_TRY(sql::call(kHistoryDatabaseFailed, [&] {
      SQLite::Statement query(store_.connection(),
                              "SELECT payload,pinned FROM request_executions WHERE workspace_id=?1 AND id=?2");
      sql::bind_text(query, 1, workspace_);
      sql::bind_text(query, 2, *id);
      if (!query.executeStep()) return false;
      const auto bytes = sql::blob_of(query.getColumn(0));
      // The bytes are copied because SQLite's column memory ends with the statement, and
      // decryption takes place after the lambda has returned.
      payload.assign(bytes.begin(), bytes.end());
      pinned = query.getColumn(1).getInt64() != 0;
      return true;
    }));
    if (!found) return Json(nullptr);
    auto opened = YORL_TRY(
        parse_record_json(store_.database_cipher(), payload, record_context(workspace_, "request_executions", *id)));
    // An entry is an object; any other stored JSON cannot take the entry members.
    if (!opened || !opened->is_object()) return fail("Damaged history entry");
    Json entry = std::move(*opened);
    YORL_TRY(store_.restore_response_body(workspace_, *id, entry));
    const Json summary = history::summary(*id, entry, pinned);
    // Summary members replace the entry's own. A legacy record thus gains the flat members of the
    // entry form beside its `response`, and with the version set below it reads as an entry.
    // `pinned` comes from the row, not from the stored JSON.
    for (const auto& [key, value] : summary.items()) entry[key] = value;
    entry["version"] = 1;
    // A missing or null `files` is answered as an empty object and a missing or null `error` as
    // empty text, so readers find both members in every entry.
    const Json* files = find_member(entry, "files");
    entry["files"] = files && !files->is_null() ? *files : Json::object();
    // Looked up only after `files` is set: an ordered JSON object keeps its members in a vector,
    // and adding one may move the others and leave earlier pointers dangling.
    const Json* error = find_member(entry, "error");
    entry["error"] = error && !error->is_null() ? *error : Json("");
    return entry;
  }

  // Changes only the row's column; the `pinned` inside the encrypted summary may go stale, which
  // is why `list` and `read` overwrite it. An id that matches no row is still answered with null.
  // Unpinning deletes nothing by itself: an old entry goes at the next prune.
  std::expected<Json, std::string> pin(const Json& action) {
    const std::string* id = text_of(find_member(action, "id"));
    if (id == nullptr) return fail("Missing history id");
    const Json* pinned = find_member(action, "pinned");
    if (pinned == nullptr || !pinned->is_boolean()) return fail("Invalid pin");
    YORL_TRY(sql::call(kHistoryDatabaseFailed, [&] {
      SQLite::Statement update(store_.connection(),
                               "UPDATE request_executions SET pinned=?3 WHERE workspace_id=?1 AND id=?2");
      sql::bind_text(update, 1, workspace_);
      sql::bind_text(update, 2, *id);
      update.bind(3, pinned->get<bool>() ? 1 : 0);
      update.exec();
    }));
    return Json(nullptr);
  }

  // The conditions combine: an id and a document together select an entry only if it matches both.
  // A member that is missing or not text sets no condition, so no filter at all selects the whole
  // workspace, pinned entries included.
  std::expected<Json, std::string> remove(const Json& action) {
    const Json* filter = find_member(action, "filter");
    const std::string* id = filter ? text_of(find_member(*filter, "id")) : nullptr;
    const std::string* document = filter ? text_of(find_member(*filter, "documentId")) : nullptr;
    std::vector<std::string> ids;
    YORL_TRY(sql::call(kHistoryDatabaseFailed, [&] {
      SQLite::Statement query(store_.connection(),
                              "SELECT id FROM request_executions WHERE workspace_id=?1 AND (?2 IS NULL OR id=?2) AND "
                              "(?3 IS NULL OR document_id=?3)");
      sql::bind_text(query, 1, workspace_);
      sql::bind_optional(query, 2, id ? std::optional<std::string>(*id) : std::nullopt);
      sql::bind_optional(query, 3, document ? std::optional<std::string>(*document) : std::nullopt);
      while (query.executeStep()) ids.push_back(query.getColumn(0).getString());
    }));
    YORL_TRY(store_.remove_history(workspace_, ids));
    return Json(nullptr);
  }

  // Answers those of the given ids that are stored, in the order asked and with repeats kept. All
  // ids are checked before the first query, so one bad id refuses the whole list.
  std::expected<Json, std::string> existing(const Json& action) {
    const Json* ids = find_member(action, "ids");
    if (ids == nullptr || !ids->is_array() || ids->size() > kMaxExistingIds) {
      return fail("Invalid history identifiers");
    }
    for (const auto& id : *ids) {
      if (!is_history_id(&id)) return fail("Invalid history identifiers");
    }
    YORL_TRY(store_.prune_history(workspace_));
    Json answer = Json::array();
    YORL_TRY(sql::call(kHistoryDatabaseFailed, [&] {
      SQLite::Statement query(store_.connection(),
                              "SELECT EXISTS(SELECT 1 FROM request_executions WHERE workspace_id=?1 AND id=?2)");
      // Bound once for the whole loop, because resetting a statement keeps its bindings.
      sql::bind_text(query, 1, workspace_);
      for (const auto& id : *ids) {
        sql::bind_text(query, 2, id.get_ref<const std::string&>());
        if (query.executeStep() && query.getColumn(0).getInt() != 0) answer.push_back(id);
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the next
        // id needs this.
        query.reset();
      }
    }));
    return answer;
  }

  // Stores a new retention when one is given, and answers the one in force either way. A shorter
  // retention deletes nothing here; the next operation that prunes applies it.
  std::expected<Json, std::string> settings(const Json& action) {
    if (const Json* days = find_member(action, "retentionDays"); days && !days->is_null()) {
      // Each number is compared in its own signedness, so a huge unsigned one is refused without
      // being converted first. 30.0 is refused too, being a float.
      const bool valid =
          days->is_number_integer() &&
          (days->is_number_unsigned()
               ? days->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxRetentionDays) &&
                     days->get<std::uint64_t>() >= static_cast<std::uint64_t>(kMinRetentionDays)
               : days->get<std::int64_t>() >= kMinRetentionDays && days->get<std::int64_t>() <= kMaxRetentionDays);
      if (!valid) return fail("Retention must be between 1 and 36500 days");
      // Written as plain decimal text, the one form that `retention_days` accepts when it reads
      // the value back.
      YORL_TRY(store_.set_app(retention_key(workspace_), std::to_string(days->get<std::int64_t>())));
    }
    auto days = YORL_TRY(store_.history_retention(workspace_));
    Json answer = Json::object();
    answer["retentionDays"] = days;
    return answer;
  }

  std::expected<Json, std::string> prune() {
    YORL_TRY(store_.prune_history(workspace_));
    return Json(nullptr);
  }

  // The bytes as they are, as `read_local_attachment` answers them: a JSON list of numbers
  // would be many times their size.
  std::expected<std::vector<std::uint8_t>, std::string> attachment(const Json& action) {
    const std::string* id = text_of(find_member(action, "id"));
    if (id == nullptr) return fail("Missing attachment");
    auto found = YORL_TRY(store_.read_attachment(workspace_, *id));
    return std::move(found.bytes);
  }

 private:
  LocalStateStore& store_;
  std::string_view workspace_;
};

namespace {

std::expected<HistoryAnswer, std::string> request(LocalStateStore& store, std::string_view workspace,
                                                  const Json& action) {
  const std::string* operation = text_of(find_member(action, "operation"));
  if (operation == nullptr) return fail("Invalid history operation");
  HistoryOperations history(store, workspace);
  // The type of an operation's result picks the alternative of the answer: bytes for `attachment`,
  // JSON for the rest. An error passes through unchanged.
  const auto answer = []<class T>(std::expected<T, std::string> result) -> std::expected<HistoryAnswer, std::string> {
    return HistoryAnswer(std::in_place_type<T>, YORL_TRY(std::move(result)));
  };
  // Names are compared exactly, so "List" is unknown, and only the operation that matches is run.
  if (*operation == "append") return answer(history.append(action));
  if (*operation == "list") return answer(history.list(action));
  if (*operation == "read") return answer(history.read(action));
  if (*operation == "pin") return answer(history.pin(action));
  if (*operation == "remove") return answer(history.remove(action));
  if (*operation == "existing") return answer(history.existing(action));
  if (*operation == "settings") return answer(history.settings(action));
  if (*operation == "prune") return answer(history.prune());
  if (*operation == "attachment") return answer(history.attachment(action));
  return fail("Unknown history operation");
}

}  // namespace
}  // namespace yorl::persistence::history

// The store's history members live in the store's namespace, as every member definition must.
namespace yorl::persistence {

std::expected<HistoryAnswer, std::string> LocalStateStore::request_history(std::string_view workspace,
                                                                           const nlohmann::ordered_json& action) {
  return history::request(*this, workspace, action);
}

}  // namespace yorl::persistence
