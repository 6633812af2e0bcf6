#include "support/url.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using yorl::support::default_port_for;
using yorl::support::parse_url;
using yorl::support::Url;

const std::string kCasesScript = std::string(YORL_SOURCE_DIR) + "/core/tests/support/url_cases.mjs";
const std::string kCasesFixture = std::string(YORL_SOURCE_DIR) + "/core/tests/support/url_cases.json";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Where our result knowingly differs from Node 20's URL (ada 2.9.2). The first five are
// Node's departures from the URL standard, where we keep the standard (the reference
// implementation, whatwg-url, agrees with us there); the last two are revisions of the
// standard that this Node does not have yet.
enum class Deviation {
  kNone,
  // Node resolves "g#s" against an opaque-path base such as "foo:a/b"; the standard allows
  // only a reference that starts with '#' there.
  kFragmentOnOpaqueBase,
  // Node drops the last segment of "foo://h/.." to an empty path; the standard keeps "/".
  kEmptiedNonSpecialPath,
  // Node keeps a first file segment like "a:b" through "..", as if it were a drive letter.
  kDriveLetterLookalike,
  // Node keeps a punycode label that decodes to plain ASCII ("xn--zz-"); UTS #46 refuses it.
  kAsciiPunycodeLabel,
  // Node skips the Bidi rule for labels of Arabic-Indic digits ("١", "xn--9hb"), whose first
  // character is a number, not a letter of a right-to-left script.
  kBidiRuleSkipped,
  // '^' in a hierarchical path is written "%5E".
  kCaretInPath,
  // The space that ends an opaque path before its query or fragment is written "%20".
  kSpaceEndingOpaquePath,
};

const char* deviation_name(Deviation d) {
  switch (d) {
    case Deviation::kNone:
      return "none";
    case Deviation::kFragmentOnOpaqueBase:
      return "reference with a later '#' on an opaque-path base";
    case Deviation::kEmptiedNonSpecialPath:
      return "'..' emptying a non-special path";
    case Deviation::kDriveLetterLookalike:
      return "file segment that only starts like a drive letter";
    case Deviation::kAsciiPunycodeLabel:
      return "punycode label of plain ASCII";
    case Deviation::kBidiRuleSkipped:
      return "label of Arabic-Indic digits";
    case Deviation::kCaretInPath:
      return "'^' in a path";
    case Deviation::kSpaceEndingOpaquePath:
      return "space ending an opaque path before '?' or '#'";
  }
  return "";
}

std::string field(const nlohmann::json& c, const char* name) { return c.value(name, std::string()); }

// Compares our parse with Node's for one fixture case. Returns "" when they agree, else a
// description of the first difference.
std::string compare_case(const nlohmann::json& c, const std::expected<Url, std::string>& ours) {
  if (c["href"].is_null()) return ours ? "Node refuses it, we give " + ours->href() : "";
  if (!ours) return "Node gives " + field(c, "href") + ", we refuse it: " + ours.error();
  const Url& u = *ours;
  const std::string search = u.query && !u.query->empty() ? "?" + *u.query : "";
  const std::string hash = u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
  const std::string port = u.port ? std::to_string(*u.port) : "";
  const std::array<std::pair<const char*, std::string>, 10> parts = {{
      {"href", u.href()},
      {"protocol", u.scheme + ":"},
      {"username", u.username},
      {"password", u.password},
      {"hostname", u.host.value_or("")},
      {"port", port},
      {"pathname", u.path},
      {"search", search},
      {"hash", hash},
      {"origin", u.origin()},
  }};
  for (const auto& [name, value] : parts)
    if (field(c, name) != value) return std::string(name) + ": Node gives " + field(c, name) + ", we give " + value;
  return "";
}

