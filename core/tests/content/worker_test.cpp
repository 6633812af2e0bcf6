/*
 * Drives a content store through the worker thread that owns it, using the handle's calls and jobs
 * passed to `submit`. The tests pin down the order of queued work, the limit on waiting appends,
 * and what callers are told when a job throws or the thread dies. Where timing matters, a job
 * parks the worker on a promise until the test opens it, so the queue's state is known. The last
 * two tests start workers through ResponseContentState instead of the fixture. Threads are counted
 * through /proc, which ties the tests to Linux.
 */
#include <pthread.h>

#include <fstream>
#include <future>
#include <thread>

#include "content/content_fixture.h"
#include "content/worker.h"

namespace yorl::content::test {
namespace {

using namespace std::chrono_literals;

// Every entry under /proc/self/task is one thread of this process, and its comm file holds the
// name plus a newline that getline strips. Linux keeps at most 15 characters of a thread name, so
// a longer name would never match. A thread that ends during the walk reads as an empty line.
int threads_named(std::string_view name) {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    count += line == name;
  }
  return count;
}

// The destructor's body runs before members and base are destroyed, so the handle is closed while
// the fixture's own parts still exist.
struct Worker : ContentFixture {
  ResponseContentHandle handle = start_worker(open()).value();
  ~Worker() override { handle.close(); }

  // Occupies the worker until `release` is called; returns once the job is running.
  std::promise<void> gate;
  // `gate.set_value()` is what ends the job. The gate gives out its future once, so a test can
  // call this a single time and cannot also take the future itself. `started` is captured by
  // reference because this function waits for it; `opened` is a shared future held by value
  // because the job outlives the call.
  Reply<int> hold_worker() {
    std::promise<void> started;
    auto running = started.get_future();
    auto opened = gate.get_future().share();
    auto reply = handle.submit<int>([&started, opened](ResponseContentStore&) -> Result<int> {
      started.set_value();
      opened.wait();
      return 1;
    });
    running.wait();
    return std::move(reply.value());
  }
};

TEST_F(Worker, RunsTheTransportsCallsInQueueOrder) {
  EXPECT_GE(threads_named(kWorkerThreadName), 1);
  auto ref = run(handle.create_staging({"text/plain", std::nullopt}));
  ASSERT_TRUE(ref) << ref.error();
  std::vector<PendingContentWrite> writes;
  for (const char* batch : {"one\n", "two\n", "three"}) {
    auto pending = run(handle.enqueue_append(ref->id, batch));
    ASSERT_TRUE(pending);
    writes.push_back(std::move(*pending));
  }
  // Queued before any write was awaited, it still runs after all of them.
  auto finished = run(handle.finish(ref->id));
  ASSERT_TRUE(finished) << finished.error();
  // 4 + 4 + 5 bytes. The second line therefore starts at offset 4, and "three" counts as a line
  // although no newline ends it.
  EXPECT_EQ(finished->byte_length, 13u);
  for (auto& write : writes) EXPECT_TRUE(run(write.async_wait()));

  auto page = run(handle.read_lines(ref->id, std::nullopt, 10));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->segments.size(), 3u);
  EXPECT_EQ(run(handle.read_bytes_range(ref->id, 4, 3)).value(), "two");
  EXPECT_EQ(run(handle.inspect(ref->id))->line_count, 3u);
  EXPECT_EQ(run(handle.read_range(ref->id, 0, 3, "text"))->content, "one");
  EXPECT_TRUE(run(handle.release(ref->id)));

  // Queueing succeeds even for a released body, since the id is looked up only when the job runs.
  // The error arrives with the awaited write.
  auto late = run(handle.enqueue_append(ref->id, "x"));
  ASSERT_TRUE(late);
  EXPECT_EQ(run(late->async_wait()).error(), "Response content does not exist");
}

// The running job counts as the first, so the eight appends fill the queue and the ninth append is
// the tenth job.
TEST_F(Worker, TheTenthAppendWaitsWhileOneRunsAndEightWait) {
  auto ref = run(handle.create_staging({}));
  auto held = hold_worker();
  std::vector<PendingContentWrite> writes;
  for (int i = 0; i < 8; ++i) writes.push_back(run(handle.enqueue_append(ref->id, "12345678")).value());

  // This call needs a thread of its own: it blocks until the queue has room, and only the test
  // thread can open the gate.
  auto tenth = std::async(std::launch::async, [&] { return run(handle.enqueue_append(ref->id, "abc")); });
  EXPECT_EQ(tenth.wait_for(300ms), std::future_status::timeout);
  gate.set_value();
  ASSERT_EQ(tenth.wait_for(10s), std::future_status::ready);
  auto last = tenth.get();
  ASSERT_TRUE(last);
  EXPECT_EQ(held.wait().value(), 1);
  for (auto& write : writes) EXPECT_TRUE(write.wait());
  EXPECT_TRUE(last->wait());
  // Eight batches of 8 bytes and one of 3 make 67, so the append that had to wait was stored once.
  EXPECT_EQ(run(handle.finish(ref->id))->byte_length, 67u);
}

