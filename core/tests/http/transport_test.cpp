// The client against a real HTTP/1.1 server on 127.0.0.1: pooling, decoding, bodies, the
// headers libcurl would otherwise add, time limits, errors, pausing and cancelling.

#include <brotli/encode.h>
#include <fcntl.h>
#include <zlib.h>

#include <atomic>
#include <set>

#include "common/temp_dir.h"
#include "http/loopback.h"
#include "http/records.h"
#include "http/request_body.h"
#include "http/transport.h"

namespace yorl::http::test {
namespace {

using namespace std::chrono_literals;

// The sign and size of window_bits choose the wrapper that zlib writes: 16 + MAX_WBITS gives gzip,
// MAX_WBITS gives the zlib format, and -MAX_WBITS gives bare deflate data with no header or
// checksum.
std::string zlib_compress(const std::string& text, int window_bits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound allows for the worst case, so a single deflate call with Z_FINISH can write
  // everything. The check for Z_STREAM_END below depends on that: with a smaller buffer the call
  // would stop early and leave the stream unfinished.
  std::string out(deflateBound(&stream, text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string brotli_compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
  // Goes in as the room available and comes back as the number of bytes written, which is what the
  // final resize cuts to.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A text that compresses well but is not one repeated byte.
std::string sample_text(std::size_t size) {
  std::string out;
  out.reserve(size);
  // Stops at the first line that reaches the size, and the resize below cuts the surplus, so the
  // result has exactly the requested length. The text depends on nothing but the size, so a
  // handler and a test can each build it and compare.
  for (std::size_t i = 0; out.size() < size; ++i) out += "line " + std::to_string(i) + " of the sample body\n";
  out.resize(size);
  return out;
}

HttpClient shared_client() {
  auto client = HttpClient::create_shared();
  EXPECT_TRUE(client.has_value());
  return *client;
}

// Each test gets its own server with the routes below. Handlers that must outlast a time limit
// block in wait_for_the_end(), and TearDown releases them before it stops the server.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& routes = server_.routes();
    routes.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      // The answer is the client's own port as the server sees it. Two equal answers therefore
      // mean that both requests came over one connection.
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    routes.Get("/encoded", [](const httplib::Request& req, httplib::Response& res) {
      const std::string coding = req.get_param_value("coding");
      const std::string text = sample_text(200000);
      std::string body = text;
      if (coding == "gzip") body = zlib_compress(text, 16 + MAX_WBITS);
      if (coding == "deflate") body = zlib_compress(text, MAX_WBITS);
      if (coding == "raw-deflate") body = zlib_compress(text, -MAX_WBITS);
      if (coding == "br") body = brotli_compress(text);
      if (coding == "broken") body = "this is not gzip";
      // raw-deflate goes out under the name deflate, so a client meets both layouts under one
      // label. broken claims gzip over plain text. Any other value, such as x-custom, is sent as
      // the label with the text left uncompressed.
      res.set_header("Content-Encoding", coding == "raw-deflate" ? "deflate" : coding == "broken" ? "gzip" : coding);
      res.set_content(body, "application/x-sample; charset=utf-8");
    });
    routes.Get("/echo-headers", [](const httplib::Request& req, httplib::Response& res) {
      std::string out;
      // Names keep the spelling they had on the wire, so the tests can tell Accept-Encoding from
      // accept-encoding.
      for (const auto& [name, value] : req.headers) out += name + "=" + value + "\n";
      res.set_content(out, "text/plain");
    });
    routes.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // A header that is absent gives an empty value, so a line such as "type=" with nothing after
      // it shows that no Content-Type was received.
      std::string out = "length=" + req.get_header_value("Content-Length") + "\n";
      out += "type=" + req.get_header_value("Content-Type") + "\n";
      out += "expect=" + req.get_header_value("Expect") + "\n";
      // The server puts the parts of a form in req.files, so the form is reported part by part
      // rather than as a raw body.
      if (req.is_multipart_form_data()) {
        for (const auto& [field, file] : req.files)
          out += "part " + field + " file=" + file.filename + " type=" + file.content_type +
                 " content=" + file.content + "\n";
      } else {
        out += "body=" + req.body + "\n";
      }
      res.set_content(out, "text/plain");
    });
    // Held until the test ends: what they hold back comes after any time limit of the test's.
    routes.Get("/slow-head", [this](const httplib::Request&, httplib::Response& res) {
      wait_for_the_end();
      res.set_content("late", "application/octet-stream");
    });
    routes.Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        // offset counts the bytes already written. The first call sends five bytes at once, and
        // the next call comes with offset 5 and blocks, so the client holds a head and a partial
        // body while the rest is kept back.
        if (offset == 0) return sink.write("first", 5);
        wait_for_the_end();
        sink.done();
        return true;
      });
    });
    routes.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      // The target exists and answers 200, so a client that followed the redirect would show 200
      // instead of 302.
      res.status = 302;
      res.set_header("Location", "/port");
    });
    routes.Get("/repeated", [](const httplib::Request&, httplib::Response& res) {
      // X-One is set twice with another name between, to test that the client reports equal names
      // side by side.
      res.set_header("X-One", "a");
      res.set_header("X-Two", "b");
      res.set_header("X-One", "c");
      res.set_content("", "application/octet-stream");
    });
    routes.Get("/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(sample_text(3 * 1024 * 1024), "application/octet-stream");
    });
    routes.Get("/large-gzip", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(zlib_compress(sample_text(3 * 1024 * 1024), 16 + MAX_WBITS), "application/octet-stream");
    });
    routes.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        // The provider never calls done(), so the body has no end of its own and the exchange
        // lasts until the client leaves. The short sleep keeps the pieces small and spaced out.
        std::this_thread::sleep_for(5ms);
        return sink.write("0123456789", 10);
      });
    });
    server_.start();
  }
  void TearDown() override {
    {
      // The flag changes under the mutex that the waiting handlers use, so none of them can check
      // it and then miss the notification. This has to come before stop(), or a handler could stay
      // blocked for its full 60 seconds.
      std::lock_guard lock(end_mutex_);
      ended_ = true;
    }
    end_.notify_all();
    server_.stop();
  }

  // Waits until the test ends (a long while at most).
  void wait_for_the_end() {
    std::unique_lock lock(end_mutex_);
    // The predicate covers spurious wakeups and also a handler that arrives after ended_ was set,
    // which returns at once.
    end_.wait_for(lock, 60s, [this] { return ended_; });
  }

  // Members are destroyed in reverse order, so server_, declared last, goes first, while the
  // mutex, condition and flag that its handlers use still exist.
  std::mutex end_mutex_;
  std::condition_variable end_;
  bool ended_ = false;
  LoopbackServer server_;
};

