// The predictor of ornik5: the contexts of ornik4 (orders 2, 3, 4 and 6, the
// word, the high nibbles of the last two bytes, the three-hash match
// predictor) and beside them what sees structure: order-0 and order-1
// probabilities, the byte two back alone, the byte one record above, and four
// hashed contexts of their own (bytes 2-3 back, bytes 3-4 back, the record
// above with the last byte, the column with the byte above). Two mixers with
// weight sets chosen by different small contexts feed a third; its output
// passes the two estimators of ornik4.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "model/adaptive_map.hpp"
#include "model/bit_history.hpp"
#include "model/match_predictor.hpp"
#include "model/mixer.hpp"
#include "model/model_memory.hpp"
#include "model/prefetch.hpp"
#include "model/slot_hash_table.hpp"
#include "model/staged_predictor.hpp"
#include "model/tables.hpp"
#include "ornik4_family/estimators.hpp"
#include "ornik4_family/hashed_contexts.hpp"
#include "ornik5/structure.hpp"

namespace ornik::ornik5 {

struct Tuning {
  static constexpr std::uint32_t mapCountLimit = 158;
  static constexpr std::uint32_t estimatorCountLimit = 174;
  static constexpr std::int32_t initialWeight = 2048;  // fifteen inputs share the start
  static constexpr int outputShift = 14;
  static constexpr int matchCandidates = 3;
  static constexpr std::uint32_t order6OlderMask = 0xFFFF;
};

// The last mixer starts as the mean of the two before it.
struct FinalTuning {
  static constexpr std::int32_t initialWeight = 8192;
  static constexpr int outputShift = 14;
};

inline constexpr int inputCount = 15;

// One bit's mixer inputs (logits) and the first weights of the sets the two
// mixers use.
struct alignas(16) Message {
  std::int16_t inputs[inputCount];
  std::uint16_t pad;
  std::uint32_t set1;
  std::uint32_t set2;
  std::uint32_t pad2[2];
};
static_assert(sizeof(Message) == 48);

using MainMixer = Mixer<Tuning, inputCount, 640>;
// Sets of the second mixer: the partial byte under 16 classes.
using ClassMixer = Mixer<Tuning, inputCount, 4096>;
using FinalMixer = Mixer<FinalTuning, 2, 256>;

class alignas(cacheLineBytes) ContextStage {
 public:
  using Message = ornik5::Message;
  static constexpr int structureContexts = 4;
  using Structure = SlotContexts<Tuning, structureContexts>;
  // Model memory: two slot tables of memUnit / 2 and two of memUnit, and the
  // match model's memUnit; and the maps and the record finder.
  static constexpr std::uint64_t memUnits = 4;
  static constexpr std::uint64_t fixedModelBytes =
      4 * SlotHashTable::alignmentBytes + HashedContexts<Tuning>::modelBytes +
      MatchPredictor<Tuning>::fixedModelBytes + 3 * AdaptiveMap<Tuning>::modelBytes(256) +
      DirectMap<Tuning>::modelBytes(256) + 3 * DirectMap<Tuning>::modelBytes(65536) +
      RecordFinder::modelBytes + Structure::modelBytes;

  ContextStage(ModelMemory& memory, std::int32_t memUnit);
  ContextStage(const ContextStage&) = delete;
  ContextStage& operator=(const ContextStage&) = delete;

  void update(int y, Message& next) {
    const auto& state = contexts_.state;
    *directCursor_ = nextState(*directCursor_, y);
    contexts_.trainStates(y);
    structure_.trainStates(y);

    const int byte = contexts_.advance(y, match_, slotTables_);
    if (byte >= 0) {
      directRow_ = 256 * static_cast<std::uint32_t>(state.highNibbles);
      record_.append(byte);
      startByte();
    } else {
      structure_.advance(y, state.bitPosition, state.partialByte);
    }

    const int matchLength = match_.step(y, state.bitPosition, state.partialByte, state.highNibbles);
    std::int32_t inputs[inputCount];
    inputs[0] = match_.input();
    contexts_.setInputs(y, inputs + 1);
    directCursor_ = &directTable_[directRow_ + static_cast<std::uint32_t>(state.partialByte)];
    inputs[6] = *directCursor_;
    for (int j = 0; j < 3; ++j) {
      stateMaps_[j].update(y);
      inputs[4 + j] = tables.logit[stateMaps_[j].predict(static_cast<std::uint8_t>(inputs[4 + j]))];
    }
    const auto partial = static_cast<std::uint32_t>(state.partialByte);
    order0_.update(y);
    inputs[7] = order0_.predict(partial);
    order1_.update(y);
    inputs[8] = order1_.predict(256 * static_cast<std::uint32_t>(state.lastByte) + partial);
    secondBack_.update(y);
    inputs[9] = secondBack_.predict((state.last4 & 0xFF00) + partial);
    aboveMap_.update(y);
    inputs[10] = aboveMap_.predict(256 * static_cast<std::uint32_t>(above_) + partial);
    structure_.setInputs(y, inputs + 11);

    Message& m = next;
    for (int k = 0; k < inputCount; ++k) m.inputs[k] = static_cast<std::int16_t>(inputs[k]);
    m.set1 = 2 * contexts_.weightSet(matchLength);
    m.set2 = ClassMixer::setSize * (partial + classBase_);
  }

