#pragma once

// Work handed to the main thread from any thread: kept in order and run by the GLib main
// loop of the default context, from an idle source attached to it. Work never runs on the
// caller's thread, also not before the loop has started (GLib's own invoke would then run
// it at once, on whichever thread asked).

#include <deque>
#include <functional>
#include <mutex>

namespace yorl::shell::gtk {

class MainQueue {
 public:
  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  // Work still waiting is dropped with its source.
  ~MainQueue();

  void post(std::function<void()> work);

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  unsigned source_ = 0;  // the idle source while one is attached
};

}  // namespace yorl::shell::gtk