TEST_F(TransportTest, DefaultRequestsShareOneConnectionAndOwnClientsDoNot) {
  const HttpClient shared = shared_client();
  const std::string first = perform(shared, get_request(server_.port(), "/port")).body;
  const std::string second = perform(shared, get_request(server_.port(), "/port")).body;
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second) << "the second default request opened a new connection";

  // A copy of the shared client is the same pool.
  const HttpClient copy = shared;
  EXPECT_TRUE(copy.same_pool(shared));
  EXPECT_EQ(perform(copy, get_request(server_.port(), "/port")).body, first);

  // Starts with the shared connection's port. Each of the two own clients must add a port not seen
  // before, which makes three; a reused connection would repeat one and leave the set smaller.
  std::set<std::string> ports{first};
  for (int i = 0; i < 2; ++i) {
    TransportSettings settings;
    // One setting that differs from the default is enough to give the request a client with a pool
    // of its own. Otherwise a connection opened under one certificate policy could serve a request
    // made under another.
    settings.validate_tls_certificates = false;
    auto own = settings.client(shared);
    ASSERT_TRUE(own.has_value());
    EXPECT_FALSE(own->same_pool(shared));
    ports.insert(perform(*own, get_request(server_.port(), "/port")).body);
  }
  EXPECT_EQ(ports.size(), 3u) << "a request with verification off reused a pooled connection";
}

