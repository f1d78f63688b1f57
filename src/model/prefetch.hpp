// Cache lines: starting to load one that a later step will read, and keeping
// data of different threads on lines of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ornik {

// Data that one thread writes often must not share a line with another
// thread's, or the line moves between cores at every write.
inline constexpr std::size_t cacheLineBytes = 64;

// The compiler may drop a prefetch builtin whose address comes from values
// that are dead afterwards (a copy of the state advanced for a guessed bit),
// which is exactly how speculative prefetches are computed: an asm statement
// stays. A prefetch never faults, whatever the address.
inline void prefetchLine(const void* p) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#elif defined(__GNUC__) && defined(__aarch64__)
  asm volatile("prfm pldl1keep, %0" : : "Q"(*static_cast<const char*>(p)));
#elif defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// A write that changes nothing, made before a byte of a table that is mostly
// untouched is read: its page then faults in once, as written, instead of
// first as the shared zero page and again at the write that soon follows.
inline void touchForWrite(std::uint8_t* p) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("orb $0, %0" : "+m"(*p));
#elif defined(__GNUC__)
  __atomic_fetch_or(p, std::uint8_t{0}, __ATOMIC_RELAXED);
#else
  (void)p;
#endif
}

}  // namespace ornik
