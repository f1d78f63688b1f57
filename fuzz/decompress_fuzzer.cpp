// Decompresses arbitrary bytes through the one-shot call and one other call
// (a caller's buffer, a file, the streaming decoder in pieces of random
// size, with or without the size given up front): nothing may crash or touch
// memory out of bounds, and both calls must end alike, with the same bytes
// on success. What is accepted must be exactly what the encoder writes for
// the bytes restored.
//
// Input: a control byte, four bytes of seed for piece sizes, then the stream.
// Most headers are made valid with memory option 0 and a length below
// 64 KiB, so that the model is what gets exercised; the rest keep their own
// (with options 0 to 2).
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  if (size < 5 + ornik::headerSize) return 0;
  const std::uint8_t control = data[0];
  const auto variant = fuzz::codecFrom(control);
  Pieces pieces(data + 1);
  Bytes stream(data + 5, data + size);
  const bool rawHeader = (control & 0xE0) == 0xE0;  // one input in eight
  if (rawHeader) {
    // Headers as they come, but no model over 30 MB.
    if (stream[3] > '2' && stream[3] <= '9')
      stream[3] = static_cast<std::uint8_t>('0' + (stream[3] - '0') % 3);
  } else {
    stream[0] = 0x7A;
    stream[1] = 0x4A;
    stream[2] = 0x04;
    stream[3] = '0';
    stream[4] = 0;
    stream[5] = 0;
  }

  // A buffer of the header's length only for lengths a fuzz run can hold.
  const Result once = decompressTwoWays(variant, stream, control >> 1, pieces, !rawHeader);
  if (once.code == ornik::ErrorCode::ok) {
    requireEncoderWrote(variant, stream, once.bytes);
  }
  return 0;
}
