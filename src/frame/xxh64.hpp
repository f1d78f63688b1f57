// XXH64 with seed 0, one-shot and running, from the system's xxHash.
#pragma once

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace ornik::frame {

inline std::uint64_t xxh64(const void* data, std::size_t n) { return XXH64(data, n, 0); }

// A running digest; the state is allocated by the library.
class Xxh64 {
 public:
  Xxh64() : state_(XXH64_createState()) {
    if (state_ == nullptr) throw std::bad_alloc();
    reset();
  }
  ~Xxh64() { XXH64_freeState(state_); }
  Xxh64(const Xxh64&) = delete;
  Xxh64& operator=(const Xxh64&) = delete;

  void reset() { XXH64_reset(state_, 0); }
  void update(const void* data, std::size_t n) {
    if (n > 0) XXH64_update(state_, data, n);
  }
  std::uint64_t digest() const { return XXH64_digest(state_); }

 private:
  XXH64_state_t* state_;
};

}  // namespace ornik::frame
