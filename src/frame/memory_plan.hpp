// What a frame run holds in memory, for the plan and the reader alike.
#pragma once

#include <cstdint>

namespace ornik::frame {

// The memory a run holds with `threads` workers: each its model and one block
// in flight (its content and its coded bytes, as many again for content that
// does not compress), and the block being read or filled. `buffers` is the
// largest block.
constexpr std::uint64_t planMemory(std::uint64_t threads, std::uint64_t model,
                                   std::uint64_t buffers) {
  return threads * (model + 2 * buffers) + buffers;
}

}  // namespace ornik::frame
