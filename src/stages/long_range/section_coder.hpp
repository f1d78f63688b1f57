// The sequences of a coded section: each field through the binary arithmetic
// coder with adaptive probabilities, learnt from the block's own sequences
// alone (every block decodes on its own worker). docs/frame.md tells the
// model; both sides must follow it to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "stages/long_range/section.hpp"

namespace ornik::stages {

// Appends the coded sequences (not their count) to `out`.
void encodeSequences(std::span<const Sequence> sequences, bool bends,
                     std::vector<std::uint8_t>& out);

// What a SequenceDecoder holds, beside the sequences it gives.
std::uint64_t sequenceDecoderMemory();

// Decodes the sequences of one coded section, one at a time.
class SequenceDecoder {
 public:
  // `body`: the coded bytes, to the section's end. `window`: the furthest a
  // distance may reach.
  SequenceDecoder(std::span<const std::uint8_t> body, bool bends, std::uint64_t window);
  ~SequenceDecoder();
  // The next sequence, its literal run and match together at most `room`
  // bytes. False where the bytes cannot hold one: a field out of its range,
  // a repeat of a distance not given yet, or a read past the body's end.
  bool next(std::uint64_t room, Sequence& out);
  // After the last sequence: the body ends exactly here.
  bool atEnd() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ornik::stages
