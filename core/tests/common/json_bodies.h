#pragma once

// Response bodies that the content tests and their benchmark both query.

#include <cstddef>
#include <cstdio>
#include <string>

namespace yorl::testing {

// An object of `members` members, each an array of a number and a short string.
inline std::string wide_object(std::size_t members) {
  std::string body = "{";
  char key[64];
  for (std::size_t i = 0; i < members; ++i) {
    std::snprintf(key, sizeof key, "%s\"k%07zu\":[%zu,\"v\"]", i ? "," : "", i, i);
    body += key;
  }
  return body + "}";
}

}  // namespace yorl::testing
