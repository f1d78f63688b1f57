#include "stages/long_range/resolver.hpp"

#include <algorithm>
#include <cstring>

namespace ornik::stages {

namespace {

// Copies n bytes that start `distance` back from `to`, where distance < n
// repeats the last `distance` bytes: each memcpy doubles the period copied.
void copyWithin(std::uint8_t* to, std::uint64_t distance, std::size_t n) {
  const std::uint8_t* from = to - distance;
  if (distance >= n) {
    std::memcpy(to, from, n);
    return;
  }
  std::size_t done = 0;
  while (done < n) {
    const std::size_t chunk =
        std::min<std::size_t>(n - done, static_cast<std::size_t>(to + done - from));
    std::memcpy(to + done, from, chunk);
    done += chunk;
  }
}

// A bent copy: each byte is the one `distance` back (the content as
// restored, so an overlapping one repeats what it made) plus its difference.
void resolveBent(const History& history, const Sequence& s, const std::uint8_t* differences,
                 std::uint8_t* base, std::size_t at) {
  const std::uint64_t offset = history.end();
  std::uint8_t* const to = base + at;
  std::size_t i = 0;
  // From the history, then from the block.
  for (; i < s.length && s.distance > at + i; ++i) {
    to[i] = static_cast<std::uint8_t>(history.at(offset + at + i - s.distance) + differences[i]);
  }
  for (; i < s.length; ++i) {
    to[i] = static_cast<std::uint8_t>(base[at + i - s.distance] + differences[i]);
  }
}

}  // namespace

// ---- Resolving ------------------------------------------------------------------

void resolveBlock(const History& history, std::span<const Sequence> sequences,
                  std::span<const std::uint8_t> literals, std::span<std::uint8_t> out,
                  std::uint64_t block) {
  const std::uint64_t offset = history.end();
  std::uint8_t* const base = out.data();
  std::size_t at = 0;
  std::size_t lit = 0;
  for (const Sequence& s : sequences) {
    if (s.literals > out.size() - at || s.literals > literals.size() - lit ||
        s.length > out.size() - at - s.literals) {
      damagedReferences(block, offset, "run past the block's end");
    }
    if (s.literals > 0) std::memcpy(base + at, literals.data() + lit, s.literals);
    at += s.literals;
    lit += s.literals;
    const std::uint64_t here = offset + at;
    if (s.distance == 0 || s.distance > here || s.distance > history.window() ||
        (s.distance > at && here - s.distance < history.begin())) {
      damagedReferences(block, offset, "reach outside the content held");
    }
    if (s.bent) {
      if (s.length > literals.size() - lit) {
        damagedReferences(block, offset, "disagree with the literals");
      }
      resolveBent(history, s, literals.data() + lit, base, at);
      at += s.length;
      lit += s.length;
      continue;
    }
    std::size_t n = s.length;
    if (s.distance > at) {
      // From the history first, in the ring's contiguous runs.
      std::uint64_t from = here - s.distance;
      while (n > 0 && from < offset) {
        const std::span<const std::uint8_t> src = history.run(from);
        const std::size_t chunk = std::min<std::size_t>(n, src.size());
        std::memcpy(base + at, src.data(), chunk);
        at += chunk;
        from += chunk;
        n -= chunk;
      }
    }
    if (n > 0) copyWithin(base + at, s.distance, n);
    at += n;
  }
  if (out.size() - at != literals.size() - lit) {
    damagedReferences(block, offset, "disagree with the literals");
  }
  if (at < out.size()) std::memcpy(base + at, literals.data() + lit, out.size() - at);
}

}  // namespace ornik::stages
