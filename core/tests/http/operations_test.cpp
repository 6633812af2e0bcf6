// The HTTP instance of the operation registry: its sentences and its watched flag.

#include <gtest/gtest.h>

#include <thread>

#include "http/operations.h"

namespace yorl::http {
namespace {

using namespace std::chrono_literals;

// The cancel arrives first and leaves an entry that a later registration of the same id takes
// over. The two halves bracket its lifetime: at 59 s it still counts, at 61 s it no longer does.
TEST(HttpOperations, CancelBeforeRegisterIsAdoptedWithinItsLifetime) {
  auto now = std::chrono::steady_clock::time_point(1000s);
  // The lambda captures now by reference, so advancing the variable moves the registry's time
  // without any sleeping.
  HttpOperationState operations([&] { return now; });
  const std::string id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  ASSERT_TRUE(operations.cancel(id).has_value());
  ASSERT_TRUE(operations.cancel(id).has_value());
  EXPECT_EQ(operations.size(), 1u);
  now += 59s;
  auto adopted = operations.register_operation(id);
  ASSERT_TRUE(adopted.has_value());
  EXPECT_TRUE((*adopted)->get());
  // Adoption turns the entry into an active operation, so a second registration is refused until
  // finish is called.
  EXPECT_EQ(operations.register_operation(id).error(), "HTTP operation ID is already active");
  operations.finish(id);

  ASSERT_TRUE(operations.cancel("late").has_value());
  now += 61s;
  auto fresh = operations.register_operation("late");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE((*fresh)->get()) << "an expired cancellation stopped a new exchange";
}

TEST(HttpOperations, CancellingWakesTheWaitingExchange) {
  HttpOperationState operations;
  auto flag = operations.register_operation("op-1");
  ASSERT_TRUE(flag.has_value());
  std::thread canceller([&] {
    // The pause makes it likely that the main thread is already blocked in wait_for when the
    // cancel comes.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(operations.cancel("op-1").has_value());
  });
  // A true result means the predicate held; running into the 5 s limit would return false and fail
  // the test.
  EXPECT_TRUE((*flag)->wait_for([](bool cancelled) { return cancelled; }, 5s));
  canceller.join();
  operations.finish("op-1");
  operations.finish("never-registered");
  EXPECT_EQ(operations.size(), 0u);
}

TEST(HttpOperations, IdsAndTheTombstoneLimit) {
  HttpOperationState operations;
  EXPECT_TRUE(operations.register_operation(std::string(128, 'a')).has_value());
  for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("a.b"), std::string("a b")}) {
    EXPECT_EQ(operations.register_operation(bad).error(), "Invalid HTTP operation ID") << bad;
    EXPECT_EQ(operations.cancel(bad).error(), "Invalid HTTP operation ID") << bad;
  }
  // The 128-letter id registered above already holds one entry, so t1 to t1023 bring the count to
  // 1024. One more new id is then refused by cancel, but not by register_operation.
  for (int i = 1; i < 1024; ++i) ASSERT_TRUE(operations.cancel("t" + std::to_string(i)).has_value());
  EXPECT_EQ(operations.cancel("t1").has_value(), true) << "an id that has an entry is always cancellable";
  EXPECT_EQ(operations.cancel("new").error(), "Too many pending HTTP cancellations");
  EXPECT_TRUE(operations.register_operation("new").has_value()) << "registrations are never refused for the count";
}

}  // namespace
}  // namespace yorl::http
