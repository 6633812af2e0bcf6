/*
 * Turns import arguments from JSON into ImportSource and ImportTarget values, and a finished
 * result back into JSON. The two decoders at the end report failures as text; the source decoder
 * draws on the kind table and text_field from the unnamed namespace. The rest are lookups on
 * loaded documents and small text helpers. Documents is a plain vector searched in order, so
 * entries keep their insertion order and pointers into it last only until the next insert.
 */
#include "importing/records.h"

#include "support/hex.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"

#include <openssl/evp.h>

#include <array>

namespace yorl::importing {

namespace {

// Read in both directions: decode searches by name, kind_name by kind. A new kind needs a row here
// and a larger array size, and decode's switch and its hand-written list of expected names must be
// kept in step.
constexpr std::array<std::pair<std::string_view, ImportSource::Kind>, 5> kKinds{{
    {"path", ImportSource::Kind::path},
    {"file", ImportSource::Kind::file},
    {"directory", ImportSource::Kind::directory},
    {"url", ImportSource::Kind::url},
    {"text", ImportSource::Kind::text},
}};

std::expected<std::string, std::string> text_field(const Json& value) {
  if (!value.is_string()) return std::unexpected(support::detail::invalid_type(value, "a string"));
  return value.get<std::string>();
}

}  // namespace

std::string_view kind_name(ImportSource::Kind kind) {
  for (const auto& [name, known] : kKinds)
    if (known == kind) return name;
  return "path";
}

const Json* Documents::find(std::string_view key) const {
  for (const auto& [name, value] : entries_)
    if (name == key) return &value;
  return nullptr;
}

// Growing the vector may move its entries, so a pointer from find or a reference from root must
// not be kept across this call. A duplicate key would stay hidden, as find returns the first
// match.
void Documents::insert(std::string key, Json value) { entries_.emplace_back(std::move(key), std::move(value)); }

const Json& LoadedSource::root() const {
  // Static, so the reference handed out for a missing root key outlives the call.
  static const Json none;
  const Json* found = documents_by_key.find(root_key);
  return found != nullptr ? *found : none;
}

Json to_json(NormalizedImportResult result) {
  Json out = Json::object();
  out["adapter"] = std::move(result.adapter);
  out["workspace"] = std::move(result.workspace);
  Json resources = Json::array();
  for (Json& resource : result.resources) resources.push_back(std::move(resource));
  out["resources"] = std::move(resources);
  Json diagnostics = Json::array();
  for (ImportDiagnostic& diagnostic : result.diagnostics) {
    Json item = Json::object();
    item["severity"] = std::move(diagnostic.severity);
    item["code"] = std::move(diagnostic.code);
    item["message"] = std::move(diagnostic.message);
    if (diagnostic.source_path) item["sourcePath"] = std::move(*diagnostic.source_path);
    diagnostics.push_back(std::move(item));
  }
  out["diagnostics"] = std::move(diagnostics);
  Json secrets = Json::array();
  for (SecretEntry& secret : result.secrets) {
    Json item = Json::object();
    item["ref"] = std::move(secret.ref);
    item["value"] = std::move(secret.value);
    secrets.push_back(std::move(item));
  }
  out["secrets"] = std::move(secrets);
  if (result.active_environment_id) out["activeEnvironmentId"] = std::move(*result.active_environment_id);
  return out;
}

bool valid_identifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (const char c : text) {
    // Neither "." nor "/" passes, so "env_1-x" is accepted while ".." and "a/b" are not.
    const bool ok = support::is_ascii_alnum(c) || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string stable_id(std::string_view prefix, std::string_view first, std::string_view second) {
  std::string input;
  input.reserve(first.size() + second.size() + 1);
  input.append(first).append(":").append(second);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // Twelve of the digest's 32 bytes are kept, at two hex digits each, so a prefix of "req" gives
  // an id of 28 characters.
  return std::string(prefix) + "-" + support::hex_encode(std::span<const std::uint8_t>(digest.data(), 12));
}

std::string scalar(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  // Strings are returned before the JSON writer is reached, which would put quotes around them:
  // the string "7" and the number 7 both give 7. A value the writer refuses ends as empty text,
  // just like null.
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  auto written = support::write_json(*value);
  return written ? std::move(*written) : std::string();
}

}  // namespace yorl::importing

using yorl::importing::ImportSource;
using yorl::importing::ImportTarget;
using yorl::support::Json;

std::expected<ImportSource, std::string> yorl::support::JsonDecode<ImportSource>::decode(const Json& value) {
  // The object form names its fields; the array form lists the kind and then the fields in
  // the order of the kind's declaration. Members a kind does not name are ignored.
  const bool positional = value.is_array();
  if (!value.is_object() && !positional) return std::unexpected(detail::invalid_type(value, expected));
  // Hides which form was sent: a field is looked up by name in an object and by index in an array,
  // with null when it is absent. In ["text", "a.yaml", "x"] the kind is at 0, the name at 1 and
  // the content at 2.
  auto member = [&](std::string_view key, std::size_t position) -> const Json* {
    if (positional) return position < value.size() ? &value[position] : nullptr;
    const auto it = value.find(std::string(key));
    return it == value.end() ? nullptr : &*it;
  };
  const Json* kind_value = member("kind", 0);
  if (kind_value == nullptr) return std::unexpected(std::string("missing field `kind`"));
  auto kind_text = YORL_TRY(yorl::importing::text_field(*kind_value));
  ImportSource out;
  bool known = false;
  for (const auto& [name, kind] : yorl::importing::kKinds) {
    if (name == kind_text) {
      out.kind = kind;
      known = true;
    }
  }
  if (!known) {
    return std::unexpected("unknown variant `" + support::quoted_prefix(kind_text) +
                           "`, expected one of `path`, `file`, `directory`, `url`, `text`");
  }
  auto field = [&](std::string_view key, std::size_t position, std::string& into) -> std::expected<void, std::string> {
    const Json* found = member(key, position);
    if (found == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
    auto text = YORL_TRY(yorl::importing::text_field(*found));
    into = std::move(text);
    return {};
  };
  std::expected<void, std::string> read;
  switch (out.kind) {
    case ImportSource::Kind::url:
      read = field("url", 1, out.url);
      break;
    case ImportSource::Kind::text:
      read = field("name", 1, out.name);
      // Skipped when the name failed, so the first error is the one reported.
      if (read) read = field("content", 2, out.content);
      break;
    default:
      read = field("path", 1, out.path);
      break;
  }
  YORL_TRY(read);
  return out;
}

std::expected<ImportTarget, std::string> yorl::support::JsonDecode<ImportTarget>::decode(const Json& value) {
  // "workspace" and "environment", or an object whose only member is the variant's name.
  std::string name;
  // "workspace" and {"workspace": null} give the same target. The size test comes before begin()
  // is dereferenced, so an empty object falls to the type error, as does {"workspace": 1}.
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return std::unexpected(detail::invalid_type(value, expected));
  }
  if (name == "workspace") return ImportTarget::workspace;
  if (name == "environment") return ImportTarget::environment;
  return std::unexpected("unknown variant `" + support::quoted_prefix(name) +
                         "`, expected `workspace` or `environment`");
}
