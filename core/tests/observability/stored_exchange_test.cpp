// Reading the headers of a stored execution for trace correlation, in the two forms the
// interface writes: the content-backed exchange and the older inline response.

#include <gtest/gtest.h>

#include "observability/stored_exchange.h"
#include "yorl/base/json_decode.h"

namespace yorl::observability::test {
namespace {

// Checks how `exchange` turns a stored history record into request headers, response headers and
// an optional content id. Two builders produce a valid record in each stored form, and the tests
// either read it as it is or spoil one part through `stored` and `edited`. A record with the wrong
// shape must fail with `StorageUnavailable`, while one that is well formed but too large must fail
// with `LimitExceeded`.
const std::string kContentId = "content-0123456789abcdef0123456789abcdef";

// Writes headers as an array of two-element arrays, because an object would lose repeated names
// and their order.
Json pairs(const HeaderPairs& headers) {
  Json out = Json::array();
  for (const auto& [name, value] : headers) out.push_back(Json::array({name, value}));
  return out;
}

// A history entry as the interface stores it for a body in the response store.
Json content_backed(const HeaderPairs& request = {{"traceparent", "00-a"}},
                    const HeaderPairs& response = {{"b3", "1"}}) {
  // The request headers are written twice, under "request" and inside the timeline. The reader
  // does without the second copy, since a record whose timeline was erased still reads.
  return Json{{"version", 1},
              {"documentId", "doc"},
              {"response",
               {{"protocolVersion", 2},
                {"request", {{"url", "http://x/"}, {"method", "GET"}, {"headers", pairs(request)}, {"bodyBase64", ""}}},
                {"response", {{"url", "http://x/"}, {"status", 200}, {"headers", pairs(response)}, {"byteLength", 4}}},
                {"content", {{"id", kContentId}, {"byteLength", 4}}},
                {"timeline", {{"startedAtMs", 1}, {"request", {{"headers", pairs(request)}}}, {"processing", {}}}}}}};
}

// The older form with the body inside the record.
Json inline_response(const HeaderPairs& request = {{"traceparent", "00-a"}},
                     const HeaderPairs& response = {{"b3", "1"}}) {
  // There is no version here, and the request headers exist only under the timeline's "request",
  // which is why this form cannot be read without a timeline.
  return Json{
      {"response",
       {{"url", "http://x/"},
        {"status", 200},
        {"headers", pairs(response)},
        {"text", "body"},
        {"timeline",
         {{"startedAtMs", 1}, {"request", {{"url", "http://x/"}, {"method", "GET"}, {"headers", pairs(request)}}}}}}}};
}

// Returns a reference into the record, so an edit made through it changes the record itself.
Json& stored(Json& record) { return record["response"]; }

TEST(StoredExchange, ReadsBothForms) {
  // The repeated name, the capital letter and the spaces around the value must come back
  // untouched: the reader neither merges, folds nor trims.
  const HeaderPairs request{{"traceparent", "00-a"}, {"traceparent", "00-b"}, {"Accept", " */* "}};
  const HeaderPairs response{{"B3", "1"}};
  auto backed = exchange(content_backed(request, response));
  ASSERT_TRUE(backed);
  EXPECT_EQ(backed->request_headers, request);
  EXPECT_EQ(backed->response_headers, response);
  EXPECT_EQ(backed->content_id, kContentId);
  // Reading the record leaves the body prefix empty, even though the content id is known.
  EXPECT_TRUE(backed->body_prefix.empty());

  auto old = exchange(inline_response(request, response));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->request_headers, request);
  EXPECT_EQ(old->response_headers, response);
  EXPECT_FALSE(old->content_id);

  // Each form without the other form's keys, and a null version read as the inline form.
  Json bare = content_backed();
  stored(bare).erase("timeline");
  EXPECT_TRUE(exchange(bare));
  Json null_version = inline_response();
  stored(null_version)["protocolVersion"] = nullptr;
  EXPECT_TRUE(exchange(null_version));
  // Empty header lists are valid and give empty results, unlike a missing "headers" key, which
  // makes the record unreadable.
  Json empty = content_backed({}, {});
  auto nothing = exchange(empty);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->request_headers.empty());
  EXPECT_TRUE(nothing->response_headers.empty());

  // The array forms the reader accepts everywhere.
  Json arrays = Json::array(
      {Json::array({2, Json::array({pairs(request)}), Json::array({pairs(response)}), Json::array({kContentId})})});
  // In the array form the fields go by position. The outer array holds the response, which is
  // version 2, the request, the response and the content, and the last three are arrays of a
  // single field.
  auto from_arrays = exchange(arrays);
  ASSERT_TRUE(from_arrays);
  EXPECT_EQ(from_arrays->request_headers, request);
  EXPECT_EQ(from_arrays->content_id, kContentId);
}

