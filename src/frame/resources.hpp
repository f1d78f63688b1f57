// What this process may use of the machine: cores and memory, as the
// affinity mask, the cgroup and the resource limits allow.
#pragma once

#include <cstdint>

namespace ornik::frame {

// Cores this process may run on: the affinity mask, lowered to the cgroup's
// CPU quota (rounded up). At least 1.
int usableCores();

// Memory this process may have: physical RAM, lowered to the cgroup's
// memory.max and RLIMIT_AS where they are set.
std::uint64_t usableMemory();

}  // namespace ornik::frame
