// The deflate stage's reader on arbitrary parts, and the stage both ways on
// content that holds a stream zlib made. Nothing may crash; a part the
// reader refuses is checksumMismatch; a round trip gives the block back, and
// the same part with a byte changed is refused or restores a block of the
// same size (which the block check then judges).
//
// Input: a control byte. Bit 0 clear: two bytes of block size, then the part;
// the stage's output is the input cycled. Bit 0 set: the content, with, when
// bit 1 is set, the zlib deflate of itself in its middle (bits 2-3: as a gzip
// member, a zlib stream, a zip entry or image data in IDAT chunks; bits 4-7
// the level, and from 9 up fixed codes, which the stage's zlib search does
// not try and our own re-encoder makes); the last two bytes say where to
// change the part.
#include <zlib.h>

#include <string>

#include "fuzz_support.hpp"
#include "stages/deflate/stage.hpp"

namespace {

using fuzz::Bytes;
using namespace ornik::stages;

constexpr std::uint32_t limit = 1 << 20;

Bytes deflated(std::span<const std::uint8_t> in, int level, int windowBits, bool fixed) {
  z_stream s{};
  FUZZ_REQUIRE(deflateInit2(&s, level, Z_DEFLATED, windowBits, 8,
                            fixed ? Z_FIXED : Z_DEFAULT_STRATEGY) == Z_OK);
  Bytes out(deflateBound(&s, in.size()) + 64);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  FUZZ_REQUIRE(::deflate(&s, Z_FINISH) == Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

void putBe32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes wrapped(std::span<const std::uint8_t> in, unsigned kind, int level, bool fixed) {
  switch (kind) {
    case 0:
      return deflated(in, level, 31, fixed);
    case 1:
      return deflated(in, level, 15, fixed);
    case 2: {
      Bytes out = {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0, 0, 0};
      out.resize(out.size() + 16, 0);
      const Bytes raw = deflated(in, level, -15, fixed);
      out.insert(out.end(), raw.begin(), raw.end());
      return out;
    }
    default: {
      const Bytes stream = deflated(in, level, 15, fixed);
      Bytes out;
      for (std::size_t at = 0; at < stream.size(); at += 100) {
        const std::size_t n = std::min<std::size_t>(100, stream.size() - at);
        putBe32(out, static_cast<std::uint32_t>(n));
        const std::size_t type = out.size();
        out.insert(out.end(), {'I', 'D', 'A', 'T'});
        out.insert(out.end(), stream.begin() + static_cast<long>(at),
                   stream.begin() + static_cast<long>(at + n));
        putBe32(out, static_cast<std::uint32_t>(crc32(0, out.data() + type, uInt(n + 4))));
      }
      return out;
    }
  }
}

// Parses `part` for a block of `size` bytes and restores it from `output`
// (cycled to the size the part asks). False when the reader refuses it.
bool restore(const BlockPlace& place, const Bytes& part, std::span<const std::uint8_t> output,
             Bytes& block) {
  auto reader = DeflateStage::decoder(limit);
  try {
    std::size_t taken = 0;
    std::uint32_t size = place.size;
    auto state = reader->parse(place, part, taken, size);
    FUZZ_REQUIRE(taken <= part.size() && size <= limit);
    std::size_t glanced = 0;
    FUZZ_REQUIRE(reader->parsedBytes(place, part, glanced) <=
                 part.size() * sizeof(deflate::Recipe));
    FUZZ_REQUIRE(glanced == taken);
    block.resize(size);
    for (std::size_t i = 0; i < size; ++i)
      block[i] = output.empty() ? 0 : output[i % output.size()];
    reader->restore(place, *state, block);
    FUZZ_REQUIRE(block.size() == place.size);
    return true;
  } catch (const ornik::Error& e) {
    FUZZ_REQUIRE(e.code() == ornik::ErrorCode::checksumMismatch);
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t control = data[0];
  if ((control & 1) == 0) {
    const BlockPlace place{1, 4096, std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8, true};
    const Bytes part(data + 3, data + size);
    Bytes block;
    restore(place, part, part, block);
    return 0;
  }
  const std::uint16_t change = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  const std::span<const std::uint8_t> content(data + 3, size - 3);
  Bytes block(content.begin(), content.begin() + static_cast<long>(content.size() / 2));
  if ((control & 2) != 0) {
    const Bytes stream =
        wrapped(content, (control >> 2) & 3, 1 + (control >> 4) % 9, control >> 4 >= 9);
    block.insert(block.end(), stream.begin(), stream.end());
  }
  block.insert(block.end(), content.begin() + static_cast<long>(content.size() / 2), content.end());
  if (block.empty()) return 0;
  const BlockPlace place{0, 0, static_cast<std::uint32_t>(block.size()), true};
  auto writer = DeflateStage::encoder(limit);
  Bytes output = block, part;
  writer->encode(place, output, part);
  Bytes restored;
  FUZZ_REQUIRE(restore(place, part, output, restored));
  FUZZ_REQUIRE(restored == block);
  part[change % part.size()] ^= static_cast<std::uint8_t>(1 + (change >> 13));
  restore(place, part, output, restored);
  return 0;
}
