#pragma once

// Response bodies and query expressions that the content tests and their benchmark share.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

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

// `start` followed by a union of `names` member names, none of them found.
inline std::string repeated_union(std::string_view start, int names) {
  std::string expression(start);
  expression += "[";
  for (int i = 0; i < names; ++i) expression += i ? ",'aa'" : "'aa'";
  return expression + "]";
}

// Letters a and b at random: RE2's DFA explodes on a pattern such as "a[ab]{400}c" over them.
inline std::string random_letters(std::size_t size, std::uint64_t seed) {
  std::string letters(size, 'a');
  for (auto& c : letters) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    c = (seed >> 33) & 1 ? 'a' : 'b';
  }
  return letters;
}

}  // namespace yorl::testing
