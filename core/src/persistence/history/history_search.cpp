/*
 * Prepares a search text and tests it against a few members of a history summary. Both sides are
 * lower-cased, so the plain substring test ignores case.
 */
#include "persistence/history/history_search.h"

#include "support/utf8.h"

namespace yorl::persistence::history {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

std::string search_text(std::string_view text) { return support::unicode_lower(support::trim_unicode_space(text)); }

bool summary_matches(const Json& summary, std::string_view search) {
  for (const char* key : {"name", "url", "method", "status", "outcome"}) {
    std::string field;
    const auto it = summary.is_object() ? summary.find(key) : summary.end();
    if (it == summary.end()) {
      field = "null";
    } else if (it->is_string()) {
      field = it->get<std::string>();
    } else {
      // The replace handler keeps invalid UTF-8 inside a member from throwing.
      field = it->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    if (support::unicode_lower(field).find(search) != std::string::npos) return true;
  }
  return false;
}

}  // namespace yorl::persistence::history
