#pragma once

// One HTTP exchange from a decoded request to its answer: the checks before anything
// touches the network, the send, the response head as a "headers" event, the body streamed
// into the response store in 8 MiB batches with "progress" events, and the `HttpResponse`.
//
// The executor never follows a redirect: a 3xx is stored and answered like any response.
// Every step that waits (the send, each body read, each hand-over of a batch, each wait for
// a stored batch and the final finish) gives way to the cancel flag within a few
// milliseconds; a failure after the body was staged releases it, so nothing of a failed
// exchange stays in the store.
//
// Back-pressure: the transfer thread hands body bytes to this task without waiting; when
// the task falls behind (the content worker's queue is full, or two batches are still
// being stored) the transfer is paused, so its socket is not read and the server is held
// back, while every other exchange on the transfer thread goes on.

#include "content/worker.h"
#include "http/client.h"
#include "http/operations.h"
#include "http/records.h"
#include "http/request_body.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace yorl::http {

inline constexpr std::uint64_t kBatchBytes = 8388608;
inline constexpr std::uint64_t kCaptureLimitBytes = 134217728;
inline constexpr std::uint64_t kProgressStepBytes = 1048576;
inline constexpr std::chrono::milliseconds kProgressInterval{100};
// Batches handed over whose completion has not been awaited, at the moment one is handed over.
inline constexpr std::size_t kMaxPendingWrites = 2;

inline constexpr const char* kRequestCancelled = "Request cancelled.";
inline constexpr const char* kCaptureLimitExceeded = "Response exceeds the 128 MiB capture limit.";

// Receives each event in order; a failed delivery must not throw.
using HttpEventSink = std::function<void(const HttpEvent&)>;

// Runs one exchange. `content` is the response-content worker; `resolve` finds staged
// request files. The answer's `setupMs` is 0: the command adds its own setup time.
// Everything is borrowed and must outlive the awaited call.
asio::awaitable<std::expected<HttpResponse, std::string>> perform_http_with_files(
    const HttpClient& shared, const HttpRequest& request, const HttpCancelFlag& cancel,
    content::ResponseContentHandle& content, const HttpEventSink& events, const StagedFileResolver& resolve);

}  // namespace yorl::http
