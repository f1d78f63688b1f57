#include "model/bit_history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

namespace ornik {
namespace {

std::uint8_t afterBits(std::uint32_t bits, int count) {
  std::uint8_t s = 0;
  for (int i = 0; i < count; ++i) s = nextState(s, (bits >> i) & 1);
  return s;
}

TEST(BitHistory, KnownTransitions) {
  struct Case {
    int state, bit, next;
  };
  const Case cases[] = {
      {0, 0, 1},
      {0, 1, 2},
      {41, 1, 43},
      {253, 1, 135},
      {252, 0, 140},
      {254, 1, 69},
      {255, 0, 80},
      // The saturated states keep repeating bits.
      {253, 0, 253},
      {252, 1, 252},
      {254, 0, 254},
      {255, 1, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nextState(static_cast<std::uint8_t>(c.state), c.bit), c.next)
        << "state " << c.state << " bit " << c.bit;
  }
}

// The states a run of `bit` passes from state 0, one per bit.
std::vector<int> run(int bit, int length) {
  std::vector<int> states;
  std::uint8_t s = 0;
  for (int i = 0; i < length; ++i) states.push_back(s = nextState(s, bit));
  return states;
}

TEST(BitHistory, RunOfZerosSaturatesAtTheFortySecond) {
  std::vector<int> expected = {1, 3, 7, 15, 31, 41, 53, 67, 83, 93, 103, 113, 123, 133, 143};
  for (int s = 149; s <= 249; s += 4) expected.push_back(s);
  for (int i = 0; i < 8; ++i) expected.push_back(253);
  ASSERT_EQ(expected[41], 253);
  EXPECT_EQ(run(0, static_cast<int>(expected.size())), expected);
}

TEST(BitHistory, RunOfOnesSaturatesAtTheFortyFirst) {
  std::vector<int> expected = {2, 6, 14, 30, 40, 52, 66, 82, 92, 102, 112, 122, 132, 142};
  for (int s = 148; s <= 248; s += 4) expected.push_back(s);
  for (int i = 0; i < 8; ++i) expected.push_back(252);
  ASSERT_EQ(expected[40], 252);
  EXPECT_EQ(run(1, static_cast<int>(expected.size())), expected);
}

// Up to four bits every history has its own state, 1..30 in order of length;
// five and six bits land in 31..40 and 41..52.
TEST(BitHistory, HistoriesByLength) {
  struct Band {
    int length, first, last;
    bool distinct;
  };
  const Band bands[] = {{1, 1, 2, true},   {2, 3, 6, true},    {3, 7, 14, true},
                        {4, 15, 30, true}, {5, 31, 40, false}, {6, 41, 52, false}};
  for (const auto& b : bands) {
    std::set<int> seen;
    for (std::uint32_t bits = 0; bits < (1u << b.length); ++bits) {
      const int s = afterBits(bits, b.length);
      EXPECT_GE(s, b.first) << "history " << std::bitset<6>(bits) << " length " << b.length;
      EXPECT_LE(s, b.last) << "history " << std::bitset<6>(bits) << " length " << b.length;
      seen.insert(s);
    }
    if (b.distinct) {
      EXPECT_EQ(seen.size(), 1u << b.length) << "length " << b.length;
    }
  }
}

// Every state remembers the last bit, so no state is entered on both a 0 and
// a 1; a swapped or shifted successor usually breaks this.
TEST(BitHistory, EachStateIsEnteredOnOneBitOnly) {
  int enteredOn[256];
  std::fill(std::begin(enteredOn), std::end(enteredOn), -1);
  for (int s = 0; s < 256; ++s) {
    for (int bit = 0; bit < 2; ++bit) {
      const int next = nextState(static_cast<std::uint8_t>(s), bit);
      if (enteredOn[next] < 0) enteredOn[next] = bit;
      EXPECT_EQ(enteredOn[next], bit) << "state " << next << " entered from " << s;
    }
  }
  EXPECT_EQ(enteredOn[0], -1);
}

// Breadth-first over all bit sequences from the empty history: a mistyped
// successor shows up as a state gained or lost.
TEST(BitHistory, EveryStateButTwoIsReachable) {
  bool reached[256] = {};
  std::vector<int> queue = {0};
  reached[0] = true;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    for (int bit = 0; bit < 2; ++bit) {
      const int next = nextState(static_cast<std::uint8_t>(queue[i]), bit);
      if (!reached[next]) {
        reached[next] = true;
        queue.push_back(next);
      }
    }
  }
  std::vector<int> unreachable;
  for (int s = 0; s < 256; ++s) {
    if (!reached[s]) unreachable.push_back(s);
  }
  EXPECT_EQ(unreachable, (std::vector<int>{145, 146}));
}

}  // namespace
}  // namespace ornik
