/*
 * Sends commands through the dispatcher to a fake application and compares the answer the page
 * would get. A Call bundles a fresh runtime, a responder and the Invoke that ties them together;
 * the command looks up its state in the runtime and settles the responder, and wait() hands that
 * answer to the test for synchronous and asynchronous commands alike. The runtime has no data
 * folder unless a test sets one, so "Cannot locate application storage" is the sign that the
 * arguments passed the size, depth and type checks and the body ran. Most expectations are
 * therefore rejections, and the sentence tells how far the call came.
 */
#include "commands/dispatcher.h"
#include "common/temp_dir.h"
#include "composition/runtime_states.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using yorl::shell::Invoke;
using yorl::shell::Json;

// A running application as the dispatcher sees it: states by type, exit requests recorded.
class FakeRuntime final : public yorl::shell::AppRuntime {
 public:
  // Registers a default for each state type the tested commands look up, so that a call fails for
  // the reason a test is after and not for a missing state. The observability registry is empty,
  // which is why a provider such as `jaeger` is answered as unavailable.
  FakeRuntime() {
    add(std::make_shared<yorl::http::HttpRuntimeState>());
    add(std::make_shared<yorl::oauth::OAuthCallbacks>());
    add(std::make_shared<yorl::persistence::runtime::PersistenceState>());
    add(std::make_shared<yorl::content::ResponseContentState>());
    add(std::make_shared<yorl::content::ContentOperationState>());
    add(std::make_shared<yorl::observability::ObservabilityState>(yorl::observability::Registry{}));
  }
  template <class T>
  void add(std::shared_ptr<T> state) {
    // The key is the static type T, and assignment replaces what was there. A test can thus swap
    // in its own state after construction, or store a null pointer to make the state look absent.
    states_[typeid(T)] = state;
  }
  const yorl::shell::Context& context() const override { return context_; }
  const yorl::shell::AppPaths& paths() const override { return paths_; }
  // Runs the work at once on the calling thread: there is no main loop here, so queued work would
  // never run.
  void run_on_main(std::function<void()> work) override { work(); }
  void emit(std::string, Json) override {}
  void send_channel(std::string, std::uint64_t, Json) override {}
  // Records the code instead of ending the process, so a test can check both that an exit was
  // asked for and that a refused call asked for none.
  void request_exit(int code) override { exit_codes.push_back(code); }
  // Cannot return, so it aborts: a command that took this way out instead of request_exit would
  // bring the whole test program down.
  [[noreturn]] void exit_now(int) override { std::abort(); }
  std::expected<void, std::string> restart() override { return {}; }
  yorl::shell::Window* window(std::string_view) override { return nullptr; }
  // A type that was never added and one added as a null pointer give the same null result. The
  // pointer is type-erased, so the caller has to cast it back to the type it asked for.
  std::shared_ptr<void> state(std::type_index type) const override {
    const auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }
  // Gives commands and the diagnostics log a place on disk; call it before the command runs.
  void set_data_folder(std::filesystem::path folder) { paths_.data = std::move(folder); }
  std::vector<int> exit_codes;

 private:
  yorl::shell::Context context_;
  yorl::shell::AppPaths paths_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Keeps the first answer of a call and counts them all, so a second answer shows in the count
// without changing what wait() returns. An answer may come from another thread, hence the mutex
// and the condition variable.
class RecordingResponder final : public yorl::shell::Responder {
 public:
  void resolve(Json value) override { settle("json", std::move(value)); }
  // Keeps only the number of bytes, not their content, under the kind "bytes".
  void resolve_bytes(yorl::shell::Bytes bytes) override { settle("bytes", Json(bytes.size())); }
  void reject(std::string sentence) override { settle("reject", Json(std::move(sentence))); }

