/*
 * Hands rows of response_contents over to a workspace and execution pair, and deletes the rows
 * such a pair owns. Adoption checks its arguments, reads the row, then either claims an unowned
 * one with a guarded update or accepts one that the same execution already holds. Both functions
 * work on the caller's connection and report failure as a sentence.
 */
#include "persistence/records/response_bodies.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <limits>

#include "persistence/sql_support.h"
#include "yorl/base/expected.h"

namespace yorl::persistence {
namespace {

using base::fail;

// One sentence answers a wrong owner, state or length, so the caller cannot tell which test
// failed.
constexpr const char* kUnavailable = "Response content is unavailable or does not match the execution";

}  // namespace

std::expected<void, std::string> adopt_content(SQLite::Database& connection, std::string_view workspace,
                                               std::string_view execution, std::string_view content,
                                               std::uint64_t byte_length, bool complete) {
  if (content.empty() || content.size() > 256 || !complete) return fail(kInvalidContentReference);
  // SQLite integers are signed 64-bit: a length of 2^63 would turn negative in the cast below.
  if (byte_length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail("Invalid response content length");
  }
  const auto length = static_cast<std::int64_t>(byte_length);

  std::optional<std::string> owner_workspace;
  std::optional<std::string> owner_execution;
  std::int64_t stored_length = 0;
  std::string state;
  auto found = YORL_TRY(sql::call("Cannot inspect response content", [&] {
    SQLite::Statement query(connection,
                            "SELECT workspace_id,execution_id,byte_length,state FROM response_contents WHERE id=?1");
    sql::bind_text(query, 1, content);
    if (!query.executeStep()) return false;
    if (!query.getColumn(0).isNull()) owner_workspace = query.getColumn(0).getString();
    if (!query.getColumn(1).isNull()) owner_execution = query.getColumn(1).getString();
    stored_length = query.getColumn(2).getInt64();
    state = query.getColumn(3).getString();
    return true;
  }));
  if (!found) return {};

  if (!owner_workspace) {
    // An execution without a workspace is a half-owned row, refused like a wrong state or length.
    if (owner_execution || state != "ready" || stored_length != length) return fail(kUnavailable);
    int changed = 0;
    YORL_TRY(sql::call("Cannot adopt response content", [&] {
      SQLite::Statement update(connection,
                               "UPDATE response_contents SET state='adopted',workspace_id=?2,execution_id=?3,"
                               "expires_at=NULL WHERE id=?1 AND state='ready' AND byte_length=?4");
      sql::bind_text(update, 1, content);
      sql::bind_text(update, 2, workspace);
      sql::bind_text(update, 3, execution);
      update.bind(4, length);
      changed = update.exec();
    }));
    // Zero changed rows means the row stopped matching after the read above.
    if (changed != 1) return fail("Response content changed while it was being adopted");
    return {};
  }

  // Repeating an adoption succeeds without a write, but even the owner is refused if it reports 10
  // bytes where 12 are stored.
  if (*owner_workspace == workspace && owner_execution && *owner_execution == execution && stored_length == length &&
      state == "adopted") {
    return {};  // already this execution's content
  }
  return fail(kUnavailable);
}

std::expected<void, std::string> delete_execution_content(SQLite::Database& connection, std::string_view workspace,
                                                          std::string_view execution) {
  return sql::call(kCannotDeleteContent, [&] {
    // Rows not yet adopted have a null workspace, which equals nothing in SQL, so they stay.
    sql::run_pair(connection, "DELETE FROM response_contents WHERE workspace_id=?1 AND execution_id=?2", workspace,
                  execution);
  });
}

}  // namespace yorl::persistence
