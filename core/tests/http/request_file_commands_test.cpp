// The five request-file commands through the dispatcher, as the page calls them.

#include <gtest/gtest.h>

#include "commands/http.h"
#include "common/command_call.h"
#include "common/temp_dir.h"
#include "composition/runtime_states.h"

namespace yorl::http {
namespace {

using shell::Json;

// Each test gets its own folder and its own application, so handles, staged files and
// cancellations do not carry over from one test to the next.
class RequestFileCommandsTest : public ::testing::Test {
 protected:
  // Declared before app_, whose initializer reads this path. Members are destroyed in reverse
  // order, so the folder also outlives this fixture's handle to the application.
  testing::TempDir dir_;
  // A running application with a cache folder and the HTTP and persistence states.
  shell::AppHandle app_{[this] {
    // The first path is left empty and only the second, the cache folder, is real; staged files
    // are looked for below it in request-bodies.
    auto app = std::make_shared<testing::FakeApp>(std::filesystem::path(), dir_.path());
    app->add(std::make_shared<HttpRuntimeState>()).add(std::make_shared<persistence::runtime::PersistenceState>());
    return app;
  }()};

  // The pair holds whether the command succeeded, and then its result or its error.
  std::pair<bool, Json> call(std::string command, Json args) {
    shell::Invoke invoke;
    invoke.command = std::move(command);
    invoke.args = std::move(args);
    return run(std::move(invoke));
  }
  // A chunk travels as raw bytes, with the file id and the offset in headers instead of JSON
  // arguments. Passing nullopt leaves out the binary body, which the command must notice by
  // itself.
  std::pair<bool, Json> append(shell::Headers headers, std::optional<shell::Bytes> body) {
    shell::Invoke invoke;
    invoke.command = "request_file_append";
    invoke.headers = std::move(headers);
    invoke.raw = std::move(body);
    return run(std::move(invoke));
  }
  // wait blocks until the command has answered, so a test can issue calls one after another and
  // rely on their order.
  std::pair<bool, Json> run(shell::Invoke invoke) { return testing::start_command(app_, std::move(invoke))->wait(); }
  // The media type is empty on purpose: the command accepts that and the reference comes back with
  // application/octet-stream. The size is only declared here; the bytes follow through append.
  Json create(std::uint64_t size) {
    auto [ok, reference] = call("request_file_create", {{"name", "data.bin"}, {"size", size}, {"mediaType", ""}});
    EXPECT_TRUE(ok) << reference.dump();
    return reference;
  }
  // Reduces an answer to one string for comparison: "ok" for success, otherwise the error itself.
  // An error that is not a JSON string makes get throw, which fails the test.
  static std::string message(const std::pair<bool, Json>& answer) {
    return answer.first ? "ok" : answer.second.get<std::string>();
  }
};

// Follows one file through create, append, finish and release. Five bytes are declared and arrive
// as two at offset 0 and three at offset 2, so the second offset equals the number of bytes
// already taken.
TEST_F(RequestFileCommandsTest, StagesAFileChunkByChunk) {
  const Json reference = create(5);
  EXPECT_EQ(reference["name"], "data.bin");
  EXPECT_EQ(reference["size"], 5);
  EXPECT_EQ(reference["mediaType"], "application/octet-stream");
  std::vector<std::string> keys;
  for (auto it = reference.begin(); it != reference.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "size", "mediaType"}));

  const std::string id = reference["id"];
  auto first = append({{"x-yorl-file-id", id}, {"x-yorl-file-offset", "+0"}}, shell::Bytes{'a', 'b'});
  EXPECT_EQ(first, (std::pair<bool, Json>{true, nullptr}));
  EXPECT_EQ(message(append({{"x-yorl-file-id", id}, {"x-yorl-file-offset", "2"}}, shell::Bytes{'c', 'd', 'e'})), "ok");

  // The reference returned by create must come back unchanged. A refused finish does not use up
  // the handle, as the call with the true reference then succeeds.
  Json altered = reference;
  altered["size"] = 6;
  EXPECT_EQ(message(call("request_file_finish", {{"reference", altered}})),
            "Request file metadata does not match its handle.");
  auto finished = call("request_file_finish", {{"reference", reference}});
  EXPECT_EQ(finished, (std::pair<bool, Json>{true, reference}));

  EXPECT_EQ(call("request_file_release", {{"reference", reference}}), (std::pair<bool, Json>{true, nullptr}));
  // Releasing again succeeds too, so a caller may repeat a release without tracking whether the
  // first one went through.
  EXPECT_EQ(call("request_file_release", {{"reference", reference}}), (std::pair<bool, Json>{true, nullptr}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "request-bodies" / id));
}

