/*
 * Checks the precomputed lookup tables against pinned entries and against the properties the rest
 * of the code relies on. Logistic and logit are checked as near-inverses: logit over probabilities
 * 0..4095, logistic over logits -2047..2047. Other tests bound estimator positions, require
 * reciprocals to be non-increasing, and require error classes to agree for both signs of an error.
 * Error summaries are checked as sums of per-bit weights, and blend logistics by each tuning's
 * rounding term. Match context bases and match weights are checked by length.
 */
#include "model/tables.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "ornik4_family/tuning.hpp"

namespace ornik {
namespace {

struct Pair {
  std::int32_t index;
  std::int32_t value;
};

TEST(Logistic, PinnedEndsAndKnownValues) {
  // The ends are pinned: interpolation alone would give 4094 and 1 there.
  const Pair cases[] = {{-2047, 0}, {-2046, 1},   {-1024, 73},  {-1, 2043},  {0, 2047},
                        {1, 2051},  {1024, 4022}, {2046, 4094}, {2047, 4095}};
  for (const auto& c : cases) EXPECT_EQ(logistic(c.index), c.value) << "d=" << c.index;
}

// Comparing with d - 1 starting at d = -2046 covers every adjacent pair from -2047 up to 2047.
TEST(Logistic, NonDecreasingOverTheLogitRange) {
  for (std::int32_t d = -2046; d <= 2047; ++d) {
    ASSERT_LE(logistic(d - 1), logistic(d)) << "d=" << d;
  }
}

TEST(Logit, KnownEntries) {
  const Pair cases[] = {{0, -2047}, {1, -2046},   {2, -1984},  {2047, 0},
                        {2048, 1},  {4094, 1984}, {4095, 2047}};
  for (const auto& c : cases) EXPECT_EQ(tables.logit[c.index], c.value) << "p=" << c.index;
}

// A worked case: logit[2] = -1984 requires logistic(-1984) >= 2 and logistic(-1985) < 2; the floor
// -2047 has no lower neighbour to check.
TEST(Logit, IsTheSmallestLogitReachingEachProbability) {
  for (std::int32_t p = 0; p < 4096; ++p) {
    const std::int32_t d = tables.logit[p];
    ASSERT_GE(d, -2047) << "p=" << p;
    ASSERT_LE(d, 2047) << "p=" << p;
    ASSERT_GE(logistic(d), p) << "p=" << p;
    if (d > -2047) {
      ASSERT_LT(logistic(d - 1), p) << "p=" << p;
    }
  }
}

TEST(EstimatorPosition, KnownEntriesAndBucketBound) {
  const Pair cases[] = {{0, 23}, {2047, 47104}, {4095, 94185}};
  for (const auto& c : cases) {
    EXPECT_EQ(tables.estimatorPosition[c.index], c.value) << "p=" << c.index;
  }
  // An estimator interpolates bucket (position >> 12) with the next one, so
  // 22 is the highest bucket a position may name.
  for (std::int32_t p = 0; p < 4096; ++p) {
    // The largest entry shown, 94185, gives 94185 >> 12 = 22, exactly the bound.
    ASSERT_LE(tables.estimatorPosition[p] >> 12, 22) << "p=" << p;
  }
}

TEST(ReciprocalTable, KnownEntriesAndNonIncreasing) {
  const Pair cases[] = {{0, 5461}, {1, 3276}, {2, 2340}, {3, 1820},
                        {159, 51}, {175, 46}, {1023, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(tables.reciprocalTable[c.index], c.value) << "n=" << c.index;
  }
  for (std::int32_t n = 1; n < 1024; ++n) {
    ASSERT_LE(tables.reciprocalTable[n], tables.reciprocalTable[n - 1]) << "n=" << n;
  }
}

// errorClass is indexed with signed errors; -4096 is one step past the most negative pinned case.
TEST(ErrorClass, ThresholdsForBothSigns) {
  // A large error is 3, not 2, so that it marks two bits of the error history.
  const Pair cases[] = {{0, 0}, {960, 0}, {961, 1}, {2560, 1}, {2561, 3}, {4095, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(tables.errorClass[c.index], c.value) << "e=" << c.index;
    EXPECT_EQ(tables.errorClass[-c.index], c.value) << "e=" << -c.index;
  }
  EXPECT_EQ(tables.errorClass[-4096], 3);
}

// Bit 0 weighs 1024, bits 1 and 2 together 512, and bits 3..7 together 256, the groups adding: k =
// 3 gives 1024 + 512 = 1536, and 0xFF gives 1792.
TEST(ErrorSummary, KnownEntries) {
  const std::int32_t expected[16] = {0,   1024, 512, 1536, 512, 1536, 512, 1536,
                                     256, 1280, 768, 1792, 768, 1792, 768, 1792};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(tables.errorSummary[k], expected[k]) << "k=" << k;
  // Any of bits 3..7 counts alike.
  EXPECT_EQ(tables.errorSummary[0x80], 256);
  EXPECT_EQ(tables.errorSummary[0xF8], 256);
  EXPECT_EQ(tables.errorSummary[0xFF], 1792);
}

// Both tunings share one table shape but differ by two at every shown index; the top entry 4099
// lies above 4095.
TEST(BlendLogistic, RoundingTermPerProgram) {
  EXPECT_EQ(blendLogistic<Ornik4Tuning::blendRounding>[0], 2049);
  EXPECT_EQ(blendLogistic<Ornik4bTuning::blendRounding>[0], 2051);
  EXPECT_EQ(blendLogistic<Ornik4Tuning::blendRounding>[-2047], 2);
  EXPECT_EQ(blendLogistic<Ornik4bTuning::blendRounding>[2047], 4099);
}

TEST(MatchContextBase, KnownEntries) {
  for (std::int32_t n = 1; n <= 32; ++n) {
    EXPECT_EQ(tables.matchContextBase[n], 256 * n) << "n=" << n;
  }
  // Above 32 the blocks come in pairs, two more every eight lengths.
  const Pair cases[] = {{33, 31 * 256},  {34, 32 * 256}, {35, 31 * 256}, {36, 32 * 256},
                        {37, 31 * 256},  {38, 32 * 256}, {39, 33 * 256}, {40, 34 * 256},
                        {123, 53 * 256}, {124, 13824}};
  for (const auto& c : cases) {
    EXPECT_EQ(tables.matchContextBase[c.index], c.value) << "n=" << c.index;
  }
  // Every base is a whole multiple of 256 between 256 and 13824 (54 blocks), the value at the
  // longest length.
  for (std::int32_t n = 1; n <= 124; ++n) {
    ASSERT_EQ(tables.matchContextBase[n] % 256, 0) << "n=" << n;
    ASSERT_GE(tables.matchContextBase[n], 256) << "n=" << n;
    ASSERT_LE(tables.matchContextBase[n], 13824) << "n=" << n;
  }
}

TEST(MatchWeightSet, ValuesByLengthRange) {
  struct Range {
    std::int32_t first, last, value;
  };
  // The ranges run contiguously from 1 to 62 with no gaps, and the value rises by 8 per range.
  const Range ranges[] = {{1, 7, 40}, {8, 11, 48}, {12, 15, 56}, {16, 31, 64}, {32, 62, 72}};
  for (const auto& r : ranges) {
    for (std::int32_t m = r.first; m <= r.last; ++m) {
      EXPECT_EQ(tables.matchWeightSet[m], r.value) << "m=" << m;
    }
  }
}

}  // namespace
}  // namespace ornik
