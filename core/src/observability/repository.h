#pragma once

// The one way trace observability reaches stored data: a workspace's integrations, a
// secret of the secure store and a recorded exchange. The lookup and the integration list
// borrow a repository for one call and never touch files, the database or the content
// worker themselves. Store messages never come out of it, only observability codes.

#include "observability/correlation.h"
#include "observability/domain.h"
#include "observability/integrations.h"
#include "security/secure_memory.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace yorl::observability {

class Repository {
 public:
  virtual ~Repository() = default;
  // Sorted by id; `StorageUnavailable` for any failure of the read.
  virtual asio::awaitable<Result<std::vector<Integration>>> integrations(std::string workspace_id) const = 0;
  // None when nothing is stored under the reference; `CredentialUnavailable` when the store
  // cannot answer.
  virtual asio::awaitable<Result<std::optional<security::SecretText>>> secret(std::string reference) const = 0;
  // The execution of the query's workspace, document and start time. `ResponsePending`
  // while no such record exists yet; the body prefix only when asked for.
  virtual asio::awaitable<Result<ExchangeInput>> exchange(TraceQuery query, bool needs_body_prefix) const = 0;
};

}  // namespace yorl::observability
