/*
 * Builds both stages of ornik5; the estimators come only with allocate, on the first bit.
 */
#include "ornik5/predictor.hpp"

namespace ornik::ornik5 {

// Members build in declaration order, so directTable_ and slotsStructure_ exist before the cursors
// and structure contexts that point into them.
ContextStage::ContextStage(ModelMemory& memory, std::int32_t memUnit)
    : slotsOrder23_(memory, static_cast<std::uint32_t>(memUnit / 2)),
      slotsOrder6_(memory, static_cast<std::uint32_t>(memUnit / 2)),
      slotsOrder4Word_(memory, static_cast<std::uint32_t>(memUnit)),
      slotsStructure_(memory, static_cast<std::uint32_t>(memUnit)),
      contexts_(memory, directTable_.data()),
      match_(memory, memUnit),
      stateMaps_{AdaptiveMap<Tuning>(memory, 256), AdaptiveMap<Tuning>(memory, 256),
                 AdaptiveMap<Tuning>(memory, 256)},
      order0_(memory, 256),
      order1_(memory, 65536),
      secondBack_(memory, 65536),
      aboveMap_(memory, 65536),
      record_(memory),
      structure_(memory, slotsStructure_, directTable_.data()) {}

// A second call replaces, and frees, the earlier components.
void MixingStage::allocate(ModelMemory& memory) { c_ = std::make_unique<Components>(memory); }

}  // namespace ornik::ornik5
