/*
 * Posts made before the loop gets to them share one idle source, which takes the whole batch at
 * once.
 */
#include "gtk/main_queue.h"

#include <glib.h>

namespace yorl::shell::gtk {

MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (source_ != 0) g_source_remove(source_);
}

void MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* data) {
  auto* self = static_cast<MainQueue*>(data);
  std::deque<std::function<void()>> work;
  {
    // The lock covers only the swap: an item may itself call post, which finds source_ at 0 and
    // attaches a new source.
    std::lock_guard lock(self->mutex_);
    work.swap(self->queue_);
    self->source_ = 0;
  }
  for (auto& item : work) item();
  return G_SOURCE_REMOVE;
}

}  // namespace yorl::shell::gtk