  // Waits for the answer of an asynchronous command.
  std::pair<std::string, Json> wait() {
    std::unique_lock lock(mutex_);
    // An empty kind_ means "not answered yet", so an answer that came before the wait returns
    // immediately. After ten seconds without one the pair is an empty kind and null, which fails
    // the caller's comparison instead of hanging the test run.
    settled_.wait_for(lock, std::chrono::seconds(10), [&] { return !kind_.empty(); });
    return {kind_, value_};
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return !kind_.empty();
  }
  // Counts every settle, including those whose value is dropped. It is written under mutex_, and
  // tests read it after wait() has returned.
  int answers = 0;

 private:
  void settle(std::string kind, Json value) {
    std::lock_guard lock(mutex_);
    // Counted before the early return below; the other way round, a duplicate answer would leave
    // no trace.
    ++answers;
    if (!kind_.empty()) return;
    kind_ = std::move(kind);
    value_ = std::move(value);
    settled_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable settled_;
  std::string kind_;
  Json value_;
};

// One command call with a runtime and responder of its own, so calls in the same test share no
// state. Both are held here as shared pointers, which lets a test inspect exit codes and answers
// after the command has finished.
struct Call {
  std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
  std::shared_ptr<RecordingResponder> responder = std::make_shared<RecordingResponder>();
  Invoke invoke;

