// A Postman request URL as the workspace keeps it: the URL text without its query, the query
// parameters and the path variables. The raw text is preferred; the pieces are only used to
// rebuild it when there is none. Credentials in the user information are protected.

#include "importing/postman/builder.h"
#include "importing/postman/values.h"
#include "yorl/base/expected.h"

namespace yorl::importing::postman {

namespace {

std::string joined(const Json& value, std::string_view separator) {
  if (!value.is_array()) return text(&value);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out += separator;
    out += text(&value[i]);
  }
  return out;
}

// protocol "://" host ":" port "/" path, each only when present.
std::string rebuilt(const Json& url) {
  std::string out;
  if (std::string protocol = text(member(url, "protocol")); !protocol.empty()) out += protocol + "://";
  if (const Json* host = member(url, "host")) out += joined(*host, ".");
  if (const Json* port = member(url, "port")) out += ":" + text(port);
  if (const Json* path = member(url, "path")) out += "/" + joined(*path, "/");
  return out;
}

}  // namespace

Converted<ConvertedUrl> Builder::url(const Json& value, std::string_view path) {
  std::string raw;
  if (value.is_string()) {
    raw = value.get<std::string>();
  } else if (value.is_object()) {
    raw = text(member(value, "raw"));
    if (raw.empty()) raw = rebuilt(value);
  } else {
    return std::unexpected("Invalid URL at " + std::string(path) + ".");
  }

  ConvertedUrl out;
  std::string fragment;
  if (const std::size_t hash = raw.find('#'); hash != std::string::npos) {
    fragment = raw.substr(hash);
    raw.resize(hash);
  }
  std::optional<std::string> query;
  if (const std::size_t question = raw.find('?'); question != std::string::npos) {
    query = raw.substr(question + 1);
    raw.resize(question);
  }

  const std::string query_path = std::string(path) + "/query";
  if (const Json* listed = member(value, "query")) {
    auto params = YORL_TRY(pairs(listed, query_path));
    out.params = std::move(params);
  } else if (query) {
    const Json parsed = query_pairs(*query);
    auto params = YORL_TRY(pairs(&parsed, query_path));
    out.params = std::move(params);
  }

  if (const std::size_t scheme_end = raw.find("://"); scheme_end != std::string::npos) {
    const std::size_t start = scheme_end + 3;
    const std::size_t at = raw.find('@', start);
    if (at != std::string::npos && raw.find('/', start) > at) {
      Json pair = Json::object();
      pair["name"] = "password";
      pair["value"] = raw.substr(start, at - start);
      pair["enabled"] = true;
      const Json protected_pair = protect_pair(std::move(pair), std::string(path) + "/userinfo");
      raw = raw.substr(0, start) + text(member(protected_pair, "value")) + raw.substr(at);
    }
  }
  out.url = raw + fragment;

  if (value.is_object()) {
    auto variables = YORL_TRY(pairs(member(value, "variable"), std::string(path) + "/variable"));
    out.path_params = std::move(variables);
  }
  return out;
}

}  // namespace yorl::importing::postman
