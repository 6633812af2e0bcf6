#include "http/executor.h"

#include "http/transport.h"
#include "http/wakeup.h"
#include "yorl/base/expected.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <variant>
#include <vector>

namespace yorl::http {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = std::expected<HttpResponse, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

// How often a waiting step looks at the cancel flag when nothing else wakes it.
constexpr auto kCancelPoll = std::chrono::milliseconds(10);
// How often a hand-over looks for room in the worker's full queue.
constexpr auto kRoomPoll = std::chrono::milliseconds(1);
// Body bytes the transfer thread may hand over before the transfer is paused; it resumes
// once the task has taken half of them.
constexpr std::size_t kPipePauseBytes = 4 * 1024 * 1024;

double float_ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

std::uint64_t whole_ms(Clock::duration duration) {
  const auto count = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Clock::duration positive(Clock::duration duration) {
  return duration < Clock::duration::zero() ? Clock::duration::zero() : duration;
}

// Which of two things that are ready at once is looked at first: a coin each time, so that
// neither a finished step nor a set cancel flag always wins.
bool coin() {
  thread_local std::minstd_rand engine(std::random_device{}());
  return (engine() & 1U) != 0;
}

// What the transfer thread hands to the task: the head, the body pieces as delivered, and
// the end. The sink never blocks; it asks for a pause when too much waits here.
class ExchangePipe final : public TransferSink {
 public:
  explicit ExchangePipe(std::shared_ptr<Wakeup> wakeup) : wakeup_(std::move(wakeup)) {}

  SinkAnswer on_head(const ResponseHead& head) override {
    {
      std::lock_guard lock(mutex_);
      head_ = head;
    }
    wakeup_->notify();
    return SinkAnswer::proceed;
  }

  SinkAnswer on_body(std::span<const std::uint8_t> bytes) override {
    bool pause = false;
    {
      std::lock_guard lock(mutex_);
      pieces_.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      buffered_ += bytes.size();
      if (buffered_ >= kPipePauseBytes) {
        paused_ = true;
        pause = true;
      }
    }
    wakeup_->notify();
    return pause ? SinkAnswer::pause : SinkAnswer::proceed;
  }

  void on_end(const TransferEnd& end) override {
    {
      std::lock_guard lock(mutex_);
      end_ = end;
    }
    wakeup_->notify();
  }

  void attach(std::shared_ptr<TransferControl> control) {
    std::lock_guard lock(mutex_);
    control_ = std::move(control);
  }

  bool head_ready() {
    std::lock_guard lock(mutex_);
    return head_.has_value() || end_.has_value();
  }
  std::optional<ResponseHead> take_head() {
    std::lock_guard lock(mutex_);
    return std::move(head_);
  }
  std::optional<TransferEnd> end() {
    std::lock_guard lock(mutex_);
    return end_;
  }

  bool piece_ready() {
    std::lock_guard lock(mutex_);
    return !pieces_.empty() || end_.has_value();
  }

  // The next piece, or the end once every piece has been taken. Only after `piece_ready`.
  std::variant<std::string, TransferEnd> take_piece() {
    std::shared_ptr<TransferControl> resume;
    std::variant<std::string, TransferEnd> out;
    {
      std::lock_guard lock(mutex_);
      if (pieces_.empty()) return *end_;
      out = std::move(pieces_.front());
      pieces_.pop_front();
      buffered_ -= std::get<std::string>(out).size();
      if (paused_ && buffered_ <= kPipePauseBytes / 2) {
        paused_ = false;
        resume = control_;
      }
    }
    if (resume) resume->resume();
    return out;
  }

 private:
  std::shared_ptr<Wakeup> wakeup_;
  std::mutex mutex_;
  std::optional<ResponseHead> head_;
  std::deque<std::string> pieces_;
  std::size_t buffered_ = 0;
  bool paused_ = false;
  std::optional<TransferEnd> end_;
  std::shared_ptr<TransferControl> control_;
};

// The waiting steps below take their arguments by reference, and their callers pass named
// objects: GCC 12 can destroy a temporary argument of a coroutine call inside a co_await
// expression twice.

// Waits until `ready()` holds (true) or the cancel flag is set (false).
template <class Ready>
asio::awaitable<bool> ready_or_cancelled(Wakeup& wakeup, const HttpCancelFlag& cancel, const Ready& ready) {
  for (;;) {
    if (coin()) {
      if (ready()) co_return true;
      if (cancel->get()) co_return false;
    } else {
      if (cancel->get()) co_return false;
      if (ready()) co_return true;
    }
    co_await wakeup.wait(kCancelPoll);
  }
}

// The answer of one queued job, filled in from the worker's thread.
template <class T>
class ReplySlot {
 public:
  static std::shared_ptr<ReplySlot> watch(content::Reply<T>& reply, const std::shared_ptr<Wakeup>& wakeup) {
    auto slot = std::make_shared<ReplySlot>();
    reply.then([slot, wakeup](Result<T> value) {
      {
        std::lock_guard lock(slot->mutex_);
        slot->value_ = std::move(value);
      }
      wakeup->notify();
    });
    return slot;
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }
  Result<T> take() {
    std::lock_guard lock(mutex_);
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::optional<Result<T>> value_;
};

template <class T>
using Operation = std::move_only_function<Result<T>(content::ResponseContentStore&)>;

// Queues one job, waiting for room in the worker's queue, raced with the cancel flag.
template <class T>
asio::awaitable<Result<std::shared_ptr<ReplySlot<T>>>> hand_over(content::ResponseContentHandle& content,
                                                                 const std::shared_ptr<Wakeup>& wakeup,
                                                                 const HttpCancelFlag& cancel,
                                                                 const std::function<Operation<T>()>& make) {
  for (;;) {
    const bool cancel_first = coin();
    if (cancel_first && cancel->get()) co_return std::unexpected<std::string>(kRequestCancelled);
    YORL_CO_TRY_INTO(auto queued, content.try_submit<T>(make()));
    if (queued) co_return ReplySlot<T>::watch(*queued, wakeup);
    if (!cancel_first && cancel->get()) co_return std::unexpected<std::string>(kRequestCancelled);
    co_await wakeup->wait(kRoomPoll);
  }
}

// Waits for a queued job's answer, raced with the cancel flag.
template <class T>
asio::awaitable<Result<T>> await_slot(const std::shared_ptr<ReplySlot<T>>& slot, Wakeup& wakeup,
                                      const HttpCancelFlag& cancel) {
  auto ready = [slot] { return slot->ready(); };
  if (!co_await ready_or_cancelled(wakeup, cancel, ready)) co_return std::unexpected<std::string>(kRequestCancelled);
  co_return slot->take();
}

// Lines as the viewer counts them: a line ends at 0x0A, which is not counted in its length.
struct LineStatistics {
  std::uint64_t newlines = 0;
  std::uint64_t current = 0;
  std::uint64_t longest = 0;

  void add(std::string_view bytes) {
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
      const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      if (found == nullptr) {
        current += static_cast<std::uint64_t>(end - at);
        return;
      }
      const char* newline = static_cast<const char*>(found);
      current += static_cast<std::uint64_t>(newline - at);
      longest = std::max(longest, current);
      ++newlines;
      current = 0;
      at = newline + 1;
    }
  }
};

// Batch buffers go back here once their append is done and serve the next batch. The heap
// would keep them too, but per thread and in pieces: the task resumes on any runtime thread,
// and a 128 MiB download left some 200 MiB resident. Here a few buffers serve every stream,
// and a buffer's pages are touched once, not once per batch.
class BatchBuffers {
 public:
  // The process's one set; alive as long as a batch that came from it.
  static std::shared_ptr<BatchBuffers> shared() {
    static const std::shared_ptr<BatchBuffers> buffers = std::make_shared<BatchBuffers>();
    return buffers;
  }

  // An empty buffer with room for one batch.
  std::unique_ptr<std::string> take() {
    {
      std::lock_guard lock(mutex_);
      if (!kept_.empty()) {
        auto buffer = std::move(kept_.back());
        kept_.pop_back();
        return buffer;
      }
    }
    auto buffer = std::make_unique<std::string>();
    buffer->reserve(kBatchBytes);
    return buffer;
  }

  void give_back(std::unique_ptr<std::string> buffer) {
    if (!buffer || buffer->capacity() < kBatchBytes) return;
    buffer->clear();
    std::lock_guard lock(mutex_);
    if (kept_.size() < kKept) kept_.push_back(std::move(buffer));
  }

  // The filled buffer as the worker's append reads it; back here once the append lets go.
  static std::shared_ptr<const std::string> lend(std::unique_ptr<std::string> buffer) {
    return std::shared_ptr<const std::string>(buffer.release(), [buffers = shared()](const std::string* used) {
      buffers->give_back(std::unique_ptr<std::string>(const_cast<std::string*>(used)));
    });
  }

 private:
  // What one stream at full speed uses: one being filled, one being handed over and two
  // awaited. Kept buffers stay resident, so no more than that.
  static constexpr std::size_t kKept = 4;

  std::mutex mutex_;
  std::vector<std::unique_ptr<std::string>> kept_;
};

struct StoredBody {
  content::ResponseContentRef content;
  Clock::duration network{};
  Clock::duration encryption{};
  Clock::duration write{};
  Clock::duration backpressure{};
};

using PendingWrite = std::shared_ptr<ReplySlot<content::ContentWriteTiming>>;

// The body of one exchange on its way into the staging body.
class BodyStream {
 public:
  BodyStream(ExchangePipe& pipe, const std::shared_ptr<Wakeup>& wakeup, const HttpCancelFlag& cancel,
             content::ResponseContentHandle& content, const HttpEventSink& events, std::string id,
             std::optional<std::uint64_t> total_bytes, Clock::time_point send_start)
      : pipe_(pipe),
        wakeup_(wakeup),
        cancel_(cancel),
        content_(content),
        events_(events),
        id_(std::move(id)),
        total_bytes_(total_bytes),
        send_start_(send_start) {}
  ~BodyStream() { buffers_->give_back(std::move(buffer_)); }
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  // Stores and finishes the body, or releases it and answers why not.
  asio::awaitable<Result<StoredBody>> run() {
    auto stored = co_await store();
    if (stored) co_return stored;
    // Unawaited writes are dropped; the release is queued after every append of this body,
    // so it runs once they are done. Its own outcome changes nothing for the caller.
    pending_.clear();
    co_await content_.release(id_);
    co_return stored;
  }

 private:
  asio::awaitable<Result<StoredBody>> store() {
    for (;;) {
      auto piece_ready = [this] { return pipe_.piece_ready(); };
      if (!co_await ready_or_cancelled(*wakeup_, cancel_, piece_ready))
        co_return std::unexpected<std::string>(kRequestCancelled);
      auto piece = pipe_.take_piece();
      if (const auto* end = std::get_if<TransferEnd>(&piece)) {
        if (end->error != TransferError::none) co_return std::unexpected(body_error(end->error));
        break;
      }
      const std::string& chunk = std::get<std::string>(piece);
      if (chunk.size() > kCaptureLimitBytes - total_) co_return std::unexpected<std::string>(kCaptureLimitExceeded);
      total_ += chunk.size();
      lines_.add(chunk);

      // Every batch but the last is exactly one batch long. The chunk is cut where the
      // buffer fills, so each byte is copied into a batch once and the buffer never grows
      // beyond its reservation.
      std::string_view rest = chunk;
      while (!rest.empty()) {
        const std::size_t room = kBatchBytes - buffer_->size();
        const std::size_t taken = std::min(room, rest.size());
        buffer_->append(rest.data(), taken);
        rest.remove_prefix(taken);
        if (buffer_->size() < kBatchBytes) break;
        YORL_CO_TRY(co_await enqueue_batch());
        if (pending_.size() >= kMaxPendingWrites) {
          YORL_CO_TRY(co_await await_write());
        }
      }

      if (total_ - last_progress_bytes_ >= kProgressStepBytes || Clock::now() - last_progress_ >= kProgressInterval)
        progress();
    }

    stored_.network = positive(Clock::now() - send_start_ - stored_.backpressure);
    if (!buffer_->empty()) {
      YORL_CO_TRY(co_await enqueue_batch());
    }
    if (total_ != last_progress_bytes_) progress();
    while (!pending_.empty()) {
      YORL_CO_TRY(co_await await_write());
    }

    const std::function<Operation<content::ResponseContentRef>()> make_finish = [id = id_] {
      return Operation<content::ResponseContentRef>(
          [id](content::ResponseContentStore& store) { return store.finish(id); });
    };
    YORL_CO_TRY_INTO(auto queued,
                     co_await hand_over<content::ResponseContentRef>(content_, wakeup_, cancel_, make_finish));
    YORL_CO_TRY_INTO(auto finished, co_await await_slot(queued, *wakeup_, cancel_));

    stored_.content = std::move(finished);
    stored_.content.line_count = total_ == 0 ? 0 : lines_.newlines + 1;
    stored_.content.max_line_bytes = std::max(lines_.longest, lines_.current);
    co_return stored_;
  }

  void progress() {
    events_(HttpProgressEvent{total_, total_bytes_});
    last_progress_bytes_ = total_;
    last_progress_ = Clock::now();
  }

  // Hands the filled buffer to the worker and starts the next one; the time it takes counts
  // as back-pressure.
  asio::awaitable<Result<void>> enqueue_batch() {
    const auto started = Clock::now();
    auto bytes = BatchBuffers::lend(std::exchange(buffer_, buffers_->take()));
    const std::function<Operation<content::ContentWriteTiming>()> make = [id = id_, bytes] {
      return Operation<content::ContentWriteTiming>(
          [id, bytes](content::ResponseContentStore& store) { return store.append(id, *bytes); });
    };
    bytes.reset();
    auto queued = co_await hand_over<content::ContentWriteTiming>(content_, wakeup_, cancel_, make);
    stored_.backpressure += Clock::now() - started;
    YORL_CO_TRY_INTO(auto slot, std::move(queued));
    pending_.push_back(std::move(slot));
    co_return Result<void>();
  }

  // Waits for the oldest pending write; the wait counts as back-pressure.
  asio::awaitable<Result<void>> await_write() {
    const auto started = Clock::now();
    const PendingWrite oldest = std::move(pending_.front());
    pending_.pop_front();
    auto waited = co_await await_slot(oldest, *wakeup_, cancel_);
    stored_.backpressure += Clock::now() - started;
    YORL_CO_TRY_INTO(const auto written, std::move(waited));
    stored_.encryption += written.sealing;
    stored_.write += written.other;
    co_return Result<void>();
  }

  ExchangePipe& pipe_;
  const std::shared_ptr<Wakeup>& wakeup_;
  const HttpCancelFlag& cancel_;
  content::ResponseContentHandle& content_;
  const HttpEventSink& events_;
  const std::string id_;
  const std::optional<std::uint64_t> total_bytes_;
  const Clock::time_point send_start_;

  StoredBody stored_;
  std::deque<PendingWrite> pending_;
  const std::shared_ptr<BatchBuffers> buffers_ = BatchBuffers::shared();
  std::unique_ptr<std::string> buffer_ = buffers_->take();
  LineStatistics lines_;
  std::uint64_t total_ = 0;
  std::uint64_t last_progress_bytes_ = 0;
  Clock::time_point last_progress_ = Clock::now();
};

// Drops the connection when the executor returns, on every path; after a completed
// exchange it does nothing and the connection stays in the pool.
struct ConnectionGuard {
  std::shared_ptr<TransferControl> control;
  ~ConnectionGuard() {
    if (control) control->cancel();
  }
};

asio::awaitable<Outcome> exchange(const HttpClient& client, TransferRequest& transfer, const HttpRequest& request,
                                  const HttpCancelFlag& cancel, content::ResponseContentHandle& content,
                                  const HttpEventSink& events) {
  auto wakeup = Wakeup::create();
  auto pipe = std::make_shared<ExchangePipe>(wakeup);
  const auto send_start = Clock::now();
  YORL_CO_TRY_INTO(auto started, client.start(std::move(transfer), pipe));
  ConnectionGuard guard{started};
  pipe->attach(started);

  auto head_ready = [pipe] { return pipe->head_ready(); };
  if (!co_await ready_or_cancelled(*wakeup, cancel, head_ready))
    co_return std::unexpected<std::string>(kRequestCancelled);
  auto head = pipe->take_head();
  if (!head) {
    const auto end = pipe->end();
    co_return std::unexpected(request_error(end ? end->error : TransferError::send_failed));
  }
  const auto headers_time = Clock::now() - send_start;

  events(HttpHeadersEvent{head->status, head->headers, head->content_length});
  // A declared length over the limit is refused before anything is stored.
  if (head->content_length && *head->content_length > kCaptureLimitBytes)
    co_return std::unexpected<std::string>(kCaptureLimitExceeded);

  content::ContentMetadata metadata = content_metadata(head->headers);
  YORL_CO_TRY_INTO(auto staging, co_await content.create_staging(std::move(metadata)));

  BodyStream stream(*pipe, wakeup, cancel, content, events, staging.id, head->content_length, send_start);
  YORL_CO_TRY_INTO(auto stored, co_await stream.run());

  const auto native_total = Clock::now() - send_start;
  HttpResponse response;
  response.injected_trace_headers = request.injected_trace_headers;
  response.status = head->status;
  response.status_text = std::string(status_text(head->status));
  response.headers = std::move(head->headers);
  response.content = std::move(stored.content);
  response.duration_ms = whole_ms(stored.network);
  response.headers_duration_ms = whole_ms(headers_time);
  response.download_duration_ms = whole_ms(positive(stored.network - headers_time));
  response.http_version = head->version;
  response.local_address = std::move(head->local_address);
  response.remote_address = std::move(head->remote_address);
  response.pipeline_timings.setup_ms = 0;
  response.pipeline_timings.network_ms = float_ms(stored.network);
  response.pipeline_timings.encryption_ms = float_ms(stored.encryption);
  response.pipeline_timings.sqlite_write_ms = float_ms(stored.write);
  response.pipeline_timings.storage_backpressure_ms = float_ms(stored.backpressure);
  response.pipeline_timings.native_total_ms = float_ms(native_total);

  events(HttpCompleteEvent{response});
  co_return response;
}

// The checks before anything touches the network, in order, and the transfer they allow.
Result<std::pair<HttpClient, TransferRequest>> prepare_transfer(const HttpClient& shared, const HttpRequest& request,
                                                                const HttpCancelFlag& cancel,
                                                                const StagedFileResolver& resolve) {
  if (cancel->get()) return std::unexpected<std::string>(kRequestCancelled);
  auto url = YORL_TRY(http_url(request.url));
  if (request.response_storage.protection == ResponseContentProtection::plaintext)
    return std::unexpected<std::string>("Plaintext response storage is not enabled in this build.");
  if (!valid_http_token(request.method)) return std::unexpected<std::string>("Invalid HTTP method.");
  if (request.body_base64 && request.body_source)
    return std::unexpected<std::string>("Request body has multiple sources.");
  auto client = YORL_TRY(request.transport_settings.client(shared));

  TransferRequest transfer;
  transfer.method = request.method;
  transfer.url = std::move(url);
  transfer.timeout = std::chrono::milliseconds(request.transport_settings.timeout_ms);
  transfer.cancel = cancel;
  // In order, so the injected trace headers go last; what the body source sets itself
  // (a staged file's length, a form's type and length) wins over the request's own.
  for (const auto& [name, value] : request.headers) {
    if (body_source_sets_header(request.body_source, name)) continue;
    if (!valid_http_token(name)) return std::unexpected<std::string>("Invalid HTTP header name.");
    if (!valid_header_value(value)) return std::unexpected<std::string>("Invalid HTTP header value.");
    transfer.headers.emplace_back(name, value);
  }
  auto body = YORL_TRY(build_request_body(request.body_base64, request.body_source, resolve));
  transfer.body = std::move(body);
  return std::pair<HttpClient, TransferRequest>(std::move(client), std::move(transfer));
}

}  // namespace

asio::awaitable<std::expected<HttpResponse, std::string>> perform_http_with_files(
    const HttpClient& shared, const HttpRequest& request, const HttpCancelFlag& cancel,
    content::ResponseContentHandle& content, const HttpEventSink& events, const StagedFileResolver& resolve) {
  YORL_CO_TRY_INTO(auto prepared, prepare_transfer(shared, request, cancel, resolve));
  co_return co_await exchange(prepared.first, prepared.second, request, cancel, content, events);
}

}  // namespace yorl::http
