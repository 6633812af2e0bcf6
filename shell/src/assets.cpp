/*
 * Finds Brotli-compressed files embedded in the program by key, and turns a request path into the
 * decoded bytes of one of them. resolve_asset_request decodes the path and tries up to four keys
 * in order; for each it asks an AssetPrefetch, when one is given, before lookup_asset decodes on
 * the spot. The prefetch runs a thread that decodes the page and then the assets the page names,
 * sharing its progress with take() under one mutex and a condition variable. A missing entry and
 * one that fails to decode both come back as nullopt.
 */
#include "yorl/shell/assets.h"

#include <brotli/decode.h>

#include <array>

namespace yorl::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t utf8_sequence_length(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // The second byte's range narrows for two leads: E0 80 80 would be overlong, and ED A0 80
    // would be the surrogate U+D800.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is not read past it.
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

// Replaces one byte and tries again at the next, so E2 82 41 becomes two replacement characters
// followed by "A".
std::string replace_invalid_utf8(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t len = utf8_sequence_length(raw, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits after it stays as text: "100%" and "%zz" come out
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  // Validity is judged only after all escapes are decoded, because one character may span several:
  // "%C3%A9" is a single é.
  return replace_invalid_utf8(raw);
}

namespace {

// Decodes a stream whose length is not known, growing the buffer as it goes.
std::optional<Bytes> decompress_growing(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  Bytes out;
  std::array<std::uint8_t, 65536> buffer{};
  std::size_t available_in = asset.size;
  const std::uint8_t* next_in = asset.data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer.data(), next_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A truncated or corrupt entry counts as absent rather than serving half a file.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Bytes> lookup_asset(const AssetSet& set, std::string_view key) {
  for (const EmbeddedAsset& asset : set.assets) {
    if (asset.path != key) continue;
    // A recorded size of zero means the length is not known; an embedded file that is truly empty
    // also takes this way and decodes to empty bytes, not nullopt.
    if (asset.decoded_size == 0) return decompress_growing(asset);
    // The start script is megabytes: decoding it straight into its final buffer spares the
    // copies and fresh pages of a buffer that doubles, on the path of the window's first paint.
    Bytes out(asset.decoded_size);
    std::size_t decoded = out.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(asset.size, asset.data, &decoded, out.data());
    // A corrupt entry, or one whose recorded length is not its length, counts as absent.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != out.size()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

AssetPrefetch::AssetPrefetch(std::span<const EmbeddedAsset> assets, std::string page_key)
    : thread_([this, assets, page_key = std::move(page_key)] { decode_ahead(assets, page_key); }) {}

// Joining waits until the page and the assets it names have been decoded, even when none is taken.
AssetPrefetch::~AssetPrefetch() { thread_.join(); }

void AssetPrefetch::decode_ahead(std::span<const EmbeddedAsset> assets, const std::string& page_key) {
  const AssetSet set{assets, {}, {}};
  std::optional<Bytes> page = lookup_asset(set, page_key);
  std::vector<std::string> named;
  if (page) {
    const std::string_view text(reinterpret_cast<const char*>(page->data()), page->size());
    for (const EmbeddedAsset& asset : assets) {
      // A key is named by its quoted form: "/assets/index-1.js" is not also "/assets/index-1.js.map".
      const std::string quoted = "\"" + std::string(asset.path) + "\"";
      if (asset.path != page_key && text.find(quoted) != std::string_view::npos) named.emplace_back(asset.path);
    }
  }
  {
    // All keys are entered before named_ turns true, and later writes only change existing
    // entries, so take() can hold its iterator across a wait. True in expected_ means the attempt
    // is over, whether or not it yielded bytes.
    const std::lock_guard lock(mutex_);
    expected_[page_key] = true;
    decoded_[page_key] = std::move(page);
    for (const std::string& key : named) expected_[key] = false;
    named_ = true;
  }
  changed_.notify_all();
  for (const std::string& key : named) {
    std::optional<Bytes> bytes = lookup_asset(set, key);
    {
      const std::lock_guard lock(mutex_);
      expected_[key] = true;
      decoded_[key] = std::move(bytes);
    }
    changed_.notify_all();
  }
}

// Blocks until the page has been scanned, then until this key's decode has ended. A result is
// moved out once; a second request, an unnamed key or a failed decode gives nullopt, and
// resolve_asset_request then decodes for itself.
std::optional<Bytes> AssetPrefetch::take(std::string_view key) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return named_; });
  const auto expected = expected_.find(key);
  if (expected == expected_.end()) return std::nullopt;
  changed_.wait(lock, [&] { return expected->second; });
  const auto found = decoded_.find(key);
  if (found == decoded_.end()) return std::nullopt;  // handed out before
  std::optional<Bytes> bytes = std::move(found->second);
  decoded_.erase(found);
  return bytes;
}

std::optional<ResolvedAsset> resolve_asset_request(const AssetSet& set, std::string_view request_path,
                                                   AssetPrefetch* ahead) {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  const auto key_of = [](const std::string& text) { return text.starts_with('/') ? text : "/" + text; };
  // For "/settings/" the keys are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". The last makes an unknown path answer with the index page, and the returned key
  // names the asset actually found.
  const std::array<std::string, 4> candidates = {key_of(decoded), key_of(decoded + ".html"),
                                                 key_of(decoded + "/index.html"), key_of("index.html")};
  for (const std::string& key : candidates) {
    if (ahead != nullptr) {
      if (auto bytes = ahead->take(key)) return ResolvedAsset{key, std::move(*bytes)};
    }
    if (auto bytes = lookup_asset(set, key)) return ResolvedAsset{key, std::move(*bytes)};
  }
  return std::nullopt;
}

std::string mime_type_for(std::string_view key) {
  // The match is exact and case-sensitive on the text after the last dot: "/a.js.map" and "/A.PNG"
  // both get the generic type.
  const auto dot = key.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table = {{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
  }};
  for (const auto& [extension, type] : table) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace yorl::shell
