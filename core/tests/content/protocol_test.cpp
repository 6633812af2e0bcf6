// The "yorl-content" scheme: range parsing, media types, and whole requests through the
// handler, the worker and a real store.

#include "content/protocol.h"
#include "content/app_fixture.h"

namespace yorl::content::test {
namespace {

using protocol::MediaRange;

// A table of header value and body size against result. Both ends of a range are inclusive, and an
// end past the body is cut to its last byte: at size 1000, "990-2000" gives 990 to 999. A suffix
// counts back from the end, so "-100" gives 900 to 999 and "-5000" starts at 0. The largest 64-bit
// end still parses and is cut, while a start one above it overflows and is refused.
TEST(MediaRange, ParsesOneRangeAndRefusesTheRest) {
  const struct {
    std::optional<std::string> value;
    std::uint64_t size;
    std::optional<MediaRange> expected;  // nullopt with refused false: no range
    bool refused;
  } cases[] = {
      {std::nullopt, 1000, std::nullopt, false},
      {"bytes=0-99", 1000, MediaRange{0, 99}, false},
      {"bytes=-100", 1000, MediaRange{900, 999}, false},
      {"bytes=-5000", 1000, MediaRange{0, 999}, false},
      {"bytes=990-2000", 1000, MediaRange{990, 999}, false},
      {"bytes=5-", 1000, MediaRange{5, 999}, false},
      {"bytes=+5-+6", 1000, MediaRange{5, 6}, false},
      {"bytes=999-999", 1000, MediaRange{999, 999}, false},
      {"bytes=0-18446744073709551615", 1000, MediaRange{0, 999}, false},
      {"bytes=1000-", 1000, std::nullopt, true},
      {"bytes=0-1,5-9", 1000, std::nullopt, true},
      {"bytes=5", 1000, std::nullopt, true},
      {"items=0-5", 1000, std::nullopt, true},
      {"Bytes=0-5", 1000, std::nullopt, true},
      {"bytes=-0", 1000, std::nullopt, true},
      {"bytes=-", 1000, std::nullopt, true},
      {"bytes=9-3", 1000, std::nullopt, true},
      {"bytes= 0-5", 1000, std::nullopt, true},
      {"bytes=0x1-5", 1000, std::nullopt, true},
      {"bytes=+-5", 1000, std::nullopt, true},
      {"bytes=18446744073709551616-", 1000, std::nullopt, true},
      {"bytes=0-", 0, std::nullopt, true},
      {"bytes=-1", 0, std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto parsed = protocol::parse_range(c.value, c.size);
    if (c.refused) {
      // An assertion that stops the test, since error() may not be read from a result that holds a
      // value.
      ASSERT_FALSE(parsed) << c.value.value_or("(none)");
      EXPECT_EQ(parsed.error(), "Invalid media range");
    } else {
      ASSERT_TRUE(parsed) << c.value.value_or("(none)");
      // The result wraps an optional: a missing header is a success holding nullopt, distinct from
      // a refusal, so the inner optional is what gets compared.
      EXPECT_EQ(*parsed, c.expected) << c.value.value_or("(none)");
    }
  }
}

// The type is matched without regard to case, but the slash belongs to the match: "image" alone
// and "imagex/png" fail, and so does a leading space.
TEST(MediaRange, ServesOnlyImagesAudioAndVideo) {
  for (const char* type : {"image/png", "IMAGE/PNG", "audio/wav", "Video/mp4", "image/svg+xml"}) {
    EXPECT_TRUE(protocol::allowed_media_type(type)) << type;
  }
  for (const char* type : {"", "application/json", "text/html", "image", "imagex/png", " image/png"}) {
    EXPECT_FALSE(protocol::allowed_media_type(type)) << type;
  }
}

// What the responder received.
struct Received final : shell::SchemeResponder {
  // Keeps the first answer and merely counts later ones. Since the fields are not written again
  // after that, a test can read them without the lock once wait() has returned.
  void respond(int code, shell::Headers answer_headers, shell::Bytes answer_body) override {
    std::lock_guard lock(mutex);
    ++answers;
    if (answers > 1) return;
    status = code;
    headers = std::move(answer_headers);
    body.assign(answer_body.begin(), answer_body.end());
    done.notify_all();
  }
  // The count is the wait condition, so an answer that came before the wait is not missed. A count
  // of 0 after 30 seconds means no answer, and 2 means the request was answered twice. The
  // assertion returns from this function alone, so the caller carries on and its own checks run
  // too.
  void wait() {
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(30), [&] { return answers > 0; });
    ASSERT_EQ(answers, 1);
  }
  // A missing header reads as "(absent)", which lets a table expect absence as plainly as a value
  // and keeps it apart from an empty header.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "(absent)" : it->second;
  }
  std::mutex mutex;
  std::condition_variable done;
  int answers = 0;
  int status = 0;
  shell::Headers headers;
  std::string body;
};

struct MediaScheme : AppFixture {
  std::string bytes = [] {
    std::string out(1000, '\0');
    // 7 and 251 share no factor, so the pattern repeats only after 251 bytes and a slice taken
    // from the wrong place shows. Byte 0 is 0 and byte 900 is 6300 % 251 = 25.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7 % 251);
    return out;
  }();
  // Must stay declared after `bytes`: members are initialized in declaration order, and this one
  // stores that text.
  std::string image = stored(bytes, "image/png")["id"];