// One file of one byte is used for the whole table. Since the last case can still write at offset
// 0, none of the refused calls before it stored a byte or moved the expected offset.
TEST_F(RequestFileCommandsTest, AppendChecksItsHeadersFirst) {
  const std::string id = create(1)["id"];
  const shell::Bytes chunk{'x'};
  struct Case {
    shell::Headers headers;
    std::optional<shell::Bytes> body;
    const char* message;
  };
  // The order of the checks shows in the cases with two faults: a missing id is reported before a
  // nonsense offset, and an oversized chunk before the declared size of 1 it also exceeds. A
  // header value with a non-ASCII letter or a line break counts as missing. An empty id does pass
  // the header check and is then refused as a stale handle. The offset 18446744073709551616 is
  // 2^64, one more than 64 bits hold, while "00" reads as 0.
  const std::vector<Case> cases = {
      {{}, chunk, "Missing x-yorl-file-id header"},
      {{{"x-yorl-file-offset", "nonsense"}}, chunk, "Missing x-yorl-file-id header"},
      {{{"x-yorl-file-id", "caf\xc3\xa9"}, {"x-yorl-file-offset", "0"}}, chunk, "Missing x-yorl-file-id header"},
      {{{"x-yorl-file-id", id}}, chunk, "Missing x-yorl-file-offset header"},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", "1\n"}}, chunk, "Missing x-yorl-file-offset header"},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", "-1"}}, chunk, "Invalid request file offset"},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", "0x10"}}, chunk, "Invalid request file offset"},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", " 1"}}, chunk, "Invalid request file offset"},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", ""}}, chunk, "Invalid request file offset"},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", "+"}}, chunk, "Invalid request file offset"},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", "18446744073709551616"}}, chunk, "Invalid request file offset"},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", "0"}}, std::nullopt, "Request file chunks must use binary IPC."},
      {{{"x-yorl-file-id", ""}, {"x-yorl-file-offset", "0"}}, chunk, "Request file handle is stale."},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", "1"}}, chunk, "Request file chunks are out of order."},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", "0"}},
       shell::Bytes(1048577, 'a'),
       "Request file chunk exceeds the 1 MiB limit."},
      {{{"x-yorl-file-id", id}, {"x-yorl-file-offset", "00"}}, chunk, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(append(c.headers, c.body)), c.message) << c.message;
}

