// Mixer: combines `Inputs` logit inputs and a bias with one of `Sets` trained
// weight sets. A set has a lane per input, one for the bias and zero lanes up
// to a multiple of eight, so that whole 16-byte groups do the work.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ORNIK_PORTABLE)
#include <emmintrin.h>
#endif

#include "model/model_memory.hpp"

namespace ornik {

template <typename Tuning, int Inputs = 7, int Sets = 640>
class Mixer {
 public:
  static constexpr int inputCount = Inputs;
  static constexpr int setSize = (Inputs + 1 + 7) / 8 * 8;
  static constexpr int setCount = Sets;
  static constexpr int weightCount = Sets * setSize;
  static constexpr std::int32_t biasInput = 256;
  // What it takes from the model memory.
  static constexpr std::uint64_t modelBytes = 4 * std::uint64_t{weightCount};

  explicit Mixer(ModelMemory& memory) : weights_(memory.allocateInts(weightCount)) {
    for (int i = 0; i < weightCount; ++i) weights_[i] = Tuning::initialWeight;
    inputs_[Inputs] = biasInput;
  }

  void setInput(int k, std::int32_t value) { inputs_[k] = static_cast<std::int16_t>(value); }
  // The lanes whole, 16-byte aligned, for a stage that loads them at once;
  // lane `inputCount` is the bias and must stay biasInput.
  std::int16_t* lanes() { return inputs_; }

  // `index` is the first weight of the set, a multiple of setSize below weightCount.
  void select(std::uint32_t index) { selected_ = index; }

  // Weighted sum as a signed 32-bit value that wraps, shifted and clamped to
  // -2047..2047. The bias is one more input of 256, so all lanes do the same
  // work.
  std::int32_t mix() const {
    const std::int32_t* w = weights_ + selected_;
#if defined(__SSE2__) && !defined(ORNIK_PORTABLE)
    // Products modulo 2^32 from 32 x 32 -> 64-bit multiplies of the even
    // lanes; only their low halves are summed.
    __m128i sum = _mm_setzero_si128();
    for (int g = 0; g < setSize; g += 8) {
      const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(inputs_ + g));
      const __m128i x0 = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
      const __m128i x1 = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
      const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + g));
      const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + g + 4));
      const __m128i even = _mm_add_epi32(_mm_mul_epu32(w0, x0), _mm_mul_epu32(w1, x1));
      const __m128i odd =
          _mm_add_epi32(_mm_mul_epu32(_mm_srli_epi64(w0, 32), _mm_srli_epi64(x0, 32)),
                        _mm_mul_epu32(_mm_srli_epi64(w1, 32), _mm_srli_epi64(x1, 32)));
      sum = _mm_add_epi32(sum, _mm_add_epi32(even, odd));
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    const auto dot = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
#else
    std::uint32_t dot = 0;
    for (int k = 0; k < setSize; ++k) {
      dot += static_cast<std::uint32_t>(w[k]) * static_cast<std::uint32_t>(inputs_[k]);
    }
#endif
    const std::int32_t out = static_cast<std::int32_t>(dot) >> Tuning::outputShift;
    if (out < -2047) return -2047;
    if (out >= 2048) return 2047;
    return out;
  }

  // Trains the set of the latest mix on its inputs; err is bit * 4095 minus the
  // predictor's first-stage probability. For the bias lane (256 * err + 8192)
  // >> 14 equals (err + 32) >> 6. Weights wrap modulo 2^32.
  void train(std::int32_t err) {
    std::int32_t* w = weights_ + selected_;
#if defined(__SSE2__) && !defined(ORNIK_PORTABLE)
    // Inputs and err fit 16 bits, so each product is exact in 32.
    const __m128i e = _mm_set1_epi16(static_cast<std::int16_t>(err));
    const __m128i round = _mm_set1_epi32(8192);
    for (int g = 0; g < setSize; g += 8) {
      const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(inputs_ + g));
      const __m128i lo = _mm_mullo_epi16(x, e);
      const __m128i hi = _mm_mulhi_epi16(x, e);
      const __m128i step0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), 14);
      const __m128i step1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), 14);
      auto* v = reinterpret_cast<__m128i*>(w + g);
      _mm_storeu_si128(v, _mm_add_epi32(_mm_loadu_si128(v), step0));
      _mm_storeu_si128(v + 1, _mm_add_epi32(_mm_loadu_si128(v + 1), step1));
    }
#else
    for (int k = 0; k < setSize; ++k) {
      const std::int32_t step = (inputs_[k] * err + 8192) >> 14;
      w[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(w[k]) +
                                       static_cast<std::uint32_t>(step));
    }
#endif
  }

  std::int32_t weight(int index) const { return weights_[index]; }
  std::uint32_t selected() const { return selected_; }

 private:
  std::int32_t* weights_;
  std::uint32_t selected_ = 0;
  alignas(16) std::int16_t inputs_[setSize] = {};
};

}  // namespace ornik