  // Runs one request to its answer and returns what arrived. The responder is shared with the
  // handler, so it can be answered from another thread while this one waits.
  std::shared_ptr<Received> request(std::string method, std::string uri,
                                    std::optional<std::string> range = std::nullopt) {
    shell::SchemeRequest request;
    request.method = std::move(method);
    request.uri = std::move(uri);
    if (range) request.headers["range"] = *range;
    auto received = std::make_shared<Received>();
    protocol::register_handler(app, std::move(request), received);
    received->wait();
    return received;
  }
  std::string url(const std::string& id) { return "yorl-content://localhost/" + id; }
};

TEST_F(MediaScheme, ServesTheWholeBodyOrOneRangeWithItsHeaders) {
  auto whole = request("GET", url(image));
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, bytes);
  // Compares the whole header set, so an extra header, such as a content-range on a full answer,
  // fails as well as a missing one.
  EXPECT_EQ(whole->headers, (shell::Headers{{"content-type", "image/png"},
                                            {"accept-ranges", "bytes"},
                                            {"cache-control", "no-store"},
                                            {"X-Content-Type-Options", "nosniff"},
                                            {"Cross-Origin-Resource-Policy", "cross-origin"},
                                            {"content-length", "1000"}}));

  const struct {
    const char* range;
    std::uint64_t start, end;
  } ranges[] = {{"bytes=0-99", 0, 99}, {"bytes=-100", 900, 999}, {"bytes=-5000", 0, 999}, {"bytes=990-2000", 990, 999}};
  for (const auto& r : ranges) {
    auto part = request("GET", url(image), r.range);
    EXPECT_EQ(part->status, 206) << r.range;
    // The end is inclusive, hence the + 1: 990 to 999 is 10 bytes.
    EXPECT_EQ(part->body, bytes.substr(r.start, r.end - r.start + 1)) << r.range;
    EXPECT_EQ(part->header("content-length"), std::to_string(r.end - r.start + 1)) << r.range;
    EXPECT_EQ(part->header("content-range"), "bytes " + std::to_string(r.start) + "-" + std::to_string(r.end) + "/1000")
        << r.range;
  }

  // HEAD answers with the status and length that GET would give for the range, but with no body.
  auto head = request("HEAD", url(image), "bytes=0-99");
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(head->header("content-length"), "100");
  EXPECT_EQ(head->body, "");

  // Leading slashes do not matter; query and fragment are not part of the id.
  auto slashes = request("GET", "yorl-content://localhost///" + image + "?t=1#x", "bytes=1-2");
  EXPECT_EQ(slashes->status, 206);
  EXPECT_EQ(slashes->body, bytes.substr(1, 2));

  // A range value with bytes outside visible ASCII counts as no range at all.
  auto odd = request("GET", url(image), "bytes=0-1\x01");
  EXPECT_EQ(odd->status, 200);
  EXPECT_EQ(odd->body.size(), 1000u);
}

