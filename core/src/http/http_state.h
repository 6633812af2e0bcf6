#pragma once

// The HTTP feature's runtime state, held by the shell for the life of the application. It
// opens nothing when created: the first exchange sets up what it needs.

#include <mutex>

namespace yorl::http {

// The shared HTTP client, the operation registry and the staged-file store.
struct HttpRuntimeState {
  std::mutex mutex;
};

}  // namespace yorl::http
