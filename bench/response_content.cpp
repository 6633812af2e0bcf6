// 128 MiB through the response-content worker the way the transport sends it: create,
// sixteen 8 MiB appends queued without waiting (the queue of 8 throttles them), finish,
// then a full read in 4 MiB windows. Prints one JSON line: seconds of each phase and the
// peak resident set (see response_content.sh for the reference tools).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "content/worker.h"
#include "security/root_key_store.h"

namespace {

using namespace yorl::content;
using Clock = std::chrono::steady_clock;

struct NoKeychain final : yorl::security::LegacyKeychain {
  std::expected<std::optional<yorl::security::SecretText>, yorl::security::KeychainFailure> read_password(
      std::string_view, std::string_view) override {
    return std::nullopt;
  }
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  yorl::security::PlatformRootKeyStore keys(dir / "root-key-v1", std::make_shared<NoKeychain>());
  auto store = ResponseContentStore::open(dir / "local-state.sqlite3", keys);
  if (!store) return 1;
  auto handle = start_worker(std::move(*store)).value();

  constexpr std::size_t kBatch = 8 * 1024 * 1024;
  constexpr int kBatches = 16;
  const auto write_start = Clock::now();
  auto ref = handle.submit<ResponseContentRef>([](ResponseContentStore& s) { return s.create_staging({}); })
                 .value()
                 .wait()
                 .value();
  std::vector<PendingContentWrite> writes;
  for (int i = 0; i < kBatches; ++i) {
    std::string batch(kBatch, static_cast<char>('a' + i));
    writes.push_back(handle
                         .submit<ContentWriteTiming>([id = ref.id, batch = std::move(batch)](ResponseContentStore& s) {
                           return s.append(id, batch);
                         })
                         .value());
  }
  auto finished =
      handle.submit<ResponseContentRef>([id = ref.id](ResponseContentStore& s) { return s.finish(id); }).value().wait();
  // The worker's own time in the appends, apart from making the batches and queueing them.
  std::chrono::nanoseconds appending{0};
  for (auto& write : writes) {
    auto timing = write.wait();
    if (!timing) return 1;
    appending += timing->sealing + timing->other;
  }
  if (!finished || finished->byte_length != kBatch * kBatches) return 1;
  const double write_seconds = seconds_since(write_start);

  const auto read_start = Clock::now();
  std::uint64_t read = 0;
  while (read < finished->byte_length) {
    auto window = handle
                      .submit<std::string>([id = ref.id, read](ResponseContentStore& s) {
                        return s.read_plain_range(id, read, kWindowLimit);
                      })
                      .value()
                      .wait();
    if (!window || window->empty()) return 1;
    read += window->size();
  }
  const double read_seconds = seconds_since(read_start);
  handle.close();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"bytes\":%llu,\"write_seconds\":%.4f,\"append_seconds\":%.4f,\"read_seconds\":%.4f,\"peak_rss_kib\":%ld}\n",
      static_cast<unsigned long long>(read), write_seconds, std::chrono::duration<double>(appending).count(),
      read_seconds, usage.ru_maxrss);
  return 0;
}
