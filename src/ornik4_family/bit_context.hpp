// The message between the two stages of the first family's predictors: the
// mixer inputs of one bit and the weight set that mixes them.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && !defined(ORNIK_PORTABLE)
#include <emmintrin.h>
#endif

namespace ornik {

// Lanes 0..3 hold logits; lanes 4..6 hold the bit-history states of the three
// contexts whose maps run in the mixing stage (DeferredMaps), which turns them
// into logits.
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

// Into a mixer of seven inputs: lanes 0..3 and the weight set from `c`, lanes
// 4..6 from `logits`, and the bias.
template <typename Mixer>
inline void loadBitContext(Mixer& mixer, const BitContext& c, const std::int32_t (&logits)[3]) {
  static_assert(Mixer::inputCount == 7 && Mixer::setSize == 8);
  std::int16_t* lanes = mixer.lanes();
#if defined(__SSE2__) && !defined(ORNIK_PORTABLE)
  __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(&c));
  v = _mm_insert_epi16(v, logits[0], 4);
  v = _mm_insert_epi16(v, logits[1], 5);
  v = _mm_insert_epi16(v, logits[2], 6);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_insert_epi16(v, Mixer::biasInput, 7));
#else
  for (int k = 0; k < 4; ++k) lanes[k] = c.inputs[k];
  for (int k = 0; k < 3; ++k) lanes[4 + k] = static_cast<std::int16_t>(logits[k]);
#endif
  mixer.select(c.weightSet);
}

}  // namespace ornik
