/*
 * Checks an integration's configuration and rewrites it in one normal form: an object with the
 * endpoint as text and the auth mode as text. validate_and_migrate reads either accepted shape,
 * checks the endpoint as a URL with its templates filled in by a probe word, and writes the
 * result. credential_keys reads the mode in that written form, so it belongs after validation.
 */
#include "observability/jaeger/descriptor.h"

#include "observability/jaeger/provider.h"
#include "support/url.h"
#include "yorl/base/expected.h"

#include <array>
#include <optional>

namespace yorl::observability::jaeger {

namespace {

constexpr auto kInvalid = ObservabilityError::InvalidConfig;
constexpr std::array<std::string_view, 3> kModes = {"none", "bearer", "request"};
// What a template stands for while the endpoint is checked.
constexpr std::string_view kTemplateProbe = "yorl-variable";

// auth views an entry of kModes or a literal, never the parsed JSON, so it stays valid after the
// input is gone.
struct Config {
  std::string endpoint;
  std::string_view auth = "none";
};

std::optional<std::string_view> mode_named(std::string_view text) {
  for (const std::string_view mode : kModes) {
    if (text == mode) return mode;
  }
  return std::nullopt;
}

// A mode is written as text or as an object with one null member: "bearer" and {"bearer": null}
// both give bearer.
Result<std::string_view> read_auth(const Json& value) {
  if (value.is_string()) {
    if (auto mode = mode_named(value.get_ref<const std::string&>())) return *mode;
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    if (auto mode = mode_named(value.begin().key())) return *mode;
  }
  return std::unexpected(kInvalid);
}

// Takes an object, or an array by position: endpoint, then optionally auth. An unknown key is
// refused, not ignored. A missing auth means "none", while a null one is passed to read_auth and
// refused.
Result<Config> read_config(const Json& value) {
  const Json* endpoint = nullptr;
  const Json* auth = nullptr;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key == "endpoint") {
        endpoint = &member;
      } else if (key == "auth") {
        auth = &member;
      } else {
        return std::unexpected(kInvalid);
      }
    }
  } else if (value.is_array() && (value.size() == 1 || value.size() == 2)) {
    endpoint = &value[0];
    if (value.size() == 2) auth = &value[1];
  } else {
    return std::unexpected(kInvalid);
  }
  if (endpoint == nullptr || !endpoint->is_string()) return std::unexpected(kInvalid);
  Config out;
  out.endpoint = endpoint->get<std::string>();
  if (auth != nullptr) out.auth = YORL_TRY(read_auth(*auth));
  return out;
}

// The endpoint with every template ("{{" one or more characters that are no brace "}}",
// taken from the left without overlap) replaced by the probe; none when it holds none.
std::optional<std::string> probe_templates(std::string_view endpoint) {
  std::string probe;
  bool templated = false;
  std::size_t at = 0;
  while (at < endpoint.size()) {
    if (endpoint.substr(at, 2) == "{{") {
      std::size_t end = at + 2;
      while (end < endpoint.size() && endpoint[end] != '{' && endpoint[end] != '}') ++end;
      // An empty or broken template is copied one character at a time, so the scan can still find
      // one starting a brace later: in "{{{a}}" the first brace is kept and "{{a}}" is replaced.
      if (end > at + 2 && endpoint.substr(end, 2) == "}}") {
        probe += kTemplateProbe;
        at = end + 2;
        templated = true;
        continue;
      }
    }
    probe += endpoint[at];
    ++at;
  }
  if (!templated) return std::nullopt;
  return probe;
}

}  // namespace

std::string_view JaegerDescriptor::id() const { return kProviderId; }

// Only the text form of the mode is recognised; anything else, "none" included, needs no
// credential.
Result<std::vector<std::string>> JaegerDescriptor::credential_keys(const Json& config) const {
  if (config.is_object()) {
    const auto auth = config.find("auth");
    if (auth != config.end() && auth->is_string()) {
      if (*auth == "request") return std::vector<std::string>{"auth"};
      if (*auth == "bearer") return std::vector<std::string>{"apiToken"};
    }
  }
  return std::vector<std::string>{};
}

Result<Json> JaegerDescriptor::validate_and_migrate(std::uint32_t version, const Json& config) const {
  // One version is accepted, so no older configuration is converted.
  if (version != kConfigVersion) return std::unexpected(kInvalid);
  const Config read = YORL_TRY(read_config(config));
  if (read.endpoint.size() > kMaxEndpointBytes) return std::unexpected(kInvalid);

  const std::optional<std::string> probe = probe_templates(read.endpoint);
  std::string checked = probe.value_or(read.endpoint);
  if (probe && checked.find("://") == std::string::npos) checked = "http://" + checked;
  const auto url = support::parse_url(checked);
  // Names and passwords in the URL are refused, which keeps them out of the stored endpoint. A
  // template standing for the scheme alone fails too, as the probe is neither http nor https.
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty() ||
      !url->username.empty() || !url->password.empty() || url->query || url->fragment) {
    return std::unexpected(kInvalid);
  }

  // A templated endpoint keeps its own text, since the parsed URL holds the probe in place of the
  // variables. A plain one takes the parser's serialised form, so different spellings of one URL
  // are stored alike.
  std::string endpoint = probe ? read.endpoint : url->href();
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  Json out = Json::object();
  out["endpoint"] = std::move(endpoint);
  out["auth"] = std::string(read.auth);
  return out;
}

}  // namespace yorl::observability::jaeger
