#include "composition/access.h"

#include <set>
#include <string>

namespace yorl::composition {

namespace {

class GrantedCommands final : public shell::Authority {
 public:
  std::optional<std::string> check(std::string_view window_label, std::string_view plugin,
                                   std::string_view command) const override {
    const std::string name = std::string(plugin) + "|" + std::string(command);
    if (window_label == "main" && granted_.contains(name)) return std::nullopt;
    return "Command plugin:" + name + " not allowed by ACL";
  }

 private:
  std::set<std::string> granted_ = {"app|version", "app|name"};
};

}  // namespace

std::shared_ptr<const shell::Authority> main_window_authority() { return std::make_shared<GrantedCommands>(); }

}  // namespace yorl::composition
