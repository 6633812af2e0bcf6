#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace yorl::support {

// Member edits that keep a stored object's text stable: stored JSON is written with its
// members in order, and the order after an edit is part of what readers compare.

// Removes `key` from an object by moving the object's last member into the removed
// member's position (a swap-remove), so every other member keeps its place. Answers
// whether a member was removed; a value that is not an object is left as it is.
bool remove_member(nlohmann::ordered_json& object, std::string_view key);

// Sets `key` in an object: an existing member is replaced where it stands, a new one is
// appended. Answers false, changing nothing, when the value is not an object.
bool set_member(nlohmann::ordered_json& object, std::string_view key, nlohmann::ordered_json value);

// The member `key` of an object, or null when the value is not an object or lacks it.
const nlohmann::ordered_json* find_member(const nlohmann::ordered_json& object, std::string_view key);
nlohmann::ordered_json* find_member(nlohmann::ordered_json& object, std::string_view key);

}  // namespace yorl::support
