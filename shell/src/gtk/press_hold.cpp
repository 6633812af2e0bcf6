#include "gtk/press_hold.h"

#include <string_view>

namespace yorl::shell::gtk {

namespace {

// Asks the page to answer once it has taken `count` key events. A page without the hook (still
// loading, or not ours) answers at once, as does one that fails: nothing is held for it.
constexpr std::string_view kQuestion =
    "const keys = globalThis.__yorlTypedKeys;"
    "return keys && typeof keys.landed === 'function' ? keys.landed(count, idleMs, buttons, press) : true;";

bool starts_a_press(GdkEventType type) { return type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN; }

// The input that must reach the web view in the order it came, behind a held press. Crossings
// and focus changes are the window's own state and go on at once.
bool keeps_its_place(GdkEventType type) {
  switch (type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_TOUCHPAD_HOLD:
      return true;
    default:
      return false;
  }
}

bool is_key(GdkEventType type) { return type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE; }

struct Answer {
  std::weak_ptr<PressHold> hold;
  std::uint64_t question;
};

}  // namespace

PressHold::~PressHold() {
  if (bound_ != 0) g_source_remove(bound_);
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  for (GdkEvent* event : held_) gdk_event_unref(event);
}

bool PressHold::take(GdkEvent* event) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (handing_on_) {
    handed_on(event);
    return false;
  }
  if (!held_.empty()) {
    if (!keeps_its_place(type)) return false;
    held_.push_back(gdk_event_ref(event));
    return true;
  }
  if (!must_wait(event) || window_.view() == nullptr) {
    handed_on(event);
    return false;
  }
  held_.push_back(gdk_event_ref(event));
  ask();
  return true;
}

// A press waits for the keys before it, and a key for the buttons before it: the web view queues
// keys apart from pointer events, so either may overtake the other.
bool PressHold::must_wait(GdkEvent* event) const {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (starts_a_press(type)) return window_.keys_given() > landed_ && window_.reaches_view(event);
  if (is_key(type)) return buttons_given_ > buttons_landed_ && window_.reaches_view(event);
  return false;
}

// Only what the web view is given is counted, so that the page is never waited for on input it
// will not see.
void PressHold::handed_on(GdkEvent* event) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (is_key(type)) {
    if (window_.reaches_view(event)) window_.count_key(event);
    return;
  }
  if (type == GDK_BUTTON_PRESS && window_.reaches_view(event)) {
    view_buttons_down_ += 1;
    buttons_given_ += 1;
  } else if (type == GDK_BUTTON_RELEASE && view_buttons_down_ > 0) {
    view_buttons_down_ -= 1;
    buttons_given_ += 1;
  }
}

void PressHold::page_started() {
  landed_ = 0;
  buttons_given_ = 0;
  buttons_landed_ = 0;
  view_buttons_down_ = 0;
  if (waiting_) {
    // The old page will not answer; the new one has taken none of the keys counted so far.
    waiting_ = false;
    hand_on();
  }
}

void PressHold::ask() {
  WebKitWebView* view = window_.view();
  if (view == nullptr) {
    hand_on();
    return;
  }
  waiting_ = true;
  asked_keys_ = window_.keys_given();
  asked_buttons_ = buttons_given_;
  const std::uint64_t question = ++question_;
  if (cancellable_ != nullptr) g_object_unref(cancellable_);
  cancellable_ = g_cancellable_new();
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "count", g_variant_new_double(static_cast<double>(asked_keys_)));
  g_variant_builder_add(&arguments, "{sv}", "idleMs",
                        g_variant_new_double(static_cast<double>(window_.ms_since_key())));
  g_variant_builder_add(&arguments, "{sv}", "buttons", g_variant_new_double(static_cast<double>(asked_buttons_)));
  // Whether what waits is a press (1) rather than a key behind the buttons before it (0): the page
  // then keeps the controls where they are until the press has come. A number, as the counts
  // are: the question fails on a boolean, and a failed question lets the press go at once.
  g_variant_builder_add(
      &arguments, "{sv}", "press",
      g_variant_new_double(!held_.empty() && starts_a_press(gdk_event_get_event_type(held_.front())) ? 1 : 0));
  webkit_web_view_call_async_javascript_function(
      view, kQuestion.data(), static_cast<gssize>(kQuestion.size()), g_variant_builder_end(&arguments), nullptr,
      nullptr, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr) g_error_free(error);
        // A failed question counts as answered: the press goes on rather than wait for nothing.
        if (auto hold = answer->hold.lock(); hold && !cancelled) hold->answered(answer->question);
        delete answer;
      },
      new Answer{weak_from_this(), question});
  if (bound_ != 0) g_source_remove(bound_);
  bound_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kBoundMs,
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<Answer*>(data);
        if (auto hold = answer->hold.lock()) {
          hold->bound_ = 0;
          hold->answered(answer->question);
        }
        return G_SOURCE_REMOVE;
      },
      new Answer{weak_from_this(), question}, [](gpointer data) { delete static_cast<Answer*>(data); });
}

void PressHold::answered(std::uint64_t question) {
  if (!waiting_ || question != question_) return;
  waiting_ = false;
  if (bound_ != 0) {
    g_source_remove(bound_);
    bound_ = 0;
  }
  if (asked_keys_ > landed_) landed_ = asked_keys_;
  if (asked_buttons_ > buttons_landed_) buttons_landed_ = asked_buttons_;
  hand_on();
}

// The held events go to the web view in their order, through the window's own handling as when
// they first came, until a press with keys before it that the page has not taken yet.
void PressHold::hand_on() {
  while (!held_.empty()) {
    GdkEvent* event = held_.front();
    if (must_wait(event) && window_.view() != nullptr) {
      ask();
      return;
    }
    held_.pop_front();
    GdkSurface* surface = gdk_event_get_surface(event);
    if (surface != nullptr && window_.view() != nullptr) {
      gboolean handled = FALSE;
      handing_on_ = true;
      g_signal_emit_by_name(surface, "event", event, &handled);
      handing_on_ = false;
    }
    gdk_event_unref(event);
  }
}

}  // namespace yorl::shell::gtk
