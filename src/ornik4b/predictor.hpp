// The predictor of ornik4b: orders 2, 3, 4 and 6 and the word in one slot
// table, an order-1 context, and the two-hash match predictor; the mixer output
// passes two estimators, the second under the bit position and the errors of
// the last eight bits.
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

namespace ornik::ornik4b {

using Tuning = Ornik4bTuning;

// Each stage on cache lines of its own: encoding runs them on two threads.
class alignas(cacheLineBytes) ContextStage {
 public:
  using Message = BitContext;
  // Model memory: a slot table of 2 * memUnit and the match model's memUnit; and the maps.
  static constexpr std::uint64_t memUnits = 3;
  static constexpr std::uint64_t fixedModelBytes = SlotHashTable::alignmentBytes +
                                                   HashedContexts<Tuning>::modelBytes +
                                                   MatchPredictor<Tuning>::fixedModelBytes;

  ContextStage(ModelMemory& memory, std::int32_t memUnit);
  ContextStage(const ContextStage&) = delete;
  ContextStage& operator=(const ContextStage&) = delete;

  // Learns bit y and leaves in `next` the mixer inputs and weight set of the
  // next bit.
  void update(int y, BitContext& next) {
    const auto& state = contexts_.state;
    *order1Cursor_ = nextState(*order1Cursor_, y);
    contexts_.trainStates(y);

    contexts_.advance(y, match_, slotTables_);

    const int matchLength = match_.step(y, state.bitPosition, state.partialByte, state.highNibbles);
    std::int32_t inputs[7];
    inputs[0] = match_.input();
    contexts_.setInputs(y, inputs + 1);
    order1Cursor_ = &order1Table_[256 * static_cast<std::uint32_t>(state.lastByte) +
                                  static_cast<std::uint32_t>(state.partialByte)];
    inputs[6] = *order1Cursor_;  // its map runs in the mixing stage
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
  const std::uint8_t* order1Table() const { return order1Table_.data(); }

 private:
  // Members in creation order.
  SlotHashTable slots_;
  std::array<std::uint8_t, 65536> order1Table_{};
  HashedContexts<Tuning> contexts_;
  MatchPredictor<Tuning> match_;
  // One table holds all five hashed contexts.
  const HashedContexts<Tuning>::SlotTables slotTables_ = {&slots_, &slots_, &slots_, &slots_,
                                                          &slots_};
  std::uint8_t* order1Cursor_ = order1Table_.data();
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
    bitPosition_ = (bitPosition_ + 1) & 7;
    if (partialByte_ >= 256) {
      lastByte_ = partialByte_ - 256;
      partialByte_ = 1;
      c_->estimators.startByte(lastByte_);
    }

    std::int32_t logits[DeferredMaps<Tuning>::count];
    c_->maps.apply(y, next.inputs, logits);
    loadBitContext(mixer_, next, logits);
    const std::int32_t d = mixer_.mix();
    const int a = c_->estimators.refineByte(y, d, partialByte_, lastByte_);
    prStage1_ = (7 * a + blendLogistic<Tuning::blendRounding>[d]) >> 3;
    const int b = c_->estimators.refineError(
        y, prStage1_, static_cast<std::uint32_t>(bitPosition_ + 8 * errorHistory_));
    return (3 * b + prStage1_ + 2) >> 2;
  }

  // Prefetching for the estimators: see Estimators.
  void prefetch(std::uint32_t context) const { c_->estimators.prefetch(context); }
  void prefetchByte(int byte, int lastByte) const { c_->estimators.prefetchByte(byte, lastByte); }
  void prefetchNext() const { c_->estimators.prefetchNext(partialByte_, lastByte_); }

  // For tests.
  int errorHistory() const { return errorHistory_; }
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
  int bitPosition_ = 0;
  int lastByte_ = 0;
  int errorHistory_ = 0;  // never reset: the last eight bits, across bytes
  int prStage1_ = 2048;
};

using Predictor = StagedPredictor<ContextStage, MixingStage>;
static_assert(TwoStagePredictor<Predictor>);

}  // namespace ornik::ornik4b
