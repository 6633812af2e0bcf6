/*
 * Builds a sample JSON value by walking a schema recursively, with one short-lived object holding
 * the state of a single synthesis. That state is the set of references open on the current path,
 * which stops cycles, and a count of values made, which bounds the total size. Each call starts
 * with both empty, while the reference cache is the caller's and outlives it.
 */
#include "importing/openapi/schema_example.h"

#include <unordered_set>

namespace yorl::importing::openapi {

namespace {

class Synthesis {
 public:
  explicit Synthesis(References& references) : references_(references) {}

  // The order of the tests is the precedence: a given example wins over a default, then the first
  // enum entry, then a reference, then the type. Depths 0 to 12 make a value and 13 gives null. A
  // reference costs a level and a value of its own, so one leading to a string schema counts
  // twice.
  Json example(std::string_view key, const Json& schema, int depth) {
    if (depth > kMaxExampleDepth || made_ >= kMaxExampleValues) return nullptr;
    ++made_;
    if (!schema.is_object()) return "string";
    if (const auto it = schema.find("example"); it != schema.end()) return *it;
    if (const auto it = schema.find("default"); it != schema.end()) return *it;
    if (const auto it = schema.find("enum"); it != schema.end() && it->is_array() && !it->empty()) return it->front();
    if (const auto it = schema.find("$ref"); it != schema.end() && it->is_string()) {
      const auto& reference = it->get_ref<const std::string&>();
      std::string step = std::string(key) + ":" + reference;
      // Only references on the current path count, so a shared schema is expanded at each
      // place while a cycle stops at its first repetition.
      if (!path_.insert(step).second) return nullptr;
      Json out;
      // The recursion takes the target's key, so references nested in it resolve against its own
      // document. An unresolved reference leaves the null.
      if (const auto* target = references_.locate(key, reference))
        out = example(target->key, *target->value, depth + 1);
      path_.erase(step);
      return out;
    }
    // A "type" that is missing or not a string falls through, and the presence of "properties"
    // then decides between an object and the string placeholder.
    if (const auto it = schema.find("type"); it != schema.end() && it->is_string()) {
      const auto& type = it->get_ref<const std::string&>();
      if (type == "integer") return 0;
      if (type == "number") return 0.0;
      if (type == "boolean") return false;
      if (type == "array") {
        const auto items = schema.find("items");
        Json out = Json::array();
        out.push_back(items == schema.end() ? Json(nullptr) : example(key, *items, depth + 1));
        return out;
      }
      if (type != "object") return "string";
    }
    const auto properties = schema.find("properties");
    if (properties == schema.end()) return "string";
    Json out = Json::object();
    if (!properties->is_object()) return out;
    for (auto it = properties->begin(); it != properties->end(); ++it) {
      out.emplace(it.key(), example(key, it.value(), depth + 1));
    }
    return out;
  }

 private:
  References& references_;
  std::unordered_set<std::string> path_;
  std::size_t made_ = 0;
};

}  // namespace

Json schema_example(References& references, std::string_view key, const Json& schema) {
  Synthesis synthesis(references);
  return synthesis.example(key, schema, 0);
}

}  // namespace yorl::importing::openapi
