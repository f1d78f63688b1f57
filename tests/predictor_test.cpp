/*
 * Typed tests run the same checks against the ornik4 and ornik4b predictors, each described by a
 * traits struct that gives its predictor type, starting mixer weight, order-6 mask, allocation
 * sizes and the table where the first nibble's cursors start. The fixture builds predictors on the
 * heap for a memory option and feeds them bits most significant first, with whole bytes sent as
 * eight such bits. Each test then reads internal state through the contextStage and mixingStage
 * accessors after a known input. A few plain tests cover behaviour that only one of the two
 * programs has.
 */
#include "ornik4b/predictor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "model/bit_history.hpp"
#include "ornik/ornik.hpp"
#include "ornik4/predictor.hpp"

namespace ornik {
namespace {

struct Ornik4Program {
  using Predictor = ornik4::Predictor;
  static constexpr std::int32_t initialWeight = 4096;
  // Bits of older4 that reach order6Key: for older4 0xFFFFFF80, ornik4 keeps 0xFF80 and ornik4b
  // keeps 0xC0FF80.
  static constexpr std::uint32_t order6OlderMask = 0xFFFF;
  // allocatedBytes after the first bit at options 0 and 9; ornik4b's figures are 1024 bytes
  // smaller at both options.
  static constexpr std::uint32_t bytesAtOption0 = 9'718'272;
  static constexpr std::uint32_t bytesAtOption9 = 1'617'185'280;
  // The directly indexed table whose first byte the cursors start on.
  static const std::uint8_t* directTable(const Predictor& p) {
    return p.contextStage().directTable();
  }
};

struct Ornik4bProgram {
  using Predictor = ornik4b::Predictor;
  // Eight times ornik4's starting weight, yet the bias test expects the same 32-step from both.
  static constexpr std::int32_t initialWeight = 32768;
  static constexpr std::uint32_t order6OlderMask = 0xC0FFFF;
  static constexpr std::uint32_t bytesAtOption0 = 9'717'248;
  static constexpr std::uint32_t bytesAtOption9 = 1'617'184'256;
  static const std::uint8_t* directTable(const Predictor& p) {
    return p.contextStage().order1Table();
  }
};

template <typename Program>
class PredictorTest : public ::testing::Test {
 protected:
  using Predictor = typename Program::Predictor;

