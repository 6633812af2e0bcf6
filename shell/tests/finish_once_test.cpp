/*
 * Checks that a request is answered exactly once: by the first `finish`, or by the fallback when
 * the `FinishOnce` is destroyed without one. Each test puts the request in an inner scope so that
 * its destructor has run before the collected answers are counted.
 */
#include "finish_once.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace yorl::shell;

struct Received {
  // Guards `answers`, because the sink runs on whichever thread finishes the request.
  std::mutex mutex;
  std::vector<IpcAnswer> answers;
  FinishOnce::Sink sink() {
    // The sink keeps a pointer to this object, so a `Received` has to outlive the `FinishOnce`
    // that uses it.
    return [this](IpcAnswer answer) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
    };
  }
};

TEST(FinishOnce, TheFirstAnswerIsTheOnlyOneAndTheFallbackIsNotSentAfterIt) {
  Received received;
  {
    FinishOnce request(received.sink(), rejection("The command ended without an answer"));
    EXPECT_TRUE(request.finish(json_answer(1)));
    // A late answer is dropped, and the false result tells the caller so.
    EXPECT_FALSE(request.finish(json_answer(2)));
    EXPECT_FALSE(request.finish(rejection("late")));
  }
  ASSERT_EQ(received.answers.size(), 1u);
  EXPECT_EQ(received.answers[0].status, 200);
  EXPECT_EQ(std::string(received.answers[0].body.begin(), received.answers[0].body.end()), "1");
}

TEST(FinishOnce, ARequestDroppedWithoutAnAnswerGetsTheFallbackOnce) {
  Received received;
  { FinishOnce request(received.sink(), IpcAnswer{500, {{"content-type", "text/plain; charset=utf-8"}}, {}}); }
  ASSERT_EQ(received.answers.size(), 1u);
  EXPECT_EQ(received.answers[0].status, 500);
}

TEST(FinishOnce, AnswersRacingFromManyThreadsReachTheSinkOnce) {
  // One round might miss a race, so eight threads compete in each of fifty.
  for (int round = 0; round < 50; ++round) {
    Received received;
    std::atomic<int> won{0};
    {
      FinishOnce request(received.sink(), rejection("fallback"));
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
          if (request.finish(json_answer(i))) ++won;
        });
      }
      // The threads refer to `request`, so they are joined before it goes out of scope.
      for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(received.answers.size(), 1u);
    // A status of 200 shows that a thread's answer won, not the fallback, which is a rejection.
    EXPECT_EQ(received.answers[0].status, 200);
  }
}

}  // namespace
