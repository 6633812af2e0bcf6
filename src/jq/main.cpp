// The jq helper. It reads framed records on standard input and answers framed records on
// standard output; every record is a tag byte, a 64-bit little-endian length and that many
// bytes.
//   in:  'P' program (once, first), then 'I' input JSON text (any number); end of input ends.
//   out: 'R' compiled, or 'C' compile diagnostics (then exit);
//        per input: 'V' value JSON text (any number), then 'D' done, or instead of 'D' one of
//        'E' runtime error, 'H' halt description, 'J' input that jq cannot read (then exit).
// Arguments: CPU seconds (for each input), address-space bytes. Standard error goes nowhere
// (the parent opens it on /dev/null); the environment is empty.
//
// Modules are refused in every form. A program's own metadata ({search: "/"}) overrides any
// search path set here, so emptying the path is not enough: the program is compiled behind a
// prelude of definitions, and the grammar accepts `module`, `import` and `include` only at
// the very start of a program, so after the prelude they are syntax errors. The prelude also
// replaces the builtins that read module files or name places on disk (`modulemeta`,
// `get_search_list`, `get_jq_origin`, `get_prog_origin`) with bodies that do not compile, so
// a program that calls them is refused when it is compiled.
extern "C" {
#include <jq.h>
#include <jv.h>
}

