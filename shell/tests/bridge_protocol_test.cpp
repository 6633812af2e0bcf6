/*
 * Follows one call from the page through the bridge's functions: the command name is read from the
 * path, the origin, method and size rules are applied, the body is decoded into an `Invoke`, the
 * result becomes an `IpcAnswer` or a delivery script, and the call's texts are wiped at the end.
 * The functions are called directly with plain values, without a web view. Refusals are compared
 * word for word, so a changed sentence has to be changed here too. Several inputs are enormous on
 * purpose, to show that neither length nor depth gets past the limits or exhausts the stack.
 */
#include "bridge_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace yorl::shell;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(BridgeProtocol, CommandNamesComeFromThePercentEncodedPath) {
  // `%3A` is the colon and `%7C` the bar; the leading slash of the path is not part of the name.
  EXPECT_EQ(command_from_path("/plugin%3Aapp%7Cversion"), "plugin:app|version");
  EXPECT_EQ(command_from_path("/load_persistence"), "load_persistence");
  const auto split = split_plugin_command("plugin:dialog|save");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->plugin, "dialog");
  EXPECT_EQ(split->command, "save");
  EXPECT_FALSE(split_plugin_command("start_http"));
  // The `plugin:` prefix alone is not enough: without a bar there is no command to split off.
  EXPECT_FALSE(split_plugin_command("plugin:broken"));
}

TEST(BridgeProtocol, NavigationStaysOnTheApplicationOrigin) {
  for (const char* uri : {"yorl://localhost/", "yorl://localhost/index.html", "yorl://localhost/workbench?x#y",
                          "yorl://localhost", "about:blank", "about:srcdoc"}) {
    EXPECT_TRUE(navigation_allowed(uri)) << uri;
  }
  for (const char* uri : {"http://127.0.0.1/", "https://example.com/", "file:///etc/passwd", "yorl://localhost.evil/",
                          "yorl://localhost:81/", "ipc://localhost/exit_app", "javascript:alert(1)", "data:text/html,x",
                          "yorl-content://localhost/content-0"}) {
    EXPECT_FALSE(navigation_allowed(uri)) << uri;
  }
}

TEST(BridgeProtocol, AnswersCarryJsonBytesOrOneSentence) {
  const auto ok = json_answer(Json{{"b", 1}, {"a", "x"}});
  EXPECT_EQ(ok.status, 200);
  // Keys keep the order in which they were inserted: `b` stays before `a`.
  EXPECT_EQ(text(ok.body), R"({"b":1,"a":"x"})");
  EXPECT_EQ(ok.headers.at("content-type"), "application/json");
  EXPECT_EQ(ok.headers.at("access-control-allow-origin"), "yorl://localhost");

  const auto raw = bytes_answer({0, 1, 255});
  EXPECT_EQ(raw.headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(raw.body, (Bytes{0, 1, 255}));

  const auto refused = rejection("Command x not found");
  EXPECT_EQ(refused.status, 400);
  // The sentence of a rejection is sent as a JSON string, so its quotes are part of the body.
  EXPECT_EQ(text(refused.body), "\"Command x not found\"");
}

TEST(BridgeProtocol, DecodesJsonObjectsAndRawBodiesByContentType) {
  const std::string json = R"({"operationId":"a","onEvent":{"$yorlChannel":4}})";
  // The content type decides how the body is read: JSON fills `args` and leaves `raw` unset, while
  // an octet stream keeps its bytes in `raw`.
  auto call = decode_invoke("start_http", {{"content-type", "application/json"}}, Bytes(json.begin(), json.end()));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args["operationId"], "a");
  EXPECT_EQ(channel_id_of(call->args["onEvent"]), 4u);
  EXPECT_FALSE(call->raw);

  auto raw = decode_invoke("request_file_append",
                           {{"content-type", "application/octet-stream"}, {"x-yorl-file-id", "f"}}, Bytes{9, 8, 7});
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw->raw, (Bytes{9, 8, 7}));
  EXPECT_EQ(raw->headers.at("x-yorl-file-id"), "f");

  // An empty body counts as an empty object, so a command without arguments need not send `{}`.
  auto empty = decode_invoke("exit_app", {{"content-type", "application/json"}}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->args.is_object());

  // Each fault of a body its own sentence.
  const std::vector<std::pair<std::string, std::string>> bad_bodies = {
      {"[1]", "Command x received arguments that are not a JSON object"},
      {"\"text\"", "Command x received arguments that are not a JSON object"},
      {"null", "Command x received arguments that are not a JSON object"},
      {"not json", "Command x received arguments that are not valid JSON"},
      {R"({"a":1,)", "Command x received arguments that are not valid JSON"},
      {R"({"code":1e999})", "Command x received arguments with a number out of range: `1e999`"},
      {R"({"a":[-1e400]})", "Command x received arguments with a number out of range: `-1e400`"},
      {"{\"a\":1" + std::string(400, '0') + "}",
       "Command x received arguments with a number out of range: `1" + std::string(63, '0') + "\u2026`"},
      {"\xEF\xBB\xBF{}", "Command x received arguments that begin with a byte order mark"},
      {"\xEF\xBB\xBF{\"reference\":\"yorl/a/b\"}", "Command x received arguments that begin with a byte order mark"},
      {"\xEF\xBB\xBF", "Command x received arguments that begin with a byte order mark"},
  };
  // 1e999 lies beyond the largest double, about 1.8e308, and is refused instead of becoming
  // infinity. The offending number is quoted up to 64 bytes: for a 1 with 400 zeros, that is the
  // 1, 63 zeros and an ellipsis. A byte order mark is reported as such even when nothing follows
  // it.
  for (const auto& [body, sentence] : bad_bodies) {
    auto bad = decode_invoke("x", {{"content-type", "application/json"}}, Bytes(body.begin(), body.end()));
    ASSERT_FALSE(bad) << body;
    EXPECT_EQ(bad.error(), sentence);
  }
  // Without a content type the body is JSON text too; as raw bytes a leading mark is data.
  auto unlabelled = decode_invoke("x", {}, Bytes{0xEF, 0xBB, 0xBF, '{', '}'});
  ASSERT_FALSE(unlabelled);
  EXPECT_EQ(unlabelled.error(), "Command x received arguments that begin with a byte order mark");
  // The same five bytes as above, now labelled as an octet stream, must arrive unchanged, mark
  // included.
  auto chunk = decode_invoke("request_file_append", {{"content-type", "application/octet-stream"}},
                             Bytes{0xEF, 0xBB, 0xBF, '{', '}'});
  ASSERT_TRUE(chunk);
  EXPECT_EQ(*chunk->raw, (Bytes{0xEF, 0xBB, 0xBF, '{', '}'}));
  // A number that underflows is a number: zero.
  auto tiny = decode_invoke("x", {{"content-type", "application/json"}},
                            Bytes{'{', '"', 'a', '"', ':', '1', 'e', '-', '4', '0', '0', '}'});
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->args["a"], 0.0);
}

