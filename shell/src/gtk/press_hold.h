#pragma once

// Pointer presses kept from the web view until the page has taken the keys typed before them.
//
// The web view hands the page one key at a time, the next once the page has taken the last, but
// sends a pointer press on its own: on a busy machine a click reached the page while keys typed
// before it were still queued, so the click acted on a field cut short and the rest of the keys
// went wherever it put the focus. The window sees every event before the web view does, so a
// press that comes while keys are on their way is kept here, with every input event after it
// (its moves and release, later keys and presses) in the order they came, and the page is asked
// over the bridge to answer once it has taken that many keys. Then the events go to the web view
// as they came, each the user's own: the press places the caret, selects on a double or a triple
// press, starts a drag, opens the context menu, pastes on a middle press. A later press in the
// queue with keys before it waits again. The wait is bounded, so a page that never answers does
// not keep the pointer from acting. Main thread only.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace yorl::shell::gtk {

class PressHold : public std::enable_shared_from_this<PressHold> {
 public:
  // What the hold needs of its window: the web view (null once closed), the count of key
  // events given to the web view so far, which `take` keeps for each key it lets through, and
  // whether an event goes to the web view at all: a press on the window's own controls, or a
  // key while one of them has the focus, never reaches the page, which must not wait for it.
  struct Window {
    std::function<WebKitWebView*()> view;
    std::function<void(GdkEvent*)> count_key;
    std::function<std::uint64_t()> keys_given;
    std::function<std::int64_t()> ms_since_key;
    std::function<bool(GdkEvent*)> reaches_view;
  };

  explicit PressHold(Window window) : window_(std::move(window)) {}
  ~PressHold();
  PressHold(const PressHold&) = delete;
  PressHold& operator=(const PressHold&) = delete;

  // Every input event of the window, ahead of the web view's own handlers: true when it is kept
  // from the web view for now.
  bool take(GdkEvent* event);
  // The page was loaded again: what the old one was asked is not waited for, and the count of
  // what it took starts again with the new one.
  void page_started();

  // The longest a press waits for the page's answer.
  static constexpr guint kBoundMs = 30000;

 private:
  void ask();
  void answered(std::uint64_t question);
  void hand_on();
  bool must_wait(GdkEvent* event) const;
  void handed_on(GdkEvent* event);

  Window window_;
  std::deque<GdkEvent*> held_;
  // Key events the page has said it took (or that were waited for as long as a press waits).
  std::uint64_t landed_ = 0;
  // The question last asked, and the count of keys it asked about.
  std::uint64_t question_ = 0;
  std::uint64_t asked_keys_ = 0;
  // Button presses and releases given to the web view, those the page has said it took, and the
  // count last asked about.
  std::uint64_t buttons_given_ = 0;
  std::uint64_t buttons_landed_ = 0;
  std::uint64_t asked_buttons_ = 0;
  // Buttons pressed over the web view and not released yet: their release goes to it wherever
  // the pointer is by then.
  int view_buttons_down_ = 0;
  bool waiting_ = false;
  guint bound_ = 0;
  GCancellable* cancellable_ = nullptr;
  // True while a held event goes to the web view, which brings it through `take` again.
  bool handing_on_ = false;
};

}  // namespace yorl::shell::gtk
