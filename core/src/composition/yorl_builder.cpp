#include "composition/yorl_builder.h"

namespace yorl::composition {

YorlBuilder core_builder() { return YorlBuilder{shell::Builder()}; }

std::string YorlBuilder::run(shell::Context context) && {
  auto app = std::move(shell).build(std::move(context));
  if (!app) return app.error();
  app->run();
}

}  // namespace yorl::composition