TEST_F(MediaScheme, AnswersEachRefusalWithItsStatusAndNoReason) {
  auto json = stored("{}", "application/json")["id"].get<std::string>();
  auto untyped = stored("abc")["id"].get<std::string>();
  std::string staging;
  {
    // Staged with an allowed media type, so the 404 expected below comes from the body being
    // unfinished and not from its type.
    auto ref = worker().submit<ResponseContentRef>([](ResponseContentStore& store) {
      return store.create_staging({std::string("image/png"), std::nullopt});
    });
    // Two results are unwrapped here: value() on the submission, then value() on what the job
    // returned after wait().
    staging = ref.value().wait().value().id;
  }
  const struct {
    std::string method, id;
    std::optional<std::string> range;
    int status;
    std::string content_range;
  } cases[] = {
      {"GET", "content-00000000000000000000000000000000", std::nullopt, 404, "(absent)"},
      {"GET", "not-an-id", std::nullopt, 404, "(absent)"},
      {"GET", staging, std::nullopt, 404, "(absent)"},
      {"GET", json, std::nullopt, 415, "bytes */2"},
      {"GET", untyped, std::nullopt, 415, "bytes */3"},
      {"POST", image, std::string("bytes=0-1"), 405, "bytes */1000"},
      {"PUT", image, std::nullopt, 405, "bytes */1000"},
      {"GET", image, std::string("bytes=1000-"), 416, "bytes */1000"},
      {"GET", image, std::string("bytes=0-1,5-9"), 416, "bytes */1000"},
      {"GET", image, std::string("bytes=5"), 416, "bytes */1000"},
      {"GET", image, std::string("lines=0-5"), 416, "bytes */1000"},
  };
  for (const auto& c : cases) {
    auto answer = request(c.method, url(c.id), c.range);
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.id;
    // The same text for each status, so the page learns the reason from the status code alone.
    EXPECT_EQ(answer->body, "Response media is unavailable.");
    EXPECT_EQ(answer->header("cache-control"), "no-store");
    EXPECT_EQ(answer->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer->header("content-range"), c.content_range) << c.method << " " << c.id;
  }
}

TEST_F(MediaScheme, AnEmptyBodyHasNoRanges) {
  auto empty = stored("", "audio/wav")["id"].get<std::string>();
  auto whole = request("GET", url(empty));
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->header("content-length"), "0");
  EXPECT_EQ(whole->header("content-range"), "(absent)");
  // With size 0 even position 0 lies past the end, so an open range from the start is refused
  // although the plain request succeeds.
  EXPECT_EQ(request("GET", url(empty), "bytes=0-")->status, 416);
}

TEST_F(MediaScheme, ARangeLargerThanOneReadArrivesWhole) {
  std::string large(9 * 1024 * 1024 + 17, 'v');
  // The filler is uniform, so a piece repeated or put in the wrong order would go unnoticed
  // without marks. One sits exactly 4 MiB into the body and the other on its last byte.
  large[4194304] = 'A';
  large[large.size() - 1] = 'Z';
  auto video = stored(large, "video/mp4")["id"].get<std::string>();
  auto answer = request("GET", url(video), "bytes=100-");
  EXPECT_EQ(answer->status, 206);
  // Checked first and fatally, so a short answer is reported by its size instead of by a
  // comparison of two texts of 9 MiB.
  ASSERT_EQ(answer->body.size(), large.size() - 100);
  EXPECT_EQ(answer->body, large.substr(100));
}

TEST(MediaSchemeWithoutStorage, AnswersServerErrorWhenTheWorkerCannotStart) {
  // No application data folder: the worker cannot start.
  auto runtime = content_app(std::filesystem::path());
  shell::SchemeRequest request;
  request.method = "GET";
  request.uri = "yorl-content://localhost/content-00000000000000000000000000000000";
  auto received = std::make_shared<Received>();
  protocol::register_handler(shell::AppHandle(runtime), request, received);
  received->wait();
  // The store was never reached, so no size is known and the 500 carries no content-range, while
  // the body text is the one used for the other refusals.
  EXPECT_EQ(received->status, 500);
  EXPECT_EQ(received->header("content-range"), "(absent)");
  EXPECT_EQ(received->body, "Response media is unavailable.");
}

}  // namespace
}  // namespace yorl::content::test
