#include "model/slot_hash_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "model/model_memory.hpp"

namespace ornik {
namespace {

constexpr std::uint32_t tableSize = 1u << 19;
constexpr std::uint32_t multiplier = 987654323u;

// Inverse of the (odd) hash multiplier modulo 2^32, by Newton's iteration.
constexpr std::uint32_t inverseMultiplier() {
  std::uint32_t x = multiplier;
  for (int i = 0; i < 5; ++i) x *= 2 - multiplier * x;
  return x;
}
static_assert(multiplier * inverseMultiplier() == 1);

// A hash whose scaled value has the given checksum and lands on slot `slot`:
// the slot comes from the low bits of the scaled hash, the checksum from its
// top byte.
std::uint32_t hashFor(std::uint32_t slot, std::uint8_t checksum) {
  const std::uint32_t v = (static_cast<std::uint32_t>(checksum) << 24) | slot;
  return v * inverseMultiplier();
}

class SlotHashTableTest : public ::testing::Test {
 protected:
  ModelMemory memory;
  SlotHashTable table{memory, tableSize};

  std::uint32_t offsetOf(const std::uint8_t* cursor) const {
    return static_cast<std::uint32_t>(cursor - 1 - table.storage());
  }

  // Claims the slot at `offset` for `checksum` and gives it a priority.
  void occupy(std::uint32_t offset, std::uint8_t checksum, std::uint8_t priority) {
    std::uint8_t* cursor = table.lookup(hashFor(offset / 16, checksum));
    ASSERT_EQ(offsetOf(cursor), offset);
    cursor[0] = priority;
  }
};

TEST_F(SlotHashTableTest, GeometryAndCountedMemory) {
  EXPECT_EQ(table.offsetMask(), 524272u);
  EXPECT_EQ(memory.allocatedBytes(), tableSize + 512);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.storage()) % 512, 0u);
  // The last slot is reachable and lies wholly inside the storage.
  EXPECT_EQ(offsetOf(table.lookup(hashFor(tableSize / 16 - 1, 9))), 524272u);
}

TEST_F(SlotHashTableTest, SameHashFindsItsSlotWithStatesKept) {
  const std::uint32_t hash = 0x12345678u;
  std::uint8_t* first = table.lookup(hash);
  for (int i = 0; i < 15; ++i) first[i] = static_cast<std::uint8_t>(10 + i);
  std::uint8_t* second = table.lookup(hash);
  EXPECT_EQ(second, first);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(second[i], 10 + i) << i;
  EXPECT_EQ(second[-1], (hash * multiplier) >> 24);
}

// The three probed slots hold other checksums; the one with the lowest
// priority (compared unsigned) is claimed, the earliest probe on a tie.
TEST_F(SlotHashTableTest, ClaimsTheLowestPriorityOfThreeProbes) {
  struct Case {
    std::uint8_t priorities[3];
    std::uint32_t claimed;  // XOR applied to the home offset
  };
  const Case cases[] = {
      {{0, 0, 0}, 0}, {{5, 3, 3}, 16}, {{5, 5, 3}, 32}, {{3, 5, 3}, 0}, {{255, 128, 200}, 16},
  };
  std::uint32_t group = 0;
  for (const auto& c : cases) {
    const std::uint32_t home = 64 * (++group) + 16;  // the second slot of a group
    const std::uint32_t probes[3] = {home, home ^ 16, home ^ 32};
    for (int i = 0; i < 3; ++i) {
      occupy(probes[i], static_cast<std::uint8_t>(1 + i), c.priorities[i]);
    }
    std::uint8_t* cursor = table.lookup(hashFor(home / 16, 77));
    EXPECT_EQ(offsetOf(cursor), home ^ c.claimed) << "priorities " << +c.priorities[0] << ", "
                                                  << +c.priorities[1] << ", " << +c.priorities[2];
    // The losers keep their checksums and priorities.
    for (int i = 0; i < 3; ++i) {
      if (probes[i] == (home ^ c.claimed)) continue;
      EXPECT_EQ(table.storage()[probes[i]], 1 + i);
      EXPECT_EQ(table.storage()[probes[i] + 1], c.priorities[i]);
    }
  }
}

TEST_F(SlotHashTableTest, ClaimedSlotIsClearedWithTheNewChecksum) {
  const std::uint32_t home = 64 * 7;
  std::uint8_t* old = table.lookup(hashFor(home / 16, 40));
  for (int i = 0; i < 15; ++i) old[i] = static_cast<std::uint8_t>(200 + i);
  occupy(home ^ 16, 41, 250);
  occupy(home ^ 32, 42, 250);
  std::uint8_t* cursor = table.lookup(hashFor(home / 16, 43));
  ASSERT_EQ(cursor, old);
  EXPECT_EQ(cursor[-1], 43);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(cursor[i], 0) << "state byte " << i + 1;
}

