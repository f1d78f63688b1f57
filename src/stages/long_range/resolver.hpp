// Rebuilding a block from its literals and its references, in block order,
// once the content before it is known.
#pragma once

#include <cstdint>
#include <span>

#include "stages/long_range/history.hpp"
#include "stages/long_range/section.hpp"

namespace ornik::stages {

// Restores a block's U = out.size() bytes from its literals and sequences and
// the content before it (history.end() is the block's offset). Checks what it
// relies on, so unparsed sequences cannot reach outside `out` or the history:
// a fault is checksumMismatch naming the block.
void resolveBlock(const History& history, std::span<const Sequence> sequences,
                  std::span<const std::uint8_t> literals, std::span<std::uint8_t> out,
                  std::uint64_t block);

}  // namespace ornik::stages