// Calls the parser directly. It takes decimal digits with at most one leading plus, up to 2^64 -
// 1; a minus, spaces on either side, a hex prefix, an exponent or a lone plus give no value.
TEST_F(RequestFileCommandsTest, OffsetParsing) {
  EXPECT_EQ(commands::http::parse_request_file_offset("+0"), 0u);
  EXPECT_EQ(commands::http::parse_request_file_offset("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"-1", "0x10", " 1", "1 ", "", "+", "++1", "1e3", "18446744073709551616"})
    EXPECT_FALSE(commands::http::parse_request_file_offset(bad)) << bad;
}

TEST_F(RequestFileCommandsTest, CreateRefusesTooLargeAndBlankNames) {
  // 4294967297 is 4 GiB plus one byte. The next call declares exactly 4 GiB and is accepted, so
  // the limit is inclusive; no content has to be sent to test it.
  EXPECT_EQ(message(call("request_file_create", {{"name", "a"}, {"size", 4294967297ULL}, {"mediaType", "x/y"}})),
            "Request file exceeds the 4 GiB staging limit.");
  EXPECT_EQ(message(call("request_file_create", {{"name", "a"}, {"size", 4294967296ULL}, {"mediaType", "x/y"}})), "ok");
  EXPECT_EQ(message(call("request_file_create", {{"name", " \t "}, {"size", 1}, {"mediaType", "x/y"}})),
            "Request file name is empty.");
}

TEST_F(RequestFileCommandsTest, CreateRefusesNamesNoFileHasBeforeStaging) {
  const auto create_named = [&](std::string name) {
    return call("request_file_create", {{"name", std::move(name)}, {"size", 1}, {"mediaType", "x/y"}});
  };
  // A 50 MiB name and one that is a single byte too long get the same answer, so the limit holds
  // however large the argument is.
  EXPECT_EQ(message(create_named(std::string(50 * 1024 * 1024, 'n'))), "Request file name is longer than 4096 bytes.");
  EXPECT_EQ(message(create_named(std::string(4097, 'n'))), "Request file name is longer than 4096 bytes.");
  // The length 9 is passed explicitly because a string built from the bare literal would end at
  // the NUL and become plain "data".
  EXPECT_EQ(message(create_named(std::string("data\0.bin", 9))), "Request file name contains a NUL character.");
  // The NUL check comes before the blank-name check, otherwise a name of nothing but a control
  // character would be reported as empty.
  EXPECT_EQ(message(create_named(std::string(1, '\0'))), "Request file name contains a NUL character.");
  // The folder is created by the store on first use, so its absence shows that the refusals above
  // happened before the store was opened.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "request-bodies"));
  // A name a path may have is taken, and kept as its first 255 characters.
  const auto [ok, reference] = create_named(std::string(4096, 'n'));
  // 4096 bytes is still allowed, one less than the refused 4097. Two limits apply in turn: the
  // command refuses beyond 4096 bytes, then the store shortens what is left to 255 characters.
  ASSERT_TRUE(ok) << reference.dump();
  EXPECT_EQ(reference["name"], std::string(255, 'n'));
}

// The media type goes on into a Content-Type: what is not one is refused before anything is staged.
TEST_F(RequestFileCommandsTest, CreateRefusesAMediaTypeThatIsNotOne) {
  const auto create_typed = [&](std::string media_type) {
    return call("request_file_create", {{"name", "data.bin"}, {"size", 1}, {"mediaType", std::move(media_type)}});
  };
  constexpr const char* kNotAType = "Request file media type is not a media type such as text/plain.";
  // The first member is a std::string built with a length, as "text/plain" followed by NUL is 11
  // bytes and a bare literal would lose the last one. The other entries cover a missing half, a
  // second slash, a parameter without a value, an unclosed quote, a non-ASCII letter and a line
  // break, which would end a header line early.
  const std::pair<std::string, const char*> refused[] = {
      {std::string("text/plain\0", 11), "Request file media type contains a NUL character."},
      {std::string("\0", 1), "Request file media type contains a NUL character."},
      {"../../../../etc/passwd", kNotAType},
      {"text", kNotAType},
      {"text/", kNotAType},
      {"/plain", kNotAType},
      {"text/plain/extra", kNotAType},
      {"text/plain\r\nX-Injected: 1", kNotAType},
      {"text/pl ain", kNotAType},
      {"text/plain; charset", kNotAType},
      {"text/plain; charset=\"open", kNotAType},
      {"t\xc3\xa9xt/plain", kNotAType},
  };
  for (const auto& [media_type, sentence] : refused)
    EXPECT_EQ(message(create_typed(media_type)), sentence) << media_type;
  // None of the refused types reached the store, as its folder still does not exist.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "request-bodies"));

  // Parameters are allowed, including a quoted value with a space in it, and the text comes back
  // exactly as given rather than in a normalized form.
  for (const char* media_type : {"text/plain", "application/vnd.api+json", "text/plain; charset=utf-8",
                                 "multipart/form-data; boundary=\"a b\""}) {
    const auto [ok, reference] = create_typed(media_type);
    ASSERT_TRUE(ok) << media_type << reference.dump();
    EXPECT_EQ(reference["mediaType"], media_type);
  }
}

TEST_F(RequestFileCommandsTest, AttachmentOfAnUnknownWorkspaceIsRefusedBeforeStaging) {
  // The workspace id is checked before an attachment is looked up or a file is staged, so a bad id
  // has no effect on disk.
  EXPECT_EQ(message(call("request_file_from_attachment", {{"workspaceId", "bad id"}, {"attachmentId", "a"}})),
            "Invalid workspace identifier");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "request-bodies"));
}

// No operation with this id is running, yet the command succeeds, because a cancel may overtake
// the request it is meant for.
TEST_F(RequestFileCommandsTest, CancelHttpLeavesATombstoneAndChecksIds) {
  EXPECT_EQ(call("cancel_http", {{"operationId", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"}}),
            (std::pair<bool, Json>{true, nullptr}));
  EXPECT_EQ(message(call("cancel_http", {{"operationId", "a.b"}})), "Invalid HTTP operation ID");
  // The state is fetched from the same application the command ran in, so registering the id here
  // finds the entry the command left, and the flag is already set.
  auto http = app_.state<HttpRuntimeState>();
  auto flag = http->operations.register_operation("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  ASSERT_TRUE(flag.has_value());
  EXPECT_TRUE((*flag)->get()) << "the earlier cancellation was not adopted";
}

}  // namespace
}  // namespace yorl::http