TEST(BridgeProtocol, RefusalsQuoteAtMostSixtyFourBytesOfTheCommandsName) {
  const std::string long_name = "plugin:window|" + std::string(1'000'000, 'z');
  // `plugin:window|` takes 14 bytes, which leaves 50 of the 64 for the letters; the ellipsis comes
  // on top.
  const std::string quoted = "plugin:window|" + std::string(50, 'z') + "\u2026";
  EXPECT_EQ(origin_refusal(long_name), "Command " + quoted + " is only available to the application's own page");
  EXPECT_EQ(method_refusal(long_name), "Command " + quoted + " must be sent with POST");
  EXPECT_EQ(method_refusal(std::string(100'000, 'n')),
            "Command " + std::string(64, 'n') + "\u2026 must be sent with POST");
  EXPECT_EQ(method_refusal("load_project"), "Command load_project must be sent with POST");
  // A name over the length limit is refused as not found although its body is valid, and that
  // sentence shortens the name as well.
  auto refused = decode_invoke(long_name, {{"content-type", "application/json"}}, Bytes{'{', '}'});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command " + quoted + " not found");
  // The longest name a command may have is still read.
  EXPECT_TRUE(decode_invoke(std::string(kMaxCommandNameBytes, 'c'), {{"content-type", "application/json"}}, {}));
}

TEST(BridgeProtocol, LargeArgumentsInFlightAreBoundedWhileSmallCallsGoOn) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  // A body of at least 1 MiB is admitted only while it and the bytes in flight together stay
  // within the limit. With 20 MiB free, a 20 MiB body just fits; with one byte less free, it is
  // refused. A body over the limit is refused even when nothing else is under way. One byte below
  // 1 MiB passes however much is in flight.
  const struct Case {
    std::size_t in_flight;
    std::size_t body;
    bool admitted;
  } cases[] = {
      {0, 20 * MiB, true},
      {31 * 20 * MiB, 20 * MiB, true},
      {kMaxArgumentsInFlight - 20 * MiB, 20 * MiB, true},
      {kMaxArgumentsInFlight - 20 * MiB + 1, 20 * MiB, false},
      {kMaxArgumentsInFlight, MiB, false},
      {0, kMaxArgumentsInFlight + 1, false},
      // The page's own calls are not held up by large ones.
      {kMaxArgumentsInFlight, MiB - 1, true},
      {kMaxArgumentsInFlight * 4, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arguments_admitted(c.in_flight, c.body), c.admitted) << c.in_flight << " + " << c.body;
  }
  EXPECT_EQ(busy_refusal("import_collection"),
            "Command import_collection was not run: with the calls still under way it would make more than 768 MiB "
            "of arguments at once. Send it again once they are answered.");
  // No run of 65 letters may appear, which shows that this refusal cuts the name at 64 too.
  EXPECT_EQ(busy_refusal(std::string(1000, 'b')).find(std::string(65, 'b')), std::string::npos);
}

TEST(BridgeProtocol, ChannelMarkersAreExact) {
  // A marker is an object with this single key and a non-negative integer. A second key makes it
  // ordinary data, so an argument that merely contains the key is not taken for a channel.
  EXPECT_EQ(channel_id_of(Json{{"$yorlChannel", 7}}), 7u);
  EXPECT_FALSE(channel_id_of(Json{{"$yorlChannel", -1}}));
  EXPECT_FALSE(channel_id_of(Json{{"$yorlChannel", "7"}}));
  EXPECT_FALSE(channel_id_of(Json{{"$yorlChannel", 7}, {"x", 1}}));
  EXPECT_FALSE(channel_id_of(Json(7)));
}

TEST(BridgeProtocol, DeliveryScriptEscapesWhatCouldEndTheScript) {
  const std::string script = delivery_script(Json{{"event", "e"}, {"payload", "</script>\u2028'"}});
  // `rfind` with position 0 can match only at the start, so this tests for a prefix. The script
  // checks that the receiver exists before calling it.
  EXPECT_EQ(script.rfind("window.__yorlIpc&&window.__yorlIpc.deliver(", 0), 0u);
  // The payload holds the real U+2028 character, but this raw literal holds a backslash followed
  // by `u2028`, so it matches only if the character was escaped. Older JavaScript engines treat
  // that character as a line end inside a string literal. The closing tag and the apostrophe pass
  // unchanged.
  EXPECT_NE(script.find(R"("payload":"</script>\u2028'")"), std::string::npos);
}

TEST(BridgeProtocol, PreflightIsGrantedOnlyToTheTrustedPage) {
  const auto granted = preflight_answer(true, {{"access-control-request-headers", "content-type,x-yorl-file-id"}});
  EXPECT_EQ(granted.status, 204);
  // The headers that the page asked for are granted as they were listed.
  EXPECT_EQ(granted.headers.at("access-control-allow-headers"), "content-type,x-yorl-file-id");
  const auto refused = preflight_answer(false, {});
  EXPECT_EQ(refused.status, 403);
  // Without this header the browser does not let the asking page go on, so its absence matters as
  // much as the status.
  EXPECT_FALSE(refused.headers.contains("access-control-allow-origin"));
}

}  // namespace

namespace {

TEST(BridgeProtocol, ACallsTextsAreWipedOnceItWasHandled) {
  const std::string body_text =
      R"({"reference":"yorl/w/token","value":"s3cr3t-value","more":{"list":["s3cr3t-value"]}})";
  Bytes body;
  // Grown chunk by chunk, as a request body is read.
  for (std::size_t at = 0; at < body_text.size(); at += 7) {
    // Pieces of seven bytes make the buffer grow many times, which exercises the path where old
    // contents have to move to new storage.
    const std::string_view chunk = std::string_view(body_text).substr(at, 7);
    append_wiping(body, reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
  }
  ASSERT_EQ(text(body), body_text);
  auto invoke = decode_invoke("secure_set", {{"content-type", "application/json"}}, body);
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->args["value"], "s3cr3t-value");
  // Each text value becomes empty in place, however deep it lies, and the structure stays, so the
  // same keys can be read afterwards. `reference` is emptied too: wiping does not try to tell
  // secrets from other texts.
  wipe_invoke(*invoke);
  EXPECT_EQ(invoke->args["value"], "");
  EXPECT_EQ(invoke->args["more"]["list"][0], "");
  EXPECT_EQ(invoke->args["reference"], "");

  auto raw = decode_invoke("request_file_append", {{"content-type", "application/octet-stream"}}, body);
  ASSERT_TRUE(raw && raw->raw);
  wipe_invoke(*raw);
  // The JSON text contains no zero byte, so a count equal to the full length means that each byte
  // was overwritten and that the buffer kept its size.
  EXPECT_EQ(std::count(raw->raw->begin(), raw->raw->end(), 0), static_cast<std::ptrdiff_t>(body.size()));
}

}  // namespace

namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The innermost array is empty: a depth of 3 gives `[[[]]]`.
std::string deep_array(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeProtocol, DeepArgumentsAreRefusedWithASentenceBeforeAnythingWalksThem) {
  const Headers json = {{"content-type", "application/json"}};
  // The outer object counts as a level: with 511 arrays inside, the depth is exactly 512 and
  // passes; with 512 arrays it is 513 and is refused. The two huge bodies would overflow the stack
  // of a parser or a walker that recursed once per level. A null `expected` marks the body that
  // must be accepted.
  const struct Case {
    std::string body;
    const char* expected;
  } cases[] = {
      // As any command name may be sent, an unknown one included.
      {R"({"x":)" + deep_array(100'000) + R"(,"y":1})",
       "Command x received arguments nested more than 512 levels deep"},
      {R"({"x":)" + deep_array(1'000'000) + "}", "Command x received arguments nested more than 512 levels deep"},
      {R"({"x":)" + deep_array(511) + "}", nullptr},
      {R"({"x":)" + deep_array(512) + "}", "Command x received arguments nested more than 512 levels deep"},
  };
  for (const auto& c : cases) {
    auto call = decode_invoke("x", json, bytes_of(c.body));
    if (c.expected == nullptr) {
      // Only the size goes into a failure message, since the longest body has more than two
      // million characters.
      EXPECT_TRUE(call) << c.body.size();
    } else {
      ASSERT_FALSE(call) << c.body.size();
      EXPECT_EQ(call.error(), c.expected);
    }
  }
}

TEST(BridgeProtocol, ARepeatedKeyRefusesTheWholeCall) {
  const Headers json = {{"content-type", "application/json"}};
  // Many JSON parsers quietly keep one of two equal keys, so a call could run with a value other
  // than the one someone read in it. The repetition is found at the top level, in a nested object
  // and in an object inside an array. A key of 100,000 letters is quoted with its first 64.
  const struct Case {
    const char* command;
    std::string body;
    std::string expected;
  } cases[] = {
      {"start_http", R"({"request":{"url":"https://a.test/","url":"https://b.test/"}})",
       "Command start_http received arguments with a repeated key: duplicate field `url`"},
      {"secure_set", R"({"reference":"yorl/w/t","value":"one","value":"two"})",
       "Command secure_set received arguments with a repeated key: duplicate field `value`"},
      {"commit_project", R"({"files":[{"path":"a.yaml","path":"b.yaml"}]})",
       "Command commit_project received arguments with a repeated key: duplicate field `path`"},
      {"x", "{\"" + std::string(100'000, 'k') + "\":1,\"" + std::string(100'000, 'k') + "\":2}",
       "Command x received arguments with a repeated key: duplicate field `" + std::string(64, 'k') + "\u2026`"},
  };
  for (const auto& c : cases) {
    auto call = decode_invoke(c.command, json, bytes_of(c.body));
    ASSERT_FALSE(call) << c.command;
    EXPECT_EQ(call.error(), c.expected);
  }
  // The same key in two different objects is no repetition.
  EXPECT_TRUE(decode_invoke("x", json, bytes_of(R"({"a":{"url":1},"b":{"url":2}})")));
}

// `depth` arrays around a secret, built without a parser (which would refuse it).
Json deep_value(std::size_t depth) {
  // The root is the first level already, so the loop starts at 1: a depth of 3 gives
  // `[[["s3cr3t"]]]`.
  Json root = Json::array();
  Json* current = &root;
  for (std::size_t level = 1; level < depth; ++level) {
    current->push_back(Json::array());
    // Stepping into the new child keeps the pointer valid, because the array that holds that child
    // is not appended to again.
    current = &current->back();
  }
  current->push_back("s3cr3t");
  return root;
}

TEST(BridgeProtocol, WipingAndAnsweringWalkAnyNestingWithoutRecursion) {
  Invoke invoke;
  invoke.args = Json::object();
  invoke.args["deep"] = deep_value(1'000'000);
  wipe_invoke(invoke);
  // Walks down to the innermost value with a loop, as a recursive search would fail at this depth
  // itself. Had the text been removed instead of emptied, the walk would stop at an empty array
  // and the comparison would fail.
  const Json* current = &invoke.args["deep"];
  while (current->is_array() && !current->empty()) current = &current->back();
  EXPECT_EQ(*current, "");

  const IpcAnswer answer = json_answer(deep_value(1'000'000));
  EXPECT_EQ(answer.status, 200);
  // Compared inside EXPECT_TRUE, so that a failure does not print two texts of two million
  // characters.
  EXPECT_TRUE(text(answer.body) == std::string(1'000'000, '[') + "\"s3cr3t\"" + std::string(1'000'000, ']'));
}

TEST(BridgeProtocol, AnswersUseTheSharedNumberLayout) {
  // A whole double keeps its `.0`, so it stays distinct from an integer, and the exponent is
  // written without a plus sign.
  EXPECT_EQ(text(json_answer(Json{{"a", 1e16}, {"b", 1.0}, {"c", -7}}).body), R"({"a":1e16,"b":1.0,"c":-7})");
}

}  // namespace