TEST(StoredExchange, RecordsThatDoNotRead) {
  // Takes the record by value, edits that copy and returns it, so each case below starts from a
  // fresh valid record.
  const auto edited = [](Json record, auto edit) {
    edit(record);
    return record;
  };
  // The version picks the form: absent or null means inline, so inline keys under version 1 are
  // refused. The value `1ULL << 32` is 4294967296, one more than 32 bits can hold, and would
  // become 0 if it were cut short instead of refused.
  const std::vector<std::pair<std::string, Json>> unreadable{
      {"not an object", Json("record")},
      {"no response", Json{{"version", 1}}},
      {"null response", Json{{"response", nullptr}}},
      {"version 1 with inline keys", edited(inline_response(), [](Json& r) { stored(r)["protocolVersion"] = 1; })},
      {"negative version", edited(content_backed(), [](Json& r) { stored(r)["protocolVersion"] = -2; })},
      {"fractional version", edited(content_backed(), [](Json& r) { stored(r)["protocolVersion"] = 2.5; })},
      {"version above 32 bits", edited(content_backed(), [](Json& r) { stored(r)["protocolVersion"] = 1ULL << 32; })},
      {"null content", edited(content_backed(), [](Json& r) { stored(r)["content"] = nullptr; })},
      {"no request", edited(content_backed(), [](Json& r) { stored(r).erase("request"); })},
      {"no response headers record", edited(content_backed(), [](Json& r) { stored(r).erase("response"); })},
      {"content without id", edited(content_backed(), [](Json& r) { stored(r)["content"] = Json::object(); })},
      {"content id a number", edited(content_backed(), [](Json& r) { stored(r)["content"]["id"] = 5; })},
      {"empty content id", edited(content_backed(), [](Json& r) { stored(r)["content"]["id"] = ""; })},
      {"content id of 257 bytes",
       edited(content_backed(), [](Json& r) { stored(r)["content"]["id"] = std::string(257, 'c'); })},
      {"headers record without headers",
       edited(content_backed(), [](Json& r) { stored(r)["request"].erase("headers"); })},
      {"inline without timeline", edited(inline_response(), [](Json& r) { stored(r).erase("timeline"); })},
      {"inline without headers", edited(inline_response(), [](Json& r) { stored(r).erase("headers"); })},
      {"timeline without request", edited(inline_response(), [](Json& r) { stored(r)["timeline"].erase("request"); })},
      {"pair of three", edited(inline_response(),
                               [](Json& r) {
                                 // The inner braces become one array of three strings, so this is
                                 // a header list whose single entry has the wrong length.
                                 stored(r)["headers"] = Json::array({{"a", "b", "c"}});
                               })},
      {"number as value", edited(inline_response(),
                                 [](Json& r) {
                                   stored(r)["headers"] = Json::array({{"a", 1}});
                                 })},
      {"headers an object", edited(inline_response(),
                                   [](Json& r) {
                                     // Without `Json::array`, the same kind of braces makes the
                                     // object {"a": "b"}, which is not accepted as a header list.
                                     stored(r)["headers"] = Json{{"a", "b"}};
                                   })},
  };
  for (const auto& [label, record] : unreadable) {
    auto read = exchange(record);
    ASSERT_FALSE(read) << label;
    EXPECT_EQ(read.error(), ObservabilityError::StorageUnavailable) << label;
  }
  Json longest_id = content_backed();
  // The longest id that reads, one byte below the 257 refused above.
  stored(longest_id)["content"]["id"] = std::string(256, 'c');
  EXPECT_TRUE(exchange(longest_id));
}

TEST(StoredExchange, HeaderLimitsPerSide) {
  // Parentheses select the constructor that repeats one pair 256 times. A pair takes 4 bytes, so
  // this is 1,024 bytes in all and the number of headers is the only limit in play.
  const HeaderPairs most(256, {"x-a", "1"});
  const HeaderPairs too_many(257, {"x-a", "1"});
  // 65,536 bytes of names and values in all, and one more.
  const HeaderPairs full{{"x-big", std::string(65536 - 5, 'v')}};
  // The name "x-big" takes 5 bytes, so the total is 65,532 + 5 = 65,537; the value above is one
  // byte shorter and lands exactly on 65,536.
  const HeaderPairs over{{"x-big", std::string(65536 - 4, 'v')}};
  // Both sides are at the limit together, 512 headers in all, and the record still reads, so the
  // sides are counted separately. The next line shows the same for bytes.
  EXPECT_TRUE(exchange(content_backed(most, most)));
  EXPECT_TRUE(exchange(inline_response(full, full)));
  // One side is over the limit in each record, first the request and then the response, so a check
  // on a single side would not be enough.
  for (const auto& record :
       {content_backed(too_many), content_backed({}, too_many), inline_response(over), inline_response({}, over)}) {
    auto read = exchange(record);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), ObservabilityError::LimitExceeded);
  }
}

}  // namespace
}  // namespace yorl::observability::test