  // Encoding knows the data ahead: see HashedContexts. The structure
  // contexts' first lookups are prefetched too, with the record length and
  // column as they stand (a guess that only costs a wasted load).
  struct Lookahead {
    HashedContexts<Tuning>::Lookahead contexts;
    std::uint32_t column;
    std::uint32_t distance;  // bytes ahead of the stage
  };
  Lookahead lookahead() const { return {contexts_.lookahead(match_), record_.column(), 0}; }
  void prefetchAhead(Lookahead& ahead, int byte, int nextByte) const {
    HashedContexts<Tuning>::prefetchAhead(ahead.contexts, byte, nextByte, match_, slotTables_);
    const std::uint32_t length = record_.length();
    ++ahead.distance;
    if (length != 0 && ++ahead.column >= length) ahead.column = 0;
    const int above = length > ahead.distance ? record_.back(length - ahead.distance) : 0;
    std::uint32_t hashes[structureContexts];
    structureHashes(hashes, ahead.contexts.state.last4, above, ahead.column, length);
    structure_.prefetch(hashes);
  }
  void prefetchNext(int byte) const { match_.prefetchSearch(byte); }
  void prefetchEveryWay() const {
    contexts_.prefetchEveryWay(match_, slotTables_);
    const auto& state = contexts_.state;
    if (state.bitPosition == 3) {
      structure_.prefetchNibbles(state.partialByte);
    } else if (state.bitPosition == 7) {
      const std::uint32_t length = record_.length();
      const int above = record_.above(1);
      std::uint32_t column = record_.column();
      if (length != 0 && ++column >= length) column = 0;
      for (int rest = 0; rest < 2; ++rest) {
        const auto byte = static_cast<std::uint32_t>(2 * state.partialByte + rest - 256);
        std::uint32_t hashes[structureContexts];
        structureHashes(hashes, state.last4 << 8 | byte, above, column, length);
        structure_.prefetch(hashes);
      }
    }
  }

  const RecordFinder& record() const { return record_; }

 private:
  // The first-nibble hashes of the structure contexts, after the bytes
  // `last4` (newest lowest), with the record above and column.
  static void structureHashes(std::uint32_t (&hashes)[structureContexts], std::uint32_t last4,
                              int aboveByte, std::uint32_t column, std::uint32_t length) {
    const auto above = static_cast<std::uint32_t>(aboveByte);
    hashes[0] = ((last4 & 0xFFFF00) | 1) * 0x9E3779B1u;
    hashes[1] = ((last4 >> 16) * 4 + 2) * 0x85EBCA77u;
    if (length != 0) {
      hashes[2] = ((above << 8 | (last4 & 0xFF)) * 8 + 3) * 0xC2B2AE3Du;
      hashes[3] = ((std::min(column, 4095u) << 8 | above) * 8 + 4) * 0x27D4EB2Fu;
    } else {
      hashes[2] = (((last4 & 0xFF) | (last4 & 0xFF000000) >> 16) * 8 + 5) * 0xC2B2AE3Du;
      hashes[3] = ((last4 & 0xFF00FF) * 8 + 6) * 0x27D4EB2Fu;
    }
  }

  void startByte() {
    const std::uint32_t last4 = contexts_.state.last4;
    const std::uint32_t length = record_.length();
    above_ = record_.above();
    std::uint32_t hashes[structureContexts];
    structureHashes(hashes, last4, above_, record_.column(), length);
    structure_.startByte(hashes);
    classBase_ = 256 * ((length != 0 ? 8u : 0u) + ((last4 >> 13) & 7));
  }