Deviation classify(const nlohmann::json& c, const Url* base, const std::expected<Url, std::string>& ours) {
  const bool node_ok = !c["href"].is_null();
  const std::string input = c["input"];
  if (node_ok && !ours && base && base->opaque_path) {
    auto first = input.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && input[first] != '#' && input.find('#') != std::string::npos)
      return Deviation::kFragmentOnOpaqueBase;
  }
  if (node_ok && ours && !ours->is_special() && field(c, "pathname").empty() && ours->path == "/") {
    Url emptied = *ours;
    emptied.path.clear();
    if (emptied.href() == field(c, "href")) return Deviation::kEmptiedNonSpecialPath;
  }
  if (node_ok && ours && ours->scheme == "file") {
    const std::string node_path = field(c, "pathname");
    if (node_path.size() > 3 && std::isalpha(static_cast<unsigned char>(node_path[1])) &&
        (node_path[2] == ':' || node_path[2] == '|') && node_path[3] != '/')
      return Deviation::kDriveLetterLookalike;
  }
  if (node_ok && !ours && ours.error() == "Invalid URL: the host is not a valid domain name.") {
    const std::string hostname = field(c, "hostname");
    for (std::size_t start = 0; start <= hostname.size();) {
      const std::size_t end = std::min(hostname.find('.', start), hostname.size());
      const std::string_view label = std::string_view(hostname).substr(start, end - start);
      if (label.starts_with("xn--") && label.ends_with('-')) return Deviation::kAsciiPunycodeLabel;
      start = end + 1;
    }
    // U+0660 to U+0669 in UTF-8, or the punycode of U+0661.
    for (std::size_t i = 0; i + 1 < input.size(); ++i)
      if (input[i] == '\xD9' && input[i + 1] >= '\xA0' && input[i + 1] <= '\xA9') return Deviation::kBidiRuleSkipped;
    if (hostname.find("xn--9hb") != std::string::npos) return Deviation::kBidiRuleSkipped;
  }
  // The two revisions: Node's path, once revised, must be ours, and the rest of its answer too.
  if (node_ok && ours) {
    const std::string node_path = field(c, "pathname");
    Url as_node = *ours;
    as_node.path = node_path;
    if (as_node.href() == field(c, "href")) {
      std::string revised;
      for (char ch : node_path) revised += ch == '^' && !ours->opaque_path ? std::string("%5E") : std::string(1, ch);
      if (node_path.find('^') != std::string::npos && revised == ours->path) return Deviation::kCaretInPath;
      if (ours->opaque_path && node_path.ends_with(' ') && (ours->query || ours->fragment) &&
          node_path.substr(0, node_path.size() - 1) + "%20" == ours->path)
        return Deviation::kSpaceEndingOpaquePath;
    }
  }
  return Deviation::kNone;
}

struct Outcome {
  std::size_t cases = 0;
  std::map<Deviation, std::size_t> deviations;
  std::vector<std::string> failures;
};

Outcome run_cases(const nlohmann::json& fixture) {
  Outcome outcome;
  for (const auto& c : fixture.at("cases")) {
    ++outcome.cases;
    std::expected<Url, std::string> base_url = std::unexpected(std::string());
    std::expected<Url, std::string> ours = std::unexpected(std::string("base refused"));
    const Url* base = nullptr;
    if (!c["base"].is_null()) {
      base_url = parse_url(c["base"].get<std::string>());
      if (base_url) base = &*base_url;
    }
    if (c["base"].is_null() || base) ours = parse_url(c["input"].get<std::string>(), base);

    std::string difference = compare_case(c, ours);
    if (!difference.empty()) {
      Deviation d = classify(c, base, ours);
      if (d != Deviation::kNone) {
        ++outcome.deviations[d];
      } else {
        outcome.failures.push_back(c["input"].dump() + (base ? " against " + c["base"].dump() : "") + ": " +
                                   difference);
      }
    }
    // Whatever we produce reads back as itself.
    if (ours) {
      auto again = parse_url(ours->href());
      if (!again || again->href() != ours->href())
        outcome.failures.push_back(c["input"].dump() + ": " + ours->href() + " does not read back as itself");
    }
  }
  return outcome;
}

void expect_agreement(const Outcome& outcome) {
  for (const auto& [deviation, count] : outcome.deviations)
    std::printf("known deviation from Node (%s): %zu cases\n", deviation_name(deviation), count);
  std::printf("%zu cases, %zu unexplained differences\n", outcome.cases, outcome.failures.size());
  for (std::size_t i = 0; i < outcome.failures.size() && i < 40; ++i) ADD_FAILURE() << outcome.failures[i];
  EXPECT_TRUE(outcome.failures.empty());
}

