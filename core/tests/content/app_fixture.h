#pragma once

// A running application as commands and the media scheme see it: the content states and an
// application data folder in a temporary directory, with a real store and worker behind.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/command_call.h"
#include "common/temp_dir.h"
#include "composition/runtime_states.h"
#include "content/worker.h"

namespace yorl::content::test {

// The application with the content states, its data folder at `data`.
inline std::shared_ptr<yorl::testing::FakeApp> content_app(std::filesystem::path data) {
  auto app = std::make_shared<yorl::testing::FakeApp>(std::move(data));
  app->add(std::make_shared<ResponseContentState>()).add(std::make_shared<ContentOperationState>());
  return app;
}

using Answer = yorl::testing::CommandCall;

struct AppFixture : ::testing::Test {
  yorl::testing::TempDir dir;
  std::shared_ptr<yorl::testing::FakeApp> runtime = content_app(dir / "data");
  shell::AppHandle app{runtime};

  ~AppFixture() override {
    // Ends this test's worker so its database closes with the folder.
    if (auto handle = app.state<ResponseContentState>()->handle(app)) handle->close();
  }

  ResponseContentHandle worker() { return app.state<ResponseContentState>()->handle(app).value(); }

  // A ready body holding `bytes`; its reference as the interface would send it.
  shell::Json stored(std::string bytes, std::optional<std::string> media_type = std::nullopt) {
    auto handle = worker();
    auto body = handle.submit<ResponseContentRef>([&](ResponseContentStore& store) -> Result<ResponseContentRef> {
      auto ref = store.create_staging({media_type, std::nullopt});
      if (!ref) return ref;
      if (auto written = store.append(ref->id, bytes); !written) return std::unexpected(written.error());
      return store.finish(ref->id);
    });
    auto ref = body.value().wait();
    EXPECT_TRUE(ref) << ref.error();
    return to_json(*ref);
  }

  // Starts a command; the answer arrives on the returned responder.
  std::shared_ptr<Answer> start(std::string command, shell::Json args) {
    shell::Invoke invoke;
    invoke.command = std::move(command);
    invoke.args = std::move(args);
    return yorl::testing::start_command(app, std::move(invoke), std::chrono::seconds(30));
  }
  std::pair<bool, shell::Json> call(std::string command, shell::Json args) {
    return start(std::move(command), std::move(args))->wait();
  }

  // Occupies the worker until the returned promise is set; returns once the job runs.
  std::promise<void> hold_worker() {
    std::promise<void> gate;
    auto started = std::make_shared<std::promise<void>>();
    auto running = started->get_future();
    auto opened = gate.get_future().share();
    auto held = worker().submit<int>([started, opened](ResponseContentStore&) -> Result<int> {
      started->set_value();
      opened.wait();
      return 1;
    });
    EXPECT_TRUE(held);
    running.wait();
    return gate;
  }
};

}  // namespace yorl::content::test
