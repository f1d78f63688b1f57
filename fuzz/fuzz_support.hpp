// Helpers shared by the fuzz targets: every call of the public API over one
// byte vector, and piece sizes that replay from the input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "ornik/ornik.hpp"

namespace fuzz {

// A codec of the table, chosen by the low bits of `pick`.
inline ornik::Codec codecFrom(unsigned pick) {
  const auto all = ornik::codecs();
  return all[pick % all.size()].variant;
}

using Bytes = std::vector<std::uint8_t>;

// A finding: says which property failed, and libFuzzer keeps the input.
inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_REQUIRE(holds) ((holds) ? (void)0 : ::fuzz::fail(#holds, __FILE__, __LINE__))

// Mostly small pieces, now and then a large one, drawn from a seed taken
// from the input so that a finding replays exactly.
class Pieces {
 public:
  explicit Pieces(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  // The seed from four bytes of the fuzz input, least significant first.
  explicit Pieces(const std::uint8_t* seed)
      : Pieces(static_cast<std::uint32_t>(seed[0]) | static_cast<std::uint32_t>(seed[1]) << 8 |
               static_cast<std::uint32_t>(seed[2]) << 16 |
               static_cast<std::uint32_t>(seed[3]) << 24) {}
  std::size_t next(std::size_t left) {
    state_ = state_ * 1664525u + 1013904223u;
    const std::uint32_t r = state_ >> 8;
    const std::size_t size = (r & 7) == 0 ? 1 + (r >> 3) % 9000 : 1 + (r >> 3) % 40;
    return std::min(size, left);
  }
  bool coin() {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 31) != 0;
  }

 private:
  std::uint32_t state_;
};

// What a call restored or wrote, and how it ended.
struct Result {
  Bytes bytes;
  ornik::ErrorCode code = ornik::ErrorCode::ok;
};

inline Bytes readAll(std::FILE* file) {
  Bytes bytes;
  std::rewind(file);
  std::uint8_t block[4096];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0)
    bytes.insert(bytes.end(), block, block + n);
  return bytes;
}

inline std::FILE* fileWith(std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::tmpfile();
  FUZZ_REQUIRE(file != nullptr);
  if (!bytes.empty())
    FUZZ_REQUIRE(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  std::rewind(file);
  return file;
}

// ---- Compression ---------------------------------------------------------------

inline Result compressBuffer(ornik::Variant variant, std::span<const std::uint8_t> in,
                             const ornik::Options& options) {
  Result r;
  ornik::Status status;
  r.bytes = ornik::compress(variant, in, options, status);
  r.code = status.code;
  return r;
}

inline Result compressSpan(ornik::Variant variant, std::span<const std::uint8_t> in,
                           const ornik::Options& options) {
  Result r;
  // Well above what any input of a fuzz run needs; the bound itself is far larger.
  r.bytes.resize(ornik::headerSize + 64 + in.size() + in.size() / 8);
  ornik::Status status;
  r.bytes.resize(ornik::compress(variant, in, r.bytes, options, status));
  r.code = status.code;
  return r;
}

// `in` as a file through call(input, output, status); what it wrote.
template <typename Call>
Result throughFiles(std::span<const std::uint8_t> in, Call call) {
  std::FILE* input = fileWith(in);
  std::FILE* output = std::tmpfile();
  FUZZ_REQUIRE(output != nullptr);
  ornik::Status status;
  call(input, output, status);
  Result r{readAll(output), status.code};
  std::fclose(input);
  std::fclose(output);
  return r;
}

inline Result compressFile(ornik::Variant variant, std::span<const std::uint8_t> in,
                           const ornik::Options& options) {
  return throughFiles(in, [&](std::FILE* input, std::FILE* output, ornik::Status& status) {
    ornik::compress(variant, input, output, options, status);
  });
}

inline Result compressStreaming(ornik::Variant variant, std::span<const std::uint8_t> in,
                                const ornik::Options& options, Pieces& pieces) {
  Result r;
  ornik::Status status;
  ornik::Compressor compressor(variant, in.size(), options);
  for (std::size_t pos = 0; pos < in.size() && status.ok();) {
    const std::size_t n = pieces.next(in.size() - pos);
    compressor.write(in.subspan(pos, n), r.bytes, status);
    pos += n;
  }
  if (status.ok()) compressor.finish(r.bytes, status);
  r.code = status.code;
  return r;
}

// ---- Decompression ---------------------------------------------------------------

inline Result decompressBuffer(ornik::Variant variant, std::span<const std::uint8_t> in,
                               const ornik::Options& options = {}) {
  Result r;
  ornik::Status status;
  r.bytes = ornik::decompress(variant, in, options, status);
  r.code = status.code;
  return r;
}

// Into a buffer of exactly the length the header states.
inline Result decompressSpan(ornik::Variant variant, std::span<const std::uint8_t> in,
                             const ornik::Options& options = {}) {
  Result r;
  ornik::Status status;
  const ornik::HeaderInfo header = ornik::readHeader(in, status);
  if (!status.ok()) {
    r.code = status.code;
    return r;
  }
  r.bytes.resize(static_cast<std::size_t>(header.length));
  r.bytes.resize(ornik::decompress(variant, in, r.bytes, options, status));
  r.code = status.code;
  return r;
}

inline Result decompressFile(ornik::Variant variant, std::span<const std::uint8_t> in,
                             const ornik::Options& options = {}) {
  return throughFiles(in, [&](std::FILE* input, std::FILE* output, ornik::Status& status) {
    ornik::decompress(variant, input, output, options, status);
  });
}

// Fed in pieces; the end is made known by finish() or, when `sized`, by
// setInputSize() up front.
inline Result decompressStreaming(ornik::Variant variant, std::span<const std::uint8_t> in,
                                  Pieces& pieces, bool sized, const ornik::Options& options = {}) {
  Result r;
  ornik::Status status;
  ornik::Decompressor decompressor(variant, options);
  if (sized) decompressor.setInputSize(in.size());
  for (std::size_t pos = 0; pos < in.size() && status.ok();) {
    const std::size_t n = pieces.next(in.size() - pos);
    const std::size_t taken = decompressor.write(in.subspan(pos, n), r.bytes, status);
    FUZZ_REQUIRE(!status.ok() || taken == n);
    pos += n;
  }
  if (status.ok()) decompressor.finish(r.bytes, status);
  if (status.ok()) FUZZ_REQUIRE(decompressor.done());
  r.code = status.code;
  return r;
}

// Decompresses through the one-shot call and one other, chosen by `how` (a
// caller's buffer, a file, the streaming decoder with or without the size):
// both must end alike, with the same bytes on success. Returns the one-shot
// result. `spanFits`: a buffer of the header's length can be held (else a
// file stands in for it).
inline Result decompressTwoWays(ornik::Variant variant, const Bytes& stream, unsigned how,
                                Pieces& pieces, bool spanFits = true) {
  Result once = decompressBuffer(variant, stream);
  Result other;
  switch (how & 3) {
    case 0:
      other = spanFits ? decompressSpan(variant, stream) : decompressFile(variant, stream);
      break;
    case 1:
      other = decompressFile(variant, stream);
      break;
    case 2:
      other = decompressStreaming(variant, stream, pieces, false);
      break;
    case 3:
      other = decompressStreaming(variant, stream, pieces, true);
      break;
  }
  FUZZ_REQUIRE(other.code == once.code);
  if (once.code == ornik::ErrorCode::ok) FUZZ_REQUIRE(other.bytes == once.bytes);
  return once;
}

// The format has no checksum, so the most a decoder can promise is to accept
// only what the encoder writes: a stream restored with success must be the
// very stream that compressing the restored bytes gives.
inline void requireEncoderWrote(ornik::Variant variant, const Bytes& stream,
                                const Bytes& restored) {
  ornik::Options options;
  options.memoryOption = static_cast<int>(ornik::readHeader(stream).memoryOption);
  options.threads = 1;
  FUZZ_REQUIRE(ornik::compress(variant, restored, options) == stream);
}

}  // namespace fuzz
