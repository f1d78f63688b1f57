// The deflate stage's engine over Debian's zlib. Encoding, the expander finds
// deflate streams in a block (gzip members, zlib streams, image data split
// over IDAT chunks, zip entries), inflates them within bounds and keeps those
// whose bytes zlib's raw deflate of the expanded bytes makes again exactly,
// with the parameters that do it. Decoding, the rebuilder deflates them again
// with those parameters and puts the block back together.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stages/deflate/recipe.hpp"
#include "stages/deflate/reencode.hpp"

namespace ornik::stages::deflate {

// zlib's deflate states, kept for the next stream of the same window and
// memory level.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater();

  // Whether deflating `in` with `params` makes exactly `packed`; stops at the
  // first byte that differs. `work` grows by the input bytes it took and a
  // share for the state's reset.
  bool matches(std::span<const std::uint8_t> in, std::span<const std::uint8_t> packed,
               const Params& params, std::uint64_t& work);
  // Appends the deflate of `in` to `out` when it takes exactly `packed`
  // bytes; false (and `out` as it was) otherwise.
  bool remake(std::span<const std::uint8_t> in, const Params& params, std::uint32_t packed,
              std::vector<std::uint8_t>& out);
  // Our own re-encoder, for the streams zlib does not make again.
  Reencoder& reencoder() { return reencoder_; }

 private:
  struct State {
    z_stream z{};
    int windowBits = 0;
    int memLevel = 0;
  };
  z_stream& prepare(const Params& params);
  template <class Sink>
  bool run(z_stream& z, std::span<const std::uint8_t> in, Sink&& sink);

  std::array<State, 2> states_{};
  std::size_t evict_ = 0;
  std::vector<std::uint8_t> buffer_;
  Reencoder reencoder_;
};

// What a wrapper adds after a stream's deflate bytes. `out` ends with the
// region's deflate bytes, which start at `start`; for image data the six bytes
// before `start` are the chunk's type and the zlib header.
void wrapRegion(const Recipe& r, std::span<const std::uint8_t> expanded, std::size_t start,
                std::vector<std::uint8_t>& out);

// What the expander saw, for measures and tests.
struct ExpandStats {
  std::uint64_t streams = 0;      // inflated whole
  std::uint64_t streamBytes = 0;  // their regions' bytes
  std::uint64_t remade = 0;       // expanded
  std::uint64_t remadeBytes = 0;
  std::uint64_t expandedBytes = 0;
  std::uint64_t reencoded = 0;  // of those remade, by our own re-encoder
  std::uint64_t reencodedBytes = 0;
  std::uint64_t diffBytes = 0;  // its difference data
  std::uint64_t tries = 0;      // deflates started
};

class Expander {
 public:
  // `limit`: the most bytes a block's output may take.
  explicit Expander(std::uint32_t limit);
  Expander(const Expander&) = delete;
  Expander& operator=(const Expander&) = delete;
  ~Expander();

  // The block with its streams expanded into `data`, their recipes in `recipes`.
  void expand(std::span<const std::uint8_t> block, std::vector<Recipe>& recipes,
              std::vector<std::uint8_t>& data);
  const ExpandStats& stats() const { return stats_; }
  // A bound for the blocks from now on, at most the one it was made with.
  void setLimit(std::uint32_t limit) { limit_ = std::min(limit, maxLimit_); }

 private:
  struct Candidate;
  bool find(std::span<const std::uint8_t> block, std::size_t at, Candidate& c);
  std::size_t inflateRaw(std::span<const std::uint8_t> in, std::size_t cap);
  bool search(std::span<const std::uint8_t> packed, std::size_t expanded, const Candidate& c,
              Params& found);
  bool remake(std::span<const std::uint8_t> packed, std::size_t expanded, const Candidate& c,
              Recipe& r);
  bool reencode(std::span<const std::uint8_t> packed, std::size_t expanded, const Candidate& c,
                Recipe& r);

  std::uint32_t limit_;
  std::uint32_t maxLimit_;
  z_stream inflater_{};
  bool inflaterLive_ = false;
  Deflater deflater_;
  std::vector<std::uint8_t> scratch_;  // the stream being inflated, grown only
  std::size_t inflated_ = 0;           // its bytes in scratch_
  std::vector<std::uint8_t> joined_;   // image data joined from its chunks
  std::vector<std::uint8_t> check_;    // a region rebuilt to compare
  std::vector<Params> recent_;         // what hit lately, tried first
  std::uint64_t work_ = 0;             // of the block's parameter search
  std::uint64_t workBudget_ = 0;
  bool ownFirst_ = false;      // the last stream was our own re-encoder's
  std::uint64_t ownWork_ = 0;  // of the block's own re-encoding, with its own budget
  ExpandStats stats_;
};

// Decoding: the block's `blockSize` bytes from the stage's output `data` and
// its recipes; a recipe whose deflate does not take its P bytes is
// checksumMismatch naming the block.
void rebuild(std::span<const Recipe> recipes, std::span<const std::uint8_t> data,
             std::uint32_t blockSize, Deflater& deflater, std::vector<std::uint8_t>& out,
             std::uint64_t block, std::uint64_t offset);

}  // namespace ornik::stages::deflate
