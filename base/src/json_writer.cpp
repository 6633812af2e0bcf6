/*
 * Serialises a JSON tree to compact text in one pass over an explicit stack of open containers.
 * Scalars and keys are appended to one shared output string, and strings are checked as UTF-8
 * while they are copied. A failure in any helper travels up as false, and write_json then drops
 * the partial text and returns an error. Floating-point layout is a separate function, also usable
 * on its own.
 */
#include "yorl/base/json_writer.h"

#include "yorl/base/json_escape.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace yorl::base {

namespace {

// Appends `text` as a JSON string; refuses text that is not UTF-8.
bool append_string(std::string& out, const std::string& text) {
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      append_json_escaped(out, std::string_view(text).substr(i, 1));
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is refused without reading past it.
    if (i + length > size) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    const bool overlong =
        (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    // Well-formed bit patterns can still be invalid: C0 80 is an overlong zero, ED A0 80 decodes
    // to the surrogate 0xD800, and a lead byte of F5 or more exceeds 0x10FFFF.
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    out.append(text, i, length);
    i += length;
  }
  out.push_back('"');
  return true;
}

// A scalar as JSON text; false for text that is not UTF-8 and for binary values.
bool append_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return true;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return true;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return true;
    case Json::value_t::number_float:
      out += format_json_number(value.get<double>());
      return true;
    case Json::value_t::string:
      return append_string(out, value.get_ref<const std::string&>());
    case Json::value_t::binary:
    case Json::value_t::array:
    case Json::value_t::object:
      break;
  }
  return false;
}

// Writes without recursion: a stored record or an answer may nest as deep as its writer
// made it, and the thread's stack must not be the limit.
bool append_value(std::string& out, const Json& value) {
  struct Open {
    Json::const_iterator next;
    Json::const_iterator end;
    bool object;
    bool first = true;
  };
  std::vector<Open> open;
  // The value to write next; null means that the innermost open container goes on with its next
  // member or its closing bracket.
  const Json* pending = &value;
  for (;;) {
    if (pending != nullptr) {
      if (pending->is_structured()) {
        const bool object = pending->is_object();
        out.push_back(object ? '{' : '[');
        open.push_back({pending->cbegin(), pending->cend(), object});
      } else if (!append_scalar(out, *pending)) {
        return false;
      }
      pending = nullptr;
    }
    // No container is open, so the root has been written, whether it was a scalar or a container
    // that has just closed.
    if (open.empty()) return true;
    Open& top = open.back();
    if (top.next == top.end) {
      out.push_back(top.object ? '}' : ']');
      open.pop_back();
      continue;
    }
    if (!top.first) out.push_back(',');
    top.first = false;
    if (top.object) {
      if (!append_string(out, top.next.key())) return false;
      out.push_back(':');
    }
    pending = &*top.next;
    // Step past the child now: when it is a container, the next round pushes a frame, which may
    // move the stack and invalidate `top`. On return to this frame the iterator already stands at
    // the following sibling.
    ++top.next;
  }
}

}  // namespace

// Takes the shortest digits from to_chars and places the decimal point itself, using `point`, the
// number of digits before it. 12.5 arrives as "1.25e+01", giving digits "125" and point 2.
std::string format_json_number(double value) {
  if (!std::isfinite(value)) return "null";
  // Shortest round-trip digits in scientific form: "-d.ddde±XX".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  std::string scientific(buffer, result.ptr);
  std::string out;
  std::size_t pos = 0;
  if (scientific[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
  }
  const int exponent = std::stoi(scientific.substr(e + 1));
  const int length = static_cast<int>(digits.size());
  // The value is 0.DIGITS x 10^point.
  const int point = exponent + 1;
  // The sign is already written, so negative zero comes out as "-0.0".
  if (digits == "0") {
    out += "0.0";
    return out;
  }
  // Whole numbers: 100 has digits "1" and point 3, so two zeros are added, giving "100.0". The
  // ".0" keeps the text recognisable as floating point.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // One digit goes before the point, hence the exponent is `point` - 1: 1e16 has point 17 and
    // prints as "1e16".
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
  return out;
}

std::expected<std::string, std::string> write_json(const Json& value) {
  std::string out;
  if (!append_value(out, value)) return std::unexpected(std::string("JSON text must be valid UTF-8"));
  return out;
}

}  // namespace yorl::base
