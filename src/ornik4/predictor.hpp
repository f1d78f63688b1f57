// The predictor of ornik4: orders 2, 3, 4 and 6 and the word in three slot
// tables, a direct context over the high nibbles of the last two bytes, and the
// three-hash match predictor; the mixer output passes two estimators, the
// second under the errors of this byte's bits and a summary of the last byte's.
#pragma once

#include <array>
#include <cstdint>

#include "model/adaptive_map.hpp"
#include "model/bit_history.hpp"
#include "model/match_predictor.hpp"
#include "model/mixer.hpp"
#include "model/model_memory.hpp"
#include "model/prefetch.hpp"
#include "model/slot_hash_table.hpp"
#include "model/staged_predictor.hpp"
#include "model/tables.hpp"
#include "ornik4_family/bit_context.hpp"
#include "ornik4_family/deferred_maps.hpp"
#include "ornik4_family/estimators.hpp"
#include "ornik4_family/hashed_contexts.hpp"
#include "ornik4_family/tuning.hpp"

namespace ornik::ornik4 {

using Tuning = Ornik4Tuning;

// Each stage on cache lines of its own: encoding runs them on two threads.
class alignas(cacheLineBytes) ContextStage {
 public:
  using Message = BitContext;
  // Model memory: two slot tables of memUnit / 2 and one of memUnit, and the match
  // model's memUnit; and the maps.
  static constexpr std::uint64_t memUnits = 3;
  static constexpr std::uint64_t fixedModelBytes = 3 * SlotHashTable::alignmentBytes +
                                                   HashedContexts<Tuning>::modelBytes +
                                                   MatchPredictor<Tuning>::fixedModelBytes;

  ContextStage(ModelMemory& memory, std::int32_t memUnit);
  ContextStage(const ContextStage&) = delete;
  ContextStage& operator=(const ContextStage&) = delete;

  // Learns bit y and leaves in `next` the mixer inputs and weight set of the
  // next bit.
  void update(int y, BitContext& next) {
    const auto& state = contexts_.state;
    *directCursor_ = nextState(*directCursor_, y);
    contexts_.trainStates(y);

    if (contexts_.advance(y, match_, slotTables_) >= 0) {
      directRow_ = 256 * static_cast<std::uint32_t>(state.highNibbles);
    }

    const int matchLength = match_.step(y, state.bitPosition, state.partialByte, state.highNibbles);
    std::int32_t inputs[7];
    inputs[0] = match_.input();
    contexts_.setInputs(y, inputs + 1);
    directCursor_ = &directTable_[directRow_ + static_cast<std::uint32_t>(state.partialByte)];
    inputs[6] = *directCursor_;  // its map runs in the mixing stage
    next = BitContext::make(inputs, contexts_.weightSet(matchLength));
  }

  // Prefetching ahead of the stage: see HashedContexts.
  using Lookahead = HashedContexts<Tuning>::Lookahead;
  Lookahead lookahead() const { return contexts_.lookahead(match_); }
  void prefetchAhead(Lookahead& ahead, int byte, int nextByte) const {
    HashedContexts<Tuning>::prefetchAhead(ahead, byte, nextByte, match_, slotTables_);
  }
  void prefetchNext(int byte) const { match_.prefetchSearch(byte); }
  void prefetchEveryWay() const { contexts_.prefetchEveryWay(match_, slotTables_); }

  // For tests.
  const HashedContexts<Tuning>& contexts() const { return contexts_; }
  const std::uint8_t* directTable() const { return directTable_.data(); }
  std::uint32_t directRow() const { return directRow_; }

 private:
  // Members in creation order.
  SlotHashTable slotsOrder23_;
  SlotHashTable slotsOrder6_;
  SlotHashTable slotsOrder4Word_;
  std::array<std::uint8_t, 65536> directTable_{};
  HashedContexts<Tuning> contexts_;
  MatchPredictor<Tuning> match_;
  // Orders 2, 3, 4, 6 and the word, in slot cursor order.
  const HashedContexts<Tuning>::SlotTables slotTables_ = {
      &slotsOrder23_, &slotsOrder23_, &slotsOrder4Word_, &slotsOrder6_, &slotsOrder4Word_};
  std::uint8_t* directCursor_ = directTable_.data();
  std::uint32_t directRow_ = 0;
};

class alignas(cacheLineBytes) MixingStage {
 public:
  static constexpr std::uint64_t fixedModelBytes =
      Mixer<Tuning>::modelBytes + DeferredMaps<Tuning>::modelBytes + Estimators<Tuning>::modelBytes;

  // What exists before the first bit: the mixer weights.
  static constexpr std::uint64_t initialModelBytes = Mixer<Tuning>::modelBytes;

  explicit MixingStage(ModelMemory& memory) : mixer_(memory) {}

  void allocate(ModelMemory& memory);

  // Learns bit y, then mixes `next` into the probability of the next bit.
  // Lanes 4..6 of `next` are states: the maps that take them run here.
  [[gnu::always_inline]] int update(int y, const BitContext& next) {
    const int err = 4095 * y - prStage1_;
    errorHistory_ = ((errorHistory_ << 1) | tables.errorClass[err]) & 255;
    mixer_.train(err);

    partialByte_ = 2 * partialByte_ + y;
    if (partialByte_ >= 256) {
      lastByte_ = partialByte_ - 256;
      partialByte_ = 1;
      c_->estimators.startByte(lastByte_);
      byteErrorSummary_ = tables.errorSummary[errorHistory_];
      errorHistory_ = 1;  // leading 1 in front of the new byte's error classes
    }

    std::int32_t logits[DeferredMaps<Tuning>::count];
    c_->maps.apply(y, next.inputs, logits);
    loadBitContext(mixer_, next, logits);
    const std::int32_t d = mixer_.mix();
    const int a = c_->estimators.refineByte(y, d, partialByte_, lastByte_);
    prStage1_ = (3 * a + blendLogistic<Tuning::blendRounding>[d]) >> 2;
    const int b = c_->estimators.refineError(
        y, prStage1_, static_cast<std::uint32_t>(errorHistory_ + byteErrorSummary_));
    return (3 * prStage1_ + 5 * b + 4) >> 3;
  }

  // Prefetching for the estimators: see Estimators.
  void prefetch(std::uint32_t context) const { c_->estimators.prefetch(context); }
  void prefetchByte(int byte, int lastByte) const { c_->estimators.prefetchByte(byte, lastByte); }
  void prefetchNext() const { c_->estimators.prefetchNext(partialByte_, lastByte_); }

  // For tests.
  int errorHistory() const { return errorHistory_; }
  int byteErrorSummary() const { return byteErrorSummary_; }
  const Mixer<Tuning>& mixer() const { return mixer_; }
  const DeferredMaps<Tuning>& deferredMaps() const { return c_->maps; }

 private:
  struct alignas(cacheLineBytes) Components {
    explicit Components(ModelMemory& memory) : maps(memory), estimators(memory) {}
    DeferredMaps<Tuning> maps;
    Estimators<Tuning> estimators;
  };

  Mixer<Tuning> mixer_;
  std::unique_ptr<Components> c_;  // created on the first bit
  int partialByte_ = 1;
  int lastByte_ = 0;
  int errorHistory_ = 0;
  int byteErrorSummary_ = 0;
  int prStage1_ = 2048;
};

using Predictor = StagedPredictor<ContextStage, MixingStage>;
static_assert(TwoStagePredictor<Predictor>);

}  // namespace ornik::ornik4
