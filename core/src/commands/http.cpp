#include "commands/http.h"

#include "http/executor.h"
#include "http/request_body.h"
#include "persistence/runtime/store_commands.h"
#include "support/decimal.h"
#include "yorl/base/ascii.h"
#include "yorl/base/expected.h"

#include <chrono>

namespace yorl::commands::http {

namespace {

using yorl::http::RequestFileState;

RequestFileState::CacheFolder cache_folder(const shell::AppHandle& app) {
  if (!app) return std::nullopt;
  const auto& cache = app.runtime().paths().cache;
  if (cache.empty()) return std::nullopt;
  return cache;
}

// A header value the IPC layer can pass on: visible ASCII and tabs only.
bool plain_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

const std::string* find_header(const shell::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

// The longest file name the page may declare, in bytes: a path's worth. The stored name keeps
// at most 255 characters of it; a name of megabytes is no file's and is refused before it is
// cleaned and kept.
constexpr std::size_t kRequestFileNameMaxBytes = 4096;

// A name the page declares for a staged body, or the sentence refusing it. A NUL is no part of
// a file name; the name goes on into C strings (a multipart part's file name), which a NUL
// would cut.
std::expected<void, std::string> check_request_file_name(std::string_view name) {
  if (name.size() > kRequestFileNameMaxBytes)
    return std::unexpected("Request file name is longer than " + std::to_string(kRequestFileNameMaxBytes) + " bytes.");
  if (name.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("Request file name contains a NUL character."));
  return {};
}

// The media type the page declares for a staged body, or the sentence refusing it. It goes on
// into a Content-Type (a multipart part's or the body's), so it must be one: a type and a
// subtype, with parameters if any. Empty means none was known and stands for
// application/octet-stream.
std::expected<void, std::string> check_request_file_media_type(std::string_view media_type) {
  if (media_type.empty()) return {};
  if (media_type.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("Request file media type contains a NUL character."));
  if (!yorl::http::valid_media_type(media_type))
    return std::unexpected(std::string("Request file media type is not a media type such as text/plain."));
  return {};
}

Outcome reference_answer(std::expected<yorl::http::RequestFileRef, std::string> reference) {
  return Answer(yorl::http::to_json(YORL_TRY(std::move(reference))));
}

// The trace headers the request's policy and templates add, or the sentence it fails with.
std::expected<yorl::http::HeaderList, std::string> trace_headers_for(const HttpRequest& request,
                                                                     const yorl::observability::Registry& registry) {
  return registry.propagation().prepare_mapped(request.trace_propagation, request.headers, request.trace_headers);
}

Outcome null_answer(std::expected<void, std::string> done) {
  YORL_TRY(std::move(done));
  return answer_null();
}

// Ends the registration of an operation id on every path out of `start_http`.
struct OperationGuard {
  Http http;
  std::string id;
  ~OperationGuard() { http->operations.finish(id); }
};

}  // namespace

std::expected<HttpRequest, std::string> prepare_trace(HttpRequest request,
                                                      const yorl::observability::Registry& registry) {
  auto injected = YORL_TRY(trace_headers_for(request, registry));
  for (const auto& header : injected) request.headers.push_back(header);
  request.injected_trace_headers = std::move(injected);
  return request;
}

std::optional<std::uint64_t> parse_request_file_offset(std::string_view text) {
  return support::parse_decimal_u64(text);
}

asio::awaitable<Outcome> start_http(shell::AppHandle app, std::string operation_id, HttpRequest request,
                                    shell::Channel on_event, Http http,
                                    std::shared_ptr<yorl::content::ResponseContentState> content,
                                    std::shared_ptr<yorl::observability::ObservabilityState> observability) {
  const auto started = std::chrono::steady_clock::now();
  YORL_CO_TRY_INTO(auto prepared, prepare_trace(std::move(request), observability->registry));

  // A failed registration finishes nothing: the id may belong to another running call.
  YORL_CO_TRY_INTO(auto cancel, http->operations.register_operation(operation_id));
  OperationGuard guard{http, operation_id};

  YORL_CO_TRY_INTO(auto handle, content->handle(app));
  const double setup_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  yorl::http::HttpEventSink events = [on_event](const yorl::http::HttpEvent& event) {
    try {
      on_event.send(yorl::http::to_json(event));
    } catch (...) {
      // A page that went away does not end the exchange.
    }
  };
  yorl::http::StagedFileResolver resolve = [cache = cache_folder(app), http](const RequestFileRef& reference) {
    return http->files.resolve(cache, reference);
  };
  // Named, not temporaries: see the executor's note on coroutine arguments.
  const yorl::http::HttpClient& client = http->client;
  YORL_CO_TRY_INTO(auto response,
                   co_await yorl::http::perform_http_with_files(client, prepared, cancel, handle, events, resolve));
  response.pipeline_timings.setup_ms += setup_ms;
  response.pipeline_timings.native_total_ms += setup_ms;
  co_return Answer(yorl::http::to_json(response));
}

Outcome cancel_http(std::string operation_id, Http http) {
  YORL_TRY(http->operations.cancel(operation_id));
  return answer_null();
}

asio::awaitable<Outcome> request_file_create(shell::AppHandle app, Http http, std::string name, std::uint64_t size,
                                             std::string media_type) {
  YORL_CO_TRY(check_request_file_name(name));
  YORL_CO_TRY(check_request_file_media_type(media_type));
  auto job = [cache = cache_folder(app), http, name = std::move(name), size, media_type = std::move(media_type)] {
    return reference_answer(http->files.create(cache, name, size, media_type));
  };
  co_return co_await runtime::on_blocking_pool(std::move(job));
}

asio::awaitable<Outcome> request_file_append(shell::AppHandle app, Http http, RawRequest request) {
  const std::string* id = find_header(request.headers, "x-yorl-file-id");
  if (id == nullptr || !plain_header_value(*id))
    co_return std::unexpected(std::string("Missing x-yorl-file-id header"));
  const std::string* offset_text = find_header(request.headers, "x-yorl-file-offset");
  if (offset_text == nullptr || !plain_header_value(*offset_text))
    co_return std::unexpected(std::string("Missing x-yorl-file-offset header"));
  const auto offset = parse_request_file_offset(*offset_text);
  if (!offset) co_return std::unexpected(std::string("Invalid request file offset"));
  if (!request.body) co_return std::unexpected(std::string("Request file chunks must use binary IPC."));
  auto job = [cache = cache_folder(app), http, id = *id, offset = *offset, bytes = std::move(*request.body)] {
    return null_answer(http->files.append(cache, id, offset, bytes));
  };
  co_return co_await runtime::on_blocking_pool(std::move(job));
}

asio::awaitable<Outcome> request_file_finish(shell::AppHandle app, Http http, RequestFileRef reference) {
  auto job = [cache = cache_folder(app), http, reference = std::move(reference)] {
    return reference_answer(http->files.finish(cache, reference));
  };
  co_return co_await runtime::on_blocking_pool(std::move(job));
}

asio::awaitable<Outcome> request_file_release(shell::AppHandle app, Http http, RequestFileRef reference) {
  auto job = [cache = cache_folder(app), http, reference = std::move(reference)] {
    return null_answer(http->files.release(cache, reference));
  };
  co_return co_await runtime::on_blocking_pool(std::move(job));
}

asio::awaitable<Outcome> request_file_from_attachment(
    shell::AppHandle app, Http http, std::shared_ptr<yorl::persistence::runtime::PersistenceState> persistence,
    std::string workspace_id, std::string attachment_id) {
  // The attachment is read, and the persistence lock let go, before the request-file lock
  // is taken: the two are never held together.
  auto job = [app, http, persistence, workspace_id = std::move(workspace_id),
              attachment_id = std::move(attachment_id)]() -> Outcome {
    const auto attachment =
        YORL_TRY(yorl::persistence::runtime::read_attachment(app, persistence, workspace_id, attachment_id));
    return reference_answer(http->files.stage(cache_folder(app), attachment.name, attachment.type, attachment.bytes));
  };
  co_return co_await runtime::on_blocking_pool(std::move(job));
}

}  // namespace yorl::commands::http
