// The byte and bit history that both predictors derive their contexts from,
// and the hashes of their five hashed contexts (orders 2, 3, 4, 6 and the word).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace ornik {

inline constexpr int hashedContextCount = 5;

// The two values partialByte + 256 * lastByte can take after the next bit.
inline std::array<std::uint32_t, 2> order1ContextsAfterNextBit(int partialByte, int lastByte) {
  const auto p = static_cast<std::uint32_t>(partialByte);
  if (p < 128) {
    const std::uint32_t next = 2 * p + 256 * static_cast<std::uint32_t>(lastByte);
    return {next, next + 1};
  }
  // The bit ends the byte: a new byte starts, after 2p - 256 or 2p - 255.
  return {1 + 256 * (2 * p - 256), 1 + 256 * (2 * p - 255)};
}

template <std::uint32_t Order6OlderMask>
struct ContextState {
  int partialByte = 1;  // bits of the current byte behind a leading 1
  int bitPosition = 0;  // bits of the current byte coded so far
  int lastByte = 0;
  std::uint32_t last4 = 0;   // last four bytes, newest lowest
  std::uint32_t older4 = 0;  // bytes five to eight back, sign-extended on entry
  int highNibbles = 0;       // high nibbles of the last two bytes, newest on top
  std::uint32_t wordHash = 0;
  std::uint32_t prevWordHash = 0;
  std::uint32_t order2Key = 0;
  std::uint32_t order3Key = 0;
  std::uint32_t order6Key = 0;

  // Takes in the completed byte c and starts the next byte.
  void endByte(int c) {
    const auto b = static_cast<std::uint32_t>(c);
    highNibbles = (highNibbles >> 4) + (c & 0xF0);
    // The byte leaving last4 enters older4 as a signed value, so a high byte
    // sets the upper bits too.
    older4 = (older4 << 8) + static_cast<std::uint32_t>(static_cast<std::int32_t>(last4) >> 24);
    last4 = (last4 << 8) | b;
    lastByte = c;
    order2Key = (last4 & 0xFFFF) * 8191;
    order3Key = (last4 & 0xFFFFFF) * 251;
    order6Key = 197 * last4 - 63331 * (older4 & Order6OlderMask);
    const int folded = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (folded >= 'a' && folded <= 'z') {
      wordHash = (wordHash + static_cast<std::uint32_t>(folded)) * 382;
    } else {
      prevWordHash = wordHash * 241;
      wordHash = 0;
    }
    partialByte = 1;
    bitPosition = 0;
  }

  // Hashes of the five contexts for the first nibble of the next byte, in
  // lookup order.
  void byteHashes(std::uint32_t (&h)[hashedContextCount]) const {
    h[0] = std::rotl((last4 & 0xFFFF) * 0x724712E9u, 21);
    h[1] = std::rotl((last4 & 0xFFFFFF) * 0x3702158Du, 19);
    h[2] = std::rotl(last4 * 0xA68ABE69u, 21);
    h[3] = std::rotl(order6Key * 123456791u, 19);
    h[4] = std::rotl((wordHash - prevWordHash) * 123456791u, 19);
  }

  // Hashes for the second nibble: the same contexts plus the first nibble.
  void nibbleHashes(std::uint32_t (&h)[hashedContextCount]) const { nibbleHashes(h, partialByte); }
  // The same for the first nibble given as `firstNibble` (with its leading 1).
  void nibbleHashes(std::uint32_t (&h)[hashedContextCount], int firstNibble) const {
    constexpr std::uint32_t k = 234567891u;
    const auto partial = static_cast<std::uint32_t>(firstNibble);
    h[0] = std::rotl((partial - order2Key) * k, 19);
    h[1] = std::rotl((23 * partial - order3Key) * k, 21);
    h[2] = std::rotl((partial - 19 * last4) * k, 19);
    h[3] = std::rotl((31 * partial - order6Key) * k, 21);
    h[4] = std::rotl((37 * partial - wordHash) * k, 21);
  }
};

}  // namespace ornik
