#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace yorl::persistence::history {

// The small record kept beside each stored execution (encrypted in its own column) so
// that listing the history never decrypts whole executions.
//
// An execution value is read in the entry form when its `version` is the integer 1 and
// its `outcome` is text; anything else is read as a legacy execution record
// {documentId, response}. The stored `pinned` is only a default: readers replace it by the
// row's `pinned` column.
nlohmann::ordered_json summary(std::string_view id, const nlohmann::ordered_json& value, bool pinned);

// A summary is usable when it is an object whose `id`, `documentId`, `method` and `url`
// are text and whose `startedAt` is an integer in the signed 64-bit range.
bool valid_summary(const nlohmann::ordered_json& summary);

// The one sentence of every database failure of the history code; the detail is dropped.
inline constexpr const char* kHistoryDatabaseFailed = "History database operation failed";

// Whether a JSON value is an integer that fits a signed 64-bit value (a number written
// with a fraction or an exponent is not an integer).
bool is_int64(const nlohmann::ordered_json& value);

}  // namespace yorl::persistence::history