std::optional<std::string> run_generator() {
  if (std::system("command -v node >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string command = "node '" + kCasesScript + "' --stdout";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 65536> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) out.append(chunk.data(), n);
  return out;
}

TEST(UrlDifferential, AgreesWithNodeOnTheCommittedTable) {
  auto fixture = nlohmann::json::parse(read_file(kCasesFixture));
  auto outcome = run_cases(fixture);
  EXPECT_GE(outcome.cases, 5000u);
  expect_agreement(outcome);
}

// The table is regenerated when Node is at hand: with the Node it was made with, it must be
// byte for byte the committed one (so the script and the fixture never drift apart); with
// another Node, the fresh answers are compared instead.
TEST(UrlDifferential, CommittedTableIsCurrent) {
  auto fresh = run_generator();
  if (!fresh) GTEST_SKIP() << "node is not on PATH";
  auto fresh_json = nlohmann::json::parse(*fresh);
  auto committed = read_file(kCasesFixture);
  if (fresh_json.at("ada") == nlohmann::json::parse(committed).at("ada")) {
    EXPECT_TRUE(*fresh == committed) << "url_cases.json is out of date: run node core/tests/support/url_cases.mjs";
  } else {
    expect_agreement(run_cases(fresh_json));
  }
}

TEST(UrlParse, RefusalsNameTheProblem) {
  struct Case {
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"example.com/path", "Invalid URL: it has no scheme such as \"https:\" and there is no base URL."},
      {"", "Invalid URL: it has no scheme such as \"https:\" and there is no base URL."},
      {"http://", "Invalid URL: the host is missing."},
      {"http://:80/", "Invalid URL: the host is missing."},
      {"http://user@/", "Invalid URL: the host is missing after the credentials."},
      {"http://example.com:65536/", "Invalid URL: the port is above 65535."},
      {"http://example.com:99999999999999999999/", "Invalid URL: the port is above 65535."},
      {"http://example.com:8o/", "Invalid URL: the port is not a number."},
      {"http://1.2.3.256/", "Invalid URL: the host is not a valid IPv4 address."},
      {"http://0x100000000/", "Invalid URL: the host is not a valid IPv4 address."},
      {"http://1.2.3.4.5/", "Invalid URL: the host is not a valid IPv4 address."},
      {"http://[1::2::3]/", "Invalid URL: the host is not a valid IPv6 address."},
      {"http://[::1/", "Invalid URL: the IPv6 host has no closing ']'."},
      {"http://exa mple.com/", "Invalid URL: the host contains a character a domain cannot hold."},
      {"http://a%25b/", "Invalid URL: the host contains a character a domain cannot hold."},
      {"foo://a b/", "Invalid URL: the host contains a character a host cannot hold."},
      {"http://xn--a/", "Invalid URL: the host is not a valid domain name."},
      {"http://%00/", "Invalid URL: the host contains a character a domain cannot hold."},
      {"http://xn--" + std::string(60, 'a') + "/", "Invalid URL: the host is not a valid domain name."},
      {"http://\u0661a.com/", "Invalid URL: the host is not a valid domain name."},   // mixed directions
      {"http://a\u200db.com/", "Invalid URL: the host is not a valid domain name."},  // a joiner out of place
      {"http://\u00fc" + std::string(5000, 'a') + "/", "Invalid URL: the host is not a valid domain name."},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_FALSE(url) << c.input << " gave " << url->href();
    EXPECT_EQ(url.error(), c.message) << c.input;
  }

  auto opaque = parse_url("mailto:someone@example.com");
  ASSERT_TRUE(opaque);
  auto relative = parse_url("other", &*opaque);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(),
            "Invalid URL: a relative reference cannot be resolved against a base URL without a hierarchical path.");
}

