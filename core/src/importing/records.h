#pragma once

// What an import is asked for and what it answers: the source and target arguments, the
// loaded source every loader builds and every format adapter reads, the result records, and
// the identifier rule for workspace and import identifiers.

#include "support/files.h"
#include "yorl/base/json_decode.h"
#include "yorl/base/json_writer.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yorl::importing {

using Json = base::Json;

// Every source, document and referenced file of one import together.
inline constexpr std::size_t kByteBudget = support::kMaxDocumentBytes;
// Documents of one loaded source, root included.
inline constexpr std::size_t kMaxDocuments = 256;

inline constexpr std::string_view kTooLarge = "The import source exceeds the 64 MiB safety limit.";
inline constexpr std::string_view kNotParsable = "The import source is not valid JSON or YAML.";
inline constexpr std::string_view kWorkerStopped = "The import worker stopped unexpectedly.";
inline constexpr std::string_view kParserStopped = "The import parser stopped unexpectedly.";

struct ImportSource {
  enum class Kind { path, file, directory, url, text };
  Kind kind = Kind::path;
  std::string path;  // path, file, directory
  std::string url;   // url
  std::string name;  // text
  std::string content;

  bool is_filesystem() const { return kind == Kind::path || kind == Kind::file || kind == Kind::directory; }
};

std::string_view kind_name(ImportSource::Kind kind);

enum class ImportTarget { workspace, environment };

// One ordered map of document key to parsed document; keys are compared as exact texts.
class Documents {
 public:
  const Json* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Appends; the caller has checked the key is new.
  void insert(std::string key, Json value);
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, Json>> entries_;
};

struct LoadedSource {
  std::string display_name;
  std::string root_key;
  std::string root_text;
  ImportSource source;
  Documents documents_by_key;

  // The document under root_key (always loaded).
  const Json& root() const;
};

struct ImportDiagnostic {
  std::string severity = "warning";
  std::string code;
  std::string message;
  std::optional<std::string> source_path;
};

struct SecretEntry {
  std::string ref;
  std::string value;
};

struct NormalizedImportResult {
  std::string adapter;
  Json workspace = Json::object();
  std::vector<Json> resources;
  std::vector<ImportDiagnostic> diagnostics;
  std::vector<SecretEntry> secrets;
  std::optional<std::string> active_environment_id;
};

// The answer's JSON form, keys in their fixed order, absent optional members left out.
Json to_json(NormalizedImportResult result);

// 1 to 128 bytes, each an ASCII letter or digit, "-" or "_".
bool valid_identifier(std::string_view text);

// prefix + "-" + 24 lowercase hex digits of SHA-256(first + ":" + second).
std::string stable_id(std::string_view prefix, std::string_view first, std::string_view second);

// The text of an example value: "" for absent and null, "true"/"false", the JSON number
// text, the string itself, or the compact JSON of an array or object.
std::string scalar(const Json* value);

}  // namespace yorl::importing

template <>
struct yorl::base::JsonDecode<yorl::importing::ImportSource> {
  static constexpr std::string_view expected = "struct ImportSource";
  static std::expected<yorl::importing::ImportSource, std::string> decode(const Json& value);
};

template <>
struct yorl::base::JsonDecode<yorl::importing::ImportTarget> {
  static constexpr std::string_view expected = "enum ImportTarget";
  static std::expected<yorl::importing::ImportTarget, std::string> decode(const Json& value);
};