TEST_F(TransportTest, DecodesGzipDeflateAndBrAndDropsTheirHeaders) {
  const HttpClient client = shared_client();
  const std::string expected = sample_text(200000);
  // deflate and raw-deflate carry the same label but different bytes, so the client has to accept
  // the zlib wrapper as well as its absence.
  for (const std::string coding : {"gzip", "deflate", "raw-deflate", "br"}) {
    auto request = get_request(server_.port(), "/encoded");
    request.url.query = "coding=" + coding;
    const Collected got = perform(client, std::move(request));
    ASSERT_TRUE(got.head) << coding;
    EXPECT_EQ(got.end.error, TransferError::none) << coding;
    EXPECT_EQ(got.body.size(), expected.size()) << coding;
    // Compared as a plain condition because EXPECT_EQ would print both 200,000-byte texts on
    // failure. The size check above gives the useful numbers instead.
    EXPECT_TRUE(got.body == expected) << coding;
    // Once the body is decoded, the coding and the compressed length no longer describe the bytes
    // that the caller gets, so neither may remain in the headers or in content_length.
    EXPECT_FALSE(header(*got.head, "content-encoding")) << coding;
    EXPECT_FALSE(header(*got.head, "content-length")) << coding;
    EXPECT_FALSE(got.head->content_length) << coding;
    EXPECT_EQ(header(*got.head, "content-type"), "application/x-sample; charset=utf-8");
  }
}

TEST_F(TransportTest, AsksForTheThreeCodingsAndPassesUnknownOnesOn) {
  const HttpClient client = shared_client();
  const Collected echoed = perform(client, get_request(server_.port(), "/echo-headers"));
  // The trailing newline ends the match at the end of the value, so a fourth coding after br would
  // fail the test.
  EXPECT_NE(echoed.body.find("Accept-Encoding=gzip, deflate, br\n"), std::string::npos) << echoed.body;

  auto request = get_request(server_.port(), "/encoded");
  request.url.query = "coding=x-custom";
  const Collected got = perform(client, std::move(request));
  ASSERT_TRUE(got.head);
  EXPECT_EQ(got.end.error, TransferError::none);
  EXPECT_EQ(header(*got.head, "content-encoding"), "x-custom");
  // Nothing was decoded here, so the server's length still matches the bytes delivered and must be
  // kept along with the coding.
  EXPECT_EQ(got.head->content_length, got.body.size());
}

TEST_F(TransportTest, CorruptCompressedBodyFailsAsABodyError) {
  auto request = get_request(server_.port(), "/encoded");
  request.url.query = "coding=broken";
  const Collected got = perform(shared_client(), std::move(request));
  // The head is valid and arrives before decoding fails. That is why the failure counts as one of
  // the body, with its own message, and not as a failed request.
  EXPECT_TRUE(got.end.head_received);
  EXPECT_EQ(got.end.error, TransferError::body_failed);
  EXPECT_EQ(body_error(got.end.error), "Could not read the response body.");
}

TEST_F(TransportTest, AddsNoDefaultHeadersAndSendsEmptyValues) {
  // Shows the request head as the bytes that were sent, so spacing, order and repeated lines can
  // be checked without a parser in between.
  RawHeadServer raw;
  auto request = get_request(raw.port(), "/raw");
  request.headers = {{"X-Empty", ""}, {"X-Spaces", "  "}, {"X-Twice", "1"}, {"X-Twice", "2"}};
  const Collected got = perform(shared_client(), std::move(request));
  EXPECT_EQ(got.end.error, TransferError::none);
  const std::string seen = raw.head();
  EXPECT_TRUE(seen.starts_with("GET /raw HTTP/1.1\r\n")) << seen;
  // The leading line break ties each search to the start of a header line, so the same word inside
  // a value or a longer name does not count.
  EXPECT_EQ(seen.find("\r\nAccept:"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\r\nUser-Agent:"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\r\nExpect:"), std::string::npos) << seen;
  // libcurl treats a header given as a name, a colon and nothing else as a wish to remove it, so
  // an empty value needs different handling to reach the wire. The value of two spaces below must
  // arrive empty as well.
  EXPECT_NE(seen.find("\r\nx-empty:\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\nx-spaces:\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\nx-twice: 1\r\nx-twice: 2\r\n"), std::string::npos) << seen;

  // The request's own Accept and Accept-Encoding go out instead of ours.
  request = get_request(server_.port(), "/echo-headers");
  request.headers = {{"Accept", "application/json"}, {"Accept-Encoding", "identity"}};
  const std::string own = perform(shared_client(), std::move(request)).body;
  // The lower-case names come from the request's own headers; the default checked in an earlier
  // test arrives as Accept-Encoding.
  EXPECT_NE(own.find("accept=application/json\n"), std::string::npos) << own;
  EXPECT_NE(own.find("accept-encoding=identity\n"), std::string::npos) << own;
}

