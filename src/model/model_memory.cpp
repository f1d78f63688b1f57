#include "model/model_memory.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "model/prefetch.hpp"
#include "ornik/ornik.hpp"

namespace ornik {
namespace {

constexpr std::size_t smallBlock = std::size_t{64} << 10;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr std::size_t hugePage = std::size_t{2} << 20;

// The slot tables and estimators are read at random: with 4 KiB pages nearly
// every lookup misses the TLB and the first touch of each page faults. Large
// blocks get their own mapping on 2 MiB boundaries, offered to the kernel for
// huge pages. Fresh anonymous memory reads as zeros.
void* mapHuge(std::size_t n, std::size_t& mappedBytes) {
  const std::size_t length = (n + hugePage - 1) / hugePage * hugePage;
  void* p = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + hugePage - 1) & ~(hugePage - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const std::size_t tail = hugePage - (aligned - start);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  mappedBytes = length;
  return reinterpret_cast<void*>(aligned);
}
#endif

}  // namespace

ModelMemory::~ModelMemory() {
  for (const Block& b : blocks_) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (b.mappedBytes > 0) {
      ::munmap(b.address, b.mappedBytes);
      continue;
    }
#endif
    std::free(b.address);
  }
}

void* ModelMemory::allocateZeroed(std::size_t n) {
  blocks_.reserve(blocks_.size() + 1);  // so that recording the block cannot fail
  void* p = nullptr;
  std::size_t mapped = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (n >= hugePage) p = mapHuge(n, mapped);
#endif
  if (p == nullptr && n < smallBlock) {
    // Whole cache lines: the small maps of the two stages are written by
    // different threads when encoding.
    const std::size_t lines = (n + cacheLineBytes - 1) / cacheLineBytes;
    p = std::aligned_alloc(cacheLineBytes, (lines == 0 ? 1 : lines) * cacheLineBytes);
    if (p != nullptr) std::memset(p, 0, n);
  }
  // calloc leaves large blocks to the system's zero pages, so memory that the
  // model never touches costs nothing.
  if (p == nullptr) p = std::calloc(n == 0 ? 1 : n, 1);
  if (p == nullptr) throw Error(ErrorCode::outOfMemory);
  blocks_.push_back({p, mapped});
  return p;
}

std::uint8_t* ModelMemory::allocateBytes(std::uint32_t n) {
  auto* p = static_cast<std::uint8_t*>(allocateZeroed(n));
  allocatedBytes_ += n;
  return p;
}

std::int32_t* ModelMemory::allocateInts(std::int32_t n) {
  auto* p = static_cast<std::int32_t*>(allocateZeroed(static_cast<std::size_t>(n) * 4));
  allocatedBytes_ += static_cast<std::uint32_t>(n) * 4;
  return p;
}

}  // namespace ornik
