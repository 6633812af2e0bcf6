// The item tree of a collection, depth first: one folder record per folder (before its
// children, so resources are in pre-order) and one HTTP or GraphQL request record per
// request, with inherited auth, converted URL, headers and body, and Markdown documentation
// gathered from the descriptions.

#include "importing/postman/builder.h"
#include "importing/postman/values.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"

#include <array>

namespace yorl::importing::postman {

namespace {

// A description written as a string, or as an object with a string "content".
std::optional<std::string> description_of(const Json* value) {
  // No description and an empty one are different results: `documentation` writes a section for a
  // described entry even when the text is "", but skips the entry on nullopt.
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (const Json* content = member(*value, "content"); content != nullptr && content->is_string())
    return content->get<std::string>();
  return std::nullopt;
}

// Lower case is refused here, so `request` must upper-case the method first: "get" arrives as
// "GET" and passes. "M-SEARCH" passes too, while an empty method or one with a space, such as "GET
// /", fails the import.
bool valid_method(const std::string& method) {
  if (method.empty()) return false;
  for (const char c : method) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The request's (else the item's) description, then one section per described header, query
// parameter, path variable and form field, read from the export as written.
std::string documentation(const Json& item, const Json& request) {
  std::string out;
  // The choice rests on presence, not content: a request description of "" still wins and leaves
  // the item's unused.
  const Json* own = member(request, "description");
  if (auto description = description_of(own != nullptr ? own : member(item, "description"))) out = *description;
  struct Group {
    std::string_view label;
    std::string_view outer;
    std::string_view inner;  // empty: the list is the outer member itself
  };
  // The order of this table is the order of the sections. Both body lists are looked up whatever
  // mode the body declares.
  static constexpr std::array<Group, 5> kGroups{{
      {"Header", "header", ""},
      {"Query parameter", "url", "query"},
      {"Path parameter", "url", "variable"},
      {"Body field", "body", "urlencoded"},
      {"Body field", "body", "formdata"},
  }};
  for (const Group& group : kGroups) {
    const Json* entries = member(request, group.outer);
    // The pointer overload of `member` passes null on, so a request without a url or body, or with
    // a url written as a string, ends as null and is skipped below.
    if (!group.inner.empty()) entries = member(entries, group.inner);
    if (entries == nullptr || !entries->is_array()) continue;
    for (const Json& entry : *entries) {
      const auto described = description_of(member(entry, "description"));
      if (!described) continue;
      // A header "Accept" described as "Wanted type" adds a heading line "### Header: Accept", a
      // blank line and then "Wanted type".
      out += "\n\n### ";
      out += group.label;
      out += ": " + text(member(entry, "key")) + "\n\n" + *described;
    }
  }
  return out;
}

// Headers and cookies stay on with no header excluded; auth is the one switch turned off, which
// `request` needs when the resolved auth is "none".
Json default_overrides() {
  Json out = Json::object();
  out["headers"] = true;
  out["auth"] = false;
  out["excludedHeaderIds"] = Json::array();
  out["cookies"] = true;
  return out;
}

}  // namespace

Converted<void> Builder::items(const Json& list, const std::optional<std::string>& folder_id, const Json& parent_auth,
                               std::string_view path, int depth) {
  // The collection's own list has depth 0 and each folder passes its children depth + 1, so the
  // list inside the 64th nested folder is still read and the one inside the 65th is refused, even
  // when empty. This also bounds the recursion between `items` and `folder`. The message spells
  // out 64, so it must change together with the constant.
  if (depth > kMaxFolderNesting) return std::unexpected(std::string("Postman folder nesting exceeds 64 levels."));
  if (!list.is_array()) return std::unexpected(expected_array(path));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& item = list[i];
    const std::string item_path = std::string(path) + "/" + std::to_string(i);
    if (!item.is_object()) return std::unexpected("Invalid item at " + item_path + ".");
    // Runs before the kind of the item is known, so scripts and transport overrides are reported
    // for folders and requests alike.
    YORL_TRY(events(item, item_path));
    const std::string name = text(member(item, "name"));
    Converted<void> done;
    // The "item" member is tested first, so an entry that has both "item" and "request" is handled
    // as a folder.
    if (member(item, "item") != nullptr) {
      done = folder(item, name, parent_auth, folder_id, item_path, depth);
    } else if (member(item, "request") != nullptr) {
      done = request(item, name, parent_auth, folder_id, item_path);
    } else {
      return std::unexpected("Item has neither a folder nor a request at " + item_path + ".");
    }
    // The first failure ends the walk at every level above it, because `folder` returns the result
    // of its nested `items` call unchanged.
    if (!done) return done;
  }
  return {};
}

