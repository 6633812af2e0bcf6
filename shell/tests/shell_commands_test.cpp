// The shell's own commands as a page (or a script injected into it) can call them: every call
// goes through the bridge's reader and then the plugin's handler, against an application that
// records what it is asked to do. A call that cannot be read is refused with one short
// sentence, and nothing is done for it: no window is looked up, closed or moved, the program
// is not asked to exit or restart, no URL is opened.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge_protocol.h"
#include "yorl/shell/plugins.h"

namespace {

using namespace yorl::shell;

// Thrown by the application below when a command goes as far as looking a window up and the
// test does not let it go further (a dialog would then need a display).
struct WentToWindow : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Admits the opener's default schemes, as the main window's capability does.
class OpenerScope final : public Authority {
 public:
  std::optional<std::string> check(std::string_view, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  bool scope_allows(std::string_view plugin, std::string_view key, std::string_view value) const override {
    return plugin == "opener" && key == "url" && (value.starts_with("https://") || value.starts_with("http://"));
  }
};

// Every request a command makes of the application, in order. It has no windows.
class RecordingHost final : public AppRuntime {
 public:
  RecordingHost() {
    context_.package.version_text = "0.2.2";
    context_.package.name = "Yorl";
    context_.authority = std::make_shared<OpenerScope>();
  }
  const Context& context() const override { return context_; }
  const AppPaths& paths() const override { return paths_; }
  void run_on_main(std::function<void()>) override { actions.push_back("run_on_main"); }
  void emit(std::string event, Json) override { actions.push_back("emit " + event); }
  void send_channel(std::string, std::uint64_t, Json) override { actions.push_back("send_channel"); }
  void request_exit(int code) override { actions.push_back("request_exit " + std::to_string(code)); }
  [[noreturn]] void exit_now(int) override { std::abort(); }
  std::expected<void, std::string> restart() override {
    actions.push_back("restart");
    return {};
  }
  Window* window(std::string_view label) override {
    actions.push_back("window " + std::string(label.substr(0, 16)));
    if (stop_at_window) throw WentToWindow("looked up a window");
    return nullptr;
  }
  std::shared_ptr<void> state(std::type_index) const override { return nullptr; }

  std::vector<std::string> actions;
  bool stop_at_window = false;

 private:
  Context context_;
  AppPaths paths_;
};

class Answers final : public Responder {
 public:
  void resolve(Json value) override { answers.push_back({true, value.dump()}); }
  void resolve_bytes(Bytes) override { answers.push_back({true, "<bytes>"}); }
  void reject(std::string sentence) override { answers.push_back({false, std::move(sentence)}); }
  std::vector<std::pair<bool, std::string>> answers;
};

struct Outcome {
  std::vector<std::pair<bool, std::string>> answers;
  std::vector<std::string> actions;
  std::vector<std::string> launched;
};

class ShellCommands : public ::testing::Test {
 protected:
  ShellCommands() {
    plugins_ = {plugins::window(),
                plugins::event(),
                plugins::process(),
                plugins::app(),
                plugins::dialog(),
                plugins::opener([this](const std::string& url) -> std::expected<void, std::string> {
                  launched_.push_back(url.substr(0, 64));
                  return {};
                })};
  }

  // The call as the bridge hands it on: the body decoded by its content type, then the
  // plugin's handler, exactly as the window's command route runs them.
  Outcome call(const std::string& command, const std::string& body,
               const std::string& content_type = "application/json") {
    return run(command, decode_invoke(command, {{"content-type", content_type}}, Bytes(body.begin(), body.end())));
  }
  // The same with arguments that the bridge has read already: a body of 50 MB need not be
  // written and parsed again for every case.
  Outcome call_read(const std::string& command, Json args) {
    Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    return run(command, std::move(invoke));
  }

  Outcome run(const std::string& command, std::expected<Invoke, std::string> invoke) {
    auto host = std::make_shared<RecordingHost>();
    host->stop_at_window = command.starts_with("plugin:dialog|");
    auto answers = std::make_shared<Answers>();
    launched_.clear();
    if (!invoke) {
      answers->reject(invoke.error());
    } else {
      invoke->window_label = "main";
      invoke->responder = answers;
      invoke->app = AppHandle(host);
      const auto target = split_plugin_command(invoke->command);
      EXPECT_TRUE(target) << command;
      try {
        handler(target->plugin, target->command)(*invoke);
      } catch (const WentToWindow&) {
      }
    }
    return {answers->answers, host->actions, launched_};
  }

