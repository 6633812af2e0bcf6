#pragma once

// The repository over the application's own stores: integration files through the
// persistence runtime, secrets through its secure store, recorded executions through the
// local store and the first bytes of a stored body through the response-content worker.
//
// Every storage step is one task on the blocking pool; the persistence lock is held for the
// whole integration read and for the execution query, and never while the content worker is
// waited for. A task that has started runs to its end even when nobody waits for it any
// more; its result is then dropped.

#include "observability/repository.h"
#include "yorl/shell/app.h"

namespace yorl::observability {

// How much of a stored body an extractor may see.
inline constexpr std::uint64_t kBodyPrefixBytes = 65536;

class NativeRepository final : public Repository {
 public:
  explicit NativeRepository(shell::AppHandle app) : app_(std::move(app)) {}

  asio::awaitable<Result<std::vector<Integration>>> integrations(std::string workspace_id) const override;
  asio::awaitable<Result<std::optional<security::SecretText>>> secret(std::string reference) const override;
  asio::awaitable<Result<ExchangeInput>> exchange(TraceQuery query, bool needs_body_prefix) const override;

 private:
  shell::AppHandle app_;
};

}  // namespace yorl::observability