  // Members in creation order.
  SlotHashTable slotsOrder23_;
  SlotHashTable slotsOrder6_;
  SlotHashTable slotsOrder4Word_;
  SlotHashTable slotsStructure_;
  std::array<std::uint8_t, 65536> directTable_{};
  HashedContexts<Tuning> contexts_;
  MatchPredictor<Tuning> match_;
  std::array<AdaptiveMap<Tuning>, 3> stateMaps_;  // order 6, the word, the high nibbles
  DirectMap<Tuning> order0_;
  DirectMap<Tuning> order1_;
  DirectMap<Tuning> secondBack_;
  DirectMap<Tuning> aboveMap_;
  RecordFinder record_;
  Structure structure_;
  const HashedContexts<Tuning>::SlotTables slotTables_ = {
      &slotsOrder23_, &slotsOrder23_, &slotsOrder4Word_, &slotsOrder6_, &slotsOrder4Word_};
  std::uint8_t* directCursor_ = directTable_.data();
  std::uint32_t directRow_ = 0;
  int above_ = 0;
  std::uint32_t classBase_ = 0;
};

class alignas(cacheLineBytes) MixingStage {
 public:
  static constexpr std::uint64_t fixedModelBytes = MainMixer::modelBytes + ClassMixer::modelBytes +
                                                   FinalMixer::modelBytes +
                                                   Estimators<Tuning>::modelBytes;

  // What exists before the first bit: the mixer weights.
  static constexpr std::uint64_t initialModelBytes =
      MainMixer::modelBytes + ClassMixer::modelBytes + FinalMixer::modelBytes;

  explicit MixingStage(ModelMemory& memory) : main_(memory), byClass_(memory), final_(memory) {}

  void allocate(ModelMemory& memory);

  [[gnu::always_inline]] int update(int y, const Message& next) {
    const int target = 4095 * y;
    const int err = target - prStage1_;
    errorHistory_ = ((errorHistory_ << 1) | tables.errorClass[err]) & 255;
    main_.train(target - p1_);
    byClass_.train(target - p2_);
    final_.train(target - pFinal_);

    partialByte_ = 2 * partialByte_ + y;
    if (partialByte_ >= 256) {
      lastByte_ = partialByte_ - 256;
      partialByte_ = 1;
      c_->estimators.startByte(lastByte_);
      byteErrorSummary_ = tables.errorSummary[errorHistory_];
      errorHistory_ = 1;
    }

    std::int16_t* a = main_.lanes();
    std::int16_t* b = byClass_.lanes();
    for (int k = 0; k < inputCount; ++k) a[k] = b[k] = next.inputs[k];
    main_.select(next.set1);
    byClass_.select(next.set2);
    const std::int32_t d1 = main_.mix();
    const std::int32_t d2 = byClass_.mix();
    p1_ = logistic(d1);
    p2_ = logistic(d2);
    final_.setInput(0, d1);
    final_.setInput(1, d2);
    final_.select(FinalMixer::setSize * static_cast<std::uint32_t>(partialByte_));
    const std::int32_t d = final_.mix();
    pFinal_ = logistic(d);

    const int e = c_->estimators.refineByte(y, d, partialByte_, lastByte_);
    prStage1_ = (3 * e + pFinal_ + 2) >> 2;
    const int f = c_->estimators.refineError(
        y, prStage1_, static_cast<std::uint32_t>(errorHistory_ + byteErrorSummary_));
    return (3 * prStage1_ + 5 * f + 4) >> 3;
  }

  // Prefetching for the estimators: see Estimators.
  void prefetch(std::uint32_t context) const { c_->estimators.prefetch(context); }
  void prefetchByte(int byte, int lastByte) const { c_->estimators.prefetchByte(byte, lastByte); }
  void prefetchNext() const { c_->estimators.prefetchNext(partialByte_, lastByte_); }

 private:
  struct alignas(cacheLineBytes) Components {
    explicit Components(ModelMemory& memory) : estimators(memory) {}
    Estimators<Tuning> estimators;
  };

  MainMixer main_;
  ClassMixer byClass_;
  FinalMixer final_;
  std::unique_ptr<Components> c_;  // created on the first bit
  int partialByte_ = 1;
  int lastByte_ = 0;
  int errorHistory_ = 0;
  int byteErrorSummary_ = 0;
  int prStage1_ = 2048;
  int p1_ = 2048;
  int p2_ = 2048;
  int pFinal_ = 2048;
};

using Predictor = StagedPredictor<ContextStage, MixingStage>;
static_assert(TwoStagePredictor<Predictor>);

}  // namespace ornik::ornik5
