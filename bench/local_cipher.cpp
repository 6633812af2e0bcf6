// Sealing and opening 1 MiB values with the local cipher, for comparison with
// `openssl speed -evp aes-256-gcm -bytes 1048576` (see local_cipher.sh).
#include <benchmark/benchmark.h>

#include "security/local_cipher.h"

namespace {

using yorl::security::Bytes;
using yorl::security::LocalCipher;

// Equals the 1048576 bytes given to openssl, so that the two throughputs compare.
constexpr std::size_t kValueBytes = 1 << 20;
constexpr std::string_view kContext = "workspace/request_executions/execution-0001";

// The 32 bytes make a 256-bit key, the same on every run; a refused key would make value() throw.
LocalCipher make_cipher() {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return LocalCipher::from_key(key).value();
}

// Keeps the low byte of each product, so index 9 gives 279 - 256 = 23 and the pattern repeats
// every 256 bytes.
Bytes make_value() {
  Bytes value(kValueBytes);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 31);
  return value;
}

void Seal(benchmark::State& state) {
  const auto cipher = make_cipher();
  const auto value = make_value();
  for (auto _ : state) {
    auto envelope = cipher.encrypt(value, kContext);
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueBytes));
}

// Sealing happens once, before the timed loop, so the rate covers decryption alone. The context
// must be the one used for sealing.
void Open(benchmark::State& state) {
  const auto cipher = make_cipher();
  const auto envelope = cipher.encrypt(make_value(), kContext).value();
  for (auto _ : state) {
    auto plaintext = cipher.decrypt(envelope, kContext);
    if (!plaintext) state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(plaintext);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kValueBytes));
}

// Repeats the loop until at least two seconds are measured, which steadies the rate.
BENCHMARK(Seal)->MinTime(2.0);
BENCHMARK(Open)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
