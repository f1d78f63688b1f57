// Compresses arbitrary bytes through every call and thread count, and restores
// them through every call: each call must write the very same stream, and
// each restore must give back the input.
//
// Input: a control byte (codec, which calls), four bytes of seed for piece
// sizes, then the data. Memory option 0: the larger options take the same
// code path with larger tables, and would only make each run slower.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  if (size < 5) return 0;
  const std::uint8_t control = data[0];
  const auto variant = fuzz::codecFrom(control);
  Pieces pieces(data + 1);
  const std::span<const std::uint8_t> input(data + 5, size - 5);

  ornik::Options one;
  one.memoryOption = 0;
  one.threads = 1;
  ornik::Options two = one;
  two.threads = 2;

  // The reference: one call, one thread.
  const Result packed = compressBuffer(variant, input, one);
  FUZZ_REQUIRE(packed.code == ornik::ErrorCode::ok);
  FUZZ_REQUIRE(ornik::readHeader(packed.bytes).length == input.size());

  // Each run also takes one other way in and one other way out, chosen by the
  // control byte, so that a run costs four model builds rather than eight.
  Result other;
  switch ((control >> 1) & 3) {
    case 0:
      other = compressBuffer(variant, input, two);
      break;
    case 1:
      other = compressSpan(variant, input, pieces.coin() ? one : two);
      break;
    case 2:
      other = compressFile(variant, input, pieces.coin() ? one : two);
      break;
    case 3:
      other = compressStreaming(variant, input, pieces.coin() ? one : two, pieces);
      break;
  }
  FUZZ_REQUIRE(other.code == ornik::ErrorCode::ok);
  FUZZ_REQUIRE(other.bytes == packed.bytes);

  const Result restored = decompressBuffer(variant, packed.bytes);
  FUZZ_REQUIRE(restored.code == ornik::ErrorCode::ok);
  FUZZ_REQUIRE(
      std::equal(restored.bytes.begin(), restored.bytes.end(), input.begin(), input.end()));

  Result back;
  switch ((control >> 3) & 3) {
    case 0:
      back = decompressSpan(variant, packed.bytes);
      break;
    case 1:
      back = decompressFile(variant, packed.bytes);
      break;
    case 2:
      back = decompressStreaming(variant, packed.bytes, pieces, false);
      break;
    case 3:
      back = decompressStreaming(variant, packed.bytes, pieces, true);
      break;
  }
  FUZZ_REQUIRE(back.code == ornik::ErrorCode::ok);
  FUZZ_REQUIRE(back.bytes == restored.bytes);
  return 0;
}