TEST_F(TransportTest, InlineBodyGoesOutWithItsLengthAndWithoutAFormType) {
  auto request = get_request(server_.port(), "/echo");
  request.method = "POST";
  // Large enough that libcurl would by itself add "Expect: 100-continue" to the POST, so the check
  // for an empty expect line below tests something.
  const std::string text(1500000, 'x');
  request.body = std::vector<std::uint8_t>(text.begin(), text.end());
  const std::string seen = perform(shared_client(), std::move(request)).body;
  EXPECT_NE(seen.find("length=1500000\n"), std::string::npos);
  // For a POST without a stated type libcurl would send application/x-www-form-urlencoded, which
  // would be a false claim about these bytes.
  EXPECT_NE(seen.find("type=\n"), std::string::npos) << "libcurl's form Content-Type was sent";
  EXPECT_NE(seen.find("expect=\n"), std::string::npos) << "libcurl's Expect was sent";
  EXPECT_NE(seen.find("body=" + text + "\n"), std::string::npos);
}

TEST_F(TransportTest, HeadReadsNoBodyAndRedirectsAreNotFollowed) {
  auto head = get_request(server_.port(), "/port");
  // The answer to HEAD may carry the length that GET would have, yet no body follows. A client
  // that waited for those bytes would end in an error or hang.
  head.method = "HEAD";
  const Collected got = perform(shared_client(), std::move(head));
  EXPECT_EQ(got.end.error, TransferError::none);
  EXPECT_TRUE(got.body.empty());

  const Collected redirected = perform(shared_client(), get_request(server_.port(), "/redirect"));
  ASSERT_TRUE(redirected.head);
  EXPECT_EQ(redirected.head->status, 302);
  EXPECT_EQ(header(*redirected.head, "location"), "/port");
}

TEST_F(TransportTest, SendsTheUrlInTheFormTheUrlRuleGives) {
  // Holds three things to normalise: the upper-case scheme, the /a/.. segment and the fragment.
  // Only the path /port has a route, so status 200 shows that the server was asked for exactly
  // that.
  auto url = http_url("HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/a/../port#fragment");
  ASSERT_TRUE(url.has_value());
  auto request = get_request(server_.port(), "/");
  request.url = *url;
  const Collected got = perform(shared_client(), std::move(request));
  ASSERT_TRUE(got.head);
  EXPECT_EQ(got.head->status, 200) << "the dot segments or the fragment reached the server";
}

TEST_F(TransportTest, ResponseHeadReportsVersionAddressesAndGroupedHeaders) {
  const Collected got = perform(shared_client(), get_request(server_.port(), "/repeated"));
  ASSERT_TRUE(got.head);
  EXPECT_EQ(got.head->version, "HTTP/1.1");
  EXPECT_EQ(got.head->remote_address, "127.0.0.1:" + std::to_string(server_.port()));
  ASSERT_TRUE(got.head->local_address);
  EXPECT_TRUE(got.head->local_address->starts_with("127.0.0.1:"));
  // Collects just the x- headers, because the server may add others of its own that this test
  // makes no claim about.
  std::vector<std::string> custom;
  for (const auto& [name, value] : got.head->headers) {
    EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
    if (name.starts_with("x-")) custom.push_back(name + "=" + value);
  }
  // Both values of x-one together, in the order they came.
  EXPECT_EQ(custom, (std::vector<std::string>{"x-one=a", "x-one=c", "x-two=b"}));
}

