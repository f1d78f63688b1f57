// Mixer: combines seven logit inputs and a bias with one of 640 trained weight
// sets of 8.
#pragma once

#include <cstdint>

#include "model/model_memory.hpp"

namespace ornik {

// What the context stage hands the mixing stage for one bit: the seven logit
// inputs and the first weight of the set that mixes them.
struct BitContext {
  std::int16_t inputs[7];
  std::uint16_t weightSet;
};
static_assert(sizeof(BitContext) == 16);

template <typename Tuning>
class Mixer {
 public:
  static constexpr int inputCount = 7;
  static constexpr int setSize = 8;
  static constexpr int weightCount = 640 * setSize;
  static constexpr std::int32_t biasInput = 256;

  explicit Mixer(ModelMemory& memory) : weights_(memory.allocateInts(weightCount)) {
    for (int i = 0; i < weightCount; ++i) weights_[i] = Tuning::initialWeight;
  }

  void setInput(int k, std::int32_t value) { inputs_[k] = value; }

  // `index` is the first weight of the set, a multiple of 8 below 5120.
  void select(std::uint32_t index) { selected_ = index; }

  void load(const BitContext& c) {
    for (int k = 0; k < inputCount; ++k) inputs_[k] = c.inputs[k];
    selected_ = c.weightSet;
  }

  // Weighted sum as a signed 32-bit value that wraps, shifted and clamped to
  // -2047..2047. The bias is an eighth input of 256, so all eight lanes do the
  // same work. Sums are formed unsigned to keep the wrap well defined.
  std::int32_t mix() const {
    const std::int32_t* w = weights_ + selected_;
    std::uint32_t dot = 0;
    for (int k = 0; k < setSize; ++k) {
      dot += static_cast<std::uint32_t>(w[k]) * static_cast<std::uint32_t>(inputs_[k]);
    }
    const std::int32_t out = static_cast<std::int32_t>(dot) >> Tuning::outputShift;
    if (out < -2047) return -2047;
    if (out >= 2048) return 2047;
    return out;
  }

  // Trains the set of the latest mix on its inputs; err is bit * 4095 minus the
  // predictor's first-stage probability. For the bias lane (256 * err + 8192)
  // >> 14 equals (err + 32) >> 6.
  void train(std::int32_t err) {
    std::int32_t* w = weights_ + selected_;
    for (int k = 0; k < setSize; ++k) {
      const std::int32_t step = (inputs_[k] * err + 8192) >> 14;
      w[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(w[k]) +
                                       static_cast<std::uint32_t>(step));
    }
  }

  std::int32_t weight(int index) const { return weights_[index]; }
  std::uint32_t selected() const { return selected_; }

 private:
  std::int32_t* weights_;
  std::uint32_t selected_ = 0;
  std::int32_t inputs_[setSize] = {0, 0, 0, 0, 0, 0, 0, biasInput};
};

}  // namespace ornik
