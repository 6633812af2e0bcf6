#pragma once

// The document's servers as variables: one server (or none) gives workspace variables, two
// or more give one environment a server, each with its own baseUrl.

#include "importing/openapi/model.h"

#include <string_view>
#include <vector>

namespace yorl::importing::openapi {

struct ServerVariables {
  std::vector<ImportVariable> variables;
  std::vector<ImportEnvironment> environments;
};

// `servers` is the root's "servers" member, or null when there is none.
ServerVariables server_variables(const Json& servers);

// The static variable record of an imported variable; `scope` is "workspace" or the
// environment's identifier, and with the name it fixes the identifier.
Json variable_definition(const ImportVariable& variable, std::string_view workspace_id, std::string_view scope);

}  // namespace yorl::importing::openapi
