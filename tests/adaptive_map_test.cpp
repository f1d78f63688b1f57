/*
 * Checks the adaptive map and the secondary estimator under both tunings, plus trainEntry. An
 * entry packs a probability above a 10-bit count, and each update trains the entry last predicted
 * or refined toward the bit and raises its count up to a per-tuning stop. The expected values are
 * exact entries, so any change to rounding, count stops or initial tables shows up here.
 */
#include "model/adaptive_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "model/model_memory.hpp"
#include "ornik4_family/tuning.hpp"

namespace ornik {
namespace {

// Probability field 2^21, half of its 22-bit range, and count 0; predict reads its top 12 bits,
// 2048.
constexpr MapEntry fresh = 0x80000000u;

// The probability sits in the 22 bits above a 10-bit count, so a count is at most 1023.
std::uint32_t probabilityField(MapEntry e) { return e >> 10; }
std::uint32_t count(MapEntry e) { return e & 1023; }

// Where each program's counts stop growing.
template <typename Tuning>
struct CountStops;
template <>
struct CountStops<Ornik4Tuning> {
  static constexpr std::uint32_t map = 159, estimator = 175;
};
template <>
struct CountStops<Ornik4bTuning> {
  static constexpr std::uint32_t map = 1023, estimator = 1023;
};

template <typename Tuning>
class AdaptiveMapTest : public ::testing::Test {};
using Tunings = ::testing::Types<Ornik4Tuning, Ornik4bTuning>;
TYPED_TEST_SUITE(AdaptiveMapTest, Tunings);

TYPED_TEST(AdaptiveMapTest, FreshEntriesPredictOneHalf) {
  ModelMemory memory;
  AdaptiveMap<TypeParam> map(memory, 256);
  for (std::uint32_t c : {0u, 1u, 128u, 255u}) EXPECT_EQ(map.predict(c), 2048) << c;
}

// From one half, a 1 gives top bits 0xD55 = 3413 and a 0 gives 0x2AA = 682, about 2048 plus or
// minus two thirds of 2048, each with count 1; entry 8, between them, stays fresh.
TYPED_TEST(AdaptiveMapTest, FirstTrainingMovesTwoThirdsOfTheWay) {
  ModelMemory memory;
  AdaptiveMap<TypeParam> map(memory, 256);
  map.predict(7);
  map.update(1);
  map.predict(9);
  map.update(0);
  EXPECT_EQ(map.entry(7), 0xD5540001u);
  EXPECT_EQ(map.predict(7), 3413);
  EXPECT_EQ(map.entry(9), 0x2AAC0001u);
  EXPECT_EQ(map.predict(9), 682);
  EXPECT_EQ(map.entry(8), fresh);
}

// Before any prediction `current` is 0, so the first update lands there.
TYPED_TEST(AdaptiveMapTest, FirstUpdateTrainsEntryZero) {
  ModelMemory memory;
  AdaptiveMap<TypeParam> map(memory, 256);
  map.update(1);
  EXPECT_EQ(map.entry(0), 0xD5540001u);
  for (std::uint32_t c = 1; c < 256; ++c) ASSERT_EQ(map.entry(c), fresh) << c;
}

TYPED_TEST(AdaptiveMapTest, CountStopsAtItsLimit) {
  ModelMemory memory;
  AdaptiveMap<TypeParam> map(memory, 1);
  // 1100 updates exceed 1023, so the count reaches whichever stop the tuning has.
  for (int i = 0; i < 1100; ++i) {
    map.predict(0);
    map.update(i & 1);
  }
  EXPECT_EQ(count(map.entry(0)), CountStops<TypeParam>::map);
}

TYPED_TEST(AdaptiveMapTest, CountedBytes) {
  struct Case {
    std::int32_t contexts;
    std::uint32_t bytes;
  };
  // Four bytes per context in both cases: 256 × 4 = 1024 and 14080 × 4 = 56320.
  for (const Case c : {Case{256, 1024}, Case{14080, 56320}}) {
    ModelMemory memory;
    AdaptiveMap<TypeParam> map(memory, c.contexts);
    EXPECT_EQ(memory.allocatedBytes(), c.bytes) << c.contexts;
  }
}

TEST(AdaptiveMapOrnik4, LongRunsSettleNearTheEnds) {
  struct Case {
    int bit, probability;
  };
  for (const Case c : {Case{1, 4090}, Case{0, 4}}) {
    ModelMemory memory;
    AdaptiveMap<Ornik4Tuning> map(memory, 1);
    for (int i = 0; i < 200; ++i) {
      map.predict(0);
      map.update(c.bit);
    }
    EXPECT_EQ(map.predict(0), c.probability) << "bit " << c.bit;
    EXPECT_EQ(count(map.entry(0)), 159u) << "bit " << c.bit;
  }
}

TEST(AdaptiveMapOrnik4b, LongRunOfZerosReachesZeroAndStays) {
  ModelMemory memory;
  AdaptiveMap<Ornik4bTuning> map(memory, 1);
  for (int i = 0; i < 5000; ++i) {
    map.predict(0);
    map.update(0);
  }
  const MapEntry settled = map.entry(0);
  EXPECT_EQ(probabilityField(settled), 0u);
  EXPECT_EQ(count(settled), 1023u);
  // Without a new predict the same entry 0 is trained again; at field 0 and count 1023 another 0
  // changes nothing.
  map.update(0);
  EXPECT_EQ(map.entry(0), settled);
}

template <typename Tuning>
class SecondaryEstimatorTest : public ::testing::Test {};
TYPED_TEST_SUITE(SecondaryEstimatorTest, Tunings);

TYPED_TEST(SecondaryEstimatorTest, InitialBuckets) {
  // Each context's 24 buckets start with the same rising probabilities, read from the top 12 bits,
  // and count 8.
  const std::uint32_t probability[24] = {2,    3,    7,    14,   27,   54,   104,  194,
                                         368,  660,  1101, 1710, 2380, 2994, 3433, 3725,
                                         3901, 3990, 4041, 4068, 4081, 4088, 4092, 4093};
  ModelMemory memory;
  SecondaryEstimator<TypeParam> estimator(memory, 3 * 24);
  for (std::uint32_t context = 0; context < 3; ++context) {
    for (std::uint32_t j = 0; j < 24; ++j) {
      const MapEntry e = estimator.entry(24 * context + j);
      EXPECT_EQ(e >> 20, probability[j]) << "context " << context << " bucket " << j;
      EXPECT_EQ(count(e), 8u) << "context " << context << " bucket " << j;
    }
  }
}

// The first update trains bucket 0 of context 0, with the rounding term 512.
TYPED_TEST(SecondaryEstimatorTest, FirstUpdateTrainsEntryZeroWithRounding) {
  ModelMemory memory;
  SecondaryEstimator<TypeParam> estimator(memory, 2 * 24);
  const MapEntry bucket1 = estimator.entry(1);
  // Count 8 becomes 9 and the field falls from 2 << 10 = 2048 to 1833; bucket 1 and entry 24,
  // bucket 0 of context 1, keep their initial values.
  estimator.update(0);
  EXPECT_EQ(probabilityField(estimator.entry(0)), 1833u);
  EXPECT_EQ(count(estimator.entry(0)), 9u);
  EXPECT_EQ(estimator.entry(1), bucket1);
  EXPECT_EQ(estimator.entry(24), (2u << 20) + 8);
}

TYPED_TEST(SecondaryEstimatorTest, RefineOnFreshBuckets) {
  struct Case {
    std::int32_t logit;
    int probability;
    std::uint32_t bucket;
  };
  // The position 23 × (logit + 2048) crosses buckets 4096 apart: logit 0 gives 47104, midway
  // between buckets 11 and 12, so (1710 + 2380) / 2 = 2045 with 12 taken as nearer; the extreme
  // logits sit beside buckets 0 and 23.
  const Case cases[] = {{0, 2045, 12}, {1, 2048, 12}, {-2047, 2, 0}, {2047, 4092, 23}};
  ModelMemory memory;
  SecondaryEstimator<TypeParam> estimator(memory, 4 * 24);
  for (std::uint32_t context : {0u, 3u}) {
    for (const auto& c : cases) {
      EXPECT_EQ(estimator.refine(23 * (c.logit + 2048), context), c.probability)
          << "logit " << c.logit << " context " << context;
      // current() is the flat index 24 × context + bucket, so context 3 adds 72.
      EXPECT_EQ(estimator.current(), 24 * context + c.bucket)
          << "logit " << c.logit << " context " << context;
    }
  }
}

// Only the nearer bucket of the two that were interpolated is trained.
TYPED_TEST(SecondaryEstimatorTest, UpdateTrainsTheNearerBucketOnly) {
  ModelMemory memory;
  SecondaryEstimator<TypeParam> estimator(memory, 2 * 24);
  estimator.refine(23 * 2048, 1);  // between buckets 11 and 12, nearer 12
  const MapEntry lower = estimator.entry(24 + 11);
  const MapEntry upper = estimator.entry(24 + 12);
  estimator.update(1);
  EXPECT_EQ(estimator.entry(24 + 11), lower);
  EXPECT_NE(estimator.entry(24 + 12), upper);
  EXPECT_EQ(count(estimator.entry(24 + 12)), 9u);
}

TYPED_TEST(SecondaryEstimatorTest, CountStopsAtItsLimit) {
  ModelMemory memory;
  SecondaryEstimator<TypeParam> estimator(memory, 24);
  for (int i = 0; i < 1100; ++i) estimator.update(i & 1);
  EXPECT_EQ(count(estimator.entry(0)), CountStops<TypeParam>::estimator);
}

TYPED_TEST(SecondaryEstimatorTest, CountedBytes) {
  ModelMemory memory;
  SecondaryEstimator<TypeParam> estimator(memory, 2048 * 24);
  EXPECT_EQ(memory.allocatedBytes(), 196608u);
}

// Groups filled on first use serve exactly what a whole fill serves, for
// groups met in any order, a last one cut short, and the first update before
// any refine.
TYPED_TEST(SecondaryEstimatorTest, GroupsFilledOnFirstUseMatchAWholeFill) {
  // 165 contexts make 11 groups of 16, the last holding only contexts 160 to 164.
  const std::int32_t contexts = 10 * 16 + 5;  // groups of 16, the last of 5
  ModelMemory memory;
  SecondaryEstimator<TypeParam> whole(memory, contexts * 24);
  // Both estimators share one ModelMemory; the third argument sets the group size that
  // prepareGroup works in.
  SecondaryEstimator<TypeParam> grouped(memory, contexts * 24, 16);
  whole.update(1);
  grouped.update(1);
  std::uint32_t state = 12345;
  for (int i = 0; i < 3000; ++i) {
    // A fixed linear congruential generator makes the run repeatable; the context, the position
    // below 23 × 4096 and the bit come from its bits 8 up, 3 up and 31.
    state = state * 1103515245u + 12345u;
    const std::uint32_t context = (state >> 8) % static_cast<std::uint32_t>(contexts);
    const auto position = static_cast<std::int32_t>((state >> 3) % (23 * 4096));
    grouped.prepareGroup(context / 16);
    ASSERT_EQ(grouped.refine(position, context), whole.refine(position, context)) << i;
    whole.update(static_cast<int>(state >> 31));
    grouped.update(static_cast<int>(state >> 31));
  }
  // Every entry of every context must then equal the whole fill's.
  for (std::int32_t i = 0; i < contexts * 24; ++i) {
    ASSERT_EQ(grouped.entry(static_cast<std::uint32_t>(i)),
              whole.entry(static_cast<std::uint32_t>(i)))
        << i;
  }
}

TEST(TrainEntry, CountGrowsWhileAtMostTheLimit) {
  const auto withCount = [](std::uint32_t n) { return 0x80000000u | n; };
  // The template argument is the last count that still grows: 158 becomes 159 but 159 stays, and
  // 1022 likewise becomes 1023.
  EXPECT_EQ(count(trainEntry<158, 0>(withCount(158), 1)), 159u);
  EXPECT_EQ(count(trainEntry<158, 0>(withCount(159), 1)), 159u);
  EXPECT_EQ(count(trainEntry<1022, 0>(withCount(1022), 0)), 1023u);
  EXPECT_EQ(count(trainEntry<1022, 0>(withCount(1023), 0)), 1023u);
}

}  // namespace
}  // namespace ornik
