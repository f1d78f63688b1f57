#include "model/match_predictor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/model_memory.hpp"
#include "ornik/ornik.hpp"
#include "ornik4_family/tuning.hpp"

namespace ornik {
namespace {

// Feeds bits to a match predictor the way a predictor does: the byte goes in
// at its end, then step sees the context state after that bit.
template <typename Tuning>
class MatchDriver {
 public:
  MatchDriver() : match(memory, memUnitFor(0)) {}

  // The context state advance for bit y, including appendByte at a byte's end.
  void advance(int y) {
    partial_ = 2 * partial_ + y;
    if (partial_ >= 256) {
      const int c = partial_ - 256;
      match.appendByte(c);
      highNibbles_ = (highNibbles_ >> 4) + (c & 0xF0);
      partial_ = 1;
      bitPosition_ = 0;
    } else {
      ++bitPosition_;
    }
  }
  int step(int y) { return match.step(y, bitPosition_, partial_, highNibbles_); }
  int bit(int y) {
    advance(y);
    return step(y);
  }
  // Returns the length at the start of the next byte.
  int byte(int c) {
    int length = 0;
    for (int i = 7; i >= 0; --i) length = bit((c >> i) & 1);
    return length;
  }
  void bytes(const std::string& s) {
    for (unsigned char c : s) byte(c);
  }

  // The matchMap entries that `action` trains: the context that served the
  // prediction before it.
  std::vector<std::uint32_t> trainedBy(const std::function<void()>& action) {
    std::vector<MapEntry> before(MatchPredictor<Tuning>::mapContexts);
    for (std::uint32_t i = 0; i < before.size(); ++i) before[i] = match.matchMap().entry(i);
    action();
    std::vector<std::uint32_t> changed;
    for (std::uint32_t i = 0; i < before.size(); ++i) {
      if (match.matchMap().entry(i) != before[i]) changed.push_back(i);
    }
    return changed;
  }

  ModelMemory memory;
  MatchPredictor<Tuning> match;

