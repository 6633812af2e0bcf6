/*
 * Picks the coding to undo from a response's headers, then undoes it with a zlib or brotli stream
 * that lives as long as its decoder. The library state carries half-read data from one decode call
 * to the next, while the advanced input span shows the caller which bytes are still unused. Either
 * library can take in all its input and still hold output back, so an empty input does not mean
 * that everything has been written. Whether the body was cut short shows only in complete, once
 * the last bytes have been decoded.
 */
#include "http/content_decoding.h"
#include "yorl/base/ascii.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

namespace yorl::http {

namespace {

std::string lower_trimmed(std::string_view text) { return base::ascii_lower(base::trim_ascii(text, " \t")); }

// gzip (members one after another, as RFC 1952 allows) and deflate (zlib-wrapped as the
// coding says, or raw deflate as some servers send it).
class ZlibDecoder final : public ContentDecoder {
 public:
  explicit ZlibDecoder(ContentCoding coding) : gzip_(coding == ContentCoding::gzip) {
    // With MAX_WBITS at 15, 31 makes zlib expect a gzip wrapper, 15 a zlib wrapper, and the later
    // retry's -15 no wrapper at all.
    start(gzip_ ? 16 + MAX_WBITS : MAX_WBITS);
  }
  ~ZlibDecoder() override {
    if (ready_) inflateEnd(&stream_);
  }

  std::optional<std::size_t> decode(std::span<const std::uint8_t>& input, std::span<std::uint8_t> output) override {
    if (!ready_) return std::nullopt;
    std::size_t written = 0;
    while (written < output.size()) {
      if (ended_) {
        // Bytes after the end: another gzip member, or padding that is dropped.
        if (!gzip_ || input.empty()) {
          input = input.subspan(input.size());
          break;
        }
        if (input.size() < 2 && !input.empty() && input[0] == 0x1F) break;  // wait for the magic
        if (input.size() >= 2 && input[0] == 0x1F && input[1] == 0x8B) {
          // Keeps the window setting, so the next member is read as gzip too. Clearing ended_
          // makes complete answer false if the body stops inside that member.
          inflateReset(&stream_);
          ended_ = false;
        } else {
          input = input.subspan(input.size());
          break;
        }
      }
      stream_.next_in = const_cast<Bytef*>(input.data());
      // zlib counts in 32 bits; a longer span goes through in slices as the loop comes round.
      stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT32_MAX));
      stream_.next_out = output.data() + written;
      stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(output.size() - written, UINT32_MAX));
      const uInt in_before = stream_.avail_in;
      const uInt out_before = stream_.avail_out;
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t used = in_before - stream_.avail_in;
      const std::size_t made = out_before - stream_.avail_out;
      // A zlib header's first two bytes, read as one big-endian number, must divide by 31: 78 9C
      // is 30876 = 31 * 996 and passes, 4B 4C is 19276 and fails. The retry needs consumed_ at 0,
      // since bytes already cut from input could not be read again.
      if (status == Z_DATA_ERROR && !gzip_ && !tried_raw_ && !produced_ && consumed_ == 0) {
        // Not zlib-wrapped: start again on the same bytes as raw deflate.
        tried_raw_ = true;
        inflateEnd(&stream_);
        ready_ = false;
        start(-MAX_WBITS);
        if (!ready_) return std::nullopt;
        continue;
      }
      // Z_BUF_ERROR only means that no progress was possible this time, so it is not a failure.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return std::nullopt;
      input = input.subspan(used);
      consumed_ += used;
      written += made;
      produced_ = produced_ || made > 0;
      if (status == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      if (used == 0 && made == 0) break;  // needs more input
    }
    return written;
  }

  bool complete() const override { return consumed_ == 0 || ended_; }

 private:
  // Overwrites stream_ without freeing it, so a live stream must go through inflateEnd first.
  void start(int window_bits) {
    stream_ = z_stream{};
    ready_ = inflateInit2(&stream_, window_bits) == Z_OK;
  }

  z_stream stream_{};
  bool gzip_;
  bool ready_ = false;
  bool ended_ = false;
  bool tried_raw_ = false;
  bool produced_ = false;
  std::size_t consumed_ = 0;
};

class BrotliDecoder final : public ContentDecoder {
 public:
  BrotliDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliDecoder() override {
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }

  std::optional<std::size_t> decode(std::span<const std::uint8_t>& input, std::span<std::uint8_t> output) override {
    if (state_ == nullptr) return std::nullopt;
    if (ended_) {
      input = input.subspan(input.size());
      return 0;
    }
    std::size_t available_in = input.size();
    const std::uint8_t* next_in = input.data();
    std::size_t available_out = output.size();
    std::uint8_t* next_out = output.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state_, &available_in, &next_in, &available_out, &next_out, nullptr);
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // The library counts available_in down to what is left, so the difference is what it used.
    consumed_ += input.size() - available_in;
    input = input.subspan(input.size() - available_in);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      ended_ = true;
      input = input.subspan(input.size());
    }
    return output.size() - available_out;
  }

  bool complete() const override { return consumed_ == 0 || ended_; }

 private:
  BrotliDecoderState* state_;
  bool ended_ = false;
  std::size_t consumed_ = 0;
};

}  // namespace

// Gathers entries over repeated headers and comma lists: "identity, GZIP" leaves one and gives
// gzip, while "gzip, br" leaves two and gives nothing.
std::optional<ContentCoding> decodable_coding(const HeaderList& headers) {
  std::vector<std::string> codings;
  for (const auto& [name, value] : headers) {
    if (lower_trimmed(name) != "content-encoding") continue;
    std::string_view rest = value;
    while (true) {
      const std::size_t comma = rest.find(',');
      std::string coding = lower_trimmed(rest.substr(0, comma));
      if (!coding.empty() && coding != "identity") codings.push_back(std::move(coding));
      // Must come before the next step: npos + 1 wraps to 0, and the same text would be read
      // forever.
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  if (codings.size() != 1) return std::nullopt;
  if (codings[0] == "gzip" || codings[0] == "x-gzip") return ContentCoding::gzip;
  if (codings[0] == "deflate") return ContentCoding::deflate;
  if (codings[0] == "br") return ContentCoding::br;
  return std::nullopt;
}

// A failed library set-up is not reported here; the decoder then answers nullopt from decode.
std::unique_ptr<ContentDecoder> ContentDecoder::create(ContentCoding coding) {
  if (coding == ContentCoding::br) return std::make_unique<BrotliDecoder>();
  return std::make_unique<ZlibDecoder>(coding);
}

}  // namespace yorl::http