TEST_F(TransportTest, TimeLimitCoversTheHeadAndTheBody) {
  const HttpClient client = shared_client();
  auto slow_head = get_request(server_.port(), "/slow-head");
  // The handler holds its answer until the test ends, so the limit expires before any head exists.
  // The error is then worded by request_error, while the second half of the test uses body_error.
  slow_head.timeout = 200ms;
  const Collected head = perform(client, std::move(slow_head));
  EXPECT_EQ(head.end.error, TransferError::timed_out);
  EXPECT_FALSE(head.end.head_received);
  EXPECT_EQ(request_error(head.end.error), "Request timed out.");

  auto slow_body = get_request(server_.port(), "/slow-body");
  // Head and first piece come at once, so this limit can only expire during the body. It shows
  // that the clock does not stop when the head arrives.
  slow_body.timeout = 300ms;
  const Collected body = perform(client, std::move(slow_body));
  EXPECT_EQ(body.end.error, TransferError::timed_out);
  EXPECT_TRUE(body.end.head_received);
  // The bytes that came before the limit still reach the sink; the timeout does not take them
  // back.
  EXPECT_EQ(body.body, "first");
  EXPECT_EQ(body_error(body.end.error), "Request timed out.");
}

TEST_F(TransportTest, RefusedConnectionIsAConnectionFailure) {
  // Starting and stopping a server yields a port number that was just free and has no listener
  // now, so the connection is refused at once rather than left to time out.
  LoopbackServer closed;
  closed.start();
  const int port = closed.port();
  closed.stop();
  const Collected got = perform(shared_client(), get_request(port, "/"));
  EXPECT_EQ(got.end.error, TransferError::connect_failed);
  EXPECT_EQ(request_error(got.end.error), "Connection failed. Check the host, network and TLS certificate.");
}

TEST_F(TransportTest, HttpTwoOnlyNeverFallsBackAndHttpOneStaysOnOne) {
  const HttpClient shared = shared_client();
  TransportSettings http2;
  http2.http_version = HttpVersionPolicy::http2;
  const Collected refused = perform(*http2.client(shared), get_request(server_.port(), "/port"));
  // Which error it is stays open, since that depends on how the HTTP/1.1 server reacts to HTTP/2
  // bytes. What matters is that the exchange fails and no head is reported.
  EXPECT_NE(refused.end.error, TransferError::none) << "an HTTP/1.1 server answered an HTTP/2-only request";
  EXPECT_FALSE(refused.head);

  TransportSettings http1;
  http1.http_version = HttpVersionPolicy::http1;
  const Collected one = perform(*http1.client(shared), get_request(server_.port(), "/port"));
  ASSERT_TRUE(one.head);
  EXPECT_EQ(one.head->version, "HTTP/1.1");
}

TEST_F(TransportTest, RefusesMethodsAndHeaderFieldsThatCannotBeSent) {
  const HttpClient client = shared_client();
  auto bad_method = get_request(server_.port(), "/port");
  bad_method.method = "GET ";
  // One sink serves all three refused starts. start() returns the error directly, and the last
  // check shows that the sink was not also told of an end.
  auto sink = std::make_shared<CollectingSink>();
  EXPECT_EQ(client.start(std::move(bad_method), sink).error(), "Invalid HTTP method.");

  auto bad_name = get_request(server_.port(), "/port");
  bad_name.headers = {{"X Bad", "1"}};
  EXPECT_EQ(client.start(std::move(bad_name), sink).error(), "Invalid HTTP header name.");

  auto bad_value = get_request(server_.port(), "/port");
  // Sent as it stands, the line break would end this header and make the rest of the value a
  // second one, so the whole request is refused.
  bad_value.headers = {{"X-Injected", "1\r\nX-Other: 2"}};
  EXPECT_EQ(client.start(std::move(bad_value), sink).error(), "Invalid HTTP header value.");
  EXPECT_FALSE(sink->ended());
}

