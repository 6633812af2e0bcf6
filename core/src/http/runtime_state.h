#pragma once

// The HTTP subsystem's state for the life of the application: the shared client, the
// registry of running exchanges and the staged request files. Creating it opens nothing:
// the transfer thread starts with the first exchange and the file store with the first
// staged-file operation.

#include "http/client.h"
#include "http/operations.h"
#include "http/request_files.h"
#include "support/time.h"

#include <memory>

namespace yorl::http {

struct HttpRuntimeState {
  // The shared client; start-up stops when it cannot be built.
  HttpRuntimeState();
  HttpRuntimeState(HttpClient shared, std::shared_ptr<const support::Clock> clock);

  HttpClient client;
  HttpOperationState operations;
  RequestFileState files;
};

}  // namespace yorl::http
