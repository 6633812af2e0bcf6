/*
 * Turns the exception being handled into one line of text, and appends timestamped lines to stderr
 * and to a file that is rotated by size. The text from describe_current_exception can go straight
 * to log_unexpected as its description. One process-wide mutex covers both outputs, so entries
 * from different threads do not mix. stderr is written first and does not depend on the file,
 * whose errors are dropped.
 */
#include "support/diagnostic_log.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <typeinfo>

#include "support/files.h"
#include "support/private_files.h"
#include "support/unique_fd.h"
#include "support/utf8.h"

namespace yorl::support {
namespace {

// Enough for any library's own message; longer ones are mostly echoed input.
constexpr std::size_t kMessageLimit = 300;

// __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter. If demangling fails,
// the mangled name is used.
std::string readable_type(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                         &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// One line, quoted passages left out, at most kMessageLimit bytes of valid UTF-8.
std::string clean_message(std::string_view raw) {
  const std::string text = to_utf8_lossy(raw);
  std::string out;
  char quote = 0;
  // `quote` holds the open quote character, or 0 outside quotes: "key 'abc' bad" becomes "key '…'
  // bad". An apostrophe opens a quote too, so "can't open" ends as "can'…".
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote) {
        out += "\xe2\x80\xa6";  // …
        out += c;
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, newlines included, become spaces to keep the entry on one line. The unsigned
    // cast stops UTF-8 bytes from comparing as negative, and so below 0x20, where char is signed.
    out += byte < 0x20 || byte == 0x7f ? ' ' : c;
  }
  if (quote != 0) out += "\xe2\x80\xa6";
  if (out.size() > kMessageLimit) {
    // A cut at a fixed byte count could split a multi-byte character, so the length kept may be a
    // little under the limit.
    out.resize(valid_utf8_prefix(std::string_view(out).substr(0, kMessageLimit)));
    out += "\xe2\x80\xa6";
  }
  return out;
}

std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis < 0 ? 0 : millis));
  return std::string(text, length) + fraction;
}

// Serialises rotation and appends of every log of this process.
std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

void append_to_file(const std::filesystem::path& data_folder, const std::string& line, std::uintmax_t limit) {
  const std::filesystem::path folder = data_folder / kDiagnosticLogFolder;
  const std::filesystem::path file = folder / kDiagnosticLogName;
  std::error_code error;
  if (create_private_folder(folder)) return;
  struct stat status {};
  // Rotation comes before the append: with a limit of 1000, a 950-byte file and a 60-byte line
  // start a new file. If the rename fails, the line still goes to the old file.
  if (::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uintmax_t>(status.st_size) + line.size() > limit) {
    std::filesystem::path previous = file;
    previous += ".1";
    std::filesystem::rename(file, previous, error);  // replaces the older one
  }
  // A log an earlier release wrote may be readable by others; from now on it is not.
  narrow_to_private_file(file);
  // O_APPEND puts each write at the file's current end; O_NOFOLLOW makes the open fail if the name
  // is a symbolic link.
  const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd) (void)write_all(fd.get(), line);
}

}  // namespace

std::string describe_current_exception() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "no exception";
  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string out = type != nullptr ? readable_type(*type) : std::string("unknown exception");
  try {
    // Rethrowing is how what() is reached; a value that is no std::exception falls to the second
    // handler and keeps just its type name.
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    out += ": ";
    out += clean_message(error.what());
  } catch (...) {
    if (type == nullptr) return "unknown exception";
  }
  return out;
}

// `source` and `description` are written unaltered, so both must already be single lines.
void log_unexpected(const std::filesystem::path& data_folder, std::string_view source, std::string_view description,
                    std::uintmax_t limit) {
  std::string line = utc_now();
  line += ' ';
  line += source;
  line += " failed unexpectedly: ";
  line += description;
  line += '\n';
  const std::lock_guard lock(log_mutex());
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  if (!data_folder.empty()) append_to_file(data_folder, line, limit);
}

}  // namespace yorl::support
