/*
 * Checks how registrations and cancellations of one operation ID meet in ContentOperationState,
 * whichever comes first. A cancel with no registration leaves a tombstone, which a registration
 * within a minute takes up as an already set flag; a cancel during a registration sets the flag
 * handed out earlier. Where age matters, the tests move a clock by hand, so nothing waits.
 */
#include <gtest/gtest.h>

#include "content/operations_state.h"

namespace yorl::content {
namespace {

using namespace std::chrono_literals;

struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  MonotonicClock source() {
    // Captures the clock by pointer, so the clock must outlive the registry; each test declares it
    // first.
    return [this] { return now; };
  }
};

TEST(ContentOperationRegistry, CancellationBeforeRegistrationIsAdoptedWithinSixtySeconds) {
  ManualClock clock;
  ContentOperationState registry(clock.source());

  ASSERT_TRUE(registry.cancel("op-1"));
  clock.now += 59s;
  auto early = registry.register_operation("op-1");
  ASSERT_TRUE(early);
  EXPECT_TRUE((*early)->load());

  ASSERT_TRUE(registry.cancel("op-2"));
  clock.now += 50s;
  ASSERT_TRUE(registry.cancel("op-2"));  // renews the tombstone
  // 100 s after the first cancel but 50 s after the second: only a renewed tombstone still counts.
  clock.now += 50s;
  EXPECT_TRUE((*registry.register_operation("op-2"))->load());

  ASSERT_TRUE(registry.cancel("op-3"));
  clock.now += 61s;
  auto late = registry.register_operation("op-3");
  ASSERT_TRUE(late);
  EXPECT_FALSE((*late)->load());
}

TEST(ContentOperationRegistry, ActiveIdsAndFinishing) {
  ManualClock clock;
  ContentOperationState registry(clock.source());
  auto flag = registry.register_operation("op");
  ASSERT_TRUE(flag);
  // Twice the tombstone's minute, yet the ID stays taken: active registrations do not age out.
  clock.now += 120s;
  EXPECT_EQ(registry.register_operation("op").error(), "Response operation ID is already active");

  ASSERT_TRUE(registry.cancel("op"));
  EXPECT_TRUE((*flag)->load());
  registry.finish("op");
  registry.finish("never-registered");
  registry.finish("not valid!");

  // A cancellation after the end leaves a tombstone the next registration adopts.
  ASSERT_TRUE(registry.cancel("op"));
  EXPECT_TRUE((*registry.register_operation("op"))->load());
}

TEST(ContentOperationRegistry, TombstonesAreCappedButRegistrationsAreNot) {
  ContentOperationState registry;
  std::vector<CancelFlag> flags;
  for (int i = 0; i < 1024; ++i) flags.push_back(*registry.register_operation("op-" + std::to_string(i)));
  // Registrations count towards the 1024, so a new tombstone is refused, while cancelling an
  // active ID needs no new entry.
  EXPECT_EQ(registry.cancel("new").error(), "Too many pending response-operation cancellations");
  EXPECT_EQ(registry.size(), 1024u);
  EXPECT_TRUE(registry.cancel("op-7"));
  EXPECT_TRUE(flags[7]->load());
  EXPECT_TRUE(registry.register_operation("op-1024"));
}

TEST(ContentOperationRegistry, RefusesMalformedIds) {
  ContentOperationState registry;
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string("a.b"), std::string("a b")}) {
    EXPECT_EQ(registry.register_operation(id).error(), "Invalid response operation ID") << id;
    EXPECT_EQ(registry.cancel(id).error(), "Invalid response operation ID") << id;
  }
  EXPECT_TRUE(registry.register_operation(std::string(128, 'Z')));
  EXPECT_TRUE(registry.register_operation("A-z_09"));
}

}  // namespace
}  // namespace yorl::content
