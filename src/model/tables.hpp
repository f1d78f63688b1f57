// Fixed lookup tables of the model: the logistic curve and its inverse, and the
// small tables the components index per bit. All are computed at compile time,
// so they exist once per process and need no initialisation at run time.
#pragma once

#include <array>
#include <cstdint>

namespace ornik {

// Probability at logit 128 * (i - 16), in units of 1/4096.
inline constexpr std::array<std::int32_t, 33> logisticKnots = {
    1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
    310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
    3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

// Logit d in -2047..2047 to a probability 0..4095, by linear interpolation
// between the knots; the two ends are pinned to 0 and 4095.
constexpr std::int32_t logistic(std::int32_t d) {
  if (d == 2047) return 4095;
  if (d == -2047) return 0;
  const std::int32_t i = (d >> 7) + 16;
  const std::int32_t w = d & 127;
  return (logisticKnots[i] * (128 - w) + logisticKnots[i + 1] * w + 64) >> 7;
}

// A table indexed from a negative first index, as the logit-domain tables are.
template <typename T, int First, int Last>
struct OffsetTable {
  std::array<T, Last - First + 1> values{};
  constexpr T operator[](int i) const { return values[i - First]; }
  constexpr T& operator[](int i) { return values[i - First]; }
};

struct ModelTables {
  std::array<std::int32_t, 4096> logit{};
  std::array<std::int32_t, 4096> estimatorPosition{};
  std::array<std::int32_t, 1024> reciprocalTable{};
  OffsetTable<std::uint8_t, -4096, 4095> errorClass{};
  std::array<std::int32_t, 256> errorSummary{};
  std::array<std::int32_t, 125> matchContextBase{};  // index 1..124
  std::array<std::int32_t, 63> matchWeightSet{};     // index 1..62
};

constexpr ModelTables buildTables() {
  ModelTables t;
  // logit[p] is the smallest d whose logistic value reaches p.
  std::int32_t q = 0;
  for (std::int32_t d = -2047; d <= 2047; ++d) {
    const std::int32_t v = logistic(d);
    for (std::int32_t p = q; p <= v; ++p) {
      t.logit[p] = d;
      t.estimatorPosition[p] = 23 * (d + 2048);
    }
    if (v + 1 > q) q = v + 1;
  }
  for (std::int32_t n = 0; n < 1024; ++n) t.reciprocalTable[n] = 16384 / (2 * n + 3);
  for (std::int32_t k = 0; k < 256; ++k) {
    t.errorSummary[k] = 1024 * (k & 1) + ((k & 6) ? 512 : 0) + ((k & 0xF8) ? 256 : 0);
  }
  for (std::int32_t e = -4096; e <= 4095; ++e) {
    const std::int32_t a = e < 0 ? -e : e;
    t.errorClass[e] = a <= 960 ? 0 : a <= 2560 ? 1 : 3;
  }
  for (std::int32_t k = 2; k <= 124; k += 2) {
    const std::int32_t c = k < 32 ? k : 2 * (k / 8) + 24;
    t.matchContextBase[k] = 256 * c;
    t.matchContextBase[k - 1] = 256 * (c - 1);
    const std::int32_t m = k / 2;
    t.matchWeightSet[m] =
        8 * (5 + (m >= 8 ? 1 : 0) + (m >= 12 ? 1 : 0) + (m >= 16 ? 1 : 0) + (m >= 32 ? 1 : 0));
  }
  return t;
}

inline constexpr ModelTables tables = buildTables();

// logistic(d) plus the rounding term of the division that follows the first
// blend; the term differs between the two programs.
template <std::int32_t RoundingTerm>
constexpr OffsetTable<std::int32_t, -2047, 2047> buildBlendLogistic() {
  OffsetTable<std::int32_t, -2047, 2047> t;
  for (std::int32_t d = -2047; d <= 2047; ++d) t[d] = logistic(d) + RoundingTerm;
  return t;
}

template <std::int32_t RoundingTerm>
inline constexpr OffsetTable<std::int32_t, -2047, 2047> blendLogistic =
    buildBlendLogistic<RoundingTerm>();

}  // namespace ornik
