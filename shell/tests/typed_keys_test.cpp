#include "typed_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using yorl::shell::TypedKeys;

struct Event {
  bool press;
  std::uint32_t keycode;
  std::uint32_t time;
};

constexpr std::uint32_t kShift = 50;
constexpr std::uint32_t kJ = 44;
constexpr std::uint32_t kG = 42;
constexpr std::uint32_t kI = 31;

// "JGi" typed with a shifted J and G, as the window was given it: the first Shift press again at
// once with its own time, and the second one again after its release and a later key.
TEST(TypedKeys, CountsEachKeyEventOnceAsThePageIsGivenIt) {
  const std::vector<Event> given = {
      {true, kShift, 1894},  {true, kJ, 1894},  {true, kShift, 1894},  // again at once
      {false, kShift, 1901}, {false, kJ, 1901}, {true, kShift, 1933}, {true, kG, 1933},
      {false, kShift, 1940}, {false, kG, 1940}, {true, kI, 1985},     {true, kShift, 1933},  // again, later
      {false, kI, 1991},
  };
  TypedKeys keys;
  std::vector<bool> counted;
  for (const Event& event : given) counted.push_back(keys.count(event.press, event.keycode, event.time));
  EXPECT_EQ(counted, (std::vector<bool>{true, true, false, true, true, true, true, true, true, true, false, true}));
  EXPECT_EQ(keys.total(), 10U);
}

TEST(TypedKeys, KeysWithoutATimeAndRepeatsOfAHeldKeyAllCount) {
  TypedKeys keys;
  // A held key repeats with a new time each press; events without a time cannot be told apart.
  for (std::uint32_t time : {100U, 133U, 166U}) EXPECT_TRUE(keys.count(true, kJ, time));
  EXPECT_TRUE(keys.count(false, kJ, 170));
  EXPECT_TRUE(keys.count(true, kI, 0));
  EXPECT_TRUE(keys.count(true, kI, 0));
  EXPECT_EQ(keys.total(), 6U);

  // A new page starts its count again, and what came before it is forgotten.
  keys.reset();
  EXPECT_EQ(keys.total(), 0U);
  EXPECT_TRUE(keys.count(true, kJ, 100));
  EXPECT_EQ(keys.total(), 1U);
}

}  // namespace
