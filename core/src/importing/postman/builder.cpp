/*
 * Collects the workspace, the diagnostics and the secrets of one Postman import in a single result
 * that the conversion methods add to as they go. Source paths run through all of it: they name the
 * place in errors and warnings, and they are the keys from which identifiers are made. Sensitive
 * values are split off on the way, leaving a reference or a template in the workspace and the text
 * in the list of secrets. Errors are returned for malformed structure, while features that cannot
 * be carried over become warnings.
 */
#include "importing/postman/builder.h"

#include "importing/postman/values.h"
#include "yorl/base/expected.h"

#include <vector>

namespace yorl::importing::postman {

std::string expected_array(std::string_view path) { return "Expected an array at " + std::string(path) + "."; }

Builder::Builder(std::string_view workspace_id, std::string_view import_id, std::string_view adapter,
                 std::string_view name)
    : workspace_id_(workspace_id), import_id_(import_id) {
  result_.adapter = std::string(adapter);
  // A name of nothing but white space counts as missing and gets the general title.
  std::string display = trimmed(name);
  if (display.empty()) display = "Postman collection";
  Json& workspace = result_.workspace;
  workspace = Json::object();
  workspace["id"] = workspace_id_;
  workspace["name"] = std::move(display);
  // The lists exist from the start because auth and protect_pair append to them directly.
  workspace["variables"] = Json::array();
  workspace["headers"] = Json::array();
  workspace["auth"] = Json::array();
}

// The key is normally a source path. The import's identifier goes in front of it, so the same path
// in two imports gives different input, and the prefix separates the kinds of record made from one
// path.
std::string Builder::id(std::string_view prefix, std::string_view key) const {
  return stable_id(prefix, workspace_id_, import_id_ + ":" + std::string(key));
}

void Builder::warn(std::string_view code, std::string_view message, std::string source_path) {
  ImportDiagnostic diagnostic;
  diagnostic.severity = "warning";
  diagnostic.code = std::string(code);
  diagnostic.message = std::string(message);
  diagnostic.source_path = std::move(source_path);
  result_.diagnostics.push_back(std::move(diagnostic));
}

std::string Builder::secret_ref(std::string_view id) const {
  return "yorl/" + workspace_id_ + "/imports/postman/" + std::string(id);
}

// A value that is just a template holds no secret itself and stays readable as "plain". Any other
// value, an empty one included, goes to the secrets, and the returned object carries only its
// reference.
Json Builder::credential(const std::string& value, std::string_view key) {
  Json out = Json::object();
  if (template_only(value)) {
    out["kind"] = "plain";
    out["value"] = value;
    return out;
  }
  std::string ref = secret_ref(id("secret", key));
  result_.secrets.push_back(SecretEntry{ref, value});
  out["kind"] = "secret";
  out["ref"] = std::move(ref);
  return out;
}

// Hides the value of a pair whose name looks sensitive behind a new workspace variable. The pair
// then holds a template such as "{{postman_...}}", the variable holds a secret reference, and the
// secret holds the text. The key must differ from pair to pair, since the variable's name and all
// the identifiers are made from it.
Json Builder::protect_pair(Json pair, std::string_view key) {
  const std::string value = text(member(pair, "value"));
  const std::string name = text(member(pair, "name"));
  // Empty values and lone templates have nothing to hide, so they stay where they are.
  if (!sensitive_name(name) || value.empty() || template_only(value)) return pair;
  const std::string variable_name = "postman_" + id("credential", key);
  Json secret = credential(value, key);
  Json variable = Json::object();
  variable["id"] = id("variable", key);
  variable["name"] = variable_name;
  variable["kind"] = "static";
  variable["enabled"] = true;
  variable["sensitive"] = true;
  // The "ref" member is present because lone templates have already returned above; for those,
  // credential answers without one.
  variable["secretRef"] = std::move(secret["ref"]);
  // This adds to the workspace as a side effect. Replacing its whole variable list afterwards
  // would leave pairs with templates that name nothing.
  result_.workspace["variables"].push_back(std::move(variable));
  pair["value"] = "{{" + variable_name + "}}";
  return pair;
}

// An absent list gives an empty one, but a wrong type anywhere fails the whole list. Disabled
// entries are kept with "enabled" false, and their values are protected like the others.
Converted<Json> Builder::pairs(const Json* list, std::string_view path) {
  Json out = Json::array();
  if (list == nullptr) return out;
  if (!list->is_array()) return std::unexpected(expected_array(path));
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& element = (*list)[i];
    const std::string element_path = std::string(path) + "/" + std::to_string(i);
    if (!element.is_object()) return std::unexpected("Invalid parameter at " + element_path + ".");
    const Json* disabled = member(element, "disabled");
    Json pair = Json::object();
    pair["name"] = text(member(element, "key"));
    pair["value"] = text(member(element, "value"));
    pair["enabled"] = !(disabled != nullptr && disabled->is_boolean() && disabled->get<bool>());
    out.push_back(protect_pair(std::move(pair), element_path));
  }
  return out;
}

