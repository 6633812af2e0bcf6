/*
 * Starts the thread that owns the response store and turns store calls into jobs for it.
 * ResponseContentState opens the store once and hands out copies of one handle; a handle method
 * packs its arguments into a closure, and the worker loop runs that closure against the store it
 * holds. Because one thread takes the jobs in turn, no lock is taken around the store. The handle
 * methods are plain functions that return a lazy awaitable, so a job is queued when the result is
 * awaited, not when the method is called.
 */
#include "content/worker.h"

#include "persistence/schema.h"
#include "runtime/runtime.h"
#include "security/root_key_store.h"
#include "support/private_files.h"
#include "yorl/base/expected.h"
#include "yorl/shell/app.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace yorl::content {

namespace detail {

// async_submit awaits this between tries while the queue is full, so a waiting task looks again
// about every millisecond and leaves its thread free meanwhile.
asio::awaitable<void> pause_for_room() { co_await runtime::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace detail

namespace {

// Closes the queue and drops what is still in it when the worker ends, however it ends, so
// that waiting callers learn at once that no answer will come.
struct EndOfWorker {
  std::shared_ptr<JobQueue> queue;
  // Closing comes before draining: the other way round, a job sent between the two steps would
  // stay in the queue. Destroying a drained job destroys the reply sender inside it, and that
  // gives its caller the "stopped" error.
  ~EndOfWorker() {
    queue->close();
    while (queue->try_receive()) {
    }
  }
};

void worker_loop(std::shared_ptr<JobQueue> queue, ResponseContentStore store) {
  // A local is destroyed before the parameters, so the queue is closed and drained before the
  // store goes.
  EndOfWorker end{queue};
  while (auto job = queue->receive()) {
    // From here box alone keeps the job, so its captured arguments and reply sender are freed
    // before the next receive.
    Job box = std::move(*job);
    box->run(store);
  }
}

}  // namespace

Result<ResponseContentHandle> start_worker(ResponseContentStore store) {
  // The thread and the handles share the queue, so it lives until the last of them lets go.
  auto queue = std::make_shared<JobQueue>(kWorkerQueueCapacity);
  try {
    std::thread worker(worker_loop, queue, std::move(store));
    // Named before anyone can look for it; the name is within Linux's 15 characters.
    pthread_setname_np(worker.native_handle(), kWorkerThreadName);
    // Detaching comes last because native_handle no longer refers to the thread afterwards. From
    // here on the thread is reached through the queue, and nothing joins it.
    worker.detach();
  } catch (const std::system_error&) {
    return std::unexpected<std::string>("Cannot start response storage worker");
  }
  return ResponseContentHandle(std::move(queue));
}

Result<ResponseContentHandle> ResponseContentState::handle(const shell::AppHandle& app) {
  {
    // Released before the overload below takes the same mutex; std::mutex is not recursive, so
    // holding it across that call would deadlock. The overload looks at handle_ again, since
    // another caller may have started the worker in between.
    std::lock_guard lock(mutex_);
    if (handle_) return *handle_;
  }
  if (!app) return std::unexpected<std::string>("Cannot locate application storage");
  const auto& data = app.runtime().paths().data;
  if (data.empty()) return std::unexpected<std::string>("Cannot locate application storage");
  return handle(data);
}

Result<ResponseContentHandle> ResponseContentState::handle(const std::filesystem::path& data_directory) {
  // Held across the whole start, so concurrent first callers wait and then share one worker.
  std::lock_guard lock(mutex_);
  if (handle_) return *handle_;
  // A true result here means the folder could not be made.
  if (support::create_private_folder(data_directory))
    return std::unexpected<std::string>("Cannot create application storage");
  const auto database = data_directory / persistence::kDatabaseFileName;
  // With an empty directory the join leaves a bare file name, which has no parent folder for the
  // key file.
  if (!database.has_parent_path()) return std::unexpected<std::string>("Cannot locate application storage");
  security::PlatformRootKeyStore keys(database.parent_path() / security::kRootKeyFileName);
  auto store = YORL_TRY(ResponseContentStore::open(database, keys));
  auto started = YORL_TRY(start_worker(std::move(store)));
  // Set last: YORL_TRY returns early on an error, so a failed open or start leaves handle_ empty
  // and the next call tries again.
  handle_ = started;
  return *handle_;
}

asio::awaitable<Result<ResponseContentRef>> ResponseContentHandle::create_staging(ContentMetadata metadata) {
  return call<ResponseContentRef>(
      [metadata = std::move(metadata)](ResponseContentStore& store) { return store.create_staging(metadata); });
}

asio::awaitable<Result<PendingContentWrite>> ResponseContentHandle::enqueue_append(std::string id, std::string bytes) {
  // Goes through async_submit, where the other methods use call, so the caller gets a Reply to
  // await later. The bytes move into the job and need no buffer of the caller's while they wait.
  return async_submit<ContentWriteTiming>(
      [id = std::move(id), bytes = std::move(bytes)](ResponseContentStore& store) { return store.append(id, bytes); });
}

asio::awaitable<Result<ResponseContentRef>> ResponseContentHandle::finish(std::string id) {
  return call<ResponseContentRef>([id = std::move(id)](ResponseContentStore& store) { return store.finish(id); });
}

asio::awaitable<Result<void>> ResponseContentHandle::release(std::string id) {
  return call<void>([id = std::move(id)](ResponseContentStore& store) { return store.release(id); });
}

asio::awaitable<Result<std::string>> ResponseContentHandle::read_bytes_range(std::string id, std::uint64_t offset,
                                                                             std::uint64_t length) {
  return call<std::string>([id = std::move(id), offset, length](ResponseContentStore& store) {
    return store.read_plain_range(id, offset, length);
  });
}

asio::awaitable<Result<ContentWindow>> ResponseContentHandle::read_range(std::string id, std::uint64_t offset,
                                                                         std::uint64_t length, std::string mode) {
  return call<ContentWindow>([id = std::move(id), offset, length, mode = std::move(mode)](ResponseContentStore& store) {
    return store.read_range(id, offset, length, mode);
  });
}

asio::awaitable<Result<LinePage>> ResponseContentHandle::read_lines(std::string id, std::optional<std::string> cursor,
                                                                    std::uint64_t limit) {
  return call<LinePage>([id = std::move(id), cursor = std::move(cursor), limit](ResponseContentStore& store) {
    return store.read_lines(id, cursor, limit);
  });
}

asio::awaitable<Result<ContentInfo>> ResponseContentHandle::inspect(std::string id) {
  return call<ContentInfo>([id = std::move(id)](ResponseContentStore& store) { return store.inspect(id); });
}

asio::awaitable<Result<SearchPage>> ResponseContentHandle::search(std::string id, SearchQuery query,
                                                                  std::optional<std::string> cursor,
                                                                  CancelFlag cancelled) {
  return call<SearchPage>([id = std::move(id), query = std::move(query), cursor = std::move(cursor),
                           cancelled = std::move(cancelled)](ResponseContentStore& store) {
    // The flag is dereferenced without a check, so the caller must pass a non-null one; query and
    // format below need the same.
    return store.search(id, query, cursor, *cancelled);
  });
}

asio::awaitable<Result<ContentOperationResult>> ResponseContentHandle::query(std::string id, JsonQueryRequest request,
                                                                             CancelFlag cancelled) {
  return call<ContentOperationResult>(
      [id = std::move(id), request = std::move(request),
       cancelled = std::move(cancelled)](ResponseContentStore& store) { return store.query(id, request, *cancelled); });
}

asio::awaitable<Result<ContentOperationResult>> ResponseContentHandle::format(std::string id, FormatRequest request,
                                                                              CancelFlag cancelled) {
  return call<ContentOperationResult>([id = std::move(id), request = std::move(request),
                                       cancelled = std::move(cancelled)](ResponseContentStore& store) {
    return store.format(id, request, *cancelled);
  });
}

asio::awaitable<Result<std::uint64_t>> ResponseContentHandle::save_to_path(std::string id,
                                                                           std::filesystem::path destination) {
  return call<std::uint64_t>([id = std::move(id), destination = std::move(destination)](ResponseContentStore& store) {
    return store.save_to_path(id, destination);
  });
}

}  // namespace yorl::content
