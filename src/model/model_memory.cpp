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
constexpr std::size_t hugePage = std::size_t{2} << 20;
// Dense tables smaller than a huge page share chunks of this size, so the
// tables of a small model fill a few huge pages between them.
constexpr std::size_t sharedChunk = std::size_t{8} << 20;
constexpr std::size_t page = 4096;

#if defined(__linux__)
// Fresh anonymous memory reads as zeros and costs nothing until a page is
// first written. (The C heap would clear a reused block whole.)
void* mapZeroed(std::size_t n, bool huge, std::size_t& mappedBytes) {
  if (!huge) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    mappedBytes = n;
    return p;
  }
  // Huge pages want 2 MiB boundaries: map more and trim to them.
  const std::size_t length = (n + hugePage - 1) / hugePage * hugePage;
  void* p = ::mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + hugePage - 1) & ~(hugePage - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const std::size_t tail = hugePage - (aligned - start);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
#if defined(MADV_HUGEPAGE)
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
  mappedBytes = length;
  return reinterpret_cast<void*>(aligned);
}
#endif

// The slot tables and estimators are read at random: with 4 KiB pages nearly
// every lookup misses the TLB, and each small page costs a fault of its own
// (tens of microseconds under some hypervisors, about what clearing a huge
// page costs). Huge pages pay when the content reaches nearly every small
// page of the table anyway (several lookups per byte for one byte in 1,024 of
// the table). A shorter content would fault in 2 MiB for each of its lookups.
bool wantsHugePages(std::size_t n, std::uint64_t contentBytes) {
  return n >= smallBlock && contentBytes >= n / 1024;
}

}  // namespace

bool ModelMemory::sparse(std::size_t n) const { return !wantsHugePages(n, contentBytes_); }

ModelMemory::~ModelMemory() {
  for (const Block& b : blocks_) {
#if defined(__linux__)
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
#if defined(__linux__)
  if (n >= smallBlock) {
    const bool huge = wantsHugePages(n, contentBytes_);
    if (huge && n < hugePage) return fromSharedChunk(n);
    p = mapZeroed(n, huge, mapped);
  }
#endif
  if (p == nullptr && n < smallBlock) {
    // Whole cache lines: the small maps of the two stages are written by
    // different threads when encoding.
    const std::size_t lines = (n + cacheLineBytes - 1) / cacheLineBytes;
    p = std::aligned_alloc(cacheLineBytes, (lines == 0 ? 1 : lines) * cacheLineBytes);
    if (p != nullptr) std::memset(p, 0, n);
  }
  if (p == nullptr) p = std::calloc(n == 0 ? 1 : n, 1);
  if (p == nullptr) throw Error(ErrorCode::outOfMemory);
  blocks_.push_back({p, mapped});
  return p;
}

void* ModelMemory::fromSharedChunk(std::size_t n) {
  const std::size_t pages = (n + page - 1) / page * page;  // page-aligned, as a map of its own
  if (pages > chunkLeft_) {
    blocks_.reserve(blocks_.size() + 1);
    std::size_t mapped = 0;
    void* chunk = nullptr;
#if defined(__linux__)
    chunk = mapZeroed(sharedChunk, true, mapped);
#endif
    if (chunk == nullptr) throw Error(ErrorCode::outOfMemory);
    blocks_.push_back({chunk, mapped});
    chunk_ = static_cast<std::uint8_t*>(chunk);
    chunkLeft_ = sharedChunk;
  }
  void* p = chunk_;
  chunk_ += pages;
  chunkLeft_ -= pages;
  return p;
}

std::uint8_t* ModelMemory::allocateBytes(std::uint32_t n) {
  auto* p = static_cast<std::uint8_t*>(allocateZeroed(n));
  allocatedBytes_ += n;
  return p;
}

std::int32_t* ModelMemory::allocateInts(std::int32_t n) {
  auto* p = static_cast<std::int32_t*>(allocateZeroed(static_cast<std::size_t>(n) * 4));
  allocatedBytes_ += static_cast<std::uint64_t>(n) * 4;
  return p;
}

}  // namespace ornik
