// Model memory of one codec: zero-filled, counted, released with the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace ornik {

class ModelMemory {
 public:
  // `contentBytes`: how many bytes the model will code, when known. A short
  // content reaches few pages of the large tables, so they get ordinary pages,
  // each zeroed when first touched: what it costs follows what it touches.
  explicit ModelMemory(std::uint64_t contentBytes = std::numeric_limits<std::uint64_t>::max())
      : contentBytes_(contentBytes) {}
  ModelMemory(const ModelMemory&) = delete;
  ModelMemory& operator=(const ModelMemory&) = delete;
  ~ModelMemory();

  // n zero-filled bytes; throws Error(outOfMemory) when they cannot be had.
  std::uint8_t* allocateBytes(std::uint32_t n);
  // n zero-filled 32-bit integers, counted as 4 * n bytes.
  std::int32_t* allocateInts(std::int32_t n);

  // Whether the content reaches only a small part of a table of n bytes.
  bool sparse(std::size_t n) const;

  // Bytes requested so far; the statistics line shows this in MiB.
  std::uint64_t allocatedBytes() const { return allocatedBytes_; }

 private:
  struct Block {
    void* address;
    std::size_t mappedBytes;  // 0: from the C heap
  };
  void* allocateZeroed(std::size_t n);
  // A dense table smaller than a huge page: carved from a shared chunk.
  void* fromSharedChunk(std::size_t n);

  std::uint64_t contentBytes_;
  std::uint64_t allocatedBytes_ = 0;
  std::vector<Block> blocks_;
  std::uint8_t* chunk_ = nullptr;  // the free end of the shared chunk
  std::size_t chunkLeft_ = 0;
};

}  // namespace ornik
