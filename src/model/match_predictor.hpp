// MatchPredictor: follows the most recent earlier occurrence of the latest
// bytes and predicts that the byte after it comes again.
#pragma once

#include <array>
#include <cstdint>

#include "model/adaptive_map.hpp"
#include "model/model_memory.hpp"
#include "model/prefetch.hpp"
#include "model/tables.hpp"

namespace ornik {

template <typename Tuning>
class MatchPredictor {
 public:
  static constexpr int maxLength = 62;
  static constexpr std::int32_t mapContexts = 55 * 256;
  static constexpr int candidateCount = Tuning::matchCandidates;
  // Model memory: memUnit bytes (history and index) and this.
  static constexpr std::uint64_t fixedModelBytes = AdaptiveMap<Tuning>::modelBytes(mapContexts);

  MatchPredictor(ModelMemory& memory, std::int32_t memUnit)
      : matchMap_(memory, mapContexts),
        historyMask_(static_cast<std::uint32_t>(memUnit / 2 - 1)),
        indexMask_(static_cast<std::uint32_t>(memUnit / 8 - 1)),
        history_(memory.allocateBytes(static_cast<std::uint32_t>(memUnit / 2))),
        matchIndex_(memory.allocateInts(memUnit / 8)),
        sparse_(memory.sparse(static_cast<std::size_t>(memUnit) / 2)) {}

  using Hashes = std::array<std::uint32_t, candidateCount>;

  // Records the byte just completed; called once per byte, before that bit's step.
  void appendByte(int c) {
    advance(hashes_, c);
    history_[historyPos_] = static_cast<std::uint8_t>(c);
    historyPos_ = (historyPos_ + 1) & historyMask_;
  }

  // Encoding knows the data ahead: a copy of the hashes, fed the bytes in
  // front of the predictor, starts loading the index entries they will read.
  Hashes lookahead() const { return hashes_; }
  // Encoding, before the byte `c` is coded: starts loading the history where
  // the search after it will look. Its index entries were loaded ahead.
  void prefetchSearch(int c) const {
    Hashes next = hashes_;
    advance(next, c);
    for (std::uint32_t h : next) {
      prefetchLine(history_ + ((static_cast<std::uint32_t>(matchIndex_[h]) - 1) & historyMask_));
    }
  }

  // `bits` bits before the end of a byte: the index entries for every value
  // those bits can take.
  template <int bits>
  void prefetchEveryWay(int partialByte) const {
    for (int rest = 0; rest < (1 << bits); ++rest) {
      Hashes next = hashes_;
      prefetchAhead(next, (partialByte << bits) + rest - 256);
    }
  }
  void prefetchAhead(Hashes& ahead, int c) const {
    advance(ahead, c);
    for (std::uint32_t h : ahead) prefetchLine(matchIndex_ + h);
  }

  // Trains on the coded bit y, sets the logit input for the next bit and
  // returns the match length (0: no usable match). The arguments are the
  // predictor's context state after it advanced for y.
  int step(int y, int bitPosition, int partialByte, int highNibbles) {
    if (bitPosition == 0) {
      if (sparse_) {
        for (std::uint32_t h : hashes_)
          touchForWrite(reinterpret_cast<std::uint8_t*>(matchIndex_ + h));
      }
      if (matchLength_ > 2) {
        matchPtr_ = (matchPtr_ + 1) & historyMask_;
        if (matchLength_ < maxLength) ++matchLength_;
      } else {
        search();
      }
      expectedByte_ = history_[matchPtr_] + 256;
      for (int i = 0; i < candidateCount; ++i) {
        matchIndex_[hashes_[i]] = static_cast<std::int32_t>(historyPos_);
      }
    }
    std::uint32_t context = static_cast<std::uint32_t>(partialByte);
    if (matchLength_ > 0) {
      if ((expectedByte_ >> (8 - bitPosition)) == partialByte) {
        const int expectedBit = (expectedByte_ >> (7 - bitPosition)) & 1;
        context = static_cast<std::uint32_t>(
            highNibbles + tables.matchContextBase[2 * matchLength_ - expectedBit]);
      } else {
        matchLength_ = 0;  // the byte went another way; search again at its end
      }
    }
    matchMap_.update(y);
    input_ = tables.logit[matchMap_.predict(context)];
    return matchLength_;
  }

  std::int32_t input() const { return input_; }
  int matchLength() const { return matchLength_; }
  std::uint32_t matchPtr() const { return matchPtr_; }
  int expectedByte() const { return expectedByte_; }
  std::uint32_t historyPos() const { return historyPos_; }
  std::uint32_t hash(int i) const { return hashes_[i]; }
  // The history position that candidate i would be tried at.
  std::uint32_t candidate(int i) const {
    return static_cast<std::uint32_t>(matchIndex_[hashes_[i]]);
  }
  const AdaptiveMap<Tuning>& matchMap() const { return matchMap_; }

 private:
  void advance(Hashes& h, int c) const {
    const auto b = static_cast<std::uint32_t>(c);
    if constexpr (candidateCount == 3) {
      h[0] = (6 * h[0] + b + 1) & indexMask_;
      h[1] = (28 * h[1] - b - 1) & indexMask_;
      h[2] = (40 * h[2] + b) & indexMask_;
    } else {
      h[0] = (12 * h[0] - b - 1) & indexMask_;
      h[1] = (40 * h[1] + b) & indexMask_;
    }
  }

  // Tries the candidates from the longest reach to the shortest and keeps the
  // first on which at least two bytes agree, else the last one tried.
  void search() {
    int length = 1;
    for (int i = 0; i < candidateCount; ++i) {
      length = 1;
      matchPtr_ = static_cast<std::uint32_t>(matchIndex_[hashes_[i]]);
      if (matchPtr_ != historyPos_) {
        while (history_[(matchPtr_ - length) & historyMask_] ==
               history_[(historyPos_ - length) & historyMask_]) {
          if (++length == maxLength + 1) break;
        }
      }
      if (length > 2) break;
    }
    matchLength_ = length - 1;
  }

  AdaptiveMap<Tuning> matchMap_;
  std::uint32_t historyMask_;
  std::uint32_t indexMask_;
  std::uint8_t* history_;
  std::int32_t* matchIndex_;
  std::uint32_t historyPos_ = 0;
  Hashes hashes_ = {};
  std::uint32_t matchPtr_ = 0;
  int expectedByte_ = 0;
  int matchLength_ = 0;
  std::int32_t input_ = 0;
  bool sparse_;
};

}  // namespace ornik
