// Drives the content engines over a file, for bench/content_engines.sh, which times each
// run beside the standard tool doing the same job.
//   yorl_bench_content_engines format FILE          pretty JSON, indent 2
//   yorl_bench_content_engines search FILE TEXT     all pages of a literal, case-sensitive search
//   yorl_bench_content_engines query FILE JQPATH    a jq path on the streaming route
//   yorl_bench_content_engines stored-search DIR FILE TEXT [RUNS]
//                                                   stores FILE as an encrypted body in a response
//                                                   store in DIR, then runs the default search
//                                                   (literal, case-insensitive) over all pages
//                                                   RUNS times (default 1); prints the fastest
//                                                   run's own seconds and its hits
//   yorl_bench_content_engines stored-jq DIR FILE FILTER [RUNS]
//                                                   stores FILE as above, then runs a jq filter on
//                                                   it as the viewer's query bar does, RUNS times;
//                                                   prints the fastest query's own seconds
//   yorl_bench_content_engines make-json FILE MIB [pretty]
//                                                   writes a JSON document of items (one line,
//                                                   or indented with a line per member)
//   yorl_bench_content_engines cancel               cancels queries, formats and a slow regular
//                                                   expression search over 8 MiB bodies at moments
//                                                   from 1 to 250 ms after each starts; prints, a
//                                                   line a case, the slowest answer's milliseconds
//                                                   and the number of cancels that found it running
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "content/content_store.h"
#include "security/root_key_store.h"

#include "content/format/format_document.h"
#include "content/query/query.h"
#include "content/search/search.h"

#include "common/json_bodies.h"

using namespace yorl::content;

namespace {

struct NoKeychain final : yorl::security::LegacyKeychain {
  std::expected<std::optional<yorl::security::SecretText>, yorl::security::KeychainFailure> read_password(
      std::string_view, std::string_view) override {
    return std::nullopt;
  }
};

// Stores a file as an encrypted response body, as a download would; the store's log is copied
// back into the database before this answers, so what follows is not timed with the copy.
std::expected<std::string, std::string> store_body(ResponseContentStore& store, const std::string& path) {
  auto file = FileBody::open(path);
  if (!file) return std::unexpected(file.error());
  auto ref = store.create_staging({std::string("application/json"), std::nullopt});
  if (!ref) return std::unexpected(ref.error());
  for (std::uint64_t at = 0; at < file->size(); at += 8 << 20) {
    std::string batch;
    if (!file->read(at, 8 << 20, batch)) return std::unexpected(std::string("cannot read ") + path);
    if (auto appended = store.append(ref->id, batch); !appended) return std::unexpected(appended.error());
  }
  if (auto finished = store.finish(ref->id); !finished) return std::unexpected(finished.error());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return ref->id;
}

// A response store in `dir` holding the file at `path` as one body.
std::expected<std::pair<ResponseContentStore, std::string>, std::string> open_with_body(
    const std::filesystem::path& dir, yorl::security::PlatformRootKeyStore& keys, const std::string& path) {
  auto store = ResponseContentStore::open(dir / "local-state.sqlite3", keys);
  if (!store) return std::unexpected(store.error());
  auto id = store_body(*store, path);
  if (!id) return std::unexpected(id.error());
  return std::pair{std::move(*store), std::move(*id)};
}

// The search as the viewer's find bar runs it: through the store, so every window is read
// from SQLite and decrypted, page after page.
int stored_search(const std::filesystem::path& dir, const std::string& path, const std::string& text, int runs) {
  yorl::security::PlatformRootKeyStore keys(dir / "root-key-v1", std::make_shared<NoKeychain>());
  auto stored = open_with_body(dir, keys, path);
  if (!stored) {
    std::fprintf(stderr, "%s\n", stored.error().c_str());
    return 1;
  }
  auto& [store, id] = *stored;
  const std::atomic<bool> cancelled{false};
  double best = 0;
  std::size_t hits = 0;
  for (int run = 0; run < runs; ++run) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> cursor;
    hits = 0;
    while (true) {
      auto page = store.search(id, SearchQuery{text, false, false}, cursor, cancelled);
      if (!page) {
        std::fprintf(stderr, "%s\n", page.error().c_str());
        return 1;
      }
      hits += page->matches.size();
      if (!page->next_cursor) break;
      cursor = page->next_cursor;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (run == 0 || seconds < best) best = seconds;
  }
  std::printf("%.4f %zu\n", best, hits);
  return 0;
}

// A jq filter over a stored body, as the viewer's query bar runs it.
int stored_jq(const std::filesystem::path& dir, const std::string& path, const std::string& filter, int runs) {
  yorl::security::PlatformRootKeyStore keys(dir / "root-key-v1", std::make_shared<NoKeychain>());
  auto stored = open_with_body(dir, keys, path);
  if (!stored) {
    std::fprintf(stderr, "%s\n", stored.error().c_str());
    return 1;
  }
  auto& [store, id] = *stored;
  const std::atomic<bool> cancelled{false};
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    const auto started = std::chrono::steady_clock::now();
    auto result = store.query(id, JsonQueryRequest{"jq", filter}, cancelled);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (run == 0 || seconds < best) best = seconds;
  }
  std::printf("%.4f\n", best);
  return 0;
}

using yorl::testing::repeated_union;
using yorl::testing::wide_object;