 private:
  int partial_ = 1;
  int bitPosition_ = 0;
  int highNibbles_ = 0;
};

std::string pseudoRandom(std::size_t n, std::uint32_t seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s.push_back(static_cast<char>((seed >> 16) & 0xFF));
  }
  return s;
}

// "abc" A5 35 90 at the start, later "Tabc" A5 35. The ×40 hash of the last
// six bytes sees the sixth one only modulo 4 at option 0, so 'T' (0x54) hashes
// like the zero before the file start and that candidate leads back to offset 5.
// The backward comparison then agrees on exactly five bytes ('T' against the
// zero-filled end of the history). The last two bytes give highNibbles 0x3A.
const std::string lengthFiveSetup = "abc\xA5\x35\x90Tabc\xA5\x35";

template <typename Tuning>
class MatchPredictorTest : public ::testing::Test {};
using Tunings = ::testing::Types<Ornik4Tuning, Ornik4bTuning>;
TYPED_TEST_SUITE(MatchPredictorTest, Tunings);

TYPED_TEST(MatchPredictorTest, CountsMemUnitPlusTheMap) {
  ModelMemory memory;
  MatchPredictor<TypeParam> match(memory, memUnitFor(0));
  EXPECT_EQ(memory.allocatedBytes(), memUnitFor(0) + 56320u);
}

TYPED_TEST(MatchPredictorTest, ZeroFirstByteMatchesTheUnwrittenHistoryAtOnce) {
  MatchDriver<TypeParam> d;
  EXPECT_EQ(d.byte(0), 62);
  EXPECT_EQ(d.match.matchPtr(), 0u);
  EXPECT_EQ(d.match.expectedByte(), 256);
  // More zeros: the match continues at the cap.
  EXPECT_EQ(d.byte(0), 62);
  EXPECT_EQ(d.match.matchPtr(), 1u);
  EXPECT_EQ(d.match.expectedByte(), 256);
}

TYPED_TEST(MatchPredictorTest, NonZeroFirstByteFindsNothing) {
  for (int first : {0x01, 0x41, 0x80, 0xFF}) {
    MatchDriver<TypeParam> d;
    EXPECT_EQ(d.byte(first), 0) << first;
  }
}

TYPED_TEST(MatchPredictorTest, ContextIsLengthBucketExpectedBitAndHighNibbles) {
  MatchDriver<TypeParam> d;
  d.bytes(lengthFiveSetup);
  ASSERT_EQ(d.match.matchLength(), 5);
  ASSERT_EQ(d.match.matchPtr(), 5u);
  ASSERT_EQ(d.match.expectedByte(), 0x190);
  // 0x90 = 1001 0000. Length 5 expecting a 1 reads context 58 + 2304; expecting
  // a 0, 58 + 2560.
  EXPECT_EQ(d.trainedBy([&] { d.bit(1); }), std::vector<std::uint32_t>{2362});
  EXPECT_EQ(d.trainedBy([&] { d.bit(0); }), std::vector<std::uint32_t>{2618});
}

TYPED_TEST(MatchPredictorTest, DisagreeingBitDropsTheMatchUntilTheNextByte) {
  MatchDriver<TypeParam> d;
  d.bytes(lengthFiveSetup);
  // Expected 0x90 = 1001 0000: agree on three bits, then send 0 for the 1.
  EXPECT_EQ(d.bit(1), 5);
  EXPECT_EQ(d.bit(0), 5);
  EXPECT_EQ(d.bit(0), 5);
  EXPECT_EQ(d.bit(0), 0);
  // partialByte 1 1000 = 24: the no-match block serves that bit and the rest,
  // even though the remaining bits agree with 0x90 again.
  EXPECT_EQ(d.trainedBy([&] { EXPECT_EQ(d.bit(0), 0); }), std::vector<std::uint32_t>{24});
  EXPECT_EQ(d.bit(0), 0);
  EXPECT_EQ(d.bit(0), 0);
  // The byte 0x80 ends here; a new search runs and finds nothing, where a
  // match kept alive would have continued at length 6.
  EXPECT_EQ(d.bit(0), 0);
}

TYPED_TEST(MatchPredictorTest, DisagreeingLastBitKeepsTheMatch) {
  MatchDriver<TypeParam> d;
  d.bytes(lengthFiveSetup);
  // 0x91 differs from 0x90 only in its last bit: that bit is checked at the
  // next byte start, where a match of length > 2 continues without a check.
  EXPECT_EQ(d.byte(0x91), 6);
  EXPECT_EQ(d.match.matchPtr(), 6u);
  EXPECT_EQ(d.match.expectedByte(), 256 + 'T');
}

TYPED_TEST(MatchPredictorTest, RepeatGrowsByOnePerByteToTheCapAndStays) {
  MatchDriver<TypeParam> d;
  const std::string block = pseudoRandom(100, 7);
  const std::string data = block + block + block;
  int found = -1;
  int foundLength = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const int length = d.byte(static_cast<unsigned char>(data[i]));
    if (found < 0) {
      if (length > 2) {
        found = static_cast<int>(i);
        foundLength = length;
      }
      continue;
    }
    const int expected = std::min(62, foundLength + static_cast<int>(i) - found);
    ASSERT_EQ(length, expected) << "byte " << i;
    if (i + 1 < data.size()) {
      ASSERT_EQ(d.match.expectedByte(), 256 + static_cast<unsigned char>(data[i + 1])) << i;
    }
  }
  ASSERT_GE(found, 100) << "a match inside the first copy";
  ASSERT_LT(found, 120);
  EXPECT_EQ(d.match.matchLength(), 62);
}

// At option 0 the index mask has 17 bits; the ×40 hash then keeps only the
// last six bytes, weighted 32768, 69632, 64000, 1600, 40 and 1 (oldest first).
// So last bytes (x, y) hash like (x - 1, y + 40), and (w, x, y) like
// (w - 1, x + 40, y): an earlier "a(" after "wxyz" sends the third candidate
// for "wxyzb" 0 to a place that agrees on no byte, an earlier "y" 8A 0 after
// "wxy" to one that agrees on the 0 alone. Each case ends with a 0 byte after
// a letter, so the first two candidates, never stored before, sit at position
// 0 and agree on one byte with the zero-filled end of the history.
TEST(MatchPredictorSearch, ThirdCandidateDecidesAmongShortAgreements) {
  struct Case {
    const char* name;
    std::string data;
    int thirdAgrees;
  };
  const Case cases[] = {
      {"third agrees on none", std::string("wxyza(wxyzb") + '\0', 0},
      {"third agrees on one", std::string("wxyy\x8A") + '\0' + "wxyzb" + '\0', 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MatchDriver<Ornik4Tuning> d;
    d.bytes(c.data.substr(0, c.data.size() - 1));
    for (int i = 0; i < 7; ++i) d.bit(0);
    d.advance(0);  // the last 0 byte is in, the search not yet run
    ASSERT_EQ(d.match.candidate(0), 0u);
    ASSERT_EQ(d.match.candidate(1), 0u);
    ASSERT_EQ(d.match.candidate(2), 6u);
    EXPECT_EQ(d.step(0), c.thirdAgrees);
    EXPECT_EQ(d.match.matchPtr(), 6u);
  }
}

}  // namespace
}  // namespace ornik
