// Owner-only folders and files on a real file system, under a umask that would otherwise
// leave them readable by every account.

#include "support/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/temp_dir.h"

namespace yorl::support {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The usual desktop umask for the length of a test.
struct UsualUmask {
  mode_t before = ::umask(022);
  ~UsualUmask() { ::umask(before); }
};

TEST(PrivateFiles, FoldersAreMadeAndNarrowedToTheOwner) {
  UsualUmask umask;
  testing::TempDir dir;
  const fs::path parent = dir / "shared";
  fs::create_directory(parent);
  ::chmod(parent.c_str(), 0755);

  // Every folder made here is private; an existing parent is not the application's.
  EXPECT_FALSE(create_private_folder(parent / "app" / "logs"));
  EXPECT_EQ(mode_of(parent / "app"), 0700u);
  EXPECT_EQ(mode_of(parent / "app" / "logs"), 0700u);
  EXPECT_EQ(mode_of(parent), 0755u);

  // A folder an earlier release made wider is narrowed; asking again changes nothing.
  fs::create_directory(parent / "earlier");
  ::chmod((parent / "earlier").c_str(), 0755);
  EXPECT_FALSE(create_private_folder(parent / "earlier"));
  EXPECT_EQ(mode_of(parent / "earlier"), 0700u);
  EXPECT_FALSE(create_private_folder(parent / "earlier"));

  // A file in the way is an error, not a folder.
  std::ofstream(parent / "file") << "x";
  EXPECT_TRUE(create_private_folder(parent / "file"));
  EXPECT_TRUE(create_private_folder(parent / "file" / "below"));
  EXPECT_TRUE(create_private_folder({}));
}

TEST(PrivateFiles, FilesAreMadeAndNarrowedWithoutFollowingLinks) {
  UsualUmask umask;
  testing::TempDir dir;
  ensure_private_file(dir / "new");
  EXPECT_TRUE(fs::is_regular_file(dir / "new"));
  EXPECT_EQ(fs::file_size(dir / "new"), 0u);
  EXPECT_EQ(mode_of(dir / "new"), 0600u);

  std::ofstream(dir / "earlier") << "kept";
  ::chmod((dir / "earlier").c_str(), 0644);
  ensure_private_file(dir / "earlier");
  EXPECT_EQ(mode_of(dir / "earlier"), 0600u);
  std::ifstream in(dir / "earlier");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");

  // A link is left alone, and so is what it points at.
  std::ofstream(dir / "target") << "t";
  ::chmod((dir / "target").c_str(), 0644);
  fs::create_symlink(dir / "target", dir / "link");
  narrow_to_private_file(dir / "link");
  ensure_private_file(dir / "link");
  EXPECT_EQ(mode_of(dir / "target"), 0644u);

  narrow_to_private_file(dir / "missing");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace yorl::support
