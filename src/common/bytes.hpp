// Little-endian fields of the frames and the stages inside them.
#pragma once

#include <cstdint>

namespace ornik {

// Reads p[0] as the lowest byte, so the bytes 01 00 00 00 give 1; p needs no alignment.
inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
// The low 32-bit word comes first.
inline std::uint64_t load64(const std::uint8_t* p) {
  return std::uint64_t{load32(p)} | std::uint64_t{load32(p + 4)} << 32;
}
// The inverse of load32: the lowest byte goes to p[0].
inline void store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace ornik
