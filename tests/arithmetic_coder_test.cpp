#include "coder/arithmetic_coder.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace ornik {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct MemoryStream {
  Bytes bytes;
  std::size_t position = 0;

  void put(int c) { bytes.push_back(static_cast<std::uint8_t>(c)); }
  int get() { return position < bytes.size() ? bytes[position++] : -1; }
};

using Coder = ArithmeticCoder<MemoryStream>;

// Codes bit i with probability probabilities[i].
Bytes encode(const std::vector<int>& bits, const std::vector<int>& probabilities) {
  MemoryStream out;
  Coder coder(CoderMode::Compress, out);
  for (std::size_t i = 0; i < bits.size(); ++i) coder.encode(bits[i], probabilities[i]);
  coder.flush();
  return out.bytes;
}

struct Decoded {
  std::vector<int> bits;
  std::uint32_t bytesPastEnd;
  bool atBodyEnd;
};

Decoded decode(const Bytes& body, const std::vector<int>& probabilities, std::size_t count) {
  MemoryStream in{body};
  Coder coder(CoderMode::Decompress, in);
  Decoded result;
  for (std::size_t i = 0; i < count; ++i) result.bits.push_back(coder.decode(probabilities[i]));
  result.bytesPastEnd = coder.bytesPastEnd();
  result.atBodyEnd = coder.atBodyEnd();
  return result;
}

std::vector<int> bitsOf(const Bytes& data) {
  std::vector<int> bits;
  for (std::uint8_t byte : data) {
    for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1);
  }
  return bits;
}

// With probability one half every bit becomes one bit of output: a 1 takes
// the lower half, so each byte comes out complemented.
TEST(ArithmeticCoder, EvenOddsComplementEachByte) {
  struct Case {
    Bytes data, body;
  };
  const Case cases[] = {
      {{}, {0x00}},
      {{0x41, 0x42}, {0xBE, 0xBD, 0x00}},
      {{0x00}, {0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    const std::vector<int> bits = bitsOf(c.data);
    const std::vector<int> even(bits.size() + 1, 2048);
    const Bytes body = encode(bits, even);
    EXPECT_EQ(body, c.body) << c.data.size() << " bytes";
    const Decoded back = decode(body, even, bits.size());
    EXPECT_EQ(back.bits, bits);
    EXPECT_EQ(back.bytesPastEnd, 3u);
    EXPECT_TRUE(back.atBodyEnd);
  }
}

// 2047 is raised to 2048, so both give the same split and the same body.
TEST(ArithmeticCoder, ProbabilitiesOnEitherSideOfOneHalfSplitAlike) {
  const std::vector<int> bits = bitsOf({0x5A, 0x00, 0xFF, 0x13, 0xC4});
  const Bytes reference = encode(bits, std::vector<int>(bits.size() + 1, 2048));
  EXPECT_EQ(encode(bits, std::vector<int>(bits.size() + 1, 2047)), reference);
}

// 0 is coded as 1, so an "impossible" 1 still has room and decodes; it costs
// about twelve bits, as does a 0 under 4095.
TEST(ArithmeticCoder, UnlikelyBitsAtTheExtremesRoundTrip) {
  struct Case {
    int probability, unlikelyBit;
  };
  for (const Case c : {Case{0, 1}, Case{4095, 0}}) {
    const std::vector<int> bits(8, c.unlikelyBit);
    const std::vector<int> script(bits.size() + 1, c.probability);
    const Bytes body = encode(bits, script);
    EXPECT_GE(body.size(), 11u) << "probability " << c.probability;
    EXPECT_LE(body.size(), 14u) << "probability " << c.probability;
    const Decoded back = decode(body, script, bits.size());
    EXPECT_EQ(back.bits, bits) << "probability " << c.probability;
    EXPECT_EQ(back.bytesPastEnd, 3u) << "probability " << c.probability;
  }
}

// Reads past the end give 0xFF, so trailing 0xFF bytes may as well be missing.
TEST(ArithmeticCoder, EndOfStreamReadsAsOnes) {
  const std::vector<int> bits = bitsOf({0x10, 0x20, 0x30});
  const std::vector<int> even(bits.size() + 1, 2048);
  Bytes padded = encode(bits, even);
  padded.insert(padded.end(), {0xFF, 0xFF, 0xFF});
  const Decoded back = decode(padded, even, bits.size());
  EXPECT_EQ(back.bits, bits);
  EXPECT_EQ(back.bytesPastEnd, 0u);
  EXPECT_FALSE(back.atBodyEnd);
}

// Arbitrary probabilities, extremes included, and bits that often go against
// them: the decoder must follow the encoder exactly.
TEST(ArithmeticCoder, RandomRoundTrips) {
  const int extremes[] = {0, 1, 2, 2047, 2048, 4094, 4095};
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 random(seed);
    const std::size_t count = 4000 + 500 * seed;
    std::vector<int> probabilities;
    std::vector<int> bits;
    for (std::size_t i = 0; i < count; ++i) {
      const int p = random() % 4 == 0 ? extremes[random() % 7] : static_cast<int>(random() % 4096);
      probabilities.push_back(p);
      // Mostly bits drawn with the odds given, sometimes the unlikely one.
      const bool follow = random() % 8 != 0;
      const int likely = static_cast<int>(random() % 4096) < p ? 1 : 0;
      bits.push_back(follow ? likely : static_cast<int>(random() & 1));
    }
    probabilities.push_back(2048);
    const Bytes body = encode(bits, probabilities);
    const Decoded back = decode(body, probabilities, bits.size());
    EXPECT_EQ(back.bits, bits) << "seed " << seed;
    EXPECT_EQ(back.bytesPastEnd, 3u) << "seed " << seed;
    EXPECT_TRUE(back.atBodyEnd) << "seed " << seed;
  }
}

}  // namespace
}  // namespace ornik
