#pragma once

// A tree of folders deeper than the system's path limit, made one `mkdirat` at a time (no
// path to it could be opened whole), for the tests of what a walk does at that limit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "support/files.h"
#include "support/unique_fd.h"

namespace yorl::testing {

// Makes `depth` nested folders named `name` below `top` (made first), and writes `files`
// (level -> file name and bytes) into the folders at those levels.
inline void make_deep_tree(const std::filesystem::path& top, int depth, const std::string& name,
                           const std::map<int, std::pair<std::string, std::string>>& files = {}) {
  std::filesystem::create_directories(top);
  support::UniqueFd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  for (int level = 1; level <= depth; ++level) {
    ASSERT_EQ(::mkdirat(dir.get(), name.c_str(), 0700), 0) << level;
    support::UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(next) << level;
    dir = std::move(next);
    if (const auto file = files.find(level); file != files.end()) {
      support::UniqueFd out(::openat(dir.get(), file->second.first.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_TRUE(out);
      ASSERT_TRUE(support::write_all(out.get(), file->second.second));
    }
  }
}

// "top/name/name/.../" for `depth` levels.
inline std::string nested_path(const std::string& top, int depth, const std::string& name) {
  std::string path = top;
  for (int level = 0; level < depth; ++level) path += "/" + name;
  return path + "/";
}

}  // namespace yorl::testing
