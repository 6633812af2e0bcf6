#include "yorl/shell/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class WebViewFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The usual umask, which leaves new folders 0755 unless the mode asked for is narrower.
    previous_umask_ = ::umask(022);
    root_ = fs::temp_directory_path() / ("yorl-paths-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    paths_.data = root_ / "share" / "app";
    paths_.local_data = paths_.data;
    paths_.cache = root_ / "cache" / "app";
    paths_.config = root_ / "config" / "app";
  }
  void TearDown() override {
    fs::remove_all(root_);
    ::umask(previous_umask_);
  }
  fs::path root_;
  yorl::shell::AppPaths paths_;
  mode_t previous_umask_ = 0;
};

TEST_F(WebViewFoldersTest, AFreshStartMakesThemTheUsersAlone) {
  const auto folders = yorl::shell::prepare_web_view_folders(paths_);
  EXPECT_EQ(folders.data, paths_.data / "webview");
  EXPECT_EQ(folders.cache, paths_.cache / "webview");
  for (const fs::path& folder :
       {paths_.data, folders.data, paths_.cache, folders.cache, root_ / "share", root_ / "cache"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(mode_of(folder), 0700) << folder;
  }
  // Only what a start needs: the configuration folder is not the web view's.
  EXPECT_FALSE(fs::exists(paths_.config));
}

TEST_F(WebViewFoldersTest, FoldersAnEarlierStartLeftWideAreNarrowedButTheirParentsAreNot) {
  for (const fs::path& folder : {paths_.data / "webview", paths_.cache / "webview"}) {
    fs::create_directories(folder);
  }
  for (const fs::path& folder : {root_ / "share", paths_.data, paths_.data / "webview", root_ / "cache", paths_.cache,
                                 paths_.cache / "webview"}) {
    ASSERT_EQ(mode_of(folder), 0755) << folder;
  }
  const auto folders = yorl::shell::prepare_web_view_folders(paths_);
  for (const fs::path& folder : {paths_.data, folders.data, paths_.cache, folders.cache}) {
    EXPECT_EQ(mode_of(folder), 0700) << folder;
  }
  // The XDG folders above belong to the user's desktop, not to the application.
  EXPECT_EQ(mode_of(root_ / "share"), 0755);
  EXPECT_EQ(mode_of(root_ / "cache"), 0755);
}

TEST_F(WebViewFoldersTest, AFileWhereAFolderShouldBeIsLeftAsItIs) {
  fs::create_directories(paths_.cache);
  const fs::path blocker = paths_.cache / "webview";
  {
    std::FILE* file = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  fs::permissions(blocker, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto folders = yorl::shell::prepare_web_view_folders(paths_);
  EXPECT_TRUE(fs::is_regular_file(folders.cache));
  EXPECT_EQ(mode_of(folders.cache), 0640);
  EXPECT_EQ(mode_of(folders.data), 0700);
}

}  // namespace