TEST(UrlParse, PartsAndTheirDerivedForms) {
  auto url = parse_url("HTTPS://User:P%40ss@Example.COM:8443/a/./b/../c?q=1 2#frag ment");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "User");
  EXPECT_EQ(url->password, "P%40ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/c");
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->query, "q=1%202");
  EXPECT_EQ(url->fragment, "frag%20ment");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->default_port(), 443);
  EXPECT_EQ(url->effective_port(), 8443);
  EXPECT_EQ(url->origin(), "https://example.com:8443");
  EXPECT_EQ(url->host_with_port(), "example.com:8443");
  EXPECT_EQ(url->path_and_query(), "/a/c?q=1%202");
  EXPECT_EQ(url->href(), "https://User:P%40ss@example.com:8443/a/c?q=1%202#frag%20ment");

  auto plain = parse_url("http://[::ffff:127.0.0.1]:80");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->host, "[::ffff:7f00:1]");
  EXPECT_EQ(plain->port, std::nullopt);
  EXPECT_EQ(plain->effective_port(), 80);
  EXPECT_EQ(plain->host_with_port(), "[::ffff:7f00:1]");
  EXPECT_EQ(plain->path_and_query(), "/");
  EXPECT_EQ(plain->origin(), "http://[::ffff:7f00:1]");

  auto file = parse_url("file:///C:/dir/../x.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host, "");
  EXPECT_EQ(file->path, "/C:/x.txt");
  EXPECT_EQ(file->origin(), "null");
  EXPECT_EQ(file->effective_port(), 0);

  auto opaque = parse_url("mailto:a@example.com?subject=hi");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_EQ(opaque->host, std::nullopt);
  EXPECT_EQ(opaque->path, "a@example.com");
  EXPECT_EQ(opaque->origin(), "null");

  auto base = parse_url("https://api.example.com/v1/users/?page=2");
  ASSERT_TRUE(base);
  auto resolved = parse_url("../orders?id=7", &*base);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->href(), "https://api.example.com/v1/orders?id=7");

  EXPECT_EQ(default_port_for("http"), 80);
  EXPECT_EQ(default_port_for("wss"), 443);
  EXPECT_EQ(default_port_for("ftp"), 21);
  EXPECT_EQ(default_port_for("file"), std::nullopt);
  EXPECT_EQ(default_port_for("foo"), std::nullopt);
}

TEST(UrlParse, PathsAndHostsAsTheStandardNowWritesThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://example.com/a^b?^#^", "http://example.com/a%5Eb?^#^"},
      {"foo://h/^", "foo://h/%5E"},
      {"foo:a^b", "foo:a^b"},  // opaque paths keep it
      {"foo:a b ?c", "foo:a b%20?c"},
      {"foo:a  #c", "foo:a %20#c"},
      {"foo:a b", "foo:a b"},
      {"http://\u2603/", "http://xn--n3h/"},
      {"http://%e2%98%83/", "http://xn--n3h/"},
      {"http://XN--N3H.net/", "http://xn--n3h.net/"},
      {"https://xn--ls8h.la/", "https://xn--ls8h.la/"},
      {"http://-a-.b-/", "http://-a-.b-/"},  // hyphens are not checked
      {"http://ab--c.de/", "http://ab--c.de/"},
      {"http://a..b/", "http://a..b/"},  // nor DNS lengths and empty labels
      {"http://b\u00fccher." + std::string(250, 'a') + "/", "http://xn--bcher-kva." + std::string(250, 'a') + "/"},
      {"http://\u05d0\u05d1.com/", "http://xn--4dbc.com/"},
  };
  for (const auto& [input, href] : cases) {
    auto url = parse_url(input);
    ASSERT_TRUE(url) << input << ": " << url.error();
    EXPECT_EQ(url->href(), href) << input;
  }
}

TEST(UrlParse, LongHostileInputStaysCorrect) {
  // Many dot segments, long userinfo and a deep path: each is one pass and collapses as it should.
  std::string climb = "http://h/";
  for (int i = 0; i < 100000; ++i) climb += "a/";
  for (int i = 0; i < 100001; ++i) climb += "../";
  auto url = parse_url(climb + "end");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://h/end");

  std::string ats = "http://" + std::string(100000, '@') + "h/";
  auto at_url = parse_url(ats);
  ASSERT_TRUE(at_url);
  EXPECT_EQ(at_url->host, "h");
  EXPECT_EQ(at_url->username.size(), 3u * 99999);

  // A megabyte of short punycode labels is read in one linear pass, as Node reads it; a
  // single label that long is refused before its quadratic decoding starts.
  std::string punycode_labels;
  for (int i = 0; i < 70000; ++i) punycode_labels += "xn--bcher-kva.";
  auto many_labels = parse_url("http://" + punycode_labels + "/");
  ASSERT_TRUE(many_labels) << many_labels.error();
  EXPECT_EQ(*many_labels->host, punycode_labels);
  EXPECT_FALSE(parse_url("http://xn--" + std::string(1 << 20, 'a') + "/"));
  EXPECT_FALSE(parse_url("http://\u00fc" + std::string(1 << 20, 'a') + "/"));

  auto long_host = parse_url("http://" + std::string(1 << 20, 'a') + "/");
  ASSERT_TRUE(long_host);
  EXPECT_EQ(long_host->host->size(), 1u << 20);
}

}  // namespace