// A sink that holds every piece for a while before it takes the next one, as one whose
// hand-over queue is full would.
TEST_F(TransportTest, PausedSinkHoldsTheTransferUntilResumed) {
  // The compressed path runs the same check with the decoder in between, where a pause also has to
  // hold back output that is already decoded.
  for (const std::string path : {"/large", "/large-gzip"}) {
    auto sink = std::make_shared<CollectingSink>();
    std::shared_ptr<TransferControl> control;
    std::mutex mutex;
    std::atomic<int> paused{0};
    std::vector<std::thread> resumers;
    sink->body_hook = [&](std::span<const std::uint8_t>) {
      // The counter rises for each piece, paused or not, and every sixteenth piece asks for a
      // pause. With 40 pieces that means pauses at 16, 32 and none after.
      if (++paused % 16 != 0) return SinkAnswer::proceed;
      std::lock_guard lock(mutex);
      // The hook must not block, so another thread does the resuming. count is copied now, which
      // lets that thread compare it after its sleep and notice any piece that arrived during the
      // pause.
      resumers.emplace_back([&, count = paused.load()] {
        std::this_thread::sleep_for(20ms);
        // Nothing came while paused.
        EXPECT_EQ(paused.load(), count);
        // Pieces can arrive before start() has returned to the test, so control may still be empty
        // here. The thread polls for it and takes the mutex only for each look, which leaves the
        // test free to store it.
        std::shared_ptr<TransferControl> held;
        while (!held) {
          {
            std::lock_guard lock(mutex);
            held = control;
          }
          std::this_thread::sleep_for(1ms);
        }
        held->resume();
      });
      return SinkAnswer::pause;
    };
    auto started = shared_client().start(get_request(server_.port(), path), sink);
    ASSERT_TRUE(started.has_value());
    {
      std::lock_guard lock(mutex);
      control = *started;
    }
    const Collected got = sink->wait(60s);
    {
      std::lock_guard lock(mutex);
      // The threads use locals of this loop pass by reference and must finish before those go
      // away. Destroying a std::thread that is still joinable would also terminate the process.
      for (auto& thread : resumers) thread.join();
    }
    EXPECT_EQ(got.end.error, TransferError::none) << path;
    EXPECT_TRUE(got.body == sample_text(3 * 1024 * 1024)) << path;
    // The first pause comes with piece 16. With fewer pieces the body could arrive whole without
    // the transfer ever being paused, and the test would prove nothing.
    EXPECT_GE(paused.load(), 16) << path;
  }
}

TEST_F(TransportTest, CancelFlagAndSinkStopEndTheExchange) {
  auto request = get_request(server_.port(), "/endless");
  request.cancel = std::make_shared<support::Watch<bool>>(false);
  // The request is moved into start(), so the test keeps its own reference to the flag for the
  // hook to set.
  auto flag = request.cancel;
  auto sink = std::make_shared<CollectingSink>();
  sink->body_hook = [&](std::span<const std::uint8_t>) {
    flag->set(true);
    // The hook still answers proceed, so it is the flag alone that ends this endless response.
    return SinkAnswer::proceed;
  };
  ASSERT_TRUE(shared_client().start(std::move(request), sink).has_value());
  const Collected cancelled = sink->wait();
  EXPECT_EQ(cancelled.end.error, TransferError::cancelled);
  EXPECT_EQ(body_error(cancelled.end.error), "Request cancelled.");

  auto stopping = std::make_shared<CollectingSink>();
  // A sink that refuses more data ends the exchange as stopped, which stays distinct from
  // cancelled: one comes from the receiver, the other from whoever asked for the request.
  stopping->body_hook = [](std::span<const std::uint8_t>) { return SinkAnswer::stop; };
  ASSERT_TRUE(shared_client().start(get_request(server_.port(), "/endless"), stopping).has_value());
  EXPECT_EQ(stopping->wait().end.error, TransferError::stopped);

  // Cancelling through the control while the sink holds a pause.
  auto held = std::make_shared<CollectingSink>();
  // No one resumes this transfer. The loop below waits for the first piece, so cancel() meets a
  // transfer that is already held and must end it without further data to wake it.
  held->body_hook = [](std::span<const std::uint8_t>) { return SinkAnswer::pause; };
  auto control = shared_client().start(get_request(server_.port(), "/endless"), held);
  ASSERT_TRUE(control.has_value());
  while (held->pieces() == 0) std::this_thread::sleep_for(5ms);
  (*control)->cancel();
  EXPECT_EQ(held->wait().end.error, TransferError::cancelled);
}

