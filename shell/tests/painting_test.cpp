#include "yorl/shell/painting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class PaintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dri_ = fs::temp_directory_path() / ("yorl-dri-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dri_);
    clear();
  }
  void TearDown() override {
    fs::remove_all(dri_);
    clear();
  }
  static void clear() {
    ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    ::unsetenv("GALLIVM_PERF");
  }
  void device(const std::string& name) { std::ofstream(dri_ / name).put('\0'); }
  fs::path dri_;
};

TEST_F(PaintingTest, RenderNodeIsTheGpu) {
  EXPECT_FALSE(yorl::shell::has_gpu_render_node(dri_));
  EXPECT_FALSE(yorl::shell::has_gpu_render_node(dri_ / "missing"));
  // A display controller alone (card0) drives a screen but renders nothing.
  device("card0");
  EXPECT_FALSE(yorl::shell::has_gpu_render_node(dri_));
  device("renderD128");
  EXPECT_TRUE(yorl::shell::has_gpu_render_node(dri_));
}

TEST_F(PaintingTest, PaintsOnTheCpuOnlyWithoutAGpu) {
  device("renderD128");
  yorl::shell::choose_web_painting(dri_);
  EXPECT_EQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), nullptr);
  EXPECT_EQ(std::getenv("GALLIVM_PERF"), nullptr);
  EXPECT_NE(std::getenv("WEBKIT_SKIA_GPU_PAINTING_THREADS"), nullptr);

  yorl::shell::choose_web_painting(dri_ / "missing");
  ASSERT_NE(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), nullptr);
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  ASSERT_NE(std::getenv("GALLIVM_PERF"), nullptr);
  EXPECT_STREQ(std::getenv("GALLIVM_PERF"), "nopt");

  // The user's own choices stand.
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
  ::setenv("GALLIVM_PERF", "no_filter_hacks", 1);
  yorl::shell::choose_web_painting(dri_ / "missing");
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  EXPECT_STREQ(std::getenv("GALLIVM_PERF"), "no_filter_hacks");
}

}  // namespace
