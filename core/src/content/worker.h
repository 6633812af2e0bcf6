#pragma once

// The response-content worker: one OS thread, "yorl-content", that owns the response store
// and its database connection and runs jobs one at a time from a FIFO queue of 8. Everybody
// else reaches the store through a `ResponseContentHandle`, the cloneable sending side of
// that queue; each job answers on a one-shot reply.
//
// (Linux keeps at most 15 characters of a thread's name, so the worker is "yorl-content".)
//
//   - a sender waits while 8 jobs are queued (the job that runs has left the queue): with
//     the transport's batches of up to 8 MiB, at most 8 batches wait in memory and a fast
//     download is slowed down instead of filling memory;
//   - jobs one caller queues run in the order queued, so a `finish` runs after every append
//     queued before it, awaited or not;
//   - an exception thrown inside a job becomes that job's error; the worker goes on;
//   - if the thread ends anyway, it is not restarted: queued jobs are dropped and their
//     callers get "Response storage worker stopped"; later calls "Response storage worker
//     is unavailable".

#include "content/content_store.h"
#include "content/contracts.h"
#include "content/operations_state.h"
#include "support/bounded_queue.h"
#include "support/oneshot.h"
#include "yorl/base/expected.h"

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cxxabi.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace yorl::shell {
class AppHandle;
}

namespace yorl::content {

inline constexpr std::size_t kWorkerQueueCapacity = 8;
inline constexpr const char* kWorkerThreadName = "yorl-content";
inline constexpr const char* kWorkerUnavailable = "Response storage worker is unavailable";
inline constexpr const char* kWorkerStopped = "Response storage worker stopped";

// A job: run once on the worker with the store; it answers its caller itself.
struct JobBox {
  std::move_only_function<void(ResponseContentStore&)> run;
};
using Job = std::shared_ptr<JobBox>;
using JobQueue = support::BoundedQueue<Job>;

template <class T>
using Result = std::expected<T, std::string>;

namespace detail {

// Resumes the awaiting task on its executor once the reply arrives or closes.
template <class T>
asio::awaitable<std::optional<T>> await_reply(support::OneShotReceiver<T> receiver) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
      [&receiver, executor](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        receiver.then([shared, executor](std::optional<T> value) mutable {
          asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
        });
      },
      asio::use_awaitable);
}

asio::awaitable<void> pause_for_room();

}  // namespace detail

// The answer of one queued job.
template <class T>
class Reply {
 public:
  explicit Reply(support::OneShotReceiver<Result<T>> receiver) : receiver_(std::move(receiver)) {}

  // Blocks the thread until the job answered; "Response storage worker stopped" when it
  // was dropped unrun or the worker ended first.
  Result<T> wait() {
    auto value = receiver_.wait();
    if (!value) return std::unexpected<std::string>(kWorkerStopped);
    return std::move(*value);
  }

  // Calls `continuation` once with the answer: on the worker's thread, or at once when the
  // answer is already there. For a task that waits for other things at the same time.
  void then(std::function<void(Result<T>)> continuation) {
    receiver_.then([continuation = std::move(continuation)](std::optional<Result<T>> value) {
      if (!value) {
        continuation(std::unexpected<std::string>(kWorkerStopped));
      } else {
        continuation(std::move(*value));
      }
    });
  }

  asio::awaitable<Result<T>> async_wait() {
    auto value = co_await detail::await_reply(std::move(receiver_));
    if (!value) co_return std::unexpected<std::string>(kWorkerStopped);
    co_return std::move(*value);
  }

 private:
  support::OneShotReceiver<Result<T>> receiver_;
};

// The pending result of one queued append; dropping it does not cancel the append.
using PendingContentWrite = Reply<ContentWriteTiming>;

class ResponseContentHandle {
 public:
  explicit ResponseContentHandle(std::shared_ptr<JobQueue> queue) : queue_(std::move(queue)) {}

  // Queues `operation`, blocking the thread while the queue is full.
  template <class T>
  Result<Reply<T>> submit(std::move_only_function<Result<T>(ResponseContentStore&)> operation) {
    auto [job, reply] = make_job<T>(std::move(operation));
    if (!queue_->send(std::move(job))) return std::unexpected<std::string>(kWorkerUnavailable);
    return std::move(reply);
  }

  // Queues `operation`, suspending the task (not its thread) while the queue is full.
  template <class T>
  asio::awaitable<Result<Reply<T>>> async_submit(std::move_only_function<Result<T>(ResponseContentStore&)> operation) {
    auto [job, reply] = make_job<T>(std::move(operation));
    for (;;) {
      switch (queue_->try_send(job)) {
        case support::SendResult::sent:
          co_return std::move(reply);
        case support::SendResult::closed:
          co_return std::unexpected<std::string>(kWorkerUnavailable);
        case support::SendResult::full:
          co_await detail::pause_for_room();
          break;
      }
    }
  }

