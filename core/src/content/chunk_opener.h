#pragma once

#include "security/local_cipher.h"
#include "security/secure_memory.h"
#include "yorl/base/expected.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>

namespace yorl::content {

// Opens whole chunks on a second thread while the reading thread fetches the next chunks'
// ciphertext from SQLite: the two cost about the same, so a window of many chunks takes about
// as long as the longer of them instead of their sum. The reader fills a free slot and hands
// it over; the opener decrypts the slots in the order they came, each into its own place.
// Each reading thread keeps its opener from one range to the next (chunk_opener()).
class ChunkOpener {
 public:
  static constexpr std::size_t kSlots = 4;

  ChunkOpener() : thread_([this] { serve(); }) {}
  ChunkOpener(const ChunkOpener&) = delete;
  ChunkOpener& operator=(const ChunkOpener&) = delete;
  // Waits for the chunk being opened (its place outlives the opener), then stops.
  ~ChunkOpener() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The buffer of the next free slot, for the next chunk's ciphertext (kept by the reading
  // thread, like sealed_buffer()).
  security::Bytes& next_buffer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return submitted_ - opened_ < kSlots; });
    return buffers()[submitted_ % kSlots];
  }

  // Hands over the buffer next_buffer() gave, with what opens it and where its plain bytes go.
  void submit(const security::LocalCipher& cipher, std::int64_t crypto_version, security::ByteView nonce,
              std::string aad, std::span<std::uint8_t> into) {
    {
      const std::lock_guard lock(mutex_);
      Slot& slot = slots_[submitted_ % kSlots];
      slot.cipher = &cipher;
      slot.sealed = &buffers()[submitted_ % kSlots];
      slot.crypto_version = crypto_version;
      slot.nonce.assign(nonce.begin(), nonce.end());
      slot.aad = std::move(aad);
      slot.into = into;
      ++submitted_;
    }
    changed_.notify_all();
  }

  // Waits for every chunk handed over; the first that did not open since the last finish()
  // gives its message.
  std::expected<void, std::string> finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return opened_ == submitted_; });
    if (auto failure = std::exchange(failure_, std::nullopt)) return base::fail(std::move(*failure));
    return {};
  }

 private:
  struct Slot {
    const security::LocalCipher* cipher = nullptr;
    const security::Bytes* sealed = nullptr;
    std::int64_t crypto_version = 0;
    security::Bytes nonce;
    std::string aad;
    std::span<std::uint8_t> into;
  };

  static std::array<security::Bytes, kSlots>& buffers() {
    thread_local std::array<security::Bytes, kSlots> kept;
    return kept;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stopping_ || opened_ < submitted_; });
      if (stopping_) return;
      Slot& slot = slots_[opened_ % kSlots];
      const bool skip = failure_.has_value();  // the window fails anyway
      lock.unlock();
      std::expected<void, std::string> opened;
      if (!skip)
        opened = slot.cipher->open_sealed_into(slot.crypto_version, slot.nonce, *slot.sealed, slot.aad, slot.into);
      lock.lock();
      if (!opened && !failure_) failure_ = opened.error();
      ++opened_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Slot, kSlots> slots_;
  std::size_t submitted_ = 0;
  std::size_t opened_ = 0;
  bool stopping_ = false;
  std::optional<std::string> failure_;
  std::thread thread_;  // last: starts once the fields above are ready
};

// The reading thread's opener: a thread started for every window would cost about a tenth of
// the window's reading.
ChunkOpener& chunk_opener();

}  // namespace yorl::content
