/*
 * Creates the ornik4 stages' model memory: the context stage's slot tables, hashed contexts and
 * match model, and the mixing stage's maps and estimators.
 */
#include "ornik4/predictor.hpp"

namespace ornik::ornik4 {

// Each slot table size, memUnit / 2 or memUnit, must be a power of two of at least 64, as
// SlotHashTable requires.
ContextStage::ContextStage(ModelMemory& memory, std::int32_t memUnit)
    : slotsOrder23_(memory, static_cast<std::uint32_t>(memUnit / 2)),
      slotsOrder6_(memory, static_cast<std::uint32_t>(memUnit / 2)),
      slotsOrder4Word_(memory, static_cast<std::uint32_t>(memUnit)),
      contexts_(memory, directTable_.data()),
      match_(memory, memUnit) {}

// StagedPredictor::allocate calls this only when it first creates the context stage, so the maps
// and estimators exist before any bit is mixed.
void MixingStage::allocate(ModelMemory& memory) { c_ = std::make_unique<Components>(memory); }

}  // namespace ornik::ornik4
