// Decoding arbitrary bytes must never read or write out of bounds: every index
// the model forms from decoded data is masked. Run under the sanitizers, this
// catches any that is not.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "codec/codec_table.hpp"
#include "codec_cases.hpp"
#include "ornik/ornik.hpp"

namespace ornik {
namespace {

std::FILE* fileWith(const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST(Robustness, ArbitraryBodiesDecodeSafely) {
  std::mt19937 random(7);
  for (Variant variant : test::allCodecs()) {
    const std::uint8_t id = codecRow(variant).streamId;
    for (int trial = 0; trial < 6; ++trial) {
      const std::uint32_t length = 1 + random() % 6000;
      std::vector<std::uint8_t> file = {0x7A,
                                        0x4A,
                                        id,
                                        static_cast<std::uint8_t>('0' + trial % 2),
                                        static_cast<std::uint8_t>(length >> 24),
                                        static_cast<std::uint8_t>(length >> 16),
                                        static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length)};
      const std::size_t bodySize = random() % 3000;
      for (std::size_t i = 0; i < bodySize; ++i)
        file.push_back(static_cast<std::uint8_t>(random()));
      std::FILE* in = fileWith(file);
      std::FILE* out = std::tmpfile();
      try {
        const Stats stats = decompress(variant, in, out);
        EXPECT_EQ(stats.bytesOut, length);
      } catch (const Error& e) {
        // Random data usually runs out before the stated length is restored,
        // or does not end where a body would.
        EXPECT_TRUE(e.code() == ErrorCode::truncated || e.code() == ErrorCode::trailingData)
            << e.what();
      }
      std::fclose(in);
      std::fclose(out);
    }
  }
}

}  // namespace
}  // namespace ornik
