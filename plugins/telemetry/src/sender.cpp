// The sender: posts the newest published list of waiting events to the analytics service and
// reports every attempt to the actor. A newer publication abandons the request in flight at
// once (the transfer is driven in short polls that look at the publication between them), so
// a withdrawn consent never finishes a post that was under way.

#include "service.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace yorl::telemetry::service {

namespace {

// How often a request in flight looks for a newer publication.
constexpr int kPollMillis = 10;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct HeadersDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

enum class Outcome { delivered, failed, overtaken, closed };

class Client {
 public:
  static std::unique_ptr<Client> make() {
    static std::once_flag global;
    static bool ready = false;
    std::call_once(global, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!ready) return nullptr;
    auto client = std::unique_ptr<Client>(new Client);
    client->easy_.reset(curl_easy_init());
    client->multi_.reset(curl_multi_init());
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    client->headers_.reset(headers);
    if (!client->easy_ || !client->multi_ || !client->headers_) return nullptr;
    return client;
  }

  Outcome post(const std::string& url, const std::string& body, const Publication& published, std::uint64_t seen) {
    CURL* easy = easy_.get();
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kRequestTimeout / std::chrono::milliseconds(1)));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) return Outcome::failed;
    Outcome outcome = Outcome::failed;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) break;
      if (running == 0) {
        int left = 0;
        CURLMsg* done = curl_multi_info_read(multi_.get(), &left);
        long status = 0;
        if (done != nullptr && done->msg == CURLMSG_DONE && done->data.result == CURLE_OK) {
          curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        }
        outcome = status >= 200 && status <= 299 ? Outcome::delivered : Outcome::failed;
        break;
      }
      const auto now = published.latest();
      if (now.closed) {
        outcome = Outcome::closed;
        break;
      }
      if (now.version != seen) {
        outcome = Outcome::overtaken;
        break;
      }
      if (curl_multi_poll(multi_.get(), nullptr, 0, kPollMillis, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi_.get(), easy);
    return outcome;
  }

 private:
  Client() = default;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<curl_slist, HeadersDeleter> headers_;
};

}  // namespace

void sender(Config config, std::shared_ptr<const Publication> published, std::shared_ptr<Queue> queue) {
  auto client = Client::make();
  if (!client) return;
  const std::string url = batch_url(config.host);
  // Version 0 is the empty list the publication starts with: whatever the actor published
  // before this thread got here is still a change.
  std::uint64_t seen = 0;
  for (;;) {
    Publication::Seen latest = published->wait_newer(seen);
    // A newer list overtakes the request in flight: post that one instead, at once.
    for (;;) {
      if (latest.closed) return;
      seen = latest.version;
      if (latest.events->empty() || !config.enabled) break;
      const std::string body = encode_batch(config.project_key, *latest.events);
      const Outcome outcome = client->post(url, body, *published, seen);
      if (outcome == Outcome::closed) return;
      if (outcome == Outcome::overtaken) {
        latest = published->latest();
        continue;
      }
      message::Sent report;
      report.delivered = outcome == Outcome::delivered;
      report.ids.reserve(latest.events->size());
      for (const Event& event : *latest.events) report.ids.push_back(event.uuid);
      // A closed queue drops the report; the sender stops at its next wait.
      (void)queue->send(std::move(report));
      break;
    }
  }
}

}  // namespace yorl::telemetry::service
