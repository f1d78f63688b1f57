// Decodes arbitrary bytes once in one piece and once in pieces of varying
// size: both must end with the same result, bytes and failure alike.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.hpp"
#include "ornik/ornik.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  std::vector<std::uint8_t> stream(data + 2, data + size);
  // Mostly valid headers with a low option and a short length, so the model
  // and the piece boundaries are what gets exercised.
  if ((data[0] & 2) == 0) {
    stream[0] = 0x7A;
    stream[1] = 0x4A;
    stream[2] = 0x04;
  }
  stream[3] = static_cast<std::uint8_t>('0' + stream[3] % 2);
  stream[4] = 0;
  stream[5] = 0;
  const auto variant = fuzz::codecFrom(data[0]);
  const bool sized = (data[0] & 4) != 0;

  ornik::Status once;
  const std::vector<std::uint8_t> whole = ornik::decompress(variant, stream, {}, once);

  ornik::Decompressor d(variant);
  if (sized) d.setInputSize(stream.size());
  std::vector<std::uint8_t> pieces;
  ornik::Status status;
  std::size_t step = 1 + data[1] % 64;
  for (std::size_t pos = 0; pos < stream.size() && status.ok();
       pos += step, step = step * 7 % 61 + 1) {
    const std::size_t n = std::min(step, stream.size() - pos);
    if (d.write({stream.data() + pos, n}, pieces, status) != n && status.ok()) std::abort();
  }
  if (status.ok()) d.finish(pieces, status);
  if (status.code != once.code) std::abort();
  if (once.ok() && (pieces != whole || !d.done())) std::abort();
  return 0;
}
