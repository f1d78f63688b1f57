// The container around a coded body: an 8-byte header, then the body.
//   0..2  'z' 'J' ID      magic and identification: ID is 4 for ornik4 and
//                         ornik4b (which share a layout), 5 for ornik5
//   3     '0'..'9'        memory option
//   4..7  length          of the restored data, most significant byte first
#pragma once

#include <cstdint>

namespace ornik {

inline constexpr std::uint8_t headerMagic[3] = {0x7A, 0x4A, 0x04};

// The identification byte of ornik5's plain streams, in place of headerMagic[2].
inline constexpr std::uint8_t ornik5StreamId = 0x05;

// Leading bytes that decide the text transform; also the first block when
// decompressing.
inline constexpr std::int64_t textProbeSize = 4096;

// Exchanges 0x1F and 0x20; its own inverse. Applied to every byte of text.
constexpr int textSwap(int c) { return (c == 0x1F || c == 0x20) ? c ^ 0x3F : c; }

}  // namespace ornik