// Staged files and forms, as the server receives them.
class StagedBodyTest : public TransportTest {
 protected:
  RequestFileRef stage(const std::string& name, const std::string& type, const std::string& content) {
    auto reference = files_.stage(dir_.path(), name, type,
                                  std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    EXPECT_TRUE(reference.has_value());
    return *reference;
  }
  // The resolver captures the fixture and looks files up in dir_ when it is called, so it must not
  // outlive the test.
  StagedFileResolver resolver() {
    return [this](const RequestFileRef& reference) { return files_.resolve(dir_.path(), reference); };
  }

  testing::TempDir dir_;
  RequestFileState files_;
};

TEST_F(StagedBodyTest, FileBodyIsStreamedWithItsDeclaredLength) {
  const std::string content = sample_text(300000);
  const RequestFileRef reference = stage("data.txt", "text/plain", content);
  auto body = build_request_body(std::nullopt, RequestBodySource(RequestBodyFileSource{reference}), resolver());
  ASSERT_TRUE(body.has_value());
  auto request = get_request(server_.port(), "/echo");
  request.method = "POST";
  request.body = std::move(*body);
  const std::string seen = perform(shared_client(), std::move(request)).body;
  // The length the server read equals the staged size, 300,000, so the file went out with a
  // Content-Length and not as chunks.
  EXPECT_NE(seen.find("length=300000\n"), std::string::npos) << seen.substr(0, 200);
  EXPECT_NE(seen.find("body=" + content + "\n"), std::string::npos);
}

TEST_F(StagedBodyTest, MultipartSendsTheStagedNameAndOneLength) {
  const RequestFileRef photo = stage("holiday photo.png", "image/png", "PNGDATA");
  RequestBodyMultipartSource form;
  form.parts.push_back(RequestBodyTextPart{"note", "hello", "text/plain"});
  form.parts.push_back(RequestBodyFilePart{"upload", photo});
  auto body = build_request_body(std::nullopt, RequestBodySource(form), resolver());
  ASSERT_TRUE(body.has_value());
  auto request = get_request(server_.port(), "/echo");
  request.method = "POST";
  request.body = std::move(*body);
  const Collected got = perform(shared_client(), std::move(request));
  const std::string& seen = got.body;
  EXPECT_NE(seen.find("part upload file=holiday photo.png type=image/png content=PNGDATA\n"), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("part note file= type=text/plain content=hello\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("type=multipart/form-data; boundary="), std::string::npos) << seen;
  // A known length for the whole form, not a chunked upload.
  const std::size_t at = seen.find("length=");
  ASSERT_NE(at, std::string::npos);
  // "length=" has seven characters, so the value starts at at + 7 and runs to the line's end. With
  // at = 0 and the line break at 10, substr(7, 3) takes three digits.
  const std::string length = seen.substr(at + 7, seen.find('\n', at) - at - 7);
  EXPECT_FALSE(length.empty()) << seen;
  // 7 and 5 are the sizes of PNGDATA and hello. The length covers the whole form, with boundaries
  // and part headers, so it must be larger than the two contents together.
  EXPECT_GT(std::stoul(length), 7u + 5u);
  // Confirms the form of the id before searching for it, so that its absence from the echoed
  // request means something.
  EXPECT_TRUE(photo.id.starts_with("request-file-"));
  EXPECT_EQ(seen.find(photo.id), std::string::npos) << "the file's name on disk went out";
}

TEST_F(StagedBodyTest, BodyStepMessages) {
  const RequestFileRef good = stage("a.bin", "application/octet-stream", "abc");
  RequestFileRef altered = good;
  // The file holds three bytes, so a handle that says four contradicts its own record and is
  // called invalid. The unknown id below is well formed but matches no staged file, which gives
  // the different answer that the handle is stale.
  altered.size = 4;
  RequestFileRef unknown = good;
  unknown.id = "request-file-00000000000000000000000000000000";
  // Staging accepts a type without a slash; it is refused only when a form is built from it.
  const RequestFileRef bad_type = stage("b.bin", "nonsense", "abc");

  // Reduces each outcome to one string, either ok or the error, so every combination of sources
  // fits on a line.
  const auto message = [&](const std::optional<std::string>& base64, const std::optional<RequestBodySource>& source) {
    auto body = build_request_body(base64, source, resolver());
    return body ? std::string("ok") : body.error();
  };
  const auto file = [](RequestFileRef reference) { return RequestBodySource(RequestBodyFileSource{reference}); };
  const auto form = [](std::vector<RequestBodyPart> parts) {
    return RequestBodySource(RequestBodyMultipartSource{std::move(parts)});
  };
  EXPECT_EQ(message("YWJj", file(good)), "Request body has multiple sources.");
  // Three characters without padding are not a full base64 group of four. An empty string, next,
  // is a valid body of no bytes.
  EXPECT_EQ(message("YWJ", std::nullopt), "Invalid body encoding.");
  EXPECT_EQ(message("", std::nullopt), "ok");
  EXPECT_EQ(message(std::nullopt, std::nullopt), "ok");
  EXPECT_EQ(message(std::nullopt, file(altered)), "Request file handle is incomplete or invalid.");
  EXPECT_EQ(message(std::nullopt, file(unknown)), "Request file handle is stale.");
  EXPECT_EQ(message(std::nullopt, form({RequestBodyTextPart{"a", "b", "textplain"}})), "Invalid multipart media type.");
  EXPECT_EQ(message(std::nullopt, form({RequestBodyFilePart{"a", bad_type}})), "Invalid multipart file media type.");
  // The first part is good and the second is not: one bad part refuses the entire form.
  EXPECT_EQ(message(std::nullopt, form({RequestBodyFilePart{"a", good}, RequestBodyFilePart{"b", unknown}})),
            "Request file handle is stale.");
  EXPECT_EQ(message(std::nullopt, form({})), "ok");

  // A staged file that changed on disk after it was finished.
  auto path = files_.resolve(dir_.path(), good);
  // Must stay last, because cutting the file to one byte spoils the handle good for any further
  // use. The handle still says three bytes, and the difference is caught while the body is built,
  // before anything is sent.
  ASSERT_TRUE(path.has_value());
  ::truncate(path->c_str(), 1);
  EXPECT_EQ(message(std::nullopt, file(good)), "Staged request file changed unexpectedly.");
}

TEST(BodySourceHeaders, FileAndFormSetTheirOwnHeaders) {
  // The answer depends only on the kind of source, so empty values are enough. A file fixes just
  // the length, a form fixes the type too because of its boundary, and names match in any letter
  // case.
  const std::optional<RequestBodySource> none;
  const std::optional<RequestBodySource> file = RequestBodySource(RequestBodyFileSource{});
  const std::optional<RequestBodySource> form = RequestBodySource(RequestBodyMultipartSource{});
  EXPECT_FALSE(body_source_sets_header(none, "Content-Type"));
  EXPECT_FALSE(body_source_sets_header(none, "content-length"));
  EXPECT_TRUE(body_source_sets_header(file, "CONTENT-LENGTH"));
  EXPECT_FALSE(body_source_sets_header(file, "content-type"));
  EXPECT_TRUE(body_source_sets_header(form, "Content-Type"));
  EXPECT_TRUE(body_source_sets_header(form, "content-length"));
  EXPECT_FALSE(body_source_sets_header(form, "x-other"));
}

}  // namespace
}  // namespace yorl::http::test
