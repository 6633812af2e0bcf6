#pragma once

// The answers of the web view's scheme requests: the application scheme (the embedded
// interface), the command scheme, and the custom schemes of features. Each request is
// finished exactly once, on the main thread, whichever thread answers it.

#include <webkit/webkit.h>

#include <cstddef>
#include <string>

namespace yorl::shell::gtk {

class GtkAppRuntime;

inline constexpr const char* kAppScheme = "yorl";
inline constexpr const char* kIpcScheme = "ipc";

// The data of a custom scheme's registration.
struct CustomScheme {
  GtkAppRuntime* runtime;
  std::string scheme;
};

// From this size up a block is a mapping of its own, given back to the system once freed.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;
// Fixes glibc's mmap threshold at `kLargeBlockBytes`. Before the window is built.
void keep_large_blocks_returnable();

// glibc keeps what was freed resident: the free pages go back to the system `milliseconds`
// from now, unless a release at least as late is already due. Main thread only.
void release_free_heap_after(guint milliseconds);

// `data` is the GtkAppRuntime.
void answer_app_scheme(WebKitURISchemeRequest* request, gpointer data);
void answer_ipc_scheme(WebKitURISchemeRequest* request, gpointer data);
// `data` is a CustomScheme.
void answer_custom_scheme(WebKitURISchemeRequest* request, gpointer data);

}  // namespace yorl::shell::gtk
