// What this process may use of the machine: cores and memory, as the
// affinity mask, the cgroup and the resource limits allow.
#pragma once

#include <cstdint>

#include "ornik/ornik.hpp"  // usableMemory

namespace ornik {

// Cores this process may run on: the affinity mask, lowered to the cgroup's
// CPU quota (rounded up). At least 1.
int usableCores();

// memoryLimit, naming what is needed and the limit in MiB (the need rounded
// up, the limit down, so that the figures always differ). The code's own
// message is about restoring; a compressor says what it is doing.
Error memoryLimitError(std::uint64_t needed, std::uint64_t limit, bool compressing = false);

}  // namespace ornik
