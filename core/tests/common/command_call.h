#pragma once

// A command started through the dispatcher as a test waits for it: no answer within the
// limit fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>

#include "common/fake_app.h"

namespace yorl::testing {

class CommandCall {
 public:
  CommandCall(std::shared_ptr<CommandAnswer> answer, std::chrono::milliseconds limit)
      : answer_(answer ? std::move(answer) : std::make_shared<CommandAnswer>()), limit_(limit) {}

  // {true, value} for a resolved call, {false, sentence} for a rejected one.
  std::pair<bool, shell::Json> wait() {
    auto settled = answer_->wait(limit_);
    EXPECT_TRUE(settled) << "the command did not answer";
    return settled.value_or(CommandAnswer::Settled{false, "no answer"});
  }
  bool answered() { return answer_->answered(); }
  std::chrono::steady_clock::time_point answered_at() { return answer_->answered_at(); }

 private:
  std::shared_ptr<CommandAnswer> answer_;
  std::chrono::milliseconds limit_;
};

// Dispatches `invoke` from the "main" window; a name no command has fails the test.
inline std::shared_ptr<CommandCall> start_command(const shell::AppHandle& app, shell::Invoke invoke,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto answer = dispatch_command(app, std::move(invoke));
  EXPECT_TRUE(answer) << "no such command";
  return std::make_shared<CommandCall>(std::move(answer), limit);
}

}  // namespace yorl::testing
