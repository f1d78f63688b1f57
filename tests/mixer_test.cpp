#include "model/mixer.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "model/model_memory.hpp"
#include "ornik4_family/tuning.hpp"

namespace ornik {
namespace {

template <typename Tuning>
class MixerTest : public ::testing::Test {
 protected:
  ModelMemory memory;
  Mixer<Tuning> mixer{memory};

  void setInputs(const std::int32_t (&values)[7]) {
    for (int k = 0; k < 7; ++k) mixer.setInput(k, values[k]);
  }

  // Spreads `sum` over the seven inputs, each within -2047..2047.
  void setInputSum(std::int32_t sum) {
    for (int k = 0; k < 7; ++k) {
      const std::int32_t share = sum / (7 - k);
      mixer.setInput(k, share);
      sum -= share;
    }
  }
};

using Tunings = ::testing::Types<Ornik4Tuning, Ornik4bTuning>;
TYPED_TEST_SUITE(MixerTest, Tunings);

TYPED_TEST(MixerTest, FreshWeightsCountedAndUniform) {
  EXPECT_EQ(this->memory.allocatedBytes(), 20480u);
  for (int i : {0, 7, 8, 2559, 5119}) {
    EXPECT_EQ(this->mixer.weight(i), TypeParam::initialWeight) << i;
  }
}

TYPED_TEST(MixerTest, FreshSetOfZeroInputsGivesTheBias) {
  for (std::uint32_t set : {0u, 8u, 640u + 72u, 5112u}) {
    this->mixer.select(set);
    EXPECT_EQ(this->mixer.mix(), 64) << "set " << set;
  }
}

// Fresh weights are 1/4 in both programs, so the output is
// floor((sum of inputs + 256) / 4), then clamped.
TYPED_TEST(MixerTest, FreshSetOutputShiftsDownAndClamps) {
  struct Case {
    std::int32_t inputSum, out;
  };
  const Case cases[] = {
      {0, 64},          {-287, -8},    // floor, not truncation, of -7.75
      {7935, 2047},     {7936, 2047},  // 2048 is already out of range
      {7 * 2047, 2047},                // the dot product shifts to 3646
      {-8440, -2046},   {-8444, -2047}, {-8448, -2047}, {7 * -2047, -2047},
  };
  for (const auto& c : cases) {
    this->setInputSum(c.inputSum);
    EXPECT_EQ(this->mixer.mix(), c.out) << "input sum " << c.inputSum;
  }
}

// Before the first bit the inputs are all 0, so only the bias weight moves.
TYPED_TEST(MixerTest, FirstTrainingMovesOnlyTheBiasWeight) {
  struct Case {
    int bit;
    std::int32_t change;
  };
  for (const Case c : {Case{1, 32}, Case{0, -32}}) {
    ModelMemory memory;
    Mixer<TypeParam> mixer(memory);
    mixer.train(c.bit * 4095 - 2048);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(mixer.weight(k), TypeParam::initialWeight) << k;
    EXPECT_EQ(mixer.weight(7), TypeParam::initialWeight + c.change) << "bit " << c.bit;
  }
}

TYPED_TEST(MixerTest, TrainingStepsRoundEachInput) {
  this->setInputs({1000, -1000, 5, 4, -4, -5, 0});
  this->mixer.select(16);
  this->mixer.mix();
  this->mixer.train(2047);
  const std::int32_t change[8] = {125, -125, 1, 0, 0, -1, 0, 32};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(this->mixer.weight(16 + k), TypeParam::initialWeight + change[k]) << k;
  }
}

// Training follows the latest select: selecting another set for the next
// bit must not redirect the training of the one that was just mixed.
TYPED_TEST(MixerTest, TrainingUsesTheSetOfTheLatestMix) {
  const std::uint32_t first = 640 * 2 + 80 * 7 + 40;
  const std::uint32_t second = 640 * 3 + 0 + 8;
  this->setInputs({100, 200, 300, 400, 500, 600, 700});
  this->mixer.select(first);
  this->mixer.mix();
  this->mixer.train(-3000);
  EXPECT_NE(this->mixer.weight(first), TypeParam::initialWeight);
  const std::int32_t trained = this->mixer.weight(first + 7);

  this->mixer.select(second);
  this->mixer.mix();
  this->mixer.train(1000);
  EXPECT_EQ(this->mixer.weight(first + 7), trained);
  EXPECT_NE(this->mixer.weight(second + 7), TypeParam::initialWeight);
  for (int i = 0; i < Mixer<TypeParam>::weightCount; ++i) {
    if (i / 8 == static_cast<int>(first / 8) || i / 8 == static_cast<int>(second / 8)) continue;
    ASSERT_EQ(this->mixer.weight(i), TypeParam::initialWeight) << i;
  }
}

// The same training moves the ornik4b output an eighth as far, since its
// weights are eight times larger and the step is the same.
TEST(MixerScaling, Ornik4bLearnsAnEighthAsFast) {
  ModelMemory memory;
  Mixer<Ornik4Tuning> a(memory);
  Mixer<Ornik4bTuning> b(memory);
  for (int k = 0; k < 7; ++k) {
    a.setInput(k, 1024);
    b.setInput(k, 1024);
  }
  const std::int32_t before = a.mix();
  ASSERT_EQ(b.mix(), before);
  a.train(4000);
  b.train(4000);
  const std::int32_t gainA = a.mix() - before;
  const std::int32_t gainB = b.mix() - before;
  EXPECT_GT(gainA, 0);
  EXPECT_NEAR(gainB * 8, gainA, 8);
}

// A mixer of more inputs than one group of eight lanes holds: every input
// and the bias count, the lanes past the bias stay out, and training moves
// only the lanes that carry something.
TEST(MixerWidth, InputsBeyondTheFirstGroupCount) {
  using Wide = Mixer<Ornik4Tuning, 12, 4>;
  static_assert(Wide::setSize == 16 && Wide::weightCount == 64);
  ModelMemory memory;
  Wide mixer(memory);
  EXPECT_EQ(memory.allocatedBytes(), Wide::modelBytes);
  mixer.select(2 * Wide::setSize);
  EXPECT_EQ(mixer.mix(), 64);  // the bias alone: 256 * 4096 >> 14
  mixer.setInput(0, 512);
  mixer.setInput(10, 1024);
  mixer.setInput(11, -256);
  EXPECT_EQ(mixer.mix(), (512 + 1024 - 256 + 256) / 4);
  mixer.train(2047);
  const std::int32_t change[16] = {64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, -32, 32, 0, 0, 0};
  for (int k = 0; k < 64; ++k) {
    const bool inSet = k / 16 == 2;
    EXPECT_EQ(mixer.weight(k), Ornik4Tuning::initialWeight + (inSet ? change[k % 16] : 0)) << k;
  }
}

}  // namespace
}  // namespace ornik
