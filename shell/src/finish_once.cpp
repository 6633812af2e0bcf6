/*
 * Passes one answer to the sink, guarded by an atomic flag.
 */
#include "finish_once.h"

namespace yorl::shell {

FinishOnce::FinishOnce(Sink sink, IpcAnswer unanswered) : sink_(std::move(sink)), unanswered_(std::move(unanswered)) {}

FinishOnce::~FinishOnce() { finish(std::move(unanswered_)); }

bool FinishOnce::finish(IpcAnswer answer) {
  // Among racing callers, just one sees the old false.
  if (answered_.exchange(true)) return false;
  sink_(std::move(answer));
  return true;
}

}  // namespace yorl::shell
