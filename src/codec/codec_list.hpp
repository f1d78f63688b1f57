// The predictor of each codec, in the order of their numbers. The codec
// table checks its rows against this list, and the typed tests run over it.
#pragma once

#include <cstddef>

#include "ornik4/predictor.hpp"
#include "ornik4b/predictor.hpp"
#include "ornik5/predictor.hpp"

namespace ornik {

template <typename... Predictors>
struct PredictorList {
  static constexpr std::size_t size = sizeof...(Predictors);
};

using CodecPredictors = PredictorList<ornik4::Predictor, ornik4b::Predictor, ornik5::Predictor>;

}  // namespace ornik