// Both a standard exception and a thrown int become the same general message, so "boom" does not
// reach the caller. The last call shows that the worker goes on serving.
TEST_F(Worker, AnExceptionInAJobIsThatJobsError) {
  auto thrown = handle.submit<int>([](ResponseContentStore&) -> Result<int> { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrown->wait().error(), "Response content operation failed");
  auto odd = handle.submit<int>([](ResponseContentStore&) -> Result<int> { throw 42; });
  EXPECT_EQ(odd->wait().error(), "Response content operation failed");
  EXPECT_TRUE(run(handle.create_staging({})));
}

// `pthread_exit` ends the thread from inside a job, so that job neither returns a result nor
// throws an ordinary exception. The running job and the one queued behind it must still be
// answered, or their waiters would hang; calls made afterwards get a different message.
TEST_F(Worker, AKilledWorkerAnswersStoppedThenUnavailable) {
  // Leaves out this fixture's own worker, so the count is what must remain once it has died.
  const int before = threads_named(kWorkerThreadName) - 1;
  std::promise<void> started;
  auto running = started.get_future();
  auto opened = gate.get_future().share();
  auto dying = handle.submit<int>([&started, opened](ResponseContentStore&) -> Result<int> {
    started.set_value();
    opened.wait();
    pthread_exit(nullptr);
  });
  running.wait();
  auto queued = run(handle.enqueue_append("content-00000000000000000000000000000000", "x")).value();
  gate.set_value();

  EXPECT_EQ(dying->wait().error(), "Response storage worker stopped");
  EXPECT_EQ(queued.wait().error(), "Response storage worker stopped");
  EXPECT_EQ(run(handle.create_staging({})).error(), "Response storage worker is unavailable");
  EXPECT_EQ(run(handle.enqueue_append("content-x1", "x")).error(), "Response storage worker is unavailable");
  // The thread itself is gone (its end may trail its last answer by a moment).
  for (int i = 0; i < 200 && threads_named(kWorkerThreadName) > before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named(kWorkerThreadName), before);
}

// Both callers race to create the worker in a folder that does not exist yet. One more thread than
// before shows that the loser got the winner's worker and did not open a second store.
TEST(WorkerState, ConcurrentFirstCallersShareOneWorker) {
  yorl::testing::TempDir dir;
  ResponseContentState state;
  const auto data = dir / "nested" / "data";
  const int before = threads_named(kWorkerThreadName);
  auto first = std::async(std::launch::async, [&] { return state.handle(data); });
  auto second = std::async(std::launch::async, [&] { return state.handle(data); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(threads_named(kWorkerThreadName), before + 1);
  EXPECT_TRUE(fs::exists(data / "local-state.sqlite3"));
  EXPECT_TRUE(fs::exists(data / "root-key-v1"));
  auto ref = run(b->create_staging({}));
  EXPECT_TRUE(ref);
  a->close();
}

TEST(WorkerState, AFailedStartLeavesTheStateEmpty) {
  yorl::testing::TempDir dir;
  ResponseContentState state;
  // The temporary stream closes at the end of the statement, so the file is in place before the
  // next call. A folder cannot be created beneath a regular file.
  std::ofstream(dir / "blocked") << "a file where the folder should be";
  EXPECT_EQ(state.handle(dir / "blocked" / "data").error(), "Cannot create application storage");

  // An unreadable key: the store's message, and a later call succeeds once it is fixed.
  const auto data = dir / "data";
  // A directory in the key file's place makes the key unreadable. It is empty, so `fs::remove` can
  // delete it, and the same state object must then start afresh instead of remembering the
  // failure.
  fs::create_directories(data / "root-key-v1");
  auto refused = state.handle(data);
  ASSERT_FALSE(refused);
  fs::remove(data / "root-key-v1");
  auto started = state.handle(data);
  ASSERT_TRUE(started) << started.error();
  started->close();
}

}  // namespace
}  // namespace yorl::content::test
