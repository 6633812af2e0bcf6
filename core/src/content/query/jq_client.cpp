/*
 * Starts the jq helper process and talks to it in tagged records over one socket. JqRunner::start
 * spawns the helper, sends the program and waits for the verdict before giving out a JqSession.
 * The session then announces an input, sends exactly that many bytes and collects outputs until
 * the helper says it is done. The socket does not block, so both directions meet in wait_ready,
 * where cancellation and silence are noticed. pid_ records ownership: once the helper is killed or
 * reaped it becomes -1 and later calls leave the process alone.
 */
#include "content/query/jq_client.h"
#include "yorl/base/expected.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace yorl::content::query {
namespace {

constexpr const char* kCancelled = "Response content operation cancelled";

// Resolves the link to the running executable, so the helper is found beside it whatever the
// working directory is.
std::filesystem::path default_helper() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "yorl-jq";
  return self.parent_path() / "yorl-jq";
}

}  // namespace

JqRunner::JqRunner(std::optional<std::filesystem::path> helper, JqLimits limits)
    : helper_(helper ? std::move(*helper) : default_helper()), limits_(limits) {}

std::expected<JqSession, std::string> JqRunner::start(std::string_view program,
                                                      const std::atomic<bool>* cancelled) const {
  if (cancelled && cancelled->load()) return std::unexpected(std::string(kCancelled));
  int sockets[2];
  // A socket rather than a pipe: sending with MSG_NOSIGNAL keeps a helper that died from
  // raising SIGPIPE in this process.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    return std::unexpected(std::string("jq query failed: cannot start the jq helper"));
  // Both ends get an owner at once, so every early return below closes them.
  support::UniqueFd ours(sockets[0]);
  support::UniqueFd theirs(sockets[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // One socket end serves as the helper's standard input and output. The duplicates made by dup2
  // do not carry the close-on-exec flag, so they survive into the helper while the original does
  // not.
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Runs after the duplications, closing every other descriptor the helper would inherit from this
  // process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string path = helper_.string();
  // The limits travel as decimal arguments: with the defaults, "5" seconds and "2147483648" bytes.
  const std::string cpu = std::to_string(limits_.cpu.count());
  const std::string memory = std::to_string(limits_.memory_bytes);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(cpu.c_str()), const_cast<char*>(memory.c_str()),
                  nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  // If this process kept a copy, the socket would stay open after the helper died and recv would
  // not report the end.
  theirs.reset();  // the helper's end lives on only in the helper
  if (spawned != 0) return std::unexpected(std::string("jq query failed: the jq helper is unavailable"));
  ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);
  // Created before the first exchange, so a failure or a refused program below destroys the
  // session and with it the helper.
  JqSession session(pid, std::move(ours), limits_, cancelled);
  YORL_TRY(session.send('P', program));
  auto answer = YORL_TRY(session.next_record());
  // 'C' carries the compile error, which is the user's mistake; 'R' means ready. Anything else is
  // reported as a helper failure.
  if (answer.tag == 'C') return std::unexpected("Invalid jq expression: " + answer.payload);
  if (answer.tag != 'R') return std::unexpected(std::string("jq query failed: the jq helper stopped unexpectedly"));
  return session;
}

JqSession::JqSession(int pid, support::UniqueFd fd, JqLimits limits, const std::atomic<bool>* cancelled)
    : pid_(pid), fd_(std::move(fd)), limits_(limits), cancelled_(cancelled) {}

JqSession::JqSession(JqSession&& other) noexcept
    : pid_(other.pid_),
      fd_(std::move(other.fd_)),
      limits_(other.limits_),
      cancelled_(other.cancelled_),
      output_total_(other.output_total_),
      pending_(std::move(other.pending_)),
      input_left_(other.input_left_) {
  // The moved-from session must give up the process, or its destructor would kill the helper the
  // new session now owns.
  other.pid_ = -1;
}

JqSession::~JqSession() {
  fd_.reset();  // the helper sees the end of its input and exits
  kill_helper();
}

// May be called repeatedly: the first call kills and reaps, later ones return at once. The wait is
// needed so that no zombie is left behind, and it is retried when a signal interrupts it.
void JqSession::kill_helper() {
  // kill with 0 or a negative number addresses process groups, so only a real process id may go
  // further.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Called when the socket fails or ends. It waits for the helper's exit status to pick the message
// and thereby reaps it, so the destructor has nothing left to kill.
std::string JqSession::stopped_message() {
  if (pid_ <= 0) return "jq query failed: the jq helper stopped unexpectedly";
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (done > 0 && WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // A process that exceeds its CPU limit gets SIGXCPU at the soft limit and SIGKILL at the hard
    // one, so both are read as running out of time.
    if (sig == SIGXCPU || sig == SIGKILL) return "jq query failed: the program ran past its time limit";
    return "jq query failed: the program stopped abnormally (out of memory or nested too deep)";
  }
  return "jq query failed: the jq helper stopped unexpectedly";
}

// Waits until the socket can be read (or written), watching the cancellation flag and the
// silence limit. The helper's CPU limit bounds its work; the wall-clock limit here catches a
// helper that neither works nor answers.
std::expected<void, std::string> JqSession::wait_ready(bool for_write) {
  // With the default of 5 CPU seconds this allows 5 * 2 + 2 = 12 seconds. Every call starts a new
  // deadline, so it limits one silent stretch and not the whole query.
  const auto deadline = std::chrono::steady_clock::now() + limits_.cpu * 2 + std::chrono::seconds(2);
  while (true) {
    if (cancelled_ && cancelled_->load()) {
      kill_helper();
      return std::unexpected(std::string(kCancelled));
    }
    pollfd p{fd_.get(), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    // The short timeout is what brings the loop back to the cancel flag, about every 50 ms.
    const int ready = ::poll(&p, 1, 50);
    // A hang-up or socket error also counts as ready; the send or recv that follows then finds it
    // and reports it.
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected(stopped_message());
    if (std::chrono::steady_clock::now() > deadline) {
      kill_helper();
      return std::unexpected(std::string("jq query failed: the program ran past its time limit"));
    }
  }
}

// A send may take only part of the bytes, so the rest is offered again until nothing is left. A
// full socket buffer shows up as EAGAIN and leads to waiting.
std::expected<void, std::string> JqSession::send_raw(std::string_view part) {
  while (!part.empty()) {
    const ssize_t put = ::send(fd_.get(), part.data(), part.size(), MSG_NOSIGNAL);
    if (put > 0) {
      part.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
      YORL_TRY(wait_ready(true));
      continue;
    }
    return std::unexpected(stopped_message());
  }
  return {};
}

std::expected<void, std::string> JqSession::send(char tag, std::string_view payload) {
  YORL_TRY(send_raw(jq_frame_header(tag, payload.size())));
  return send_raw(payload);
}

std::expected<void, std::string> JqSession::begin_input(std::uint64_t length) {
  // A session whose helper was killed or reaped, by abandon for instance, cannot take another
  // input.
  if (!fd_ || pid_ <= 0) return std::unexpected(std::string("jq query failed: the jq helper stopped unexpectedly"));
  input_left_ = length;
  return send_raw(jq_frame_header('I', length));
}

std::expected<void, std::string> JqSession::send_input(std::string_view bytes) {
  // More than was announced would be read by the helper as the start of another record.
  if (bytes.size() > input_left_) {
    kill_helper();
    return std::unexpected(std::string("Cannot prepare jq input: the body is longer than announced"));
  }
  input_left_ -= bytes.size();
  return send_raw(bytes);
}

std::expected<JqSession::Record, std::string> JqSession::next_record() {
  char buffer[65536];
  while (true) {
    // Looks at the buffered bytes before reading, since one recv may have delivered several
    // records, or only part of one.
    if (auto record = take_jq_record(pending_)) return std::move(*record);
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      // Counts every byte received over the session's life, record headers and the reply to the
      // program included, and not just the current record.
      output_total_ += static_cast<std::size_t>(got);
      if (output_total_ > limits_.output_bytes) {
        kill_helper();
        return std::unexpected(std::string("jq query failed: the program's output exceeds the 128 MiB result limit"));
      }
      pending_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      YORL_TRY(wait_ready(false));
      continue;
    }
    // Reached when recv returns 0, meaning the helper closed its end, or on an error that waiting
    // cannot cure.
    return std::unexpected(stopped_message());
  }
}

std::expected<std::vector<std::string>, std::string> JqSession::run(BodySource& input) {
  YORL_TRY(begin_input(input.size()));
  // The window callback can only answer true or false, so the send error is kept here. That keeps
  // it apart from walked, which reports trouble reading the body.
  std::string failure;
  auto walked = for_each_window(input, 0, 1 << 20, [&](std::uint64_t, std::string_view bytes) {
    if (auto sent = send_input(bytes); !sent) {
      failure = sent.error();
      return false;
    }
    return true;
  });
  if (!walked) {
    // The helper has received only part of the announced input and would wait for the rest, so it
    // is stopped.
    kill_helper();
    return std::unexpected(walked.error());
  }
  if (!failure.empty()) return std::unexpected(failure);
  return finish_input();
}

// Gathers 'V' records in the order they arrive until 'D' ends the run. Any error record discards
// the outputs collected so far and stops the helper.
std::expected<std::vector<std::string>, std::string> JqSession::finish_input() {
  if (input_left_ != 0) {
    // The body gave fewer bytes than its length: the helper would wait for the rest.
    kill_helper();
    return std::unexpected(std::string("Response content ended unexpectedly"));
  }
  std::vector<std::string> outputs;
  while (true) {
    auto record = YORL_TRY(next_record());
    switch (record.tag) {
      case 'V':
        outputs.push_back(std::move(record.payload));
        break;
      case 'D':
        return outputs;
      case 'E':
      case 'H':
        kill_helper();
        return std::unexpected("jq query failed: " + record.payload);
      case 'J':
        kill_helper();
        return std::unexpected("Cannot prepare jq input: " + record.payload);
      default:
        kill_helper();
        return std::unexpected(std::string("jq query failed: the jq helper stopped unexpectedly"));
    }
  }
}

}  // namespace yorl::content::query
