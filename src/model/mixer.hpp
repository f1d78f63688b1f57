// Mixer: combines seven logit inputs and a bias with one of 640 trained weight
// sets of 8.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ORNIK_PORTABLE)
#include <emmintrin.h>
#endif

#include "model/model_memory.hpp"

namespace ornik {

// What the context stage hands the mixing stage for one bit: the mixer inputs
// and the first weight of the set that mixes them. Lanes 0..3 hold logits;
// lanes 4..6 hold the bit-history states of the three contexts whose maps
// run in the mixing stage (DeferredMaps), which turns them into logits.
struct alignas(16) BitContext {
  std::int16_t inputs[7];
  std::uint16_t weightSet;

  // Written whole, so that the 16-byte read of the mixing stage that follows
  // at once in one thread is served straight from the store.
  static BitContext make(const std::int32_t (&in)[7], std::uint32_t weightSet) {
    BitContext c;
#if defined(__SSE2__) && !defined(ORNIK_PORTABLE)
    const __m128i v = _mm_set_epi16(static_cast<short>(weightSet), static_cast<short>(in[6]),
                                    static_cast<short>(in[5]), static_cast<short>(in[4]),
                                    static_cast<short>(in[3]), static_cast<short>(in[2]),
                                    static_cast<short>(in[1]), static_cast<short>(in[0]));
    _mm_store_si128(reinterpret_cast<__m128i*>(&c), v);
#else
    for (int k = 0; k < 7; ++k) c.inputs[k] = static_cast<std::int16_t>(in[k]);
    c.weightSet = static_cast<std::uint16_t>(weightSet);
#endif
    return c;
  }
};
static_assert(sizeof(BitContext) == 16);

template <typename Tuning>
class Mixer {
 public:
  static constexpr int inputCount = 7;
  static constexpr int setSize = 8;
  static constexpr int weightCount = 640 * setSize;
  static constexpr std::int32_t biasInput = 256;

  explicit Mixer(ModelMemory& memory) : weights_(memory.allocateInts(weightCount)) {
    for (int i = 0; i < weightCount; ++i) weights_[i] = Tuning::initialWeight;
  }

  void setInput(int k, std::int32_t value) { inputs_[k] = static_cast<std::int16_t>(value); }

  // `index` is the first weight of the set, a multiple of 8 below 5120.
  void select(std::uint32_t index) { selected_ = index; }

  // Takes lanes 0..3 and the weight set from `c`, lanes 4..6 from `logits`.
  void load(const BitContext& c, const std::int32_t (&logits)[3]) {
#if defined(__SSE2__) && !defined(ORNIK_PORTABLE)
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(&c));
    v = _mm_insert_epi16(v, logits[0], 4);
    v = _mm_insert_epi16(v, logits[1], 5);
    v = _mm_insert_epi16(v, logits[2], 6);
    _mm_store_si128(reinterpret_cast<__m128i*>(inputs_), _mm_insert_epi16(v, biasInput, 7));
#else
    std::memcpy(inputs_, c.inputs, 4 * sizeof c.inputs[0]);
    for (int k = 0; k < 3; ++k) inputs_[4 + k] = static_cast<std::int16_t>(logits[k]);
#endif
    selected_ = c.weightSet;
  }

  // Weighted sum as a signed 32-bit value that wraps, shifted and clamped to
  // -2047..2047. The bias is an eighth input of 256, so all eight lanes do the
  // same work.
  std::int32_t mix() const {
    const std::int32_t* w = weights_ + selected_;
#if defined(__SSE2__) && !defined(ORNIK_PORTABLE)
    // Products modulo 2^32 from 32 x 32 -> 64-bit multiplies of the even
    // lanes; only their low halves are summed.
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(inputs_));
    const __m128i x0 = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    const __m128i x1 = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4));
    const __m128i even = _mm_add_epi32(_mm_mul_epu32(w0, x0), _mm_mul_epu32(w1, x1));
    const __m128i odd =
        _mm_add_epi32(_mm_mul_epu32(_mm_srli_epi64(w0, 32), _mm_srli_epi64(x0, 32)),
                      _mm_mul_epu32(_mm_srli_epi64(w1, 32), _mm_srli_epi64(x1, 32)));
    __m128i sum = _mm_add_epi32(even, odd);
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
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(inputs_));
    const __m128i e = _mm_set1_epi16(static_cast<std::int16_t>(err));
    const __m128i lo = _mm_mullo_epi16(x, e);
    const __m128i hi = _mm_mulhi_epi16(x, e);
    const __m128i round = _mm_set1_epi32(8192);
    const __m128i step0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), 14);
    const __m128i step1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), 14);
    auto* v = reinterpret_cast<__m128i*>(w);
    _mm_storeu_si128(v, _mm_add_epi32(_mm_loadu_si128(v), step0));
    _mm_storeu_si128(v + 1, _mm_add_epi32(_mm_loadu_si128(v + 1), step1));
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
  alignas(16) std::int16_t inputs_[setSize] = {0, 0, 0, 0, 0, 0, 0, biasInput};
};

}  // namespace ornik
