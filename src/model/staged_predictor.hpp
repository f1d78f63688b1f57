// A predictor in two stages. The context stage depends on the data alone:
// contexts, slot lookups, bit histories, maps, the match model and the choice
// of weight set. The mixing stage depends on its own predictions: the mixer,
// the two estimators and the error history. Between them passes one
// BitContext per bit, so the stages can run bit by bit in one thread (as here
// and when decoding) or a batch apart on two threads when encoding.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "model/mixer.hpp"
#include "model/model_memory.hpp"

namespace ornik {

template <typename ContextStageT, typename MixingStageT>
class StagedPredictor {
 public:
  using ContextStage = ContextStageT;
  using MixingStage = MixingStageT;

  // Only the mixer weights exist before the first bit. `contentBytes`: how
  // many bytes it will see, when known (see ModelMemory).
  explicit StagedPredictor(std::int32_t memUnit,
                           std::uint64_t contentBytes = std::numeric_limits<std::uint64_t>::max())
      : memory_(contentBytes), memUnit_(memUnit), mixing_(memory_) {}
  StagedPredictor(const StagedPredictor&) = delete;
  StagedPredictor& operator=(const StagedPredictor&) = delete;

  // Probability 0..4095 that the next bit is 1.
  int probability() const { return prediction_; }

  // Inlined by force, with the mixing stage's update, into the decoder's byte
  // loop: the compiler's own limits left them out once (4% more instructions).
  [[gnu::always_inline]] void update(int y) {
    if (!context_) allocate();
    context_->update(y, next_);
    context_->prefetchEveryWay();
    prediction_ = mixing_.update(y, next_);
    mixing_.prefetchNext();
  }

  // Creates the rest of the model; the first update does it when needed.
  [[gnu::noinline, gnu::cold]] void allocate() {
    if (context_) return;
    context_ = std::make_unique<ContextStage>(memory_, memUnit_);
    mixing_.allocate(memory_);
  }

  ContextStage& contextStage() { return *context_; }
  const ContextStage& contextStage() const { return *context_; }
  MixingStage& mixingStage() { return mixing_; }
  const MixingStage& mixingStage() const { return mixing_; }

  std::uint32_t allocatedBytes() const { return memory_.allocatedBytes(); }

 private:
  ModelMemory memory_;  // first member: released after everything that points into it
  std::int32_t memUnit_;
  MixingStage mixing_;
  std::unique_ptr<ContextStage> context_;
  BitContext next_{};
  int prediction_ = 2048;
};

}  // namespace ornik
