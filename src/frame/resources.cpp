#include "frame/resources.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#endif

namespace ornik::frame {
namespace {

// The first line of a cgroup (v2) control file of this process's group.
std::string cgroupValue(const char* file) {
  std::ifstream self("/proc/self/cgroup");
  std::string line, group = "/";
  while (std::getline(self, line)) {
    if (line.rfind("0::", 0) == 0) group = line.substr(3);
  }
  // Walk up: a limit set on a parent group holds for this one too; the
  // lowest group with the file decides (they only tighten going down).
  for (std::string dir = group;;) {
    std::ifstream in("/sys/fs/cgroup" + (dir == "/" ? std::string() : dir) + "/" + file);
    std::string value;
    if (in && std::getline(in, value)) return value;
    if (dir == "/" || dir.empty()) return {};
    const auto slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
}

}  // namespace

void refuseMemory(std::uint64_t need, std::uint64_t limit) {
  const auto mib = [](std::uint64_t n) { return std::to_string((n + (1 << 20) - 1) >> 20); };
  throw Error(ErrorCode::memoryLimit, std::string(errorMessage(ErrorCode::memoryLimit)) +
                                          ": needs " + mib(need) + " MiB, the limit is " +
                                          mib(limit) + " MiB");
}

int usableCores() {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  // "max 100000" or "QUOTA PERIOD" in microseconds.
  const std::string quota = cgroupValue("cpu.max");
  long long q = 0, period = 0;
  if (std::sscanf(quota.c_str(), "%lld %lld", &q, &period) == 2 && q > 0 && period > 0) {
    cores = std::min<long long>(cores, (q + period - 1) / period);
  }
#endif
  return std::max(cores, 1);
}

}  // namespace ornik::frame

namespace ornik {

std::uint64_t usableMemory() noexcept {
  std::uint64_t memory = 0;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  if (memory == 0) memory = std::uint64_t{4} << 30;  // a guess that still plans
#if defined(__linux__)
  const std::string max = frame::cgroupValue("memory.max");
  unsigned long long limit = 0;
  if (std::sscanf(max.c_str(), "%llu", &limit) == 1 && limit > 0) {
    memory = std::min<std::uint64_t>(memory, limit);
  }
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    memory = std::min<std::uint64_t>(memory, as.rlim_cur);
  }
#endif
  return memory;
}

}  // namespace ornik