int cancel_latency() {
  using Clock = std::chrono::steady_clock;
  const std::string object = wide_object(400000);  // about 8 MiB
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += wide_object(2000) + "\n";
  const std::string letters = yorl::testing::random_letters(8 << 20, 42);
  query::JqRunner jq;
  enum class Route { tree, jq, ndjson, format, search };
  struct Case {
    const char* name;
    std::string expression;
    Route route;
  };
  const Case cases[] = {
      {"descendant union", repeated_union("$..", 800), Route::tree},
      {"root union", repeated_union("$", 800), Route::tree},
      {"all nodes", "$..*", Route::tree},
      {"whole body", "$", Route::tree},
      {"jq filter", "[.[] | .[0]] | add", Route::jq},
      {"ndjson union", repeated_union("$..", 800), Route::ndjson},
      {"format json", "", Route::format},
      {"regex search", "a[ab]{400}c", Route::search},
  };
  for (const Case& c : cases) {
    double slowest = 0;
    int counted = 0;
    for (const int delay : {1, 10, 25, 50, 100, 250}) {
      std::atomic<bool> cancelled{false};
      const std::string& bytes = c.route == Route::ndjson ? lines : c.route == Route::search ? letters : object;
      MemoryBody body(bytes, &cancelled);
      query::QueryContext context{jq, &cancelled};
      bool answered_cancel = false;
      Clock::time_point ended;
      std::thread work([&] {
        std::string failure;
        switch (c.route) {
          case Route::tree:
          case Route::jq:
          case Route::ndjson: {
            const char* language = c.route == Route::jq ? "jq" : "jsonpath";
            auto result = c.route == Route::ndjson
                              ? query::query_large_document(body, language, c.expression, true, context)
                              : query::query_document(body, language, c.expression, context);
            if (!result) failure = result.error();
            break;
          }
          case Route::format: {
            auto result = format::format_document(body, "json", 2);
            if (!result) failure = result.error();
            break;
          }
          case Route::search: {
            auto page = search::search(
                search::Query{c.expression, true, true}, std::nullopt,
                [&]() -> std::expected<BodySource*, std::string> { return &body; }, cancelled);
            if (!page) failure = page.error();
            break;
          }
        }
        answered_cancel = failure == kOperationCancelled;
        ended = Clock::now();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      const auto cancelled_at = Clock::now();
      cancelled = true;
      work.join();
      if (!answered_cancel || ended < cancelled_at) continue;  // it ended first
      ++counted;
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(ended - cancelled_at).count());
    }
    std::printf("%s\t%.1f\t%d\n", c.name, slowest, counted);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "cancel") return cancel_latency();
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const auto runs = [&](int at) { return argc > at ? std::max(1, std::atoi(argv[at])) : 1; };
  if (mode == "stored-search" && (argc == 5 || argc == 6)) return stored_search(argv[2], argv[3], argv[4], runs(5));
  if (mode == "stored-jq" && (argc == 5 || argc == 6)) return stored_jq(argv[2], argv[3], argv[4], runs(5));
  if (mode == "make-json" && argc >= 4) {
    std::ofstream out(argv[2], std::ios::binary);
    const std::size_t target = std::stoull(argv[3]) << 20;
    const bool pretty = argc == 5 && std::string(argv[4]) == "pretty";
    const std::string nl = pretty ? "\n" : "";
    const std::string in1 = pretty ? "  " : "", in2 = pretty ? "    " : "", in3 = pretty ? "      " : "";
    const std::string colon = pretty ? ": " : ":";
    std::size_t written = 0;
    out << "{" << nl << in1 << "\"meta\"" << colon << "{\"generated\"" << colon << "true}," << nl << in1 << "\"items\""
        << colon << "[" << nl;
    for (std::size_t i = 0; written < target; ++i) {
      std::string item = (i ? "," + nl : "") + in2 + "{" + nl + in3 + "\"id\"" + colon + std::to_string(i) + "," + nl +
                         in3 + "\"name\"" + colon + "\"item number " + std::to_string(i) + "\"," + nl + in3 +
                         "\"price\"" + colon + std::to_string(i % 1000) + ".25," + nl + in3 + "\"active\"" + colon +
                         (i % 2 ? "true" : "false") + "," + nl + in3 + "\"note\"" + colon +
                         (i % 50000 == 7 ? "\"needle-xyz\"" : "null") + nl + in2 + "}";
      written += item.size();
      out << item;
    }
    out << nl << in1 << "]" << nl << "}";
    return 0;
  }
  auto file = FileBody::open(argv[2]);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    return 1;
  }
  if (mode == "format") {
    auto out = format::format_document(*file, "json", 2);
    if (!out) {
      std::fprintf(stderr, "%s\n", out.error().c_str());
      return 1;
    }
    std::printf("%zu bytes formatted\n", out->size());
    return 0;
  }
  if (mode == "search" && argc == 4) {
    std::atomic<bool> cancelled{false};
    std::optional<std::string> cursor;
    std::size_t hits = 0;
    while (true) {
      std::optional<std::string_view> at;
      if (cursor) at = *cursor;
      auto page = search::search(
          search::Query{argv[3], true, false}, at, [&]() -> std::expected<BodySource*, std::string> { return &*file; },
          cancelled);
      if (!page) {
        std::fprintf(stderr, "%s\n", page.error().c_str());
        return 1;
      }
      hits += page->matches.size();
      if (!page->next_cursor) break;
      cursor = page->next_cursor;
    }
    std::printf("%zu hits\n", hits);
    return 0;
  }
  if (mode == "query" && argc == 4) {
    query::JqRunner jq;
    query::QueryContext context{jq};
    auto result = query::query_large_document(*file, "jq", argv[3], false, context);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    std::printf("%zu bytes of results\n", result->json.size());
    return 0;
  }
  return 2;
}
