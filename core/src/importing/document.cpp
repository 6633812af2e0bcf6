/*
 * Parses import texts into JSON values, recognises OpenAPI 3 and follows references between
 * documents that are already loaded. A text is tried as JSON and then as YAML, and both end in the
 * same value type. References are resolved against a base URL; the result without its fragment is
 * the key into the source's documents, and the fragment is then a JSON pointer inside the one
 * found. Nothing is fetched here, so a reference to a document that was not loaded gives no
 * result.
 */
#include "importing/document.h"

#include "support/url.h"
#include "support/yaml.h"
#include "yorl/base/json_decode.h"

namespace yorl::importing {

namespace {

// The limits bound nesting, alias expansion and size. Only too_large keeps its own message; every
// other YAML error becomes the general one.
std::expected<Json, std::string> parse_yaml(std::string_view text) {
  const support::YamlLimits limits{kMaxNesting, kMaxAliasNodes, kByteBudget};
  auto parsed = support::parse_yaml(text, limits);
  if (parsed) return std::move(*parsed);
  if (parsed.error() == support::YamlError::too_large) return std::unexpected(std::string(kTooLarge));
  return std::unexpected(std::string(kNotParsable));
}

std::optional<std::string> percent_decoded(std::string_view text) {
  // A decoded escape always shortens the text, so an equal length means nothing was decoded.
  std::string out = support::percent_decode(text);
  if (out.size() == text.size()) return std::nullopt;
  return out;
}

// Returns a pointer into the document, so the document must outlive it. An empty fragment means
// the whole document, and components/schemas/Pet is read as /components/schemas/Pet.
const Json* at_fragment(const Json& document, std::string fragment) {
  if (fragment.empty()) return &document;
  if (fragment.front() != '/') fragment.insert(fragment.begin(), '/');
  // The json_pointer constructor throws on a malformed pointer, such as one with a bad ~ escape;
  // that is treated as not found.
  try {
    const Json::json_pointer pointer(fragment);
    if (!document.contains(pointer)) return nullptr;
    return &document.at(pointer);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

std::expected<Json, std::string> parse_document(std::string_view text) {
  // JSON texts take the fast reader; what it refuses for depth is refused outright, anything
  // else it refuses may still be YAML.
  auto json = base::parse_json(text, kMaxNesting);
  if (json) return json;
  // Recognised by its exact text, so this literal has to stay equal to the message
  // base::parse_json gives.
  if (json.error() == "recursion limit exceeded") return std::unexpected(std::string(kNotParsable));
  return parse_yaml(text);
}

std::optional<std::string> openapi_version(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto it = document.find("openapi");
  if (it == document.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The version must be a string: "3.0.3" and "3.1" pass, while "3", "30.0" and the number 3.1 do
// not.
bool is_openapi3(const Json& document) {
  const auto version = openapi_version(document);
  return version && version->size() >= 2 && version->starts_with("3.");
}

// Appends to out without clearing it and keeps duplicates. An object with a $ref is still searched
// for further ones below it.
void collect_refs(const Json& value, std::vector<std::string>& out) {
  // Explicit stack: documents are already bounded in depth, but nothing here relies on it.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* current = pending.back();
    pending.pop_back();
    if (current->is_object()) {
      const auto ref = current->find("$ref");
      if (ref != current->end() && ref->is_string()) out.push_back(ref->get<std::string>());
      // Children are pushed in reverse because the stack pops the last one first, so references
      // come out in document order.
      for (auto it = current->rbegin(); it != current->rend(); ++it) pending.push_back(&*it);
    } else if (current->is_array()) {
      for (auto it = current->rbegin(); it != current->rend(); ++it) pending.push_back(&*it);
    }
  }
}

// The returned pointer refers to a document held by the source and is valid only as long as that
// document is.
std::optional<std::pair<std::string, const Json*>> find_reference(const LoadedSource& source, const support::Url& base,
                                                                  std::string_view reference) {
  auto target = support::parse_url(reference, &base);
  if (!target) return std::nullopt;
  std::string fragment = target->fragment.value_or("");
  // Documents are stored without a fragment in their key, so it is removed before href builds the
  // key.
  target->fragment.reset();
  std::string key = target->href();
  const Json* document = source.documents_by_key.find(key);
  if (document == nullptr) return std::nullopt;
  const Json* found = at_fragment(*document, fragment);
  if (found == nullptr) {
    // The fragment is tried as written first, so a member really named A%20B is found before one
    // named A B.
    if (auto decoded = percent_decoded(fragment)) found = at_fragment(*document, *decoded);
  }
  if (found == nullptr) return std::nullopt;
  return std::pair<std::string, const Json*>(std::move(key), found);
}

// Copies the value found, so the result does not depend on the source's lifetime. The key returned
// with it can serve as base_key for references inside that value.
std::optional<std::pair<std::string, Json>> resolve_reference(const LoadedSource& source, std::string_view base_key,
                                                              std::string_view reference) {
  auto base = support::parse_url(base_key);
  if (!base) return std::nullopt;
  auto found = find_reference(source, *base, reference);
  if (!found) return std::nullopt;
  return std::pair<std::string, Json>(std::move(found->first), *found->second);
}

}  // namespace yorl::importing