  // `raw` is the binary body of a call; left out, the call carries JSON arguments only. The
  // runtime and responder already exist when this body runs, because member initialisers come
  // first.
  Call(std::string command, Json args, std::optional<yorl::shell::Bytes> raw = std::nullopt) {
    invoke.command = std::move(command);
    invoke.window_label = "main";
    invoke.args = std::move(args);
    invoke.raw = std::move(raw);
    invoke.responder = responder;
    invoke.app = yorl::shell::AppHandle(runtime);
  }
  std::pair<std::string, Json> run() {
    // A false result means that no command took the name. It is an EXPECT, so the wait still
    // follows and would then run into its ten-second limit.
    EXPECT_TRUE(yorl::commands::dispatch(invoke));
    return responder->wait();
  }
};

// The set removes duplicates, so 42 table entries and 42 distinct names together prove that no
// name is repeated. The list below holds 20 names, and 20 + 22 synchronous ones make 42: a new
// command or a changed kind has to be entered here too.
TEST(CommandTable, HoldsTheFortyTwoCommandsTwentyTwoOfThemSynchronous) {
  const auto table = yorl::commands::command_table();
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& entry : table) {
    names.insert(entry.name);
    if (entry.kind == yorl::commands::CommandKind::sync) ++sync;
    EXPECT_GE(entry.name.size(), 8u) << entry.name;
    EXPECT_LE(entry.name.size(), 33u) << entry.name;
  }
  EXPECT_EQ(table.size(), 42u);
  EXPECT_EQ(names.size(), 42u);
  EXPECT_EQ(sync, 22);
  for (const char* async : {"request_history",
                            "start_http",
                            "request_file_create",
                            "request_file_append",
                            "request_file_finish",
                            "request_file_release",
                            "request_file_from_attachment",
                            "response_content_inspect",
                            "response_content_read_range",
                            "response_content_read_lines",
                            "response_content_search",
                            "response_content_query",
                            "response_content_format",
                            "response_content_save",
                            "response_content_release",
                            "save_response_body",
                            "authorize_oauth",
                            "import_collection",
                            "observability_trace",
                            "observability_integrations"}) {
    // Without this flag a renamed command would match no entry, its kind would never be compared
    // and the loop would pass silently.
    bool found = false;
    for (const auto& entry : table) {
      if (entry.name == async) {
        found = true;
        EXPECT_EQ(entry.kind, yorl::commands::CommandKind::async) << async;
      }
    }
    EXPECT_TRUE(found) << async;
  }
}

// The names differ from real ones by case, by a space at either end, or by a missing last letter.
// For each, dispatch must return false and also leave the responder alone, since the answer for an
// unknown name belongs to the handler, as the next test shows.
TEST(Dispatcher, TakesOnlyExactNames) {
  for (const char* name : {"Exit_app", "exit_app ", " exit_app", "EXIT_APP", "secure_ge", "x", ""}) {
    Call call(name, Json::object());
    EXPECT_FALSE(yorl::commands::dispatch(call.invoke)) << name;
    EXPECT_FALSE(call.responder->answered()) << name;
  }
  // The exact name is taken, which shows that the refusals above come from the spelling and not
  // from the way the call is built.
  Call call("exit_app", Json::object());
  EXPECT_TRUE(yorl::commands::dispatch(call.invoke));
}

TEST(Dispatcher, TheInstalledHandlerAnswersUnknownNamesAsNotFound) {
  // The name extends the real command `secure_get` by one character, so a match by prefix would
  // show up here.
  Call call("secure_get2", Json::object());
  yorl::commands::handler()(call.invoke);
  EXPECT_EQ(call.responder->wait(), (std::pair<std::string, Json>{"reject", "Command secure_get2 not found"}));
}

TEST(Dispatcher, ExitAppAsksTheShellToExitWithZeroAndAnswersNull) {
  Call call("exit_app", Json::object());
  EXPECT_EQ(call.run(), (std::pair<std::string, Json>{"json", nullptr}));
  // Exactly one request with code 0: a second request would make the vector longer and fail the
  // comparison.
  EXPECT_EQ(call.runtime->exit_codes, std::vector<int>{0});
}

// The program ends only for a call that asks for nothing else: one that carries anything is
// not what the interface sends, and is refused before the exit is requested.
TEST(Dispatcher, ExitAppRefusesACallThatCarriesAnything) {
  // Below the 32 MiB that every synchronous command refuses anyway.
  const std::string huge(1024 * 1024, 'k');
  // Each Json is an object with one member. Null values are refused like others, so it is the
  // presence of a key that counts, not its value. The last case has a key of 1 MiB, of which the
  // sentence quotes 64 bytes followed by an ellipsis.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"app", nullptr}}, "invalid args `app` for command `exit_app`: unknown field, the command takes no arguments"},
      {{{"code", "x"}}, "invalid args `code` for command `exit_app`: unknown field, the command takes no arguments"},
      {{{"code", nullptr}},
       "invalid args `code` for command `exit_app`: unknown field, the command takes no arguments"},
      {{{"code", 0}}, "invalid args `code` for command `exit_app`: unknown field, the command takes no arguments"},
      {{{huge, true}},
       "invalid args `" + std::string(64, 'k') +
           "\u2026` for command `exit_app`: unknown field, the command takes no "
           "arguments"},
  };
  for (const auto& [args, sentence] : cases) {
    Call call("exit_app", args);
    EXPECT_EQ(call.run(), (std::pair<std::string, Json>{"reject", sentence}));
    // The sentence alone would not show that the refusal came first; a recorded code here would
    // mean the exit was requested before the arguments were checked.
    EXPECT_TRUE(call.runtime->exit_codes.empty()) << sentence;
  }
  // The argument object is empty this time, so the single raw byte is the only reason for the
  // refusal, and it has its own sentence.
  Call raw("exit_app", Json::object(), yorl::shell::Bytes{1});
  EXPECT_EQ(raw.run(), (std::pair<std::string, Json>{
                           "reject",
                           "invalid args for command `exit_app`: expected no arguments, the call carries raw "
                           "bytes"}));
  EXPECT_TRUE(raw.runtime->exit_codes.empty());
}