#include "content/query/jq_frames.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool read_exact(void* into, std::size_t n) {
  auto* p = static_cast<char*>(into);
  while (n > 0) {
    const ssize_t got = ::read(0, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_exact(const void* from, std::size_t n) {
  const auto* p = static_cast<const char*>(from);
  while (n > 0) {
    const ssize_t put = ::write(1, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

void send(char tag, const std::string& payload) {
  const std::string header = yorl::content::query::jq_frame_header(tag, payload.size());
  if (!write_exact(header.data(), header.size()) || !write_exact(payload.data(), payload.size())) std::_Exit(3);
}

bool receive(char& tag, std::string& payload) {
  std::string header(yorl::content::query::kJqFrameHeaderBytes, '\0');
  if (!read_exact(header.data(), header.size())) return false;
  tag = header[0];
  const std::uint64_t n = yorl::content::query::jq_frame_length(header);
  // A length no string can hold ends the helper like the end of its input.
  if (n > payload.max_size()) return false;
  payload.resize(static_cast<std::size_t>(n));
  return read_exact(payload.data(), payload.size());
}

// Reads the rest of an input record (`length` bytes after its header) into `input` and parses
// it as it arrives, so that the parse goes on while the parent is still sending; answers what
// jv_parse_sized would answer for the whole text, with the same messages. The record is read
// to its end whatever the parse found: the parent is still writing it.
bool receive_value(std::uint64_t length, std::string& input, jv& value) {
  if (length > input.max_size() || length > static_cast<std::uint64_t>(INT32_MAX)) return false;
  input.resize(static_cast<std::size_t>(length));
  jv_parser* parser = jv_parser_new(0);
  jv first = jv_invalid();
  bool have_first = false;
  jv failure = jv_invalid();
  bool failed = false;
  std::size_t done = 0;
  bool last = false;
  while (!last) {
    std::size_t got = 0;
    if (done < input.size()) {
      const ssize_t n = ::read(0, input.data() + done, std::min<std::size_t>(input.size() - done, 1 << 20));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        jv_free(first);
        jv_free(failure);
        jv_parser_free(parser);
        return false;
      }
      got = static_cast<std::size_t>(n);
    }
    last = done + got == input.size();
    if (!failed) {
      jv_parser_set_buf(parser, input.data() + done, static_cast<int>(got), last ? 0 : 1);
      for (jv next; !failed;) {
        next = jv_parser_next(parser);
        if (jv_is_valid(next)) {
          if (!have_first) {
            first = next;
            have_first = true;
            continue;
          }
          jv_free(next);
          failure = jv_invalid_with_msg(jv_string("Unexpected extra JSON values"));
          failed = true;
        } else if (jv_invalid_has_msg(jv_copy(next))) {
          failure = next;
          failed = true;
        } else {
          jv_free(next);
          break;  // this piece is used up
        }
      }
    }
    done += got;
  }
  jv_parser_free(parser);
  if (!failed && !have_first) {
    failure = jv_invalid_with_msg(jv_string("Expected JSON value"));
    failed = true;
  }
  if (!failed) {
    jv_free(failure);
    value = first;
    return true;
  }
  jv_free(first);
  jv message = jv_invalid_get_msg(failure);
  value = jv_invalid_with_msg(jv_string_fmt("%s (while parsing '%s')", jv_string_value(message), input.c_str()));
  jv_free(message);
  return true;
}

std::string text_of(jv value) {  // consumes value
  if (jv_get_kind(value) == JV_KIND_STRING) {
    std::string s(jv_string_value(value), static_cast<std::size_t>(jv_string_length_bytes(jv_copy(value))));
    jv_free(value);
    return s;
  }
  jv dumped = jv_dump_string(value, 0);
  std::string s = std::string(jv_string_value(dumped)) + " (not a string)";
  jv_free(dumped);
  return s;
}

void collect_diagnostic(void* context, jv message) {
  auto& all = *static_cast<std::vector<std::string>*>(context);
  std::string text = text_of(message);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  all.push_back(std::move(text));
}

constexpr const char* kRefusal = "module_loading_is_not_supported";
constexpr const char* kPrelude =
    "def modulemeta: module_loading_is_not_supported; def get_search_list: module_loading_is_not_supported; "
    "def get_jq_origin: module_loading_is_not_supported; def get_prog_origin: module_loading_is_not_supported; ";

void erase_all(std::string& text, std::string_view part) {
  for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
}

void replace_all(std::string& text, std::string_view part, std::string_view by) {
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += by.size()) {
    text.replace(at, part.size(), by);
  }
}

// The diagnostics as the user's program would have them, in the words of the query: one
// plain sentence for a module directive or a refused builtin; otherwise only the first line
// of each diagnostic (jq quotes the program's line after it, padded where the prelude was),
// without the command-line tool's prefix, its hint about shell quoting and its closing count
// of compile errors, and with the parser's token names in words.
std::string user_diagnostics(const std::vector<std::string>& diagnostics) {
  std::string all;
  for (const std::string& text : diagnostics) {
    std::string message = text.substr(0, text.find('\n'));
    for (const char* refused : {"unexpected import", "unexpected include", "unexpected module", kRefusal}) {
      if (message.find(refused) != std::string::npos) return "module loading is not supported";
    }
    if (message.starts_with("jq: ") && message.find("compile error") != std::string::npos) continue;
    erase_all(message, kPrelude);
    if (message.starts_with("jq: error: ")) message.erase(0, std::strlen("jq: error: "));
    erase_all(message, " (Unix shell quoting issues?)");
    replace_all(message, " at <top-level>, line ", " at line ");
    replace_all(message, "$end", "end of expression");
    replace_all(message, "INVALID_CHARACTER", "invalid character");
    while (!message.empty() && (message.back() == ':' || message.back() == ' ')) message.pop_back();
    if (message.empty()) continue;
    if (!all.empty()) all += "; ";
    all += message;
  }
  return all.empty() ? "the expression does not compile" : all;
}

rlim_t cpu_seconds_used() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
}

// Gives the next piece of work `seconds` of CPU time from now: the limit is per input, so a
// long NDJSON body of small lines is not stopped by the sum of its lines.
void allow_cpu(rlim_t seconds) {
  struct rlimit l {};
  getrlimit(RLIMIT_CPU, &l);
  l.rlim_cur = cpu_seconds_used() + seconds;
  if (l.rlim_max != RLIM_INFINITY && l.rlim_cur > l.rlim_max) l.rlim_cur = l.rlim_max;
  setrlimit(RLIMIT_CPU, &l);
}

void limit(int resource, rlim_t value) {
  struct rlimit l {
    value, value
  };
  setrlimit(resource, &l);
}

}  // namespace

int main(int argc, char** argv) {
  // The soft CPU limit sends SIGXCPU, which ends the helper; it is moved on for each input.
  rlim_t cpu = 5;
  if (argc >= 3) {
    cpu = std::strtoull(argv[1], nullptr, 10);
    allow_cpu(cpu);
    limit(RLIMIT_AS, std::strtoull(argv[2], nullptr, 10));
  }
  limit(RLIMIT_CORE, 0);

  char tag = 0;
  std::string program;
  if (!receive(tag, program) || tag != 'P') return 2;

  jq_state* jq = jq_init();
  if (jq == nullptr) return 2;
  std::vector<std::string> diagnostics;
  jq_set_error_cb(jq, collect_diagnostic, &diagnostics);
  jq_set_attr(jq, jv_string("JQ_LIBRARY_PATH"), jv_array());
  const std::string guarded = kPrelude + program;
  if (!jq_compile(jq, guarded.c_str())) {
    send('C', diagnostics.empty() ? std::string("the program does not compile") : user_diagnostics(diagnostics));
    return 0;
  }
  send('R', {});

  std::string input;
  std::string header(yorl::content::query::kJqFrameHeaderBytes, '\0');
  while (read_exact(header.data(), header.size())) {
    if (header[0] != 'I') return 2;
    if (argc >= 3) allow_cpu(cpu);
    jv value;
    if (!receive_value(yorl::content::query::jq_frame_length(header), input, value)) return 0;
    if (!jv_is_valid(value)) {
      send('J', jv_invalid_has_msg(jv_copy(value)) ? text_of(jv_invalid_get_msg(value)) : "invalid input");
      return 0;
    }
    jq_start(jq, value, 0);
    jv out;
    while (jv_is_valid(out = jq_next(jq))) send('V', text_of(jv_dump_string(out, 0)));
    if (jq_halted(jq)) {
      jv_free(out);
      jv code = jq_get_exit_code(jq);
      std::string description = "the program halted";
      if (jv_get_kind(code) == JV_KIND_NUMBER)
        description += " with exit code " + std::to_string(static_cast<long long>(jv_number_value(code)));
      jv_free(code);
      jv message = jq_get_error_message(jq);
      if (jv_is_valid(message) && jv_get_kind(message) != JV_KIND_NULL) {
        std::string text = text_of(message);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        description += ": " + text;
      } else {
        jv_free(message);
      }
      send('H', description);
      return 0;
    }
    if (jv_invalid_has_msg(jv_copy(out))) {
      send('E', text_of(jv_invalid_get_msg(out)));
      return 0;
    }
    jv_free(out);
    send('D', {});
  }
  jq_teardown(&jq);
  return 0;
}
