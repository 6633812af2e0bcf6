/*
 * Reads integrations, secrets and recorded exchanges for the lookup, doing the blocking store work
 * on the pool. Each method packs its arguments and a copy of the app handle into a task, hands it
 * to `on_pool` with the error code to use if it throws, and waits for the result. The store's own
 * error details are dropped on the way, so callers see only an ObservabilityError. `exchange` has
 * a second stage, which asks the content worker for the start of the body once the storage task is
 * done.
 */
#include "observability/native_repository.h"

#include "content/worker.h"
#include "observability/stored_exchange.h"
#include "persistence/runtime/persistence_state.h"
#include "persistence/runtime/store_commands.h"
#include "runtime/runtime.h"
#include "security/secret_json.h"
#include "yorl/base/expected.h"

namespace yorl::observability {

namespace {

using persistence::runtime::PersistenceState;
using persistence::runtime::RuntimeStorage;
using persistence::runtime::with_storage;

// A blocking task that throws (a poisoned state rethrows, a store may throw) is a store
// failure like any other: the caller sees only the code.
template <class T, class F>
asio::awaitable<Result<T>> on_pool(F work, ObservabilityError failure) {
  // This lambda is not mutable, so `work` is const inside it: a task passed here must be callable
  // without changing its captures.
  auto guarded = [work = std::move(work), failure]() -> Result<T> {
    try {
      return work();
    } catch (...) {
      return std::unexpected(failure);
    }
  };
  co_return co_await runtime::on_blocking_pool(std::move(guarded));
}

}  // namespace

asio::awaitable<Result<std::vector<Integration>>> NativeRepository::integrations(std::string workspace_id) const {
  // The task owns all it uses. It may outlive the waiting coroutine, and a reference to that
  // coroutine's parameters would then dangle.
  auto work = [app = app_, workspace_id = std::move(workspace_id)]() -> Result<std::vector<Integration>> {
    auto state = app.state<PersistenceState>();
    if (!state) return std::unexpected(ObservabilityError::StorageUnavailable);
    // The whole folder is read under the persistence lock, so no commit of this process is
    // half applied while it is read.
    auto read = with_storage<std::vector<Integration>>(
        app, state, [&](RuntimeStorage& storage) -> std::expected<std::vector<Integration>, std::string> {
          // If the files cannot be opened, YORL_TRY leaves the inner lambda with the store's
          // message, which the check on `read` then turns into StorageUnavailable.
          return observability::integrations(
              persistence::project_files::FilesystemWorkspaceStore(YORL_TRY(storage.files(workspace_id))));
        });
    if (!read) return std::unexpected(ObservabilityError::StorageUnavailable);
    return std::move(*read);
  };
  co_return co_await on_pool<std::vector<Integration>>(std::move(work), ObservabilityError::StorageUnavailable);
}

asio::awaitable<Result<std::optional<security::SecretText>>> NativeRepository::secret(std::string reference) const {
  auto work = [app = app_, reference = std::move(reference)]() -> Result<std::optional<security::SecretText>> {
    auto state = app.state<PersistenceState>();
    if (!state) return std::unexpected(ObservabilityError::CredentialUnavailable);
    auto read = persistence::runtime::secure_get(app, state, reference);
    if (!read) return std::unexpected(ObservabilityError::CredentialUnavailable);
    // A reference with nothing stored under it is a success that holds none; only a store that
    // cannot be read is a failure. Callers have to test both levels.
    if (!*read) return std::optional<security::SecretText>();
    std::optional<security::SecretText> out{security::SecretText(**read)};
    // The plain string is wiped only after SecretText has been built from it; the other way round,
    // the secret would be built from wiped text.
    security::wipe(**read);
    return out;
  };
  co_return co_await on_pool<std::optional<security::SecretText>>(std::move(work),
                                                                  ObservabilityError::CredentialUnavailable);
}

asio::awaitable<Result<ExchangeInput>> NativeRepository::exchange(TraceQuery query, bool needs_body_prefix) const {
  // `needs_body_prefix` stays out of the task, as it matters only after the storage step has
  // finished.
  auto work = [app = app_, query = std::move(query)]() -> Result<ExchangeInput> {
    auto state = app.state<PersistenceState>();
    if (!state) return std::unexpected(ObservabilityError::StorageUnavailable);
    auto record = with_storage<std::optional<Json>>(app, state, [&](RuntimeStorage& storage) {
      return storage.store.execution_metadata(query.workspace_id, query.document_id, query.started_at_ms);
    });
    // The lock is released here; extracting the exchange needs none.
    if (!record) return std::unexpected(ObservabilityError::StorageUnavailable);
    // The interface writes the history record after the response arrived: not there yet.
    if (!*record) return std::unexpected(ObservabilityError::ResponsePending);
    return observability::exchange(std::move(**record));
  };
  auto read = co_await on_pool<ExchangeInput>(std::move(work), ObservabilityError::StorageUnavailable);
  // A failure, a caller that wants no body and an exchange with no stored body all end here,
  // without touching the content worker.
  if (!read || !needs_body_prefix || !read->content_id) co_return read;

  auto contents = app_.state<content::ResponseContentState>();
  if (!contents) co_return std::unexpected(ObservabilityError::StorageUnavailable);
  auto handle = contents->handle(app_);
  if (!handle) co_return std::unexpected(ObservabilityError::StorageUnavailable);
  // Reads from the first byte with a bound of 65536, so a large body is not loaded whole just to
  // look at its start.
  auto bytes = co_await handle->read_bytes_range(*read->content_id, 0, kBodyPrefixBytes);
  // A body that cannot be read fails the whole call, so a caller that asked for the prefix does
  // not mistake a failed read for an empty body.
  if (!bytes) co_return std::unexpected(ObservabilityError::StorageUnavailable);
  read->body_prefix.assign(bytes->begin(), bytes->end());
  co_return read;
}

}  // namespace yorl::observability
