/*
 * Turns stored executions into the short JSON form that history lists and compares the result as
 * exact text, so member order and number form count too. An entry with version 1 and an outcome
 * such as "response" or "error" has its members copied; the other shapes tried here go through a
 * second reading that digs the same facts out of nested response objects. The last test takes such
 * short forms and decides which are fit for use, chaining both functions once for an execution
 * without a start time.
 */
#include <gtest/gtest.h>

#include "persistence/history/history_summary.h"

namespace yorl::persistence::history {
namespace {

using Json = nlohmann::ordered_json;

TEST(HistorySummary, CopiesTheEntryForm) {
  const Json entry = Json::parse(
      R"({"version":1,"id":"x","documentId":"d","name":"Get users","kind":"http","method":"GET","url":"http://u",)"
      R"("startedAt":1700000000000,"durationMs":5,"outcome":"error","status":null,"size":0,"extra":1,)"
      R"("dynamicExecution":{"variable":"v"}})");
  // The members `version` and `extra` are left out, while a null status is kept as null. The
  // pinned flag comes from the argument, since the entry holds none.
  EXPECT_EQ(summary("x", entry, true).dump(),
            R"({"id":"x","pinned":true,"documentId":"d","name":"Get users","kind":"http","method":"GET",)"
            R"("url":"http://u","startedAt":1700000000000,"durationMs":5,"outcome":"error","status":null,"size":0,)"
            R"("dynamicExecution":{"variable":"v"}})");

  // Missing members become null; dynamicExecution only when it is an object.
  const Json sparse = Json::parse(R"({"version":1,"outcome":"response","dynamicExecution":[1]})");
  // With no id in the entry, "y" can only come from the argument. The array under dynamicExecution
  // is dropped entirely instead of becoming null.
  EXPECT_EQ(summary("y", sparse, false).dump(),
            R"({"id":"y","pinned":false,"documentId":null,"name":null,"kind":null,"method":null,"url":null,)"
            R"("startedAt":null,"durationMs":null,"outcome":"response","status":null,"size":null})");
}

// In this form `pinned` comes last, the duration is a floating-point number, and the name stays
// empty even where the execution has one, as "N" in the first case.
TEST(HistorySummary, ReadsEverythingElseAsALegacyExecution) {
  struct Case {
    const char* name;
    const char* value;
    const char* expected;
  };
  // Each fact has its own order of fallbacks. In the third case the status 404 and duration 2.5
  // come from the inner response and the size 99 from the content's byteLength. In the last,
  // 9223372036854775808 does not fit a signed 64-bit integer, so the inner status, one less, is
  // taken.
  const Case cases[] = {
      {"version 1 without outcome",
       R"({"version":1,"documentId":"d","name":"N","response":{"status":200,"timeline":{"startedAtMs":5,"request":{"method":"POST","url":"u"}}}})",
       R"({"id":"i","documentId":"d","name":"","kind":"http","method":"POST","url":"u","startedAt":5,"durationMs":0.0,"outcome":"response","status":200,"size":0,"pinned":false})"},
      {"display request first",
       R"({"documentId":"d","response":{"durationMs":12,"size":7,"timeline":{"startedAtMs":1,"displayRequest":{"method":"PUT","url":"shown"},"request":{"method":"GET","url":"sent"}}}})",
       R"({"id":"i","documentId":"d","name":"","kind":"http","method":"PUT","url":"shown","startedAt":1,"durationMs":12.0,"outcome":"response","status":null,"size":7,"pinned":false})"},
      {"request of the response, inner fallbacks",
       R"({"documentId":"d","response":{"request":{"method":"DELETE"},"response":{"status":404,"durationMs":2.5},"content":{"byteLength":99},"timeline":{"startedAtMs":2}}})",
       R"({"id":"i","documentId":"d","name":"","kind":"http","method":"DELETE","url":"","startedAt":2,"durationMs":2.5,"outcome":"response","status":404,"size":99,"pinned":false})"},
      {"nothing usable",
       R"({"version":1.0,"outcome":"x","response":{"status":1.5,"size":-1,"content":{"byteLength":"9"},"timeline":{"request":{"method":7,"url":null}}}})",
       R"({"id":"i","documentId":null,"name":"","kind":"http","method":"GET","url":"","startedAt":null,"durationMs":0.0,"outcome":"response","status":null,"size":0,"pinned":false})"},
      {"not an object", R"([1,2])",
       R"({"id":"i","documentId":null,"name":"","kind":"http","method":"GET","url":"","startedAt":null,"durationMs":0.0,"outcome":"response","status":null,"size":0,"pinned":false})"},
      {"status beyond 64 bits",
       R"({"response":{"status":9223372036854775808,"response":{"status":9223372036854775807}}})",
       R"({"id":"i","documentId":null,"name":"","kind":"http","method":"GET","url":"","startedAt":null,"durationMs":0.0,"outcome":"response","status":9223372036854775807,"size":0,"pinned":false})"},
  };
  for (const auto& item : cases) {
    // Comparing text catches what comparing JSON values would miss: 0 and 0.0 are equal as values.
    EXPECT_EQ(summary("i", Json::parse(item.value), false).dump(), item.expected) << item.name;
  }
}

TEST(HistorySummary, UsableOnlyWithTextFieldsAndAnIntegerStart) {
  const auto with = [](const char* text) { return valid_summary(Json::parse(text)); };
  EXPECT_TRUE(with(R"({"id":"i","documentId":"d","method":"GET","url":"","startedAt":-5})"));
  EXPECT_TRUE(with(R"({"id":"i","documentId":"d","method":"GET","url":"","startedAt":9223372036854775807})"));
  // One above the largest signed 64-bit integer: the parser still reads it as an unsigned integer,
  // so being an integer is not enough.
  EXPECT_FALSE(with(R"({"id":"i","documentId":"d","method":"GET","url":"","startedAt":9223372036854775808})"));
  // A fraction or an exponent makes the parser produce a floating-point number, so 1.0 and 1e3 are
  // refused although their values are whole.
  EXPECT_FALSE(with(R"({"id":"i","documentId":"d","method":"GET","url":"","startedAt":1.0})"));
  EXPECT_FALSE(with(R"({"id":"i","documentId":"d","method":"GET","url":"","startedAt":1e3})"));
  EXPECT_FALSE(with(R"({"id":"i","documentId":null,"method":"GET","url":"","startedAt":1})"));
  EXPECT_FALSE(with(R"({"id":"i","documentId":"d","method":"GET","startedAt":1})"));
  EXPECT_FALSE(with(R"([])"));
  // A legacy execution without a start time is not usable.
  EXPECT_FALSE(valid_summary(summary("i", Json::parse(R"({"documentId":"d","response":{}})"), false)));
}

}  // namespace
}  // namespace yorl::persistence::history
