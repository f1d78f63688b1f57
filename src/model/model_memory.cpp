#include "model/model_memory.hpp"

#include <cstdlib>

#include "ornik/ornik.hpp"

namespace ornik {

void ModelMemory::FreeBlock::operator()(void* p) const { std::free(p); }

void* ModelMemory::allocateZeroed(std::size_t n) {
  // calloc leaves large blocks to the system's zero pages, so memory that the
  // model never touches costs nothing.
  void* p = std::calloc(n == 0 ? 1 : n, 1);
  if (p == nullptr) throw Error(ErrorCode::outOfMemory);
  std::unique_ptr<void, FreeBlock> owner(p);
  blocks_.push_back(std::move(owner));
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
