#include "yorl/shell/painting.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace yorl::shell {

bool has_gpu_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void choose_web_painting(const std::filesystem::path& dri) {
  // Tiles are painted on the web process's main thread rather than on GPU painting threads of
  // its own, each of which holds a GL context and its caches: some 80 MiB of an idle window, for
  // a page of panels and text that paints little at a time.
  ::setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", 0);
  // Without a GPU, painting "on the GPU" is Mesa's software rasteriser, which compiles every new
  // kind of draw into machine code in LLVM first: on a fresh start that held the workbench's
  // first frame back by up to 200 ms. WebKit's own CPU painter compiles nothing.
  if (has_gpu_render_node(dri)) return;
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // The rasteriser still composites the page's layers, and compiles each shader it needs with
  // LLVM's optimisation passes first: on a fresh start the web view's compositor spent ~0.5 s in
  // them, and the page's first workbench frame waited behind the first of those compiles. Without
  // the passes that is about half, for some 5 % more CPU while the window composites every frame
  // (a full-window animation: the same frame rate). Later starts read the shaders from Mesa's
  // cache instead.
  ::setenv("GALLIVM_PERF", "nopt", 0);
}

}  // namespace yorl::shell
