#include "predictor_main/predictor.hpp"

#include "model/bit_history.hpp"
#include "model/tables.hpp"

namespace ornik::ornik4 {

struct Predictor::Components {
  Components(ModelMemory& memory, std::int32_t memUnit)
      : slotsOrder23(memory, static_cast<std::uint32_t>(memUnit / 2)),
        slotsOrder6(memory, static_cast<std::uint32_t>(memUnit / 2)),
        slotsOrder4Word(memory, static_cast<std::uint32_t>(memUnit)),
        directMap(memory, 256),
        order2Map(memory, 256),
        order3Map(memory, 256),
        order4Map(memory, 256),
        order6Map(memory, 256),
        wordMap(memory, 256),
        byteEstimator(memory, 65536 * 24),
        errorEstimator(memory, 2048 * 24),
        match(memory, memUnit) {}

  // Members in creation order.
  SlotHashTable slotsOrder23;
  SlotHashTable slotsOrder6;
  SlotHashTable slotsOrder4Word;
  AdaptiveMap<Tuning> directMap;
  AdaptiveMap<Tuning> order2Map;
  AdaptiveMap<Tuning> order3Map;
  AdaptiveMap<Tuning> order4Map;
  AdaptiveMap<Tuning> order6Map;
  AdaptiveMap<Tuning> wordMap;
  SecondaryEstimator<Tuning> byteEstimator;
  SecondaryEstimator<Tuning> errorEstimator;
  MatchPredictor<Tuning> match;

  // Orders 2, 3, 4, 6 and the word, in slot cursor order.
  const HashedContexts<Tuning>::SlotTables slotTables = {
      &slotsOrder23, &slotsOrder23, &slotsOrder4Word, &slotsOrder6, &slotsOrder4Word};
  const HashedContexts<Tuning>::SlotMaps slotMaps = {&order2Map, &order3Map, &order4Map,
                                                     &order6Map, &wordMap};
};

Predictor::Predictor(std::int32_t memUnit) : memUnit_(memUnit), mixer_(memory_) {}

Predictor::~Predictor() = default;

void Predictor::update(int y) {
  if (!components_) components_ = std::make_unique<Components>(memory_, memUnit_);
  Components& c = *components_;
  const auto& state = contexts_.state;

  *directCursor_ = nextState(*directCursor_, y);
  contexts_.trainStates(y);

  const int err = 4095 * y - prStage1_;
  errorHistory_ = ((errorHistory_ << 1) | tables.errorClass[err]) & 255;
  mixer_.train(err);

  if (contexts_.advance(y, c.match, c.slotTables) >= 0) {
    directRow_ = 256 * static_cast<std::uint32_t>(state.highNibbles);
    byteErrorSummary_ = tables.errorSummary[errorHistory_];
    errorHistory_ = 1;  // leading 1 in front of the new byte's error classes
  }

  const int matchLength = c.match.step(y, state.bitPosition, state.partialByte, state.highNibbles);
  mixer_.setInput(0, c.match.input());
  mixer_.select(contexts_.weightSet(matchLength));

  contexts_.setInputs(y, c.slotMaps, mixer_);
  directCursor_ = &directTable_[directRow_ + static_cast<std::uint32_t>(state.partialByte)];
  c.directMap.update(y);
  mixer_.setInput(6, tables.logit[c.directMap.predict(*directCursor_)]);

  const std::int32_t d = mixer_.mix();
  c.byteEstimator.update(y);
  const int a = c.byteEstimator.refine(
      23 * (d + 2048), static_cast<std::uint32_t>(state.partialByte + 256 * state.lastByte));
  prStage1_ = (3 * a + blendLogistic<Tuning::blendRounding>[d]) >> 2;
  c.errorEstimator.update(y);
  const int b = c.errorEstimator.refine(
      tables.estimatorPosition[prStage1_],
      static_cast<std::uint32_t>(errorHistory_ + byteErrorSummary_));
  prediction_ = (3 * prStage1_ + 5 * b + 4) >> 3;
  // The next refine reads one of two rows of 6 MB; start loading both now.
  const auto [next0, next1] = state.nextOrder1Contexts();
  c.byteEstimator.prefetch(next0);
  c.byteEstimator.prefetch(next1);
}

}  // namespace ornik::ornik4
