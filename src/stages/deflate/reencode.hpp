// Our own deflate re-encoder, for streams zlib's deflate does not make again.
// A stream is kept as its blocks (type, symbol count, a dynamic block's header
// bits as they stand) and the tokens where a matcher of ours, run over the
// expanded bytes, predicts otherwise. The matcher follows the stream's real
// tokens, so that after a difference it predicts from where the stream went.
//
// Difference data, all numbers unsigned LEB128:
//   blocks B, then per block: type (0 stored, 1 fixed, 2 dynamic), count
//   (bytes for a stored block, else symbols before the end code), and for a
//   dynamic block the header's bit count H and its ceil(H/8) bytes (the bits
//   after the block type, least significant first);
//   differences C, then per difference: tokens since the one before (or the
//   stream's start), v (0 a literal, else a match of length v + 2) and for a
//   match its distance.
// Padding bits are zero: a stream with others stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ornik::stages::deflate {

// The matcher's settings: a row of its table (1..9, from fast and greedy to
// lazy with long chains) and its hash's bits.
struct MatcherSet {
  std::uint8_t row = 6;
  std::uint8_t hashBits = 15;
  bool operator==(const MatcherSet&) const = default;
};

inline constexpr std::uint8_t minHashBits = 9;
inline constexpr std::uint8_t maxHashBits = 16;

// The matcher's tables (384 KiB, taken at the first stream), kept between streams.
class Reencoder {
 public:
  Reencoder();
  Reencoder(const Reencoder&) = delete;
  Reencoder& operator=(const Reencoder&) = delete;
  ~Reencoder();

  // Encoding: the difference data that makes `packed` again from `expanded`
  // in `diff`, with the set it takes in `set`; false when the stream cannot be
  // parsed or its data would take more than `maxBytes`. `rows` are the
  // matcher's rows to try, likeliest first. `work` grows by what it cost.
  bool encode(std::span<const std::uint8_t> packed, std::span<const std::uint8_t> expanded,
              std::span<const std::uint8_t> rows, std::size_t maxBytes, std::uint64_t& work,
              MatcherSet& set, std::vector<std::uint8_t>& diff);

  // Appends the stream to `out` when it takes exactly `packed` bytes; false
  // (and `out` as it was) on anything else, damaged data included.
  bool remake(std::span<const std::uint8_t> expanded, std::span<const std::uint8_t> diff,
              const MatcherSet& set, std::uint32_t packed, std::vector<std::uint8_t>& out);

  struct Impl;

 private:
  Impl* impl_;
};

// Whether difference data is sound for a stream of `expanded` bytes: every
// field read, the headers valid codes, the differences in order, in range and
// no more than the symbols.
bool diffSound(std::span<const std::uint8_t> diff, std::uint32_t expanded);

}  // namespace ornik::stages::deflate
