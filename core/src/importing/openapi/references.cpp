/*
 * Looks up references between loaded documents and remembers each outcome, failures included. Both
 * the chain follower and the whole-source check go through one cached lookup, which parses a
 * document's key as its base URL on the first miss for that document. The pointers handed out
 * refer to entries of the two maps; those entries are not erased here and stay in place when a map
 * grows, so they hold as long as this object does.
 */
#include "importing/openapi/references.h"

#include "importing/document.h"

#include <vector>

namespace yorl::importing::openapi {

const support::Url* References::base(std::string_view key) {
  auto it = bases_.find(std::string(key));
  if (it == bases_.end()) {
    // A key that does not parse is stored as an empty optional, so the failed parse is not
    // repeated.
    auto parsed = support::parse_url(key);
    it =
        bases_.emplace(std::string(key), parsed ? std::optional<support::Url>(std::move(*parsed)) : std::nullopt).first;
  }
  return it->second ? &*it->second : nullptr;
}

const References::Target* References::locate(std::string_view base_key, std::string_view reference) {
  std::string memo;
  memo.reserve(base_key.size() + reference.size() + 1);
  // Without a separator, "ab" with "c" and "a" with "bc" would share one memo entry.
  memo.append(base_key).push_back('\0');
  memo.append(reference);
  auto it = targets_.find(memo);
  if (it != targets_.end()) return it->second ? &*it->second : nullptr;
  std::optional<Target> found;
  if (const support::Url* from = base(base_key)) {
    if (auto target = find_reference(source_, *from, reference))
      found = Target{std::move(target->first), target->second};
  }
  it = targets_.emplace(std::move(memo), std::move(found)).first;
  return it->second ? &*it->second : nullptr;
}

std::pair<std::string, const Json*> References::resolved(std::string_view key, const Json& value) {
  std::string current_key(key);
  const Json* current = &value;
  std::unordered_set<std::string> seen;
  for (int followed = 0; followed < kMaxChain; ++followed) {
    if (!current->is_object()) break;
    const auto ref = current->find("$ref");
    if (ref == current->end() || !ref->is_string()) break;
    const auto& text = ref->get_ref<const std::string&>();
    if (!seen.insert(current_key + ":" + text).second) break;
    const Target* target = locate(current_key, text);
    if (target == nullptr) break;
    // Key and value move together, so a relative reference in the target is resolved against the
    // target's own document, not the one where the chain began.
    current_key = target->key;
    current = target->value;
  }
  return {std::move(current_key), current};
}

std::expected<void, std::string> References::walk() {
  std::vector<std::string> pending{source_.root_key};
  std::unordered_set<std::string> visited;
  std::vector<std::string> refs;
  while (!pending.empty()) {
    std::string key = std::move(pending.back());
    pending.pop_back();
    // A key can be pushed several times before it is first popped, so the check on push below is
    // not enough to keep each document to one reading.
    if (!visited.insert(key).second) continue;
    const Json* document = source_.documents_by_key.find(key);
    if (document == nullptr) return std::unexpected(std::string("A referenced OpenAPI document was not loaded."));
    refs.clear();
    collect_refs(*document, refs);
    for (const std::string& reference : refs) {
      const Target* target = locate(key, reference);
      if (target == nullptr) {
        return std::unexpected("OpenAPI reference '" + reference + "' from '" + key + "' could not be resolved.");
      }
      if (!visited.contains(target->key)) pending.push_back(target->key);
    }
  }
  return {};
}

}  // namespace yorl::importing::openapi