  // Queues `operation` if the queue has room now: its reply, nothing while the queue is full
  // (the operation is then dropped unrun), "Response storage worker is unavailable" once the
  // queue is closed. For a caller that waits for room in its own way.
  template <class T>
  Result<std::optional<Reply<T>>> try_submit(std::move_only_function<Result<T>(ResponseContentStore&)> operation) {
    auto [job, reply] = make_job<T>(std::move(operation));
    switch (queue_->try_send(std::move(job))) {
      case support::SendResult::sent:
        return std::optional<Reply<T>>(std::move(reply));
      case support::SendResult::full:
        return std::optional<Reply<T>>();
      case support::SendResult::closed:
        break;
    }
    return std::unexpected<std::string>(kWorkerUnavailable);
  }

  template <class T>
  asio::awaitable<Result<T>> call(std::move_only_function<Result<T>(ResponseContentStore&)> operation) {
    YORL_CO_TRY_INTO(auto queued, co_await async_submit<T>(std::move(operation)));
    co_return co_await queued.async_wait();
  }

  // The operations of the store, one job each.
  asio::awaitable<Result<ResponseContentRef>> create_staging(ContentMetadata metadata);
  // Answers as soon as the append is queued; the transport awaits the write later.
  asio::awaitable<Result<PendingContentWrite>> enqueue_append(std::string id, std::string bytes);
  asio::awaitable<Result<ResponseContentRef>> finish(std::string id);
  asio::awaitable<Result<void>> release(std::string id);
  asio::awaitable<Result<std::string>> read_bytes_range(std::string id, std::uint64_t offset, std::uint64_t length);
  asio::awaitable<Result<ContentWindow>> read_range(std::string id, std::uint64_t offset, std::uint64_t length,
                                                    std::string mode);
  asio::awaitable<Result<LinePage>> read_lines(std::string id, std::optional<std::string> cursor, std::uint64_t limit);
  asio::awaitable<Result<ContentInfo>> inspect(std::string id);
  // The cancellable operations; the job keeps the flag alive while it runs.
  asio::awaitable<Result<SearchPage>> search(std::string id, SearchQuery query, std::optional<std::string> cursor,
                                             CancelFlag cancelled);
  asio::awaitable<Result<ContentOperationResult>> query(std::string id, JsonQueryRequest request, CancelFlag cancelled);
  asio::awaitable<Result<ContentOperationResult>> format(std::string id, FormatRequest request, CancelFlag cancelled);
  asio::awaitable<Result<std::uint64_t>> save_to_path(std::string id, std::filesystem::path destination);

  // Lets the worker end once the queued jobs are done. The application never calls it (the
  // worker lives as long as the process); tests and benchmarks do, to close the database.
  void close() { queue_->close(); }

 private:
  template <class T>
  static std::pair<Job, Reply<T>> make_job(std::move_only_function<Result<T>(ResponseContentStore&)> operation) {
    auto [sender, receiver] = support::oneshot<Result<T>>();
    auto box = std::make_shared<JobBox>();
    box->run = [operation = std::move(operation), sender = std::move(sender)](ResponseContentStore& store) mutable {
      Result<T> result = run_guarded(operation, store);
      sender.send(std::move(result));  // a caller that has gone away discards it
    };
    return {std::move(box), Reply<T>(std::move(receiver))};
  }

  template <class T>
  static Result<T> run_guarded(std::move_only_function<Result<T>(ResponseContentStore&)>& operation,
                               ResponseContentStore& store);

  std::shared_ptr<JobQueue> queue_;
};

// An exception escaping a store operation is that job's failure, never the worker's end.
// Forced unwinding (the thread itself being ended) must pass on. UBSan's null check is off
// here: the forced unwind has no exception object, and the catch clause that recognises it
// binds its reference to null by design of the C++ runtime.
template <class T>
__attribute__((no_sanitize("null"))) Result<T> ResponseContentHandle::run_guarded(
    std::move_only_function<Result<T>(ResponseContentStore&)>& operation, ResponseContentStore& store) {
  try {
    return operation(store);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    return std::unexpected<std::string>("Response content operation ran out of memory");
  } catch (...) {
    return std::unexpected<std::string>("Response content operation failed");
  }
}

// Starts the worker thread with the opened store. "Cannot start response storage worker"
// when the thread cannot be created (the store is then closed).
Result<ResponseContentHandle> start_worker(ResponseContentStore store);

// The managed state of the worker: empty until the first successful `handle`, then the
// handle for the rest of the process.
class ResponseContentState {
 public:
  // Opens the store in the application data directory and starts the worker on the first
  // call (concurrent first callers wait for it; a failed start leaves the state empty);
  // later calls clone the handle.
  Result<ResponseContentHandle> handle(const shell::AppHandle& app);
  Result<ResponseContentHandle> handle(const std::filesystem::path& data_directory);

 private:
  std::mutex mutex_;
  std::optional<ResponseContentHandle> handle_;
};

}  // namespace yorl::content
