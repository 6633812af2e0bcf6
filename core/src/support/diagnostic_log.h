#pragma once

// The developer's log of failures that no message to the user explains: an exception that
// escaped a command body and reached the user only as "The command failed unexpectedly".
// Each entry is one line on stderr and in "logs/diagnostics.log" under the application's
// data folder: the time (UTC), what was running (a command's name from the command table)
// and the exception's type and message. Nothing the user sent is written: no arguments, no
// bodies, and quoted text in an exception's message (where libraries echo their input) is
// left out.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace yorl::support {

inline constexpr std::string_view kDiagnosticLogFolder = "logs";
inline constexpr std::string_view kDiagnosticLogName = "diagnostics.log";

// The log file grows to about this size; then it becomes "diagnostics.log.1" (replacing the
// one before) and a new file starts, so the two together stay near twice this size.
inline constexpr std::uintmax_t kDiagnosticLogLimit = 1024 * 1024;

// The exception being handled, as "type: message": the type's readable name, and the message
// on one line, quoted passages replaced by '…' and cut to a few hundred bytes. Call it only
// inside a catch block; "unknown exception" for a thrown value that is no std::exception.
std::string describe_current_exception();

// Appends "<time> <source> failed unexpectedly: <description>" to stderr and, when
// `data_folder` is not empty, to its log file (created owner-only, with its folder, on first
// use). Safe from any thread; a log that cannot be written is passed over.
void log_unexpected(const std::filesystem::path& data_folder, std::string_view source, std::string_view description,
                    std::uintmax_t limit = kDiagnosticLogLimit);

}  // namespace yorl::support
