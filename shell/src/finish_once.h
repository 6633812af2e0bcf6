#pragma once

// A request that must be answered exactly once, whichever thread answers first and however
// many try: the first answer goes to the sink, later ones are dropped, and a request
// dropped without any answer gets the fallback answer when it is destroyed. Pure, so that
// the rule is tested without WebKit; the shell's sink finishes the WebKit request on the
// main thread.

#include "bridge_protocol.h"

#include <atomic>
#include <functional>

namespace yorl::shell {

class FinishOnce {
 public:
  using Sink = std::function<void(IpcAnswer)>;

  FinishOnce(Sink sink, IpcAnswer unanswered);
  FinishOnce(const FinishOnce&) = delete;
  FinishOnce& operator=(const FinishOnce&) = delete;
  // Sends the fallback answer if nothing was answered.
  ~FinishOnce();

  // Thread-safe. True when this was the first answer (and went to the sink).
  bool finish(IpcAnswer answer);

 private:
  Sink sink_;
  IpcAnswer unanswered_;
  std::atomic<bool> answered_{false};
};

}  // namespace yorl::shell
