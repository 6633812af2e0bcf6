#include "commands/observability.h"

#include "observability/native_repository.h"
#include "yorl/base/json_writer.h"

namespace yorl::commands::observability {

namespace {

using yorl::observability::ObservabilityError;

// The configuration a descriptor is asked to judge, counted as its compact JSON.
constexpr std::size_t kMaxConfigBytes = 65536;

// The rejection of an observability command: the bare code.
Outcome reject(ObservabilityError error) { return std::unexpected(std::string(yorl::observability::code(error))); }

// Every registered id is finished, whichever way the call ends.
class FinishOnExit {
 public:
  FinishOnExit(State state, std::string id) : state_(std::move(state)), id_(std::move(id)) {}
  FinishOnExit(const FinishOnExit&) = delete;
  FinishOnExit& operator=(const FinishOnExit&) = delete;
  ~FinishOnExit() { state_->operations.finish(id_); }

 private:
  State state_;
  std::string id_;
};

}  // namespace

asio::awaitable<Outcome> observability_trace(shell::AppHandle app, State state, std::string operation_id,
                                             TraceQuery query) {
  // A refused id is not finished: an active lookup under the same id goes on undisturbed.
  auto registered = state->operations.register_operation(operation_id);
  if (!registered) co_return reject(ObservabilityError::Busy);
  content::CancelFlag flag = std::move(*registered);
  const FinishOnExit finish(state, operation_id);
  // A cancellation that came first left its mark, which the registration adopted.
  if (flag->load()) co_return reject(ObservabilityError::Cancelled);
  // Never waits: a fifth lookup is refused at once.
  auto permit = state->permits->try_acquire();
  if (!permit) co_return reject(ObservabilityError::Busy);
  auto repository = std::make_shared<const yorl::observability::NativeRepository>(app);
  // The lookup gives the permit back once its work has ended, which for an abandoned lookup
  // comes after its answer.
  auto page = co_await state->service.lookup(std::move(repository), std::move(query), flag, std::move(permit));
  flag.reset();
  if (!page) co_return std::unexpected(yorl::observability::rejection_text(page.error()));
  co_return Answer(yorl::observability::to_json(*page));
}

asio::awaitable<Outcome> observability_integrations(shell::AppHandle app, State state, std::string workspace_id) {
  const yorl::observability::NativeRepository repository(std::move(app));
  auto summaries = co_await state->service.list(repository, std::move(workspace_id));
  if (!summaries) co_return reject(summaries.error());
  Json out = Json::array();
  for (const auto& summary : *summaries) out.push_back(yorl::observability::to_json(summary));
  co_return Answer(std::move(out));
}

Outcome observability_validate_config(State state, std::string provider, std::uint32_t version, Json config) {
  // Measured before the provider is looked up, as the descriptor would see it.
  auto text = base::write_json(config);
  if (!text) return reject(ObservabilityError::InvalidConfig);
  if (text->size() > kMaxConfigBytes) return reject(ObservabilityError::LimitExceeded);
  auto validated = state->registry.validate_config(provider, version, config);
  if (!validated) return reject(validated.error());
  return Answer(std::move(*validated));
}

Outcome cancel_observability(State state, std::string operation_id) {
  if (!state->operations.cancel(operation_id)) return reject(ObservabilityError::InvalidQuery);
  return answer_null();
}

}  // namespace yorl::commands::observability
