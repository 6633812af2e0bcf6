/*
 * Turns a stored execution of either form into the small flat record that history listings show,
 * and checks such records. `summary` picks the form and hands over to one of two builders, which
 * copy what they find and put null or a default where a member is missing. The builders do not
 * reject anything, so a caller has to pass the result through `valid_summary` before relying on
 * its members.
 */
#include "persistence/history/history_summary.h"

#include <cstdint>
#include <limits>

namespace yorl::persistence::history {
namespace {

using Json = nlohmann::ordered_json;

// Null goes in and comes out, so lookups can be chained through missing or non-object levels
// without a check at each step.
const Json* member(const Json* value, const char* key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

Json copied(const Json* value) { return value ? *value : Json(nullptr); }

bool is_object(const Json* value) { return value != nullptr && value->is_object(); }

bool is_non_negative_integer(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_number_unsigned()) return true;
  return value->is_number_integer() && value->get<std::int64_t>() >= 0;
}

Json entry_summary(std::string_view id, const Json& value, bool pinned) {
  Json out = Json::object();
  out["id"] = id;
  out["pinned"] = pinned;
  for (const char* key :
       {"documentId", "name", "kind", "method", "url", "startedAt", "durationMs", "outcome", "status", "size"}) {
    out[key] = copied(member(&value, key));
  }
  if (const Json* dynamic = member(&value, "dynamicExecution"); is_object(dynamic)) {
    out["dynamicExecution"] = *dynamic;
  }
  return out;
}

// Older records nest their data, so each value is looked for in several places and the first of
// the right type wins. The outcome is always "response".
Json legacy_summary(std::string_view id, const Json& value, bool pinned) {
  const Json* response = member(&value, "response");
  const Json* timeline = member(response, "timeline");
  const Json* inner = member(response, "response");

  const Json* request = member(timeline, "displayRequest");
  // The displayed request is preferred, then the response's own request, then the timeline's.
  if (!is_object(request)) request = member(response, "request");
  if (!is_object(request)) request = member(timeline, "request");
  const Json* method = member(request, "method");
  const Json* url = member(request, "url");

  double duration = 0.0;
  if (const Json* d = member(response, "durationMs"); d && d->is_number()) {
    duration = d->get<double>();
  } else if (const Json* d2 = member(inner, "durationMs"); d2 && d2->is_number()) {
    duration = d2->get<double>();
  }

  Json status = nullptr;
  if (const Json* s = member(response, "status"); s && is_int64(*s)) {
    status = *s;
  } else if (const Json* s2 = member(inner, "status"); s2 && is_int64(*s2)) {
    status = *s2;
  }

  Json size = 0;
  if (const Json* s = member(response, "size"); is_non_negative_integer(s)) {
    size = *s;
  } else if (const Json* b = member(member(response, "content"), "byteLength"); is_non_negative_integer(b)) {
    size = *b;
  }

  Json out = Json::object();
  out["id"] = id;
  out["documentId"] = copied(member(&value, "documentId"));
  out["name"] = "";
  out["kind"] = "http";
  out["method"] = (method && method->is_string()) ? *method : Json("GET");
  out["url"] = (url && url->is_string()) ? *url : Json("");
  // Without a timeline this is null, which `valid_summary` refuses, so the listing skips such a
  // record.
  out["startedAt"] = copied(member(timeline, "startedAtMs"));
  out["durationMs"] = duration;
  out["outcome"] = "response";
  out["status"] = std::move(status);
  out["size"] = std::move(size);
  out["pinned"] = pinned;
  return out;
}

}  // namespace

bool is_int64(const Json& value) {
  // 9,223,372,036,854,775,807 fits and the next number does not, though nlohmann holds both as
  // unsigned integers.
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

Json summary(std::string_view id, const Json& value, bool pinned) {
  const Json* version = member(&value, "version");
  const Json* outcome = member(&value, "outcome");
  const bool entry_form = version && version->is_number_integer() && version->get<std::int64_t>() == 1 &&
                          !version->is_number_float() && outcome && outcome->is_string();
  return entry_form ? entry_summary(id, value, pinned) : legacy_summary(id, value, pinned);
}

bool valid_summary(const Json& summary) {
  if (!summary.is_object()) return false;
  for (const char* key : {"id", "documentId", "method", "url"}) {
    const Json* v = member(&summary, key);
    if (!v || !v->is_string()) return false;
  }
  const Json* started = member(&summary, "startedAt");
  return started && is_int64(*started);
}

}  // namespace yorl::persistence::history