Converted<void> Builder::folder(const Json& item, const std::string& name, const Json& parent_auth,
                                const std::optional<std::string>& folder_id, const std::string& path, int depth) {
  // The item's path is its key, so two folders with the same name get different keys, for example
  // "#/item/2" and "#/item/2/item/0". The identifier is also handed to the children as their
  // folderId.
  const std::string identifier = id("folder", path);
  Json record = Json::object();
  record["kind"] = "folder";
  record["id"] = identifier;
  record["name"] = name.empty() ? std::string("Folder") : name;
  if (folder_id) record["folderId"] = *folder_id;
  if (auto description = description_of(member(item, "description"))) record["description"] = std::move(*description);
  add_resource(std::move(record));

  if (member(item, "variable") != nullptr) {
    warn("unsupported-feature", "Folder variables were not imported; define them in the workspace or environment.",
         path + "/variable");
  }
  // The resolved auth, not the parent's, goes down to the children, so each request inherits from
  // the nearest level above it that sets its own.
  auto folder_auth = YORL_TRY(auth(member(item, "auth"), parent_auth, path + "/auth"));
  // The dereference relies on `items` calling this method only after it found an "item" member.
  const Json& children = *member(item, "item");
  if (!children.is_array()) return std::unexpected(expected_array(path));
  return items(children, identifier, folder_auth, path + "/item", depth + 1);
}

Converted<void> Builder::request(const Json& item, const std::string& name, const Json& parent_auth,
                                 const std::optional<std::string>& folder_id, const std::string& path) {
  // A request written as a plain string is a GET of that URL.
  Json shorthand;
  // Not null, because `items` looks for this member before the call. The stand-alone `shorthand`
  // object lives until the end of the method since `given_request` may point to it.
  const Json* given_request = member(item, "request");
  if (given_request->is_string()) {
    shorthand = Json::object();
    shorthand["url"] = *given_request;
    shorthand["method"] = "GET";
    given_request = &shorthand;
  }
  const Json& request = *given_request;

  // A missing method, or one that is not a string, stays GET instead of failing.
  std::string method = "GET";
  if (const Json* given = member(request, "method"); given != nullptr && given->is_string())
    method = given->get<std::string>();
  for (char& c : method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!valid_method(method)) return std::unexpected("Invalid HTTP method at " + path + "/request/method.");

  auto request_auth = YORL_TRY(auth(member(request, "auth"), parent_auth, path + "/request/auth"));

  auto headers = YORL_TRY(pairs(member(request, "header"), path + "/request/header"));

  const Json* url_value = member(request, "url");
  if (url_value == nullptr) return std::unexpected("Missing URL at " + path + "/request.");
  auto converted_url = YORL_TRY(url(*url_value, path + "/request/url"));

  // HTML and JavaScript raw bodies have no body type of their own to carry their media type.
  if (string_at(request, {"body", "mode"}) == "raw") {
    // Only an enabled header counts, compared without case: a disabled "content-type" does not
    // stop the derived one from being added. The entries are read by "name" because `pairs` has
    // already renamed "key".
    bool has_content_type = false;
    for (const Json& header : headers) {
      const Json* enabled = member(header, "enabled");
      if (enabled != nullptr && enabled->is_boolean() && enabled->get<bool>() &&
          base::ascii_iequals(text(member(header, "name")), "content-type"))
        has_content_type = true;
    }
    // A raw body marked "html" with no enabled Content-Type gets "text/html". Any other language,
    // or none, gives an empty media type and adds no header.
    const std::string language_text = string_at(request, {"body", "options", "raw", "language"});
    const std::string media_type = language_text == "html"         ? "text/html"
                                   : language_text == "javascript" ? "application/javascript"
                                                                   : "";
    if (!has_content_type && !media_type.empty()) {
      Json header = Json::object();
      header["name"] = "Content-Type";
      header["value"] = media_type;
      header["enabled"] = true;
      headers.push_back(std::move(header));
    }
  }

  auto converted_body = YORL_TRY(body(member(request, "body"), path + "/request/body"));

  if (const Json* responses = member(item, "response")) {
    if (!responses->is_array()) return std::unexpected(expected_array(path));
    if (!responses->empty())
      warn("unsupported-feature", "Saved response examples were not imported.", path + "/response");
  }

  Json record = Json::object();
  record["kind"] = converted_body.graphql ? "graphql" : "http";
  record["id"] = id("request", path);
  // An unnamed request is called after its method, such as "POST request".
  record["name"] = name.empty() ? method + " request" : name;
  record["method"] = method;
  record["url"] = std::move(converted_url.url);
  record["params"] = std::move(converted_url.params);
  record["pathParams"] = std::move(converted_url.path_params);
  record["headers"] = std::move(headers);
  record["body"] = std::move(converted_body.body);
  // `auth_type` points into `request_auth`, so the comparison must be done before the next
  // statement but one moves that value into the record.
  const Json* auth_type = member(request_auth, "type");
  const bool no_auth = auth_type != nullptr && auth_type->is_string() && *auth_type == "none";
  record["auth"] = std::move(request_auth);
  // Without auth of its own the request must not fall back to the workspace's default profile.
  if (no_auth) record["overrides"] = default_overrides();
  if (converted_body.graphql) record["graphql"] = std::move(*converted_body.graphql);
  if (folder_id) record["folderId"] = *folder_id;
  // Reads the export's own lists, not the converted ones, because the converted pairs are built
  // from key, value and disabled. For a request written as a plain string only the item's
  // description can contribute.
  if (std::string docs = documentation(item, request); !docs.empty()) record["documentation"] = std::move(docs);
  add_resource(std::move(record));
  return {};
}

}  // namespace yorl::importing::postman