// A matching checksum anywhere among the three probes wins over a claim, and
// the first match in probe order is taken.
TEST_F(SlotHashTableTest, MatchInALaterProbeIsFound) {
  const std::uint32_t home = 64 * 11;
  occupy(home, 50, 0);
  occupy(home ^ 16, 60, 9);
  occupy(home ^ 32, 60, 9);  // claimed for its own home, so it may repeat a checksum
  std::uint8_t* cursor = table.lookup(hashFor(home / 16, 60));
  EXPECT_EQ(offsetOf(cursor), home ^ 16);
  EXPECT_EQ(cursor[0], 9);  // found, not claimed: the states are left alone
}

// An empty slot reads as checksum 0, so a hash with checksum 0 takes a later
// empty probe as its own rather than claiming the first one.
TEST_F(SlotHashTableTest, ChecksumZeroMatchesAnEmptySlot) {
  const std::uint32_t home = 64 * 13;
  occupy(home, 5, 0);
  EXPECT_EQ(offsetOf(table.lookup(hashFor(home / 16, 0))), home ^ 16);
  EXPECT_EQ(table.storage()[home], 5);
}

TEST_F(SlotHashTableTest, FourthSlotOfTheGroupIsNeverProbed) {
  const std::uint32_t home = 64 * 17;
  occupy(home ^ 48, 70, 0);
  EXPECT_EQ(offsetOf(table.lookup(hashFor(home / 16, 70))), home);
  EXPECT_EQ(table.storage()[home ^ 48], 70);
}

TEST(ModelMemory, CountsEveryRequestAndZeroFills) {
  ModelMemory memory;
  std::int32_t* ints = memory.allocateInts(5120);
  EXPECT_EQ(memory.allocatedBytes(), 20480u);
  std::uint8_t* bytes = memory.allocateBytes(1000);
  EXPECT_EQ(memory.allocatedBytes(), 21480u);
  for (int i = 0; i < 5120; ++i) ASSERT_EQ(ints[i], 0) << i;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(bytes[i], 0) << i;
  const std::uint32_t before = memory.allocatedBytes();
  for (std::uint32_t size : {64u, 1u << 12}) {
    SlotHashTable t(memory, size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.storage()) % 512, 0u) << size;
  }
  EXPECT_EQ(memory.allocatedBytes(), before + 64 + 512 + (1u << 12) + 512);
}

// Content that reaches most of its tables gets them in huge pages, the ones
// under 2 MiB sharing chunks: each still starts on a page of its own, zeroed,
// and no two overlap, whichever way the sizes fall.
TEST(ModelMemory, DenseTablesShareChunksWithoutOverlap) {
  for (const std::uint64_t content : {std::uint64_t{1} << 20, std::uint64_t{100}}) {
    SCOPED_TRACE(content);
    ModelMemory memory(content);
    const std::uint32_t sizes[] = {(1u << 19) + 512, (1u << 19) + 512, (1u << 20) + 512, 1u << 19,
                                   3u << 20,         (7u << 20) + 1,   1u << 16,         100000};
    std::vector<std::pair<std::uint8_t*, std::uint32_t>> tables;
    std::uint32_t total = 0;
    for (const std::uint32_t n : sizes) {
      std::uint8_t* p = memory.allocateBytes(n);
      total += n;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u) << n;
      EXPECT_EQ(p[0] | p[n / 2] | p[n - 1], 0) << n;
      std::memset(p, static_cast<int>(tables.size() + 1), n);
      tables.emplace_back(p, n);
    }
    EXPECT_EQ(memory.allocatedBytes(), total);
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const auto [p, n] = tables[i];
      const auto mark = static_cast<std::uint8_t>(i + 1);
      EXPECT_TRUE(p[0] == mark && p[n - 1] == mark) << "table " << i << " was overwritten";
    }
  }
}

TEST(AdvanceCursor, WalksTheNodesOfANibble) {
  struct Case {
    std::vector<int> bits;
    int byte;
  };
  const Case cases[] = {
      {{}, 1},         {{0}, 2},        {{1}, 3},        {{0, 0}, 4},     {{1, 0}, 5},
      {{0, 1}, 6},     {{1, 1}, 7},     {{0, 0, 0}, 8},  {{1, 0, 0}, 9},  {{0, 1, 0}, 10},
      {{1, 1, 0}, 11}, {{0, 0, 1}, 12}, {{1, 0, 1}, 13}, {{0, 1, 1}, 14}, {{1, 1, 1}, 15},
  };
  std::uint8_t slot[16] = {};
  for (int firstPosition : {1, 5}) {  // the two nibbles of a byte walk alike
    for (const auto& c : cases) {
      std::uint8_t* cursor = slot + 1;
      int position = firstPosition;
      for (int bit : c.bits) cursor = advanceCursor(cursor, bit, position++);
      EXPECT_EQ(cursor - slot, c.byte) << "nibble starting at bit " << firstPosition;
    }
  }
}

}  // namespace
}  // namespace ornik
