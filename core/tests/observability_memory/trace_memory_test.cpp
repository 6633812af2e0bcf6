// How much memory trace lookups take, counted by this executable's own malloc: while a count is
// armed, every allocation of the process (libstdc++, RapidJSON, SQLite, OpenSSL alike) is
// counted with its usable size, and the count keeps the bytes allocated, the bytes in use and
// their peak. The same work allocates the same on any machine at any speed.
//
// The malloc family is replaced by functions that hand on to glibc's own. AddressSanitizer
// replaces them itself, so under it the tests here are skipped.

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YORL_COUNTED_MALLOC 0
#endif
#endif
#if !defined(YORL_COUNTED_MALLOC) && defined(__SANITIZE_ADDRESS__)
#define YORL_COUNTED_MALLOC 0
#endif
#if !defined(YORL_COUNTED_MALLOC)
#define YORL_COUNTED_MALLOC 1
#endif

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

std::atomic<bool> armed{false};
std::atomic<std::int64_t> in_use{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::uint64_t> allocated{0};

}  // namespace

#if YORL_COUNTED_MALLOC

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

void counted(void* block) {
  if (block == nullptr || !armed.load(std::memory_order_relaxed)) return;
  const auto size = static_cast<std::int64_t>(::malloc_usable_size(block));
  allocated.fetch_add(static_cast<std::uint64_t>(size), std::memory_order_relaxed);
  const std::int64_t now = in_use.fetch_add(size, std::memory_order_relaxed) + size;
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void uncounted(void* block) {
  if (block == nullptr || !armed.load(std::memory_order_relaxed)) return;
  in_use.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(block)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  void* block = __libc_malloc(size);
  counted(block);
  return block;
}

void* calloc(std::size_t count, std::size_t size) {
  void* block = __libc_calloc(count, size);
  counted(block);
  return block;
}

void* realloc(void* block, std::size_t size) {
  uncounted(block);
  void* moved = __libc_realloc(block, size);
  counted(moved);
  return moved;
}

void* memalign(std::size_t alignment, std::size_t size) {
  void* block = __libc_memalign(alignment, size);
  counted(block);
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void free(void* block) {
  uncounted(block);
  __libc_free(block);
}

}  // extern "C"

#endif

#include "observability/fake_jaeger.h"
#include "observability/jaeger/otlp.h"
#include "observability/jaeger/provider.h"
#include "observability/lookup_fixture.h"

namespace yorl::observability::test {
namespace {

struct Counted {
  std::uint64_t allocated = 0;
  std::int64_t peak = 0;
};

// What `work` allocates in all, and the most it holds at once beyond what was held before.
template <class Work>
Counted count(Work&& work) {
  in_use = 0;
  peak = 0;
  allocated = 0;
  armed = true;
  work();
  armed = false;
  return Counted{allocated.load(), peak.load()};
}

void skip_without_counting() {
  if (!YORL_COUNTED_MALLOC) GTEST_SKIP() << "the sanitizer's allocator is not counted";
}

constexpr char kTrace[] = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr std::size_t kMiB = 1024 * 1024;

TEST(TraceDecodeMemory, AnEmptyAnswerOf32MiBIsReadInAFewKiB) {
  skip_without_counting();
  // {"result":{"resourceSpans":[{},{},...]}}: a valid answer without a span.
  std::string body = R"({"result":{"resourceSpans":[{})";
  const std::string tail = "]}}";
  body.reserve(jaeger::kMaxBodyBytes);
  while (body.size() + 3 + tail.size() <= jaeger::kMaxBodyBytes) body += ",{}";
  body += tail;
  LookupResult<std::optional<Trace>> decoded = std::optional<Trace>();
  const Counted used = count([&] { decoded = jaeger::decode_otlp(std::move(body)); });
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(*decoded);
  EXPECT_LE(used.peak, 64 * 1024) << "bytes held at most";
}

// An answer as a Jaeger query service writes it for a busy trace: services whose resources
// carry a few attributes, each span a handful of its own.
std::string large_answer(std::size_t spans_per_service) {
  FakeJson resources = FakeJson::array();
  for (const char* service : {"gateway", "orders", "payments", "inventory"}) {
    FakeJson list = FakeJson::array();
    for (std::size_t i = 0; i < spans_per_service; ++i) {
      OtlpSpan span;
      span.trace_id = kTrace;
      span.span_id = span_hex(resources.size() * spans_per_service + i);
      if (i > 0) span.parent_span_id = span_hex(resources.size() * spans_per_service);
      span.name = std::string("GET /api/") + service + "/" + std::to_string(i);
      span.start_ns = 1'700'000'000'000'000'000ULL + i * 1'000;
      span.end_ns = span.start_ns + 250'000;
      span.attributes = FakeJson::array(
          {otlp_string_attribute("http.request.method", "GET"),
           otlp_string_attribute("url.full", "https://shop.example/api/orders?page=" + std::to_string(i)),
           FakeJson{{"key", "http.response.status_code"}, {"value", FakeJson{{"intValue", "200"}}}},
           otlp_string_attribute("server.address", "orders.internal")});
      span.status = FakeJson{{"code", 1}};
      list.push_back(otlp_span(span));
    }
    resources.push_back(
        FakeJson{{"resource",
                  FakeJson{{"attributes", FakeJson::array({otlp_string_attribute("service.name", service),
                                                           otlp_string_attribute("service.version", "2.4.1"),
                                                           otlp_string_attribute("host.name", "node-7"),
                                                           otlp_string_attribute("telemetry.sdk.language", "go")})}}},
                 {"scopeSpans",
                  FakeJson::array({FakeJson{{"scope", FakeJson{{"name", "otel"}}}, {"spans", std::move(list)}}})}});
  }
  return otlp_value(std::move(resources)).dump();
}

TEST(TraceDecodeMemory, ALargeTraceIsReadInLittleMoreThanTheTraceItKeeps) {
  skip_without_counting();
  std::string body = large_answer(6'000);
  const std::size_t size = body.size();
  ASSERT_GT(size, 12 * kMiB);
  LookupResult<std::optional<Trace>> decoded = std::optional<Trace>();
  const Counted used = count([&] { decoded = jaeger::decode_otlp(std::move(body)); });
  ASSERT_TRUE(decoded && *decoded);
  EXPECT_EQ((*decoded)->spans.size(), 24'000U);
  // What the trace itself holds, measured by copying it.
  const Counted kept = count([&] {
    const Trace copy = **decoded;
    EXPECT_EQ(copy.spans.size(), 24'000U);
  });
  // Beyond the trace it keeps (whose spans hold their resource's attributes in maps of their
  // own, 2.6 times the answer here), the reading holds little: no tree of the answer.
  EXPECT_LE(used.peak, kept.peak + kept.peak / 10 + static_cast<std::int64_t>(kMiB))
      << "answer of " << size << ", trace of " << kept.peak;
  // Which comes to at most three times the answer's size for a trace of this shape.
  EXPECT_LE(used.peak, static_cast<std::int64_t>(3 * size)) << "answer of " << size;
}

class TracePageMemory : public LookupFixture {
 protected:
  // The bytes allocated while a page of a cached trace is answered.
  std::uint64_t page_work(const Json& q) {
    std::pair<bool, Json> page;
    const Counted used = count([&] { page = trace(q, "page"); });
    EXPECT_TRUE(page.first) << page.second.dump();
    EXPECT_EQ(page.second["cached"], true);
    EXPECT_EQ(page.second["rows"].size(), 500u);
    return used.allocated;
  }
  static Json traceparent_of(const std::string& id) {
    return Json::array({Json::array({"traceparent", "00-" + id + "-b7ad6b7169203331-01"})});
  }
};

TEST_F(TracePageMemory, APageOfACachedTraceCostsWhatItsRowsCostWhateverTheTraceSize) {
  skip_without_counting();
  const std::string small = "1af7651916cd43dd8448eb211c80319c";
  const std::string large = "2af7651916cd43dd8448eb211c80319c";
  save_integration("traces");
  record_execution(1, traceparent_of(small));
  record_execution(2, traceparent_of(large));
  serve(flat_trace(small, 1'499));
  serve(flat_trace(large, 24'999));
  const auto cursor_at = [&](std::uint64_t started_at, std::uint64_t offset) {
    auto first = trace(query(started_at));
    EXPECT_TRUE(first.first) << first.second.dump();
    const std::string next = first.second["nextCursor"];
    Json q = query(started_at);
    q["cursor"] = next.substr(0, next.find(':')) + ":" + std::to_string(offset);
    return q;
  };
  const Json small_page = cursor_at(1, 500);
  const Json large_page = cursor_at(2, 12'500);
  // Once each, so that whatever is set up on a first use is not counted.
  page_work(small_page);
  page_work(large_page);
  const std::uint64_t small_work = page_work(small_page);
  const std::uint64_t large_work = page_work(large_page);
  // Copying, writing or laying out the whole trace of 25,000 spans again would cost many times
  // the page of the trace of 1,500.
  EXPECT_LE(large_work, small_work + small_work / 4) << small_work;
}

}  // namespace
}  // namespace yorl::observability::test
