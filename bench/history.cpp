// Appending 10,000 history entries and listing them page by page, with and without a
// search, at four checkpoints so that growth that is not linear shows (see history.sh,
// which runs the same rows through the sqlite3 shell for comparison).
//
// Output: one line per checkpoint,
//   entries=N append_per_s=… list_per_s=… search_per_s=… db_bytes=…
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "persistence/local_state_store.h"
#include "security/root_key_store.h"
#include "support/time.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
// Both the store's fixed clock and the entries' start times derive from this value, so a run does
// not depend on the real time.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Keeps the root key in memory; the benchmark needs no keychain.
class MemoryKeyStore final : public yorl::security::RootKeyStore {
 public:
  std::expected<std::optional<yorl::security::SecretText>, std::string> get_root_key() override {
    // Empty text means that no key has been set, which is a successful answer holding an empty
    // optional, not an error.
    if (text_.empty()) return std::optional<yorl::security::SecretText>{};
    return std::optional<yorl::security::SecretText>(yorl::security::SecretText(text_));
  }
  std::expected<void, std::string> set_root_key(std::string_view text) override {
    text_ = text;
    return {};
  }

 private:
  std::string text_;
};

Json entry(int index) {
  // Counting from 100000 keeps the ids equally wide, so their text order is the append order:
  // entry-100009 sorts before entry-100010.
  const std::string id = "entry-" + std::to_string(100000 + index);
  // Every 100th entry carries the searched word in its name.
  const std::string name = index % 100 == 0 ? "Needle request " + std::to_string(index) : "List users";
  // Start times climb by 10 ms from one hour before kNow, so even entry 9,999, which starts 99,990
  // ms after entry 0, lies in the past for the store's clock.
  return Json{{"version", 1},
              {"id", id},
              {"documentId", "doc-" + std::to_string(index % 20)},
              {"name", name},
              {"kind", "http"},
              {"method", index % 3 == 0 ? "POST" : "GET"},
              {"url", "https://api.example.test/v1/users?page=" + std::to_string(index)},
              {"startedAt", kNow - 3'600'000 + index * 10},
              {"durationMs", 42.5},
              {"outcome", "response"},
              {"status", 200},
              {"size", 512},
              {"pinned", false},
              {"editor", {{"method", "GET"}, {"headers", Json::array({{{"name", "accept"}, {"value", "*/*"}}})}}},
              {"response", {{"status", 200}, {"headers", Json::array()}, {"text", std::string(512, 'x')}}}};
}

// Follows the cursor until the store answers null, so 2,500 entries at 50 a page take at least 50
// requests. The count restarts at zero on each call, and a failed page ends the whole process.
double list_all(yorl::persistence::LocalStateStore& store, const std::string& search, std::size_t& seen) {
  const auto start = Clock::now();
  Json cursor = nullptr;
  seen = 0;
  do {
    Json query = {{"limit", 50}, {"search", search}};
    if (!cursor.is_null()) query["cursor"] = cursor;
    auto page = store.request_history("w", Json{{"operation", "list"}, {"query", query}});
    if (!page) {
      std::fprintf(stdout, "list failed: %s\n", page.error().c_str());
      std::exit(1);
    }
    const Json& listed = std::get<Json>(*page);
    seen += listed["items"].size();
    // The page is destroyed at the end of this iteration, so the cursor is copied out for the next
    // query.
    cursor = listed["cursor"];
  } while (!cursor.is_null());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uintmax_t size_of(const fs::path& database) {
  std::uintmax_t total = 0;
  // In WAL mode SQLite holds recent commits in the "-wal" file until a checkpoint, so the main
  // file alone could undercount. A file that is absent adds nothing instead of throwing.
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const auto size = fs::file_size(database.string() + suffix, error);
    if (!error) total += size;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "yorl-history-bench";
  // Deletes the folder with everything in it, even one named on the command line. This happens
  // again after a successful run, while a failed run leaves its files behind.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path database = folder / "local-state.sqlite3";
  MemoryKeyStore keys;
  auto clock = std::make_shared<yorl::support::FixedClock>(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow)));
  auto opened = yorl::persistence::LocalStateStore::open(database, keys, clock);
  if (!opened) {
    std::fprintf(stdout, "open failed: %s\n", opened.error().c_str());
    return 1;
  }
  auto& store = *opened;

  constexpr int kTotal = 10'000;
  constexpr int kCheckpoints = 4;
  int appended = 0;
  for (int checkpoint = 1; checkpoint <= kCheckpoints; ++checkpoint) {
    // The targets are 2,500, 5,000, 7,500 and 10,000; `appended` carries over, so each append time
    // covers just the 2,500 new entries.
    const int target = kTotal * checkpoint / kCheckpoints;
    const auto start = Clock::now();
    for (; appended < target; ++appended) {
      auto answer = store.request_history("w", Json{{"operation", "append"}, {"entry", entry(appended)}});
      if (!answer) {
        std::fprintf(stdout, "append failed: %s\n", answer.error().c_str());
        return 1;
      }
    }
    const double append_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::size_t listed = 0;
    std::size_t found = 0;
    const double list_seconds = list_all(store, "", listed);
    const double search_seconds = list_all(store, "needle", found);
    // The division rounds up because index 0 matches too: 2,500 entries hold 25 matches, 0 to
    // 2,400. The names say "Needle", so the search has to ignore case to pass.
    if (listed != static_cast<std::size_t>(appended) || found != static_cast<std::size_t>((appended + 99) / 100)) {
      std::fprintf(stdout, "wrong listing: %zu entries, %zu found\n", listed, found);
      return 1;
    }
    // The search rate divides by all stored entries, not by the matches, so it compares directly
    // with the listing rate.
    std::fprintf(stdout, "entries=%d append_per_s=%.0f list_per_s=%.0f search_per_s=%.0f db_bytes=%ju\n", appended,
                 (kTotal / kCheckpoints) / append_seconds, listed / list_seconds, appended / search_seconds,
                 size_of(database));
  }
  fs::remove_all(folder);
  return 0;
}
