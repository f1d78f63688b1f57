// Codec 3 on the kinds of data its contexts are for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ornik/ornik.hpp"
#include "ornik5/predictor.hpp"
#include "test_support.hpp"

namespace ornik {
namespace {

using test::Bytes;

// 16-byte records: a counter, a slowly moving reading, a flag and a tag.
Bytes records(std::size_t count) {
  Bytes out;
  std::uint32_t reading = 5000;
  for (std::uint32_t i = 0; i < count; ++i) {
    reading += (i * 2654435761u >> 28) - 7;
    const std::uint32_t fields[4] = {100000 + i, reading, i % 3, 0x4B4F5A5Au};
    for (std::uint32_t f : fields)
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(f >> (8 * k)));
  }
  return out;
}

// 16-bit stereo samples, little-endian: two slow waves and a little noise.
Bytes samples(std::size_t frames) {
  Bytes out;
  std::int32_t left = 0, right = 0, dl = 300, dr = -200;
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < frames; ++i) {
    noise = noise * 1103515245u + 12345u;
    if (left > 20000 || left < -20000) dl = -dl;
    if (right > 15000 || right < -15000) dr = -dr;
    left += dl + static_cast<std::int32_t>(noise >> 28) - 8;
    right += dr;
    for (std::int32_t s : {left, right}) {
      out.push_back(static_cast<std::uint8_t>(s));
      out.push_back(static_cast<std::uint8_t>(s >> 8));
    }
  }
  return out;
}

// RGB rows of 97 pixels: gradients that change a little from row to row.
Bytes image(std::size_t rows) {
  Bytes out;
  for (std::size_t y = 0; y < rows; ++y) {
    for (std::size_t x = 0; x < 97; ++x) {
      out.push_back(static_cast<std::uint8_t>(x * 2 + y));
      out.push_back(static_cast<std::uint8_t>(200 - x + (y & 3)));
      out.push_back(static_cast<std::uint8_t>((x * y) >> 4));
    }
  }
  return out;
}

Bytes executablePrefix(std::size_t n) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes data(n);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(n));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

Options option(int memoryOption) {
  Options o;
  o.memoryOption = memoryOption;
  return o;
}

struct Kind {
  const char* name;
  Bytes data;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"empty", {}},
      {"one byte", {0xC3}},
      {"text", test::textBytes(30000, 3)},
      {"records", records(2000)},
      {"audio", samples(8000)},
      {"image", image(60)},
      {"machine code", executablePrefix(40000)},
      {"random", test::randomBytes(9000, 4)},
  };
  return all;
}

TEST(Ornik5, EveryKindRoundTripsAtOptions0_5And9) {
  for (const Kind& k : kinds()) {
    for (int memoryOption : {0, 5, 9}) {
      SCOPED_TRACE(std::string(k.name) + ", option " + std::to_string(memoryOption));
      // Option 9's tables take long to fault in (each byte touches pages of
      // 2 GiB at random): a few hundred bytes of each kind there.
      const Bytes data(k.data.begin(),
                       k.data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                            k.data.size(), memoryOption == 9 ? 512 : SIZE_MAX)));
      const Bytes packed = compress(Codec::ornik5, data, option(memoryOption));
      ASSERT_GE(packed.size(), headerSize + 1);
      EXPECT_EQ(packed[2], 0x05);
      EXPECT_EQ(decompress(Codec::ornik5, packed, option(memoryOption)), data);
    }
  }
}

// What the record contexts are for: data in records of a fixed length codes
// well under the first family's size.
TEST(Ornik5, RecordsCodeSmallerThanOrnik4) {
  const Bytes data = records(4000);
  const std::size_t ours = compress(Codec::ornik5, data, option(2)).size();
  const std::size_t first = compress(Codec::ornik4, data, option(2)).size();
  EXPECT_LT(ours * 10, first * 9) << ours << " against " << first;
}

// The record finder settles on the records' length, not on shorter gaps
// between repeated bytes inside them.
TEST(Ornik5, RecordFinderFindsTheLength) {
  ModelMemory memory;
  ornik5::RecordFinder finder(memory);
  const Bytes data = records(64);
  for (std::uint8_t c : data) finder.append(c);
  EXPECT_EQ(finder.length(), 16u);
  EXPECT_EQ(finder.above(), data[data.size() - 16]);
}

}  // namespace
}  // namespace ornik
