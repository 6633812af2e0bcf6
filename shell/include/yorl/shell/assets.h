#pragma once

#include "yorl/shell/types.h"

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace yorl::shell {

// One file of the interface's build, brotli-compressed into the executable.
struct EmbeddedAsset {
  std::string_view path;  // absolute key, such as "/index.html"
  const unsigned char* data;
  std::size_t size;
  // The length of the file once decompressed, when the build recorded it (0: not known). The
  // lookup then fills one buffer of that size instead of growing one as it decodes.
  std::size_t decoded_size = 0;
};

struct AssetSet {
  std::span<const EmbeddedAsset> assets;
  // Content-security script sources of the script assets: "'sha256-<base64>'".
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
};

// The file's bytes for an exact key, decompressed anew on every call. An absent key, or
// stored bytes that do not decompress, give nothing.
std::optional<Bytes> lookup_asset(const AssetSet& set, std::string_view key);

struct ResolvedAsset {
  std::string key;
  Bytes bytes;
};

// Decodes a page and the assets its text names (its scripts and style sheets) ahead of their
// requests, on a thread of its own: the start script is megabytes, and decoding it when the web
// view asks for it would hold the page's first frame back by as long. Each decoded file is
// handed out once; any later request for it decodes anew.
class AssetPrefetch {
 public:
  AssetPrefetch(std::span<const EmbeddedAsset> assets, std::string page_key);
  ~AssetPrefetch();
  AssetPrefetch(const AssetPrefetch&) = delete;
  AssetPrefetch& operator=(const AssetPrefetch&) = delete;

  // The bytes of `key`, once decoded, when it is one of the files decoded ahead and was not
  // handed out yet; nothing otherwise (a file that did not decode included).
  std::optional<Bytes> take(std::string_view key);

 private:
  void decode_ahead(std::span<const EmbeddedAsset> assets, const std::string& page_key);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool named_ = false;                                 // the page's own list of files is known
  std::map<std::string, bool, std::less<>> expected_;  // files decoded ahead: true once done
  std::map<std::string, std::optional<Bytes>, std::less<>> decoded_;
  std::thread thread_;
};

// Resolves the path of a request to the application scheme: drop one trailing "/",
// percent-decode, then try the path, the path + ".html", the path + "/index.html" and
// finally "/index.html", so that interface routes such as "/workbench" get the page. A file
// that `ahead` decoded already is taken from it.
std::optional<ResolvedAsset> resolve_asset_request(const AssetSet& set, std::string_view path,
                                                   AssetPrefetch* ahead = nullptr);

// Percent-decoding where invalid UTF-8 becomes U+FFFD and malformed escapes stay as typed.
std::string percent_decode_lossy(std::string_view text);

// The MIME type the scheme answers for a key, by its extension.
std::string mime_type_for(std::string_view key);

}  // namespace yorl::shell
