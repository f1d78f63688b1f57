// Damages a valid compressed stream. The format has no checksum, so a
// damaged stream that happens to be exactly what the encoder writes for other
// bytes restores those with success; the decoder promises that nothing else
// does:
// - bytes appended after a body, a body cut short, and a header that claims
//   more bytes than the body holds are reported (trailingData or truncated)
//   unless the damaged stream is the encoder's stream of what it restores;
//   every call ends alike;
// - decoding stops soon after the body's end, whatever length is claimed;
// - a body embedded in a larger stream restores exactly through the
//   streaming decoder told its size, which takes no byte beyond it.
//
// Input: a control byte, four bytes of seed, then the data to compress.
#include "fuzz_support.hpp"

namespace {

using namespace fuzz;

bool isDamageReport(ornik::ErrorCode code) {
  return code == ornik::ErrorCode::trailingData || code == ornik::ErrorCode::truncated;
}

void setLength(Bytes& stream, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) stream[4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t control = data[0];
  const auto variant = fuzz::codecFrom(control);
  Pieces pieces(data + 1);
  const std::span<const std::uint8_t> input(data + 5, size - 5);

  ornik::Options options;
  options.memoryOption = 0;
  options.threads = 1;
  const Result packed = compressBuffer(variant, input, options);
  FUZZ_REQUIRE(packed.code == ornik::ErrorCode::ok);
  const Bytes& stream = packed.bytes;
  const std::size_t bodySize = stream.size() - ornik::headerSize;

  switch ((control >> 1) & 3) {
    case 0: {  // appended: one to eight bytes of any value, 0xFF included
      Bytes longer = stream;
      const std::size_t extra = 1 + pieces.next(8) % 8;
      for (std::size_t i = 0; i < extra; ++i) {
        longer.push_back(pieces.coin() ? 0xFF : static_cast<std::uint8_t>(pieces.next(256)));
      }
      const Result r = decompressTwoWays(variant, longer, control >> 3, pieces);
      if (r.code == ornik::ErrorCode::ok) {
        requireEncoderWrote(variant, longer, r.bytes);
      } else {
        FUZZ_REQUIRE(isDamageReport(r.code));
      }
      break;
    }
    case 1: {  // cut: one byte up to the whole body
      if (bodySize == 0) return 0;
      const std::size_t cut = 1 + pieces.next(bodySize) % bodySize;
      const Bytes shorter(stream.begin(), stream.end() - static_cast<std::ptrdiff_t>(cut));
      const Result r = decompressTwoWays(variant, shorter, control >> 3, pieces);
      if (r.code == ornik::ErrorCode::ok) {
        requireEncoderWrote(variant, shorter, r.bytes);
      } else {
        FUZZ_REQUIRE(isDamageReport(r.code));
      }
      break;
    }
    case 2: {  // a header claiming more: a little more, or up to the format's limit
      Bytes forged = stream;
      const std::uint32_t claimed =
          pieces.coin() ? static_cast<std::uint32_t>(input.size() + 1 + pieces.next(70000))
                        : 0x7FFFFFFFu - static_cast<std::uint32_t>(pieces.next(1000));
      setLength(forged, claimed);
      // Not into a buffer of the claimed length, which may be 2 GiB.
      const Result a = decompressStreaming(variant, forged, pieces, pieces.coin());
      const Result b = decompressFile(variant, forged);
      const Result c = decompressBuffer(variant, forged);
      FUZZ_REQUIRE(a.code == b.code && a.code == c.code);
      if (a.code == ornik::ErrorCode::ok) {
        requireEncoderWrote(variant, forged, a.bytes);
      } else {
        FUZZ_REQUIRE(isDamageReport(a.code));
      }
      // One read restores at most some 2,800 bytes (the most confident bit
      // costs 1/4096 of a bit), and decoding stops at the fourth read past
      // the end: a claim of 64 KiB more than the body holds never succeeds.
      if (claimed > input.size() + 64 * 1024) FUZZ_REQUIRE(a.code != ornik::ErrorCode::ok);
      FUZZ_REQUIRE(a.bytes.size() < input.size() + 64 * 1024);
      break;
    }
    case 3: {  // embedded: the body followed by the caller's own bytes
      Bytes embedded = stream;
      const std::size_t extra = pieces.next(64);
      for (std::size_t i = 0; i < extra; ++i) embedded.push_back(static_cast<std::uint8_t>(i * 37));
      ornik::Decompressor decompressor(variant);
      decompressor.setInputSize(stream.size());
      Bytes out;
      std::size_t pos = 0;
      ornik::Status status;
      while (pos < embedded.size() && status.ok()) {
        const std::size_t n = pieces.next(embedded.size() - pos);
        const std::size_t taken = decompressor.write({embedded.data() + pos, n}, out, status);
        FUZZ_REQUIRE(status.ok());
        pos += taken;
        if (taken < n) break;
      }
      FUZZ_REQUIRE(status.ok());
      FUZZ_REQUIRE(pos == stream.size());
      FUZZ_REQUIRE(decompressor.done());
      FUZZ_REQUIRE(std::equal(out.begin(), out.end(), input.begin(), input.end()));
      break;
    }
  }
  return 0;
}