// What the page sent comes back by at most 64 bytes, however long the variant it named.
TEST(Dispatcher, ImportRefusalsQuoteAtMostSixtyFourBytesOfAVariant) {
  // 8 MiB, far beyond the quoting limit. The expected quote is 64 letters and then the ellipsis,
  // which is added on top of the 64 bytes and not counted among them.
  const std::string huge(8 << 20, 'v');
  const std::string quoted = std::string(64, 'v') + "\u2026";
  const Json text_source = {{"kind", "text"}, {"name", "a.json"}, {"content", "{}"}};
  // Each case spoils one argument and keeps the other valid, so the sentence can only come from
  // the spoiled one: the target cases use a well-formed text source, and the source cases a null
  // target, which is accepted. A target is tried both as a string and as an object whose key names
  // the variant.
  const struct Case {
    const char* name;
    Json source;
    Json target;
    std::string sentence;
  } cases[] = {
      {"a long target", text_source, huge,
       "invalid args `target` for command `import_collection`: unknown variant `" + quoted +
           "`, expected `workspace` or `environment`"},
      {"a long target in object form", text_source, Json{{huge, nullptr}},
       "invalid args `target` for command `import_collection`: unknown variant `" + quoted +
           "`, expected `workspace` or `environment`"},
      {"a long source kind", Json{{"kind", huge}, {"path", "/a.json"}}, nullptr,
       "invalid args `source` for command `import_collection`: unknown variant `" + quoted +
           "`, expected one of `path`, `file`, `directory`, `url`, `text`"},
      {"a short kind, whole", Json{{"kind", "folder"}, {"path", "/a"}}, nullptr,
       "invalid args `source` for command `import_collection`: unknown variant `folder`, expected one of `path`, "
       "`file`, `directory`, `url`, `text`"},
  };
  for (const Case& c : cases) {
    Call call("import_collection",
              Json{{"source", c.source}, {"workspaceId", "w"}, {"target", c.target}, {"importId", "i"}});
    const auto [kind, value] = call.run();
    EXPECT_EQ(kind, "reject") << c.name;
    EXPECT_EQ(value, Json(c.sentence)) << c.name;
  }
}

struct DecodingCase {
  const char* command;
  Json args;
  const char* expected;  // a substring of the rejection; "" for "reaches the body"
};

