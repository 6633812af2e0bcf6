#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace yorl::shell {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
// Request and response headers, names in lower case.
using Headers = std::map<std::string, std::string>;

}  // namespace yorl::shell
