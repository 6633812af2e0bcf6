#pragma once

// The one JSON writer of the native side. Output is compact (no spaces), object members
// keep their insertion order (ordered_json), and numbers have one fixed layout:
//
//   - integers print as integers ("42", "-7", "18446744073709551615");
//   - finite floating-point numbers print with the fewest digits that read back to the
//     same double, as "1.0", "0.25", "1e16", "1.5e-7": plain notation while the decimal
//     point falls within 16 digits of the first digit and no more than 5 zeros follow it,
//     scientific notation ("e" without "+" or leading zeros) otherwise;
//   - non-finite numbers become null.
//
// nlohmann's own dump prints "1e+16" and "1.0" as "1.0" only by accident of its format;
// the page and stored files compare this text, so everything that leaves the process as
// JSON goes through `write_json`.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace yorl::base {

using Json = nlohmann::ordered_json;

// Fails only for text that is not valid UTF-8, with a message naming the problem.
std::expected<std::string, std::string> write_json(const Json& value);

// The number layout on its own, for callers that build JSON text by hand.
std::string format_json_number(double value);

}  // namespace yorl::base
