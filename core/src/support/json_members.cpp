/*
 * Finds and edits members of JSON objects whose members sit in a sequence in insertion order. Each
 * function first checks that the value is an object.
 */
#include "support/json_members.h"

#include <string>
#include <utility>

namespace yorl::support {

using Json = nlohmann::ordered_json;

bool remove_member(Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto& members = object.get_ref<Json::object_t&>();
  const auto begin = members.begin();
  std::size_t position = 0;
  while (position < members.size() && begin[position].first != key) ++position;
  if (position == members.size()) return false;
  const std::size_t last = members.size() - 1;
  // The pairs hold const keys, so the object is rebuilt with the last member in the hole.
  Json::object_t rebuilt;
  rebuilt.reserve(last);
  // Removing b from {a, b, c, d} gives {a, d, c}; removing d just drops it, as the loop stops
  // before the last member.
  for (std::size_t i = 0; i < last; ++i) {
    auto& source = begin[i == position ? last : i];
    rebuilt.emplace_back(source.first, std::move(source.second));
  }
  members = std::move(rebuilt);
  return true;
}

bool set_member(Json& object, std::string_view key, Json value) {
  // Without this check, operator[] would turn a null value into an object.
  if (!object.is_object()) return false;
  object[std::string(key)] = std::move(value);
  return true;
}

// The pointer refers into `object`; adding or removing a member can invalidate it.
const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Json* find_member(Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace yorl::support
