// What both predictors share per bit: the context state, the five slot cursors
// of the hashed contexts, the choice of mixer weight set, and the inputs those
// contexts give the mixer.
#pragma once

#include <array>
#include <cstdint>

#include "model/adaptive_map.hpp"
#include "model/bit_history.hpp"
#include "model/match_predictor.hpp"
#include "model/slot_hash_table.hpp"
#include "model/tables.hpp"
#include "ornik4_family/context_state.hpp"

namespace ornik {

template <typename Tuning>
class HashedContexts {
 public:
  using SlotTables = std::array<SlotHashTable*, hashedContextCount>;

  // Contexts whose maps run here; the others' run in the mixing stage.
  static constexpr int mappedHere = 3;
  static constexpr std::uint64_t modelBytes = mappedHere * AdaptiveMap<Tuning>::modelBytes(256);

  // Until the first lookup the cursors rest on `restingByte`, the first byte
  // of the predictor's direct table. Creates the maps of orders 2, 3 and 4.
  HashedContexts(ModelMemory& memory, std::uint8_t* restingByte)
      : maps_{AdaptiveMap<Tuning>(memory, 256), AdaptiveMap<Tuning>(memory, 256),
              AdaptiveMap<Tuning>(memory, 256)} {
    cursors_.fill(restingByte);
  }

  // Each state that served the last prediction learns the bit, once per
  // cursor even where two cursors share a byte.
  void trainStates(int y) {
    for (std::uint8_t* cursor : cursors_) *cursor = nextState(*cursor, y);
  }

  // Takes in the bit y. At the end of a byte hands the byte to the match
  // predictor and looks up the slots for the next byte's first nibble, and
  // returns the byte; within a byte returns -1, after a second-nibble lookup or
  // a step of each cursor inside its slot.
  int advance(int y, MatchPredictor<Tuning>& match, const SlotTables& slotTables) {
    state.partialByte = 2 * state.partialByte + y;
    if (state.partialByte >= 256) {
      const int byte = state.partialByte - 256;
      weightBase = 640 * static_cast<std::uint32_t>(byte >> 5);
      match.appendByte(byte);
      state.endByte(byte);
      std::uint32_t hashes[hashedContextCount];
      state.byteHashes(hashes);
      lookUp(hashes, slotTables);
      return byte;
    }
    ++state.bitPosition;
    weightBase += 80;
    if (state.bitPosition == 4) {
      std::uint32_t hashes[hashedContextCount];
      state.nibbleHashes(hashes);
      lookUp(hashes, slotTables);
    } else {
      for (std::uint8_t*& cursor : cursors_) cursor = advanceCursor(cursor, y, state.bitPosition);
    }
    return -1;
  }

  // First weight of the mixer set: by match length while a match holds, else
  // by how many of orders 2..6 have seen this node (the word does not count).
  std::uint32_t weightSet(int matchLength) const {
    if (matchLength > 0) {
      return weightBase + static_cast<std::uint32_t>(tables.matchWeightSet[matchLength]);
    }
    const int seen =
        (*cursors_[0] != 0) + (*cursors_[1] != 0) + (*cursors_[2] != 0) + (*cursors_[3] != 0);
    return weightBase + 8 * static_cast<std::uint32_t>(seen);
  }

  // Mixer inputs 1..5: orders 2, 3 and 4 train their maps on y and map the
  // state at their cursor; order 6 and the word hand over the state itself.
  void setInputs(int y, std::int32_t* inputs) {
    for (int i = 0; i < mappedHere; ++i) {
      maps_[i].update(y);
      inputs[i] = tables.logit[maps_[i].predict(*cursors_[i])];
    }
    for (int i = mappedHere; i < hashedContextCount; ++i) inputs[i] = *cursors_[i];
  }

  using State = ContextState<Tuning::order6OlderMask>;

  // Encoding knows the data ahead: a copy of the context and match state,
  // taken at a byte boundary and fed the bytes some way in front of the
  // stage, starts loading the slot groups and match index entries they need.
  struct Lookahead {
    State state;
    typename MatchPredictor<Tuning>::Hashes matchHashes;
  };
  Lookahead lookahead(const MatchPredictor<Tuning>& match) const {
    return {state, match.lookahead()};
  }
  // Takes in `byte`; `nextByte` is the one after it, or -1 when not known yet.
  static void prefetchAhead(Lookahead& ahead, int byte, int nextByte,
                            const MatchPredictor<Tuning>& match, const SlotTables& slotTables) {
    ahead.state.endByte(byte);
    std::uint32_t hashes[hashedContextCount];
    ahead.state.byteHashes(hashes);
    prefetch(hashes, slotTables);
    if (nextByte >= 0) {
      ahead.state.nibbleHashes(hashes, 16 | (nextByte >> 4));
      prefetch(hashes, slotTables);
    }
    match.prefetchAhead(ahead.matchHashes, byte);
  }

  // Decoding does not know the coming bits. `bits` bits before a nibble ends,
  // the lookups that follow can be for any value of them: start loading all.
  template <int bits = 1>
  void prefetchEveryWay(const MatchPredictor<Tuning>& match, const SlotTables& slotTables) const {
    std::uint32_t hashes[hashedContextCount];
    if (state.bitPosition == 4 - bits) {
      for (int rest = 0; rest < (1 << bits); ++rest) {
        state.nibbleHashes(hashes, (state.partialByte << bits) + rest);
        prefetch(hashes, slotTables);
      }
    } else if (state.bitPosition == 8 - bits) {
      for (int rest = 0; rest < (1 << bits); ++rest) {
        State next = state;
        next.endByte((state.partialByte << bits) + rest - 256);
        next.byteHashes(hashes);
        prefetch(hashes, slotTables);
      }
      match.template prefetchEveryWay<bits>(state.partialByte);
    }
  }

  const std::uint8_t* cursor(int i) const { return cursors_[i]; }
  const AdaptiveMap<Tuning>& map(int i) const { return maps_[i]; }

  State state;
  std::uint32_t weightBase = 0;  // first of the ten sets for this byte class and bit

 private:
  static void prefetch(const std::uint32_t (&hashes)[hashedContextCount],
                       const SlotTables& slotTables) {
    for (int i = 0; i < hashedContextCount; ++i) slotTables[i]->prefetch(hashes[i]);
  }

  // In cursor order: a claim clears its slot, which may be one that an
  // earlier cursor has just found.
  void lookUp(const std::uint32_t (&hashes)[hashedContextCount], const SlotTables& slotTables) {
    prefetch(hashes, slotTables);
    for (int i = 0; i < hashedContextCount; ++i) cursors_[i] = slotTables[i]->lookup(hashes[i]);
  }

  std::array<AdaptiveMap<Tuning>, mappedHere> maps_;  // orders 2, 3, 4
  std::array<std::uint8_t*, hashedContextCount> cursors_;
};

}  // namespace ornik
