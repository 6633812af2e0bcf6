#include "commands/importing.h"

namespace yorl::commands::importing {

asio::awaitable<Outcome> import_collection(ImportSource, std::string, std::optional<ImportTarget>, std::string) {
  co_return not_available("import_collection");
}

}  // namespace yorl::commands::importing
