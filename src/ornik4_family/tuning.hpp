// The constants that set the two programs apart. Components take one of these
// as a template argument, so neither program pays for a switch in its hot loop.
#pragma once

#include <cstdint>

namespace ornik {

struct Ornik4Tuning {
  static constexpr std::uint32_t mapCountLimit = 158;
  static constexpr std::uint32_t estimatorCountLimit = 174;
  static constexpr std::int32_t initialWeight = 4096;
  static constexpr int outputShift = 14;
  static constexpr std::int32_t blendRounding = 2;  // first blend divides by 4
  static constexpr int matchCandidates = 3;
  // Bytes five and six back, as they enter the order-6 key.
  static constexpr std::uint32_t order6OlderMask = 0xFFFF;
};

struct Ornik4bTuning {
  static constexpr std::uint32_t mapCountLimit = 1022;
  static constexpr std::uint32_t estimatorCountLimit = 1022;
  static constexpr std::int32_t initialWeight = 32768;
  static constexpr int outputShift = 17;
  static constexpr std::int32_t blendRounding = 4;  // first blend divides by 8
  static constexpr int matchCandidates = 2;
  // Bytes five and six back, and the top two bits of byte seven back.
  static constexpr std::uint32_t order6OlderMask = 0xC0FFFF;
};

}  // namespace ornik