Converted<Json> Builder::variable_record(const Json& element, const std::string& element_path,
                                         std::unordered_set<std::string>& names) {
  std::string name = trimmed(text(member(element, "key")));
  // Names are compared after trimming, so " a" and "a" are duplicates, and a disabled variable
  // still occupies its name. Braces are refused because they would clash with the "{{name}}" form
  // in which variables are used.
  if (name.empty() || name.find_first_of("{}") != std::string::npos || names.contains(name))
    return std::unexpected("Invalid or duplicate variable name at " + element_path + ".");
  names.insert(name);
  std::string value = text(member(element, "value"));
  const Json* type = member(element, "type");
  const bool sensitive =
      (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "secret") || sensitive_name(name);
  const Json* enabled_member = member(element, "enabled");
  const Json* disabled_member = member(element, "disabled");
  // Either member can switch the variable off and neither can overrule the other: "enabled" true
  // together with "disabled" true gives a disabled variable. Values that are not booleans are
  // ignored.
  bool enabled = true;
  if (enabled_member != nullptr && enabled_member->is_boolean() && !enabled_member->get<bool>()) {
    enabled = false;
  } else if (disabled_member != nullptr && disabled_member->is_boolean() && disabled_member->get<bool>()) {
    enabled = false;
  }
  // One identifier serves both the record and its secret reference, unlike credential, which makes
  // a separate "secret" identifier.
  const std::string identifier = id("variable", element_path);
  Json record = Json::object();
  record["id"] = identifier;
  record["name"] = std::move(name);
  record["kind"] = "static";
  record["enabled"] = enabled;
  record["sensitive"] = sensitive;
  if (!sensitive) {
    record["value"] = std::move(value);
    return record;
  }
  // A sensitive value always goes to the secure store, even when it is empty or a template.
  std::string ref = secret_ref(identifier);
  result_.secrets.push_back(SecretEntry{ref, std::move(value)});
  record["secretRef"] = std::move(ref);
  return record;
}

Converted<Json> Builder::variables(const Json* list, std::string_view path) {
  Json out = Json::array();
  if (list == nullptr) return out;
  if (!list->is_array()) return std::unexpected(expected_array(path));
  // The set lives for one list, so the same name may appear again in another list. The first
  // invalid entry fails the whole list.
  std::unordered_set<std::string> names;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto record = YORL_TRY(variable_record((*list)[i], std::string(path) + "/" + std::to_string(i), names));
    out.push_back(std::move(record));
  }
  return out;
}

// Adds nothing to the workspace; it only reports what is left behind. Events without a script pass
// silently, and an "event" member that is not an array is the one error.
Converted<void> Builder::events(const Json& item, std::string_view path) {
  if (const Json* events = member(item, "event")) {
    if (!events->is_array()) return std::unexpected(expected_array(path));
    for (std::size_t i = 0; i < events->size(); ++i) {
      if (member((*events)[i], "script") == nullptr) continue;
      warn("unsupported-script", "Postman script was not imported or executed.",
           std::string(path) + "/event/" + std::to_string(i));
    }
  }
  if (member(item, "protocolProfileBehavior") != nullptr) {
    warn("unsupported-feature",
         "Postman transport overrides (including redirects) were not imported; Yorl transport settings apply.",
         std::string(path) + "/protocolProfileBehavior");
  }
  return {};
}

void Builder::dynamic_variables(const Json& value, std::string_view path) {
  // Depth first in document order with an explicit stack: documents may nest as deep as the
  // parser allows, and the path is one buffer cut back to each container's own length.
  struct Frame {
    const Json* container;
    Json::const_iterator next;
    std::size_t index;
    std::size_t path_size;
  };
  std::string current(path);
  std::vector<Frame> stack;
  auto visit = [&](const Json& node) {
    if (node.is_string()) {
      // One warning is given for each string, however many templates it holds. Member names are
      // not searched.
      if (node.get_ref<const std::string&>().find("{{$") != std::string::npos) {
        warn("unsupported-feature", "Postman dynamic variable templates were preserved but are not generated by Yorl.",
             current);
      }
    } else if (node.is_array() || node.is_object()) {
      // The frame records the length of the path at this container, to which the buffer is cut
      // before each child is named.
      stack.push_back(Frame{&node, node.cbegin(), 0, current.size()});
    }
  };
  visit(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // With the path "/item" and the value ["a", {"b": "{{$x}}"}], the buffer goes from "/item/0"
    // back to "/item", then to "/item/1" and "/item/1/b", where the warning is given.
    current.resize(frame.path_size);
    if (frame.next == frame.container->cend()) {
      stack.pop_back();
      continue;
    }
    // Iterator and index advance before the child is visited, since a push may move the frames and
    // leave the reference to this one dangling.
    const auto it = frame.next++;
    const std::size_t index = frame.index++;
    if (frame.container->is_object()) {
      // Saved responses and scripts have warnings of their own.
      if (it.key() == "response" || it.key() == "event") continue;
      current += "/" + escape_segment(it.key());
    } else {
      current += "/" + std::to_string(index);
    }
    visit(*it);  // may grow the stack; `frame` is not used after this
  }
}

}  // namespace yorl::importing::postman