  const CommandHandler& handler(const std::string& plugin, const std::string& command) {
    for (const Plugin& p : plugins_) {
      if (p.name != plugin) continue;
      const auto it = p.commands.find(command);
      if (it != p.commands.end()) return it->second;
    }
    ADD_FAILURE() << "no command " << plugin << "|" << command;
    static const CommandHandler none = [](const Invoke&) {};
    return none;
  }

  std::vector<Plugin> plugins_;
  std::vector<std::string> launched_;
};

// Each shell command with a call it acts on, and the kind of each member it takes.
enum class Kind { text, unsigned_id, status, record };
struct Member {
  std::string key;
  Kind kind;
  bool required;
};
struct Command {
  std::string name;
  Json valid;
  std::vector<Member> members;
};

std::vector<Command> shell_commands() {
  std::vector<Command> commands;
  for (const char* name :
       {"is_fullscreen", "is_maximized", "title", "close", "destroy", "internal_toggle_maximize", "start_dragging"}) {
    commands.push_back({std::string("plugin:window|") + name, {{"label", "main"}}, {{"label", Kind::text, false}}});
  }
  commands.push_back(
      {"plugin:event|listen",
       {{"event", "close-requested"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 41}},
       {{"event", Kind::text, true}, {"target", Kind::record, false}, {"handler", Kind::unsigned_id, true}}});
  commands.push_back({"plugin:event|unlisten",
                      {{"event", "close-requested"}, {"eventId", 41}},
                      {{"event", Kind::text, true}, {"eventId", Kind::unsigned_id, true}}});
  commands.push_back({"plugin:process|exit", {{"code", 3}}, {{"code", Kind::status, false}}});
  commands.push_back({"plugin:process|restart", Json::object(), {}});
  commands.push_back({"plugin:app|version", Json::object(), {}});
  commands.push_back({"plugin:app|name", Json::object(), {}});
  commands.push_back({"plugin:opener|open_url", {{"url", "https://example.com/"}}, {{"url", Kind::text, true}}});
  for (const char* name : {"open", "save"}) {
    commands.push_back({std::string("plugin:dialog|") + name,
                        {{"options", {{"directory", true}, {"multiple", false}}}},
                        {{"options", Kind::record, false}}});
  }
  return commands;
}

// Values of the wrong type for a member of `kind`, as JSON text.
std::vector<std::string> wrong_values(Kind kind) {
  switch (kind) {
    case Kind::text:
      return {"12345", "true", "[]", "{}", "1.5"};
    case Kind::unsigned_id:
      return {"\"41\"", "-1", "1.5", "true", "[41]", "18446744073709551616"};
    case Kind::status:
      return {"\"3\"", "2147483648", "-2147483649", "1.5", "false", "{}"};
    case Kind::record:
      return {"\"x\"", "12345", "true", "{\"unexpected\":1}", "[1,2,3,4,5,6,7]"};
  }
  return {};
}

std::string with_member(const Json& valid, const std::string& key, const std::string& value_text) {
  Json object = valid;
  object.erase(key);
  std::string text = object.dump();
  const std::string member = Json(key).dump() + ":" + value_text;
  text.insert(1, object.empty() ? member : member + ",");
  return text;
}

TEST_F(ShellCommands, CallsThatCannotBeReadAreRefusedShortlyAndNothingIsDone) {
  const std::string huge(50 * 1024 * 1024, 'x');
  struct Case {
    std::string what;
    std::string body;          // as the page sends it, through the bridge
    std::optional<Json> args;  // or as the bridge read it
  };
  for (const Command& command : shell_commands()) {
    std::vector<Case> cases;
    cases.push_back({"an unknown member", with_member(command.valid, "unexpected", "true"), {}});
    Json huge_key = command.valid;
    huge_key[huge] = 1;
    cases.push_back({"a 50 MB key", "", std::move(huge_key)});
    cases.push_back({"a list", "[" + command.valid.dump() + "]", {}});
    cases.push_back({"a text", "\"main\"", {}});
    cases.push_back({"null", "null", {}});
    cases.push_back({"no JSON", "{\"label\": ", {}});
    cases.push_back({"a repeated key", "{\"label\":\"main\",\"label\":\"main\"}", {}});
    for (const Member& member : command.members) {
      for (const std::string& wrong : wrong_values(member.kind)) {
        cases.push_back({member.key + " = " + wrong, with_member(command.valid, member.key, wrong), {}});
      }
      for (const char* number : {"1e999", "-1e400"}) {
        cases.push_back({member.key + " = " + number, with_member(command.valid, member.key, number), {}});
      }
      if (member.required) {
        cases.push_back({member.key + " null", with_member(command.valid, member.key, "null"), {}});
        Json missing = command.valid;
        missing.erase(member.key);
        cases.push_back({member.key + " missing", missing.dump(), {}});
      }
      // A label of 50 MB is a label: looked up, and not found (the sentence's quoting is below).
      if (member.kind == Kind::text && member.key != "label") {
        Json long_text = command.valid;
        long_text[member.key] = huge;
        cases.push_back({member.key + " of 50 MB", "", std::move(long_text)});
      }
    }
    for (Case& c : cases) {
      const Outcome outcome = c.args ? call_read(command.name, std::move(*c.args)) : call(command.name, c.body);
      const std::string& what = c.what;
      ASSERT_EQ(outcome.answers.size(), 1u) << command.name << " with " << what;
      EXPECT_FALSE(outcome.answers[0].first) << command.name << " with " << what << ": " << outcome.answers[0].second;
      EXPECT_LE(outcome.answers[0].second.size(), 300u) << command.name << " with " << what;
      EXPECT_EQ(outcome.actions, std::vector<std::string>()) << command.name << " with " << what;
      EXPECT_EQ(outcome.launched, std::vector<std::string>()) << command.name << " with " << what;
    }
    // Raw bytes carry no arguments to read.
    const Outcome raw = call(command.name, command.valid.dump(), "application/octet-stream");
    ASSERT_EQ(raw.answers.size(), 1u) << command.name;
    EXPECT_FALSE(raw.answers[0].first) << command.name;
    EXPECT_EQ(raw.actions, std::vector<std::string>()) << command.name << " with raw bytes";
  }
}

// The same calls, well formed, reach the application: the table above refuses them for what
// they carry, not for what they are.
TEST_F(ShellCommands, WellFormedCallsReachTheApplication) {
  struct Case {
    std::string command;
    Json args;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"plugin:window|close", {{"label", "main"}}, {"window main"}},
      {"plugin:window|destroy", Json::object(), {"window main"}},
      {"plugin:window|start_dragging", {{"label", nullptr}}, {"window main"}},
      {"plugin:event|listen", {{"event", "close-requested"}, {"handler", 41}}, {"window main"}},
      {"plugin:event|unlisten", {{"event", "close-requested"}, {"eventId", 41}}, {"window main"}},
      {"plugin:process|exit", {{"code", -2}}, {"request_exit -2"}},
      {"plugin:process|exit", {{"code", nullptr}}, {"request_exit 0"}},
      {"plugin:process|restart", Json::object(), {"run_on_main"}},
      {"plugin:app|version", Json::object(), {}},
      {"plugin:dialog|open",
       {{"options", {{"title", "Import"}, {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}}}},
       {"window main"}},
      {"plugin:dialog|open", {{"options", nullptr}}, {"window main"}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = call(c.command, c.args.dump());
    EXPECT_EQ(outcome.actions, c.actions) << c.command << " " << c.args.dump();
  }
  const Outcome version = call("plugin:app|version", "");
  EXPECT_EQ(version.answers, (std::vector<std::pair<bool, std::string>>{{true, "\"0.2.2\""}}));
  const Outcome opened = call("plugin:opener|open_url", R"({"url":"https://example.com/a"})");
  EXPECT_EQ(opened.launched, std::vector<std::string>{"https://example.com/a"});
  EXPECT_EQ(opened.answers, (std::vector<std::pair<bool, std::string>>{{true, "null"}}));
}

// What the page sent comes back in a sentence by at most 64 bytes, whatever the sentence.
TEST_F(ShellCommands, SentencesQuoteAtMostSixtyFourBytesOfWhatWasSent) {
  const std::string huge(50 * 1024 * 1024, 'y');
  const std::string quoted = std::string(64, 'y') + "\u2026";
  struct Case {
    std::string command;
    Json args;
    std::string sentence;
  };
  const std::vector<Case> read = {
      {"plugin:window|title", {{"label", huge}}, "Window " + quoted + " not found"},
      {"plugin:window|close", {{"label", huge}}, "Window " + quoted + " not found"},
      {"plugin:opener|open_url",
       {{"url", "file:///" + std::string(100, 'y')}},
       "Not allowed to open url file:///" + std::string(56, 'y') + "\u2026"},
      {"plugin:opener|open_url",
       {{"url", "https://" + huge}},
       "invalid args `url` for command `open_url`: a URL of more than 65536 bytes"},
      {"plugin:opener|open_url",
       {{"url", std::string("https://a.example/\0.evil", 25)}},
       "invalid args `url` for command `open_url`: the URL contains a NUL"},
      {"plugin:opener|open_url",
       {{"url", huge}, {"url2", 1}},
       "invalid args `url2` for command `open_url`: unknown field, expected `url`"},
      {"plugin:window|close",
       {{"label", 12345}},
       "invalid args `label` for command `close`: invalid type: integer `12345`, expected a string"},
      {"plugin:window|close",
       {{"label", huge.substr(0, 100)}, {"force", true}},
       "invalid args `force` for command `close`: unknown field, expected `label`"},
      {"plugin:window|destroy",
       {{huge, 1}},
       "invalid args `" + quoted + "` for command `destroy`: unknown field, expected `label`"},
      {"plugin:window|destroy",
       {{"label", huge}, {"extra", huge}},
       "invalid args `extra` for command `destroy`: unknown field, expected `label`"},
      {"plugin:process|exit",
       {{"code", "0"}},
       "invalid args `code` for command `exit`: invalid type: string \"0\", expected i32"},
      {"plugin:process|exit",
       {{"code", huge}},
       "invalid args `code` for command `exit`: invalid type: string \"" + quoted + "\", expected i32"},
      {"plugin:app|version",
       {{"a", 1}},
       "invalid args `a` for command `version`: unknown field, the command takes no arguments"},
      {"plugin:event|listen",
       {{"event", huge}, {"handler", 1}},
       "invalid args `event` for command `listen`: expected an event name of 1 to 256 bytes"},
      {"plugin:event|listen",
       {{"event", "close-requested"}, {"handler", 1}, {"target", {{"kind", "Window"}}}},
       "invalid args `target` for command `listen`: missing field `label`"},
      {"plugin:dialog|open",
       {{"options", {{"title", huge}}}},
       "invalid args `options` for command `open`: `title` is longer than 4096 bytes"},
      {"plugin:dialog|open",
       {{"options", {{"defaultPath", std::string("/tmp/a\0b", 8)}}}},
       "invalid args `options` for command `open`: `defaultPath` contains a NUL"},
      {"plugin:dialog|open",
       {{"options", {{"multiple", "yes"}}}},
       "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : read) {
    const Outcome outcome = call_read(c.command, c.args);
    ASSERT_EQ(outcome.answers.size(), 1u) << c.sentence;
    EXPECT_EQ(outcome.answers[0], (std::pair<bool, std::string>{false, c.sentence}));
  }
  // The bridge's own sentences about a body.
  const std::vector<std::pair<std::string, std::string>> sent = {
      {R"({"code":1e999})", "Command plugin:process|exit received arguments with a number out of range: `1e999`"},
      {R"({"code":-1e400})", "Command plugin:process|exit received arguments with a number out of range: `-1e400`"},
      {R"({"code":)", "Command plugin:process|exit received arguments that are not valid JSON"},
      {"[]", "Command plugin:process|exit received arguments that are not a JSON object"},
  };
  for (const auto& [body, sentence] : sent) {
    EXPECT_EQ(call("plugin:process|exit", body).answers,
              (std::vector<std::pair<bool, std::string>>{{false, sentence}}));
  }
  // No command has a name this long: it is not found, before any other sentence names it.
  EXPECT_EQ(call("plugin:window|" + huge, "{}").answers,
            (std::vector<std::pair<bool, std::string>>{
                {false, "Command plugin:window|" + std::string(50, 'y') + "\u2026 not found"}}));
}

}  // namespace
