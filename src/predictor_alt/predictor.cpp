#include "predictor_alt/predictor.hpp"

#include "model/bit_history.hpp"
#include "model/tables.hpp"

namespace ornik::ornik4b {

struct Predictor::Components {
  Components(ModelMemory& memory, std::int32_t memUnit)
      : slots(memory, 2 * static_cast<std::uint32_t>(memUnit)),
        order1Map(memory, 256),
        order2Map(memory, 256),
        order3Map(memory, 256),
        order4Map(memory, 256),
        order6Map(memory, 256),
        wordMap(memory, 256),
        byteEstimator(memory, 65536 * 24),
        errorEstimator(memory, 2048 * 24),
        match(memory, memUnit) {}

  // Members in creation order.
  SlotHashTable slots;
  AdaptiveMap<Tuning> order1Map;
  AdaptiveMap<Tuning> order2Map;
  AdaptiveMap<Tuning> order3Map;
  AdaptiveMap<Tuning> order4Map;
  AdaptiveMap<Tuning> order6Map;
  AdaptiveMap<Tuning> wordMap;
  SecondaryEstimator<Tuning> byteEstimator;
  SecondaryEstimator<Tuning> errorEstimator;
  MatchPredictor<Tuning> match;

  // One table holds all five hashed contexts.
  const HashedContexts<Tuning>::SlotTables slotTables = {&slots, &slots, &slots, &slots, &slots};
  const HashedContexts<Tuning>::SlotMaps slotMaps = {&order2Map, &order3Map, &order4Map,
                                                     &order6Map, &wordMap};
};

Predictor::Predictor(std::int32_t memUnit) : memUnit_(memUnit), mixer_(memory_) {}

Predictor::~Predictor() = default;

void Predictor::update(int y) {
  if (!components_) components_ = std::make_unique<Components>(memory_, memUnit_);
  Components& c = *components_;
  const auto& state = contexts_.state;

  *order1Cursor_ = nextState(*order1Cursor_, y);
  contexts_.trainStates(y);

  const int err = 4095 * y - prStage1_;
  errorHistory_ = ((errorHistory_ << 1) | tables.errorClass[err]) & 255;
  mixer_.train(err);

  contexts_.advance(y, c.match, c.slotTables);

  const int matchLength = c.match.step(y, state.bitPosition, state.partialByte, state.highNibbles);
  mixer_.setInput(0, c.match.input());
  mixer_.select(contexts_.weightSet(matchLength));

  contexts_.setInputs(y, c.slotMaps, mixer_);
  order1Cursor_ = &order1Table_[256 * static_cast<std::uint32_t>(state.lastByte) +
                                static_cast<std::uint32_t>(state.partialByte)];
  c.order1Map.update(y);
  mixer_.setInput(6, tables.logit[c.order1Map.predict(*order1Cursor_)]);

  const std::int32_t d = mixer_.mix();
  c.byteEstimator.update(y);
  const int a = c.byteEstimator.refine(
      23 * (d + 2048), static_cast<std::uint32_t>(state.partialByte + 256 * state.lastByte));
  prStage1_ = (7 * a + blendLogistic<Tuning::blendRounding>[d]) >> 3;
  c.errorEstimator.update(y);
  const int b = c.errorEstimator.refine(
      tables.estimatorPosition[prStage1_],
      static_cast<std::uint32_t>(state.bitPosition + 8 * errorHistory_));
  prediction_ = (3 * b + prStage1_ + 2) >> 2;
  // The next refine reads one of two rows of 6 MB; start loading both now.
  const auto [next0, next1] = state.nextOrder1Contexts();
  c.byteEstimator.prefetch(next0);
  c.byteEstimator.prefetch(next1);
}

}  // namespace ornik::ornik4b
