// A predictor in two stages. The context stage depends on the data alone:
// contexts, slot lookups, bit histories, maps, the match model and the choice
// of weight set. The mixing stage depends on its own predictions: the mixer,
// the estimators and their error histories. Between them passes one message
// per bit, of the context stage's own type, so the stages can run bit by bit
// in one thread (as here and when decoding) or a batch apart on two threads
// when encoding.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "model/model_memory.hpp"

namespace ornik {

// What the body coders call: a probability, then the bit that came. The
// model memory a predictor takes is `memUnits` * memUnit + fixedModelBytes
// once every part exists (see ModelMemory for how much of it is touched).
template <typename P>
concept BitPredictor = std::constructible_from<P, std::int32_t, std::uint64_t> &&
    requires(P& p, const P& cp, int bit) {
  { cp.probability() } -> std::same_as<int>;
  p.update(bit);
  p.allocate();
  { cp.allocatedBytes() } -> std::same_as<std::uint64_t>;
  { P::memUnits } -> std::convertible_to<std::uint64_t>;
  { P::fixedModelBytes } -> std::convertible_to<std::uint64_t>;
};

// What the two-stage encoder (EncodePipeline) calls as well. The context stage
// turns each bit into a Message and runs a few bytes ahead of itself with a
// Lookahead; the mixing stage turns a Message into the next probability, and
// is told each byte before its bits are mixed (prefetchByte).
template <typename P>
concept TwoStagePredictor = BitPredictor<P> &&
    requires(P& p, typename P::ContextStage& context, const typename P::ContextStage& cContext,
             typename P::MixingStage& mixing, const typename P::MixingStage& cMixing,
             typename P::Message& message, typename P::ContextStage::Lookahead& ahead, int bit,
             int byte) {
  { p.contextStage() } -> std::same_as<typename P::ContextStage&>;
  { p.mixingStage() } -> std::same_as<typename P::MixingStage&>;
  context.update(bit, message);
  { cContext.lookahead() } -> std::same_as<typename P::ContextStage::Lookahead>;
  cContext.prefetchAhead(ahead, byte, byte);
  cContext.prefetchNext(byte);
  { mixing.update(bit, std::as_const(message)) } -> std::same_as<int>;
  cMixing.prefetchByte(byte, byte);
  { P::messageBytesPerByte } -> std::convertible_to<std::size_t>;
};

// The stages take the model memory; the ContextStage says what it and the
// MixingStage take beyond memUnit multiples (memUnits, fixedModelBytes).
template <typename ContextStageT, typename MixingStageT>
class StagedPredictor {
 public:
  using ContextStage = ContextStageT;
  using MixingStage = MixingStageT;
  using Message = typename ContextStage::Message;

  static constexpr std::uint64_t memUnits = ContextStage::memUnits;
  static constexpr std::uint64_t fixedModelBytes =
      ContextStage::fixedModelBytes + MixingStage::fixedModelBytes;
  // What the model takes before its first bit (an empty input stops there).
  static constexpr std::uint64_t initialModelBytes = MixingStage::initialModelBytes;
  // What one byte's messages take between the stages.
  static constexpr std::size_t messageBytesPerByte = 8 * sizeof(Message);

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

  std::uint64_t allocatedBytes() const { return memory_.allocatedBytes(); }

 private:
  ModelMemory memory_;  // first member: released after everything that points into it
  std::int32_t memUnit_;
  MixingStage mixing_;
  std::unique_ptr<ContextStage> context_;
  Message next_{};
  int prediction_ = 2048;
};

}  // namespace ornik
