// What this process may use of the machine: cores and memory, as the
// affinity mask, the cgroup and the resource limits allow.
#pragma once

#include <cstdint>

#include "ornik/frame.hpp"  // usableMemory

namespace ornik::frame {

// Cores this process may run on: the affinity mask, lowered to the cgroup's
// CPU quota (rounded up). At least 1.
int usableCores();

}  // namespace ornik::frame
