#pragma once
// jq programs run in the helper process "yorl-jq", one process per query: libjq alone cannot
// stop a program that never yields, overflows its stack on deep recursion, reads modules
// from disk and writes to standard error. The helper gets CPU-time and address-space limits,
// an empty environment, no module search path and standard error on /dev/null; it is killed
// when the query is cancelled, when it stays silent past its time, or when its output grows
// past the result limit. The records it speaks are described in src/jq/main.cpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/query/jq_frames.h"
#include "content/search/body_source.h"
#include "support/unique_fd.h"

namespace yorl::content::query {

struct JqLimits {
  std::chrono::seconds cpu{5};
  std::uint64_t memory_bytes = std::uint64_t{2} << 30;
  std::size_t output_bytes = 134217728;
};

class JqSession;

class JqRunner {
 public:
  // `helper`: the helper executable; by default "yorl-jq" beside the running executable.
  explicit JqRunner(std::optional<std::filesystem::path> helper = std::nullopt, JqLimits limits = {});

  // Starts the helper and compiles `program`. Messages: "Invalid jq expression: ...",
  // "jq query failed: ...", "Response content operation cancelled".
  std::expected<JqSession, std::string> start(std::string_view program,
                                              const std::atomic<bool>* cancelled = nullptr) const;

  const std::filesystem::path& helper() const { return helper_; }

 private:
  std::filesystem::path helper_;
  JqLimits limits_;
};

class JqSession {
 public:
  JqSession(JqSession&& other) noexcept;
  JqSession& operator=(JqSession&&) = delete;
  ~JqSession();

  // Runs the program on one input (JSON text read from `input`); answers the outputs as the
  // engine rendered them. Messages: "Cannot prepare jq input: ...", "jq query failed: ...".
  std::expected<std::vector<std::string>, std::string> run(BodySource& input);

  // The same run with the input handed over piece by piece as it is read elsewhere (the
  // body is then walked once): `begin_input` announces its length, `send_input` passes the
  // next bytes in order, `finish_input` reads the outputs once all the bytes were sent. A
  // run that is given up (the body turned out not to be JSON) ends with `abandon`, which
  // stops the helper. Messages as for `run`.
  std::expected<void, std::string> begin_input(std::uint64_t length);
  std::expected<void, std::string> send_input(std::string_view bytes);
  std::expected<std::vector<std::string>, std::string> finish_input();
  void abandon() { kill_helper(); }

 private:
  friend class JqRunner;
  JqSession(int pid, support::UniqueFd fd, JqLimits limits, const std::atomic<bool>* cancelled);
  using Record = JqRecord;
  std::expected<Record, std::string> next_record();
  std::expected<void, std::string> send(char tag, std::string_view payload);
  std::expected<void, std::string> send_raw(std::string_view bytes);
  std::expected<void, std::string> wait_ready(bool for_write);
  std::string stopped_message();
  void kill_helper();

  int pid_ = -1;
  support::UniqueFd fd_;
  JqLimits limits_;
  const std::atomic<bool>* cancelled_ = nullptr;
  std::size_t output_total_ = 0;
  std::string pending_;           // bytes received and not yet consumed
  std::uint64_t input_left_ = 0;  // bytes of the announced input not sent yet
};

}  // namespace yorl::content::query