  // The predictor is large (its direct table is inline), so keep it off the stack.
  static std::unique_ptr<Predictor> make(int option = 0) {
    return std::make_unique<Predictor>(memUnitFor(option));
  }
  // Sends the low count bits of value, highest first: bits(p, 0b10, 2) sends 1 and then 0.
  static void bits(Predictor& p, int value, int count) {
    for (int i = count - 1; i >= 0; --i) p.update((value >> i) & 1);
  }
  static void bytes(Predictor& p, std::initializer_list<int> values) {
    for (int c : values) bits(p, c, 8);
  }
  // Returns a reference, so a test can hold it and read the state again after later updates.
  static const auto& state(const Predictor& p) { return p.contextStage().contexts().state; }
};

using Programs = ::testing::Types<Ornik4Program, Ornik4bProgram>;
TYPED_TEST_SUITE(PredictorTest, Programs);

TYPED_TEST(PredictorTest, BeforeTheFirstBitOnlyTheWeightsExist) {
  auto p = this->make(9);
  EXPECT_EQ(p->probability(), 2048);
  // 20480 bytes matches the 5120 four-byte weights checked below, even at the largest option.
  EXPECT_EQ(p->allocatedBytes(), 20480u);
}

TYPED_TEST(PredictorTest, FirstBitAllocatesTheModel) {
  for (int option : {0, 9}) {
    auto p = this->make(option);
    p->update(1);
    EXPECT_EQ(p->allocatedBytes(),
              option == 0 ? TypeParam::bytesAtOption0 : TypeParam::bytesAtOption9)
        << "option " << option;
  }
}

TYPED_TEST(PredictorTest, FirstBitTrainsOnlyTheBiasWeightOfSetZero) {
  // All inputs are still 0, so only the bias moves: by (2047 + 32) >> 6 for
  // a 1 and (-2048 + 32) >> 6 for a 0.
  for (int y : {0, 1}) {
    SCOPED_TRACE(y);
    auto p = this->make();
    p->update(y);
    for (int i = 0; i < 640 * 8; ++i) {
      // Index 7 is the bias of set zero; (-2048 + 32) >> 6 is -2016 >> 6, which floors to -32.
      const std::int32_t expected = TypeParam::initialWeight + (i == 7 ? (y ? 32 : -32) : 0);
      ASSERT_EQ(p->mixingStage().mixer().weight(i), expected) << "weight " << i;
    }
    EXPECT_EQ(p->mixingStage().errorHistory(), 1);  // error class 1, behind no leading bit
  }
}

TYPED_TEST(PredictorTest, FirstNibbleCursorsWalkTheDirectTable) {
  for (int y : {0, 1}) {
    SCOPED_TRACE(y);
    auto p = this->make();
    p->update(y);
    const std::uint8_t* table = TypeParam::directTable(*p);
    // All six cursors sat on byte 0: it learns the bit once per cursor.
    std::uint8_t six = 0;
    // Replays the six per-cursor updates from state 0 to get the byte the table should hold.
    for (int i = 0; i < 6; ++i) six = nextState(six, y);
    EXPECT_EQ(table[0], six);
    // After one bit, every cursor has moved to the node for that one-bit prefix: byte 1 for a 0,
    // byte 2 for a 1.
    for (int i = 0; i < hashedContextCount; ++i)
      EXPECT_EQ(p->contextStage().contexts().cursor(i), table + 1 + y);

    // Three bits in, the cursors still agree and stay on bytes 1 to 14, which together with byte 0
    // are the fifteen nodes of a nibble.
    this->bits(*p, 0b10, 2);
    for (int i = 0; i < hashedContextCount; ++i) {
      const std::uint8_t* cursor = p->contextStage().contexts().cursor(i);
      EXPECT_EQ(cursor, p->contextStage().contexts().cursor(0));
      EXPECT_GE(cursor, table + 1);
      EXPECT_LE(cursor, table + 14);
    }
    // The fourth bit starts the second nibble: the first lookups leave the table.
    p->update(1);
    const auto start = reinterpret_cast<std::uintptr_t>(table);
    for (int i = 0; i < hashedContextCount; ++i) {
      const auto cursor = reinterpret_cast<std::uintptr_t>(p->contextStage().contexts().cursor(i));
      // Each cursor must land outside the 65536 bytes that start at the table.
      EXPECT_TRUE(cursor < start || cursor >= start + 65536) << "cursor " << i;
    }
  }
}

TYPED_TEST(PredictorTest, WordHashFoldsCaseAndEndsOnNonLetters) {
  auto p = this->make();
  p->allocate();
  const auto& s = this->state(*p);
  this->bytes(*p, {0x41});
  // 'A' folds to 'a' = 97, and 97 * 382 = 37054; 'b' then gives (37054 + 98) * 382 = 14192064.
  EXPECT_EQ(s.wordHash, 37054u);
  this->bytes(*p, {0x62});
  EXPECT_EQ(s.wordHash, 14192064u);
  this->bytes(*p, {0x31});
  EXPECT_EQ(s.wordHash, 0u);
  // The digit ends the word: 14192064 * 241 = 3420287424 moves to prevWordHash and wordHash
  // clears.
  EXPECT_EQ(s.prevWordHash, 3420287424u);
  this->bytes(*p, {0x2E});
  EXPECT_EQ(s.prevWordHash, 0u);  // a non-letter after a non-letter
}

TYPED_TEST(PredictorTest, WordLettersAreAsciiOnly) {
  struct Case {
    int byte;
    int folded;  // 0: not a letter
  };
  const Case cases[] = {{'@', 0},   {'A', 'a'}, {'Z', 'z'}, {'[', 0},  {'`', 0},
                        {'a', 'a'}, {'z', 'z'}, {'{', 0},   {0xC1, 0}, {0xE1, 0}};
  // The hash after 'q' alone (113 * 382): a letter extends it, and any other byte ends the word,
  // multiplying it by 241.
  const std::uint32_t afterQ = ('q' + 0u) * 382;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    auto p = this->make();
    this->bytes(*p, {'q', c.byte});
    if (c.folded != 0) {
      EXPECT_EQ(this->state(*p).wordHash, (afterQ + static_cast<std::uint32_t>(c.folded)) * 382);
    } else {
      EXPECT_EQ(this->state(*p).wordHash, 0u);
      EXPECT_EQ(this->state(*p).prevWordHash, afterQ * 241);
    }
  }
}

TYPED_TEST(PredictorTest, ByteLeavingLast4EntersOlder4Signed) {
  struct Case {
    int byte;
    std::uint32_t older4;
  };
  const Case cases[] = {{0x80, 0xFFFFFF80u}, {0xFF, 0xFFFFFFFFu}, {0x7F, 0x7Fu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    auto p = this->make();
    p->allocate();
    const auto& s = this->state(*p);
    this->bytes(*p, {c.byte, 0, 0, 0});
    // After four bytes, the first byte sits in the top byte of last4.
    ASSERT_EQ(s.last4, static_cast<std::uint32_t>(c.byte) << 24);
    ASSERT_EQ(s.older4, 0u);
    this->bytes(*p, {0});
    EXPECT_EQ(s.older4, c.older4);
    EXPECT_EQ(s.last4, 0u);
    // The order-6 key sees bytes five and six back (and in ornik4b two bits
    // of the seventh) as older4 holds them.
    EXPECT_EQ(s.order6Key, 0u - 63331u * (c.older4 & TypeParam::order6OlderMask));
  }
}

TYPED_TEST(PredictorTest, HighNibblesOfTheLastTwoBytes) {
  auto p = this->make();
  this->bytes(*p, {0x41, 0x62});
  // The newest byte's high nibble, 6, is in the low digit and 'A''s 4 is above it.
  EXPECT_EQ(this->state(*p).highNibbles, 0x64);
}

TEST(Ornik4Predictor, DirectRowFollowsHighNibbles) {
  auto p = std::make_unique<ornik4::Predictor>(memUnitFor(0));
  for (int c : {0x41, 0x62}) {
    for (int i = 7; i >= 0; --i) p->update((c >> i) & 1);
  }
  // 25600 is 0x64 * 256: the row index is the two high nibbles scaled by 256.
  EXPECT_EQ(p->contextStage().directRow(), 25600u);
}

TYPED_TEST(PredictorTest, WeightBaseFollowsByteClassAndBitPosition) {
  auto p = this->make();
  this->bytes(*p, {0xE5});
  EXPECT_EQ(p->contextStage().contexts().weightBase, 4480u);
  this->bits(*p, 0b101, 3);
  // Three more bits, with the same byte history, move the base from 4480 to 4720.
  EXPECT_EQ(p->contextStage().contexts().weightBase, 4720u);
}

TYPED_TEST(PredictorTest, WeightSetFromMatchOrFromSeenContexts) {
  struct Case {
    int firstByte;
    std::uint32_t offset;
  };
  // A 0 first byte matches at once with length 62 (set offset 72); after 'A'
  // there is no match and every context is new (offset 0).
  const Case cases[] = {{0x00, 72}, {0x41, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstByte);
    auto p = this->make();
    this->bytes(*p, {c.firstByte});
    // The mixer's selected set is weightBase plus an offset chosen by the match or by how many
    // contexts were seen.
    EXPECT_EQ(p->mixingStage().mixer().selected(),
              p->contextStage().contexts().weightBase + c.offset);
  }
}

TEST(PredictorErrorHistory, Ornik4RestartsItEachByte) {
  auto p = std::make_unique<ornik4::Predictor>(memUnitFor(0));
  for (int i = 0; i < 8; ++i) p->update(1);
  // Eight bits cross one byte boundary, and the history reads back as just 1 rather than carrying
  // the first byte's classes.
  EXPECT_EQ(p->mixingStage().errorHistory(), 1);
}

TEST(PredictorErrorHistory, Ornik4bCarriesItAcrossBytes) {
  auto p = std::make_unique<ornik4b::Predictor>(memUnitFor(0));
  for (int i = 0; i < 8; ++i) p->update(1);
  // The first bit's class 1 is now the oldest of the eight.
  EXPECT_EQ(p->mixingStage().errorHistory() >> 7, 1);
}

}  // namespace
}  // namespace ornik
