// What this process may use of the machine: cores and memory, as the
// affinity mask, the cgroup and the resource limits allow.
#pragma once

#include <cstdint>

#include "ornik/frame.hpp"  // usableMemory

namespace ornik::frame {

// Cores this process may run on: the affinity mask, lowered to the cgroup's
// CPU quota (rounded up). At least 1.
int usableCores();

// The memory a run holds with `threads` workers: each its model and one block
// in flight (its content and its coded bytes, as many again for content that
// does not compress), and the block being read or filled. `buffers` is the
// largest block.
constexpr std::uint64_t planMemory(std::uint64_t threads, std::uint64_t model,
                                   std::uint64_t buffers) {
  return threads * (model + 2 * buffers) + buffers;
}

// memoryLimit, naming the need and the limit.
[[noreturn]] void refuseMemory(std::uint64_t need, std::uint64_t limit);

}  // namespace ornik::frame