TEST(Dispatcher, DecodesArgumentsByTheirRules) {
  const Json minimal_request = {{"url", "http://a.test/"}, {"method", "GET"}, {"headers", Json::array()}};
  // A case that ought to decode is recognised by an error from the command's body. The integer
  // cases sit on the edges: a `limit` of 4294967295 is the largest u32 and gets through,
  // 4294967296 does not; a `before` of 9223372036854775808 is one above the largest i64.
  // `secure_get` accepts the extra key `ignored`, unlike `exit_app`, and an import target may be
  // null or left out with the same result.
  const std::vector<DecodingCase> cases = {
      {"secure_get", Json::object(), "invalid args `reference` for command `secure_get`"},
      {"secure_get", {{"reference", nullptr}}, "invalid type: null, expected a string"},
      {"secure_get", {{"reference", 7}}, "invalid type: integer `7`, expected a string"},
      {"secure_get", {{"reference", "yorl/a/b"}, {"ignored", true}}, "Cannot locate application storage"},
      {"secure_set", {{"reference", "yorl/a/b"}}, "invalid args `value` for command `secure_set`"},
      {"list_request_history",
       {{"id", "w"}, {"document", "d"}, {"before", 1}, {"limit", -1}},
       "invalid value: integer `-1`, expected u32"},
      {"list_request_history",
       {{"id", "w"}, {"document", "d"}, {"before", 1}, {"limit", 1.5}},
       "invalid type: floating point `1.5`, expected u32"},
      {"list_request_history",
       {{"id", "w"}, {"document", "d"}, {"before", 1}, {"limit", 4294967296LL}},
       "invalid value: integer `4294967296`, expected u32"},
      {"list_request_history",
       {{"id", "w"}, {"document", "d"}, {"before", 0.5}, {"limit", 1}},
       "invalid type: floating point `0.5`, expected i64"},
      {"list_request_history",
       {{"id", "w"}, {"document", "d"}, {"before", 9223372036854775808ULL}, {"limit", 1}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"list_request_history",
       {{"id", "w"}, {"document", "d"}, {"before", -5}, {"limit", 4294967295LL}},
       "Cannot locate application storage"},
      {"commit_project",
       {{"id", "w"}, {"files", Json::array({nullptr})}, {"local", Json::array()}},
       "expected struct FileChange"},
      {"commit_project", {{"id", "w"}, {"files", Json::object()}, {"local", Json::array()}}, "expected a sequence"},
      // Decoded and run: the fake application has no data directory.
      {"commit_project",
       {{"id", "w"}, {"files", Json::array()}, {"local", Json::array()}},
       "Cannot locate application storage"},
      // Decoded and run: the empty registry of this application has no descriptor.
      {"observability_validate_config", {{"provider", "jaeger"}, {"version", 1}, {"config", nullptr}}, "unavailable"},
      {"observability_validate_config", {{"provider", "jaeger"}, {"version", 1}}, "missing required key config"},
      {"cancel_http", {{"operationId", Json::array()}}, "expected a string"},
      // Asynchronous commands decode in their task, with the same rules.
      {"request_file_create",
       {{"name", "a"}, {"size", -1}, {"mediaType", "text/plain"}},
       "invalid value: integer `-1`, expected u64"},
      {"import_collection",
       {{"source", {{"kind", "text"}, {"name", "a.json"}, {"content", "{}"}}}, {"workspaceId", "w"}, {"importId", "i"}},
       "Unsupported format."},
      {"import_collection",
       {{"source", {{"kind", "text"}, {"name", "a.json"}, {"content", "{}"}}},
        {"workspaceId", "w"},
        {"target", nullptr},
        {"importId", "i"}},
       "Unsupported format."},
      {"import_collection",
       {{"source", {{"kind", "text"}, {"name", "a.json"}, {"content", "{}"}}},
        {"workspaceId", "w"},
        {"target", 3},
        {"importId", "i"}},
       "invalid args `target`"},
      {"import_collection",
       {{"source", {{"kind", "text"}, {"name", "a.json"}, {"content", "{}"}}},
        {"workspaceId", "w"},
        {"target", "workspace"},
        {"importId", "i"}},
       "Unsupported format."},
      {"import_collection",
       {{"source", {{"kind", "text"}, {"name", "a.json"}, {"content", "{}"}}},
        {"workspaceId", "w"},
        {"target", "environment"},
        {"importId", "i"}},
       "Unsupported format."},
      {"import_collection",
       {{"source", {{"kind", "text"}, {"name", "a.json"}, {"content", "{}"}}},
        {"workspaceId", "w"},
        {"target", "folder"},
        {"importId", "i"}},
       "unknown variant `folder`, expected `workspace` or `environment`"},
      {"import_collection",
       {{"source", {{"kind", "text"}, {"name", "a.json"}, {"content", "{}"}}},
        {"workspaceId", "w"},
        {"target", "Environment"},
        {"importId", "i"}},
       "invalid args `target`"},
      // The reading commands reach their body, which finds no application storage here.
      {"response_content_read_lines",
       {{"reference", {{"id", "content-1"}, {"byteLength", 1}, {"complete", true}}}, {"limit", 10}},
       "Cannot locate application storage"},
      {"response_content_read_lines",
       {{"reference", {{"id", "content-1"}, {"byteLength", 1}, {"complete", true}}},
        {"cursor", nullptr},
        {"limit", 10}},
       "Cannot locate application storage"},
      {"response_content_read_lines",
       {{"reference", {{"id", "content-1"}}}, {"limit", 10}},
       "missing field `byteLength`"},
      // Decoded and run: the test runtime has no save dialog.
      {"save_response_body",
       {{"bodyBase64", ""}, {"suggestedName", "a"}, {"extension", "txt"}},
       "The save dialog is unavailable"},
      {"start_http", {{"operationId", "op"}, {"request", minimal_request}}, "missing required key onEvent"},
      {"start_http", {{"operationId", "op"}, {"request", minimal_request}, {"onEvent", 5}}, "expected a channel"},
      {"start_http",
       {{"operationId", "op"}, {"request", Json::object()}, {"onEvent", {{"$yorlChannel", 3}}}},
       "missing field `url`"},
      // Decoded and run: the test runtime has no data folder for the response store.
      {"start_http",
       {{"operationId", "op"}, {"request", minimal_request}, {"onEvent", {{"$yorlChannel", 3}}}},
       "Cannot locate application storage"},
  };
  for (const auto& c : cases) {
    Call call(c.command, c.args);
    const auto [kind, value] = call.run();
    // Asserted, not just expected: the next line reads the value as a string, which throws for an
    // answer of another JSON type.
    ASSERT_EQ(kind, "reject") << c.command << " " << c.args.dump();
    const std::string text = value.get<std::string>();
    if (std::string(c.expected).empty()) {
      EXPECT_EQ(text, std::string(c.command) + " is not available yet") << c.args.dump();
    } else {
      // Searches for a part of the sentence, so a case names only the words that matter to it, and
      // the full text is printed when they are missing.
      EXPECT_NE(text.find(c.expected), std::string::npos) << c.command << " " << c.args.dump() << ": " << text;
    }
  }
}

TEST(Dispatcher, RawBytesReachOnlyRequestFileAppend) {
  const yorl::shell::Bytes chunk = {1, 2, 3};
  Call append("request_file_append", Json::object(), chunk);
  // With a raw body the arguments travel in headers: the file's id and the offset of the chunk.
  append.invoke.headers = {{"x-yorl-file-id", "f"}, {"x-yorl-file-offset", "0"}};
  // Decoded and run: the fake application has no cache folder.
  EXPECT_EQ(append.run(), (std::pair<std::string, Json>{"reject", "Cannot locate request body storage"}));

  // Covers both kinds of command: `request_file_create` is asynchronous, the other two are
  // synchronous.
  for (const char* command : {"secure_get", "request_file_create", "cancel_oauth"}) {
    Call raw(command, Json::object(), chunk);
    const auto [kind, value] = raw.run();
    EXPECT_EQ(kind, "reject");
    EXPECT_NE(value.get<std::string>().find("the call carries raw bytes"), std::string::npos) << command;
  }
}

TEST(Dispatcher, CancelOauthFiresAWaitingSessionAndIgnoresOthers) {
  Call call("cancel_oauth", {{"sessionId", "s1"}});
  // The test keeps its own pointer to the state it adds below, so it can look into the session map
  // after the command has run. Adding it replaces the empty default from the runtime's
  // constructor.
  auto sessions = std::make_shared<yorl::oauth::OAuthCallbacks>();
  auto [sender, receiver] = yorl::support::oneshot<bool>();
  sessions->sessions.emplace("s1", std::move(sender));
  call.runtime->add(sessions);
  EXPECT_EQ(call.run(), (std::pair<std::string, Json>{"json", nullptr}));
  // The receiver gets true, so the waiting side was signalled and did not merely lose its sender.
  // The session must also be gone from the map, because its sender has done its work.
  EXPECT_EQ(receiver.wait(), std::optional<bool>(true));
  EXPECT_TRUE(sessions->sessions.empty());

  // This call has a fresh runtime without that session. Cancelling an unknown session still
  // answers null, so the page need not know whether the sign-in is already over.
  Call nobody("cancel_oauth", {{"sessionId", "none"}});
  EXPECT_EQ(nobody.run(), (std::pair<std::string, Json>{"json", nullptr}));
}

TEST(Dispatcher, AMissingStateRejectsNamingTheKey) {
  Call call("secure_get", {{"reference", "yorl/a/b"}});
  // Stores a null pointer under the state's type, over the default one. The explicit template
  // argument matters: the type picks the entry to replace, and a bare nullptr carries none.
  call.runtime->add(std::shared_ptr<yorl::persistence::runtime::PersistenceState>());
  const auto [kind, value] = call.run();
  EXPECT_EQ(kind, "reject");
  EXPECT_NE(value.get<std::string>().find("`state`"), std::string::npos);
}

TEST(Dispatcher, AsynchronousCallsRunInParallelOnTheRuntime) {
  std::vector<std::unique_ptr<Call>> calls;
  for (int i = 0; i < 16; ++i) {
    // All sixteen calls are dispatched before the first wait, so they can be in flight together.
    // Holding each Call through a unique_ptr keeps its address fixed while the vector grows, so
    // the Invoke given to dispatch does not move.
    calls.push_back(std::make_unique<Call>("request_history", Json{{"id", "w"}, {"action", nullptr}}));
    EXPECT_TRUE(yorl::commands::dispatch(calls.back()->invoke));
  }
  for (auto& call : calls) {
    EXPECT_EQ(call->responder->wait(), (std::pair<std::string, Json>{"reject", "Cannot locate application storage"}));
    // Each call has a responder of its own, so a count other than 1 points to this very call being
    // answered more than once.
    EXPECT_EQ(call->responder->answers, 1);
  }
}

// `depth` arrays around 1, built without a parser (the bridge's would refuse it).
Json deep_value(std::size_t depth) {
  Json root = Json::array();
  Json* current = &root;
  // Starts at 1 because the root is already the first level: depth 1 skips the loop and gives [1],
  // depth 3 gives [[[1]]]. The pointer stays valid because a parent array is not touched again
  // once the walk has moved into its child.
  for (std::size_t level = 1; level < depth; ++level) {
    current->push_back(Json::array());
    current = &current->back();
  }
  current->push_back(1);
  return root;
}

TEST(Dispatcher, DeepArgumentsAreRefusedBeforeTheCallIsDecodedOrCopied) {
  // Arguments object, then the value: 511 levels of it fit, 512 do not.
  const std::string refusal = "received arguments nested more than 512 levels deep";
  // The arguments object is itself one level, so a value of depth 511 makes 512 and passes, while
  // 512 makes 513 and is refused. The two rows at 511 get past the depth check and end later, one
  // in the command's body and one at the type check.
  const struct Case {
    const char* command;
    const char* key;
    std::size_t depth;
    std::string expected;
  } cases[] = {
      {"secure_get", "reference", 100'000, "Command secure_get " + refusal},
      {"request_history", "action", 100'000, "Command request_history " + refusal},
      {"request_history", "action", 1'000'000, "Command request_history " + refusal},
      {"request_history", "action", 512, "Command request_history " + refusal},
      {"request_history", "action", 511, "Cannot locate application storage"},
      {"secure_get", "reference", 511,
       "invalid args `reference` for command `secure_get`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    Json args = {{"id", "w"}};
    args[c.key] = deep_value(c.depth);
    // Moved here and again inside Call, so the test makes no copy of the value. Copying a nlohmann
    // value recurses once per level, and a million levels could exhaust the stack before dispatch
    // is reached.
    Call call(c.command, std::move(args));
    EXPECT_EQ(call.run(), (std::pair<std::string, Json>{"reject", c.expected})) << c.command << " " << c.depth;
  }
}

TEST(Dispatcher, SynchronousCallsCarryAtMostThirtyTwoMebibytesOfText) {
  // "reference" + "yorl/a/b" + "pad" are 20 bytes of the limit.
  const std::size_t room = yorl::commands::kMaxSyncArgumentBytes - 20;
  const struct Case {
    const char* command;
    std::size_t pad;
    std::string expected;
  } cases[] = {
      {"secure_get", room, "Cannot locate application storage"},
      {"secure_get", room + 1, "Command secure_get received more than 32 MiB of arguments"},
      {"secure_get", 50 * 1024 * 1024, "Command secure_get received more than 32 MiB of arguments"},
      // An asynchronous command does not hold the window.
      {"request_history", 50 * 1024 * 1024, "Cannot locate application storage"},
  };
  for (const auto& c : cases) {
    Call call(c.command, Json{{"reference", "yorl/a/b"}, {"id", "w"}, {"action", nullptr}});
    // The object starts with the arguments of both commands and loses those of the other one. For
    // `secure_get` both `id` and `action` must go, or their bytes would upset the exact count of
    // 20.
    call.invoke.args.erase(std::string_view(c.command) == "secure_get" ? "id" : "reference");
    if (std::string_view(c.command) == "secure_get") call.invoke.args.erase("action");
    call.invoke.args["pad"] = std::string(c.pad, 'p');
    EXPECT_EQ(call.run(), (std::pair<std::string, Json>{"reject", c.expected})) << c.command << " " << c.pad;
  }
  // A commit takes one project file of up to the 64 MiB file limit; the size is counted across
  // nested text and keys too.
  const struct Commit {
    // Five files of 8 MiB make 40 MiB, over the general 32 MiB but accepted for this command; nine
    // make 72 MiB and are refused at 65 MiB. One file at the 64 MiB limit fits because the
    // remaining 1 MiB has room for its path and the keys.
    int files;
    std::size_t each;
    std::string expected;
  } commits[] = {
      {1, yorl::support::kMaxDocumentBytes, "Cannot locate application storage"},
      {5, 8 << 20, "Cannot locate application storage"},
      {9, 8 << 20, "Command commit_project received more than 65 MiB of arguments"},
  };
  for (const auto& c : commits) {
    Json files = Json::array();
    for (int i = 0; i < c.files; ++i)
      files.push_back(
          Json{{"path", "assets/a.bin"}, {"content", std::string(c.each, 'A')}, {"expectedRevision", nullptr}});
    Call commit("commit_project", Json{{"id", "w"}, {"files", files}, {"local", Json::array()}});
    EXPECT_EQ(commit.run(), (std::pair<std::string, Json>{"reject", c.expected})) << c.files;
  }
}

// Bodies that fail the way a library does: an exception whose message quotes its input.
yorl::commands::Outcome throw_with_argument(std::string token) {
  throw std::runtime_error("cannot use '" + token + "' here");
}
asio::awaitable<yorl::commands::Outcome> throw_with_argument_async(std::string token) {
  // Throws inside the coroutine, so the exception surfaces when the task is awaited and not at the
  // call. The condition leaves the co_return reachable, and that statement is what makes this
  // function a coroutine. The exception type differs from the synchronous one, so the log shows
  // which body failed.
  if (!token.empty()) throw std::logic_error("cannot use \"" + token + "\" here");
  co_return Json(nullptr);
}

TEST(Dispatcher, AnEscapedExceptionIsLoggedOnceUnderTheDataFolderWithoutTheArguments) {
  // These entries are built here and are not in the command table, so dispatch would not find
  // them; the test calls each entry's run directly.
  const std::vector<yorl::commands::CommandEntry> entries = {
      yorl::commands::sync_command("probe_sync_throws", &throw_with_argument, {"token"}),
      yorl::commands::async_command("probe_async_throws", &throw_with_argument_async, {"token"}),
  };
  for (const auto& entry : entries) {
    // A new folder for each entry, so the log read below holds the lines of this call alone.
    yorl::testing::TempDir data;
    Call call(std::string(entry.name), {{"token", "tok-1f2e3d"}});
    // The log goes under the data folder, which therefore has to be set before the command runs.
    call.runtime->set_data_folder(data.path());
    ::testing::internal::CaptureStderr();
    entry.run(call.invoke);
    // The page gets a fixed sentence without the exception's text. Waiting here also orders the
    // checks: the log and the captured stderr are read only after the answer, so the line must be
    // written by then.
    EXPECT_EQ(call.responder->wait(), (std::pair<std::string, Json>{"reject", "The command failed unexpectedly"}));
    const std::string err = ::testing::internal::GetCapturedStderr();

    std::ifstream in(data.path() / "logs" / "diagnostics.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Asserted because front() below needs at least one line. Exactly one also rules out the same
    // failure being logged at two levels.
    ASSERT_EQ(lines.size(), 1u) << entry.name;
    const std::string& line = lines.front();
    const std::string type =
        entry.kind == yorl::commands::CommandKind::sync ? "std::runtime_error" : "std::logic_error";
    // The line names the command and the exception's type. It leaves out the message, which in
    // both bodies quotes the token.
    EXPECT_NE(line.find("command " + std::string(entry.name) + " failed unexpectedly: " + type), std::string::npos)
        << line;
    // Looks for the start of the argument's value and then for its key, so neither what was passed
    // nor the argument's name may reach the log.
    EXPECT_EQ(line.find("tok-"), std::string::npos) << line;
    EXPECT_EQ(line.find("token"), std::string::npos) << line;
    // The same line must also appear on stderr, so the checks for the token cover that copy as
    // well.
    EXPECT_NE(err.find(line), std::string::npos) << err;
  }
}

}  // namespace
