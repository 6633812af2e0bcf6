#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace yorl::persistence::history {

// The search text of a history listing: white space (the Unicode White_Space property)
// trimmed from both ends, then lower-cased by the Unicode rules of the root locale.
std::string search_text(std::string_view text);

// Whether any of the summary's `name`, `url`, `method`, `status` and `outcome` contains
// the (already prepared) search text: text members as they stand, every other member as
// its compact JSON ("null" when missing), each lower-cased.
bool summary_matches(const nlohmann::ordered_json& summary, std::string_view search);

}  // namespace yorl::persistence::history
