#pragma once

// The OpenAPI import model: a plain description of one API read from the loaded documents,
// from which the project records are built. It owns copies of everything it took.

#include "importing/records.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace yorl::importing::openapi {

struct ImportVariable {
  std::string name;
  std::string value;
};

struct ImportEnvironment {
  std::string key;  // empty until the project builder names it
  std::string name;
  std::vector<ImportVariable> variables;
  std::optional<std::string> description;
};

struct ImportParameter {
  std::string name;
  std::string location;
  std::string value;
  bool required = false;
};

struct ImportResponse {
  std::string status;
  std::optional<std::string> description;
};

struct ImportBody {
  std::string media_type;
  std::optional<std::string> documentation;
  Json example;
  std::set<std::string> required;
};

struct ImportAuth {
  std::string name;
  Json config = Json::object();
};

struct ImportOperation {
  std::string operation_path;
  std::string name;
  std::string method;
  std::string path;
  std::string folder;
  std::vector<ImportParameter> parameters;
  std::vector<std::string> content_types;
  std::vector<ImportResponse> responses;
  std::optional<std::string> operation_id;
  std::optional<std::string> documentation;
  std::optional<ImportBody> body;
  std::optional<std::vector<std::string>> security;
};

struct OpenApiImportModel {
  std::string title;
  std::string source_type;
  std::string source_location;
  std::string document_text;
  std::vector<ImportVariable> variables;
  std::vector<ImportEnvironment> environments;
  std::vector<ImportOperation> operations;
  std::vector<std::string> security;
  std::vector<ImportDiagnostic> diagnostics;
  std::optional<std::string> description;
  // Keyed by scheme key; std::map keeps the keys in byte order, which the builder needs.
  std::map<std::string, ImportAuth> auth_schemes;
};

}  // namespace yorl::importing::openapi
