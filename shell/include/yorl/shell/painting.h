#pragma once

#include <filesystem>

namespace yorl::shell {

// Whether `dri` (the kernel's folder of graphics devices) holds a render node, the device a
// GPU is driven through. With none, OpenGL is Mesa's software rasteriser.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

// Chooses how WebKit paints the page and, without a GPU, how Mesa's software rasteriser compiles
// its shaders, through environment variables the web process inherits: set before any thread
// starts, and a value the user already set is kept.
void choose_web_painting(const std::filesystem::path& dri = "/dev/dri");

}  // namespace yorl::shell
