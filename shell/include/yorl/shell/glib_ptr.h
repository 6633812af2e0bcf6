#pragma once

// Owners of GLib references, for the shell and the executable (the core never sees GLib):
// every GObject, GVariant, GBytes, GError and g_malloc'd string is held by one of these and
// released when it goes out of scope, never by hand.
//
//   GErrorPtr error;
//   GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));

#include <glib-object.h>

#include <memory>

namespace yorl::shell::glib {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* pointer) const {
    if (pointer != nullptr) Release(pointer);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, Releaser<&g_object_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, Releaser<&g_variant_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, Releaser<&g_bytes_unref>>;
using GCharPtr = std::unique_ptr<gchar, Releaser<&g_free>>;
using GErrorOwner = std::unique_ptr<GError, Releaser<&g_error_free>>;

// A GError slot: pass `error.out()` where GLib wants a GError**; the error is freed with
// the slot.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() { reset(); }
  GError** out() {
    reset();
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  void reset() {
    if (error_ != nullptr) g_error_free(error_);
    error_ = nullptr;
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace yorl::shell::glib
