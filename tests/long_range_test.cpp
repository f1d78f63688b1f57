#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/frame_format.hpp"
#include "ornik/ornik.hpp"
#include "stages/long_range/finder.hpp"
#include "stages/long_range/resolver.hpp"
#include "test_support.hpp"

namespace ornik::frame {
namespace {

using namespace stages;

using test::Bytes;
using test::randomBytes;
using test::residentBytes;

constexpr int smallWindowLog = minWindowLog;  // 1 MiB
constexpr std::uint64_t smallWindow = std::uint64_t{1} << smallWindowLog;

// Every match of 64 bytes or more, however near: the tests look at the mechanics.
FinderTuning anyDistance() {
  FinderTuning tuning;
  tuning.nearDistance = 0;
  return tuning;
}

struct Coded {
  std::uint64_t offset;
  std::uint32_t size;
  std::vector<Sequence> sequences;
  Bytes section;
  Bytes literals;
  bool operator==(const Coded&) const = default;
};

// Finds the repeats of `content` fed in pieces of `piece` bytes, writes each
// block's section and literals, then parses and resolves every block the way a
// reader would and checks that the content comes back.
std::vector<Coded> roundTrip(const Bytes& content, std::uint32_t blockSize, int windowLog,
                             std::size_t piece = SIZE_MAX,
                             const FinderTuning& tuning = anyDistance()) {
  RepeatFinder finder(windowLog, blockSize, tuning);
  std::vector<Coded> coded;
  FoundBlock found;
  const auto collect = [&] {
    while (finder.next(found)) {
      Coded c{found.offset,
              static_cast<std::uint32_t>(found.content.size()),
              found.sequences,
              {},
              found.literals};
      EXPECT_EQ(c.offset, coded.empty() ? 0 : coded.back().offset + coded.back().size);
      EXPECT_TRUE(std::equal(found.content.begin(), found.content.end(),
                             content.begin() + static_cast<std::ptrdiff_t>(c.offset)));
      writeSection(found.sequences, c.section, tuning.bend);
      coded.push_back(std::move(c));
    }
  };
  for (std::size_t at = 0; at < content.size();) {
    at += finder.feed({content.data() + at, std::min(piece, content.size() - at)});
    collect();
  }
  finder.finish();
  collect();

  History history(windowLog);
  Bytes restored;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    const Coded& c = coded[i];
    const Section s = parseSection(c.section, c.size, c.offset, windowLog, i, tuning.bend);
    EXPECT_EQ(s.bytes, c.section.size());
    EXPECT_EQ(s.literals, c.literals.size());
    EXPECT_EQ(s.sequences, c.sequences);
    // Coded, the section holds the same sequences.
    Bytes coded;
    writeSection(c.sequences, coded, tuning.bend, true);
    const Section q = parseSection(coded, c.size, c.offset, windowLog, i, tuning.bend, true);
    EXPECT_EQ(q.bytes, coded.size());
    EXPECT_EQ(q.sequences, c.sequences);
    Bytes block(c.size);
    resolveBlock(history, s.sequences, c.literals, block, i);
    history.append(block);
    restored.insert(restored.end(), block.begin(), block.end());
  }
  EXPECT_TRUE(restored == content) << "content does not come back";
  return coded;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::size_t literalBytes(const std::vector<Coded>& coded) {
  std::size_t n = 0;
  for (const Coded& c : coded) n += c.literals.size();
  return n;
}

// Copies `n` bytes from `distance` back, one at a time: what a reference means.
Bytes expand(const Bytes& literals, const std::vector<Sequence>& sequences,
             const Bytes& before = {}) {
  Bytes all = before;
  std::size_t lit = 0;
  for (const Sequence& s : sequences) {
    all.insert(all.end(), literals.begin() + static_cast<std::ptrdiff_t>(lit),
               literals.begin() + static_cast<std::ptrdiff_t>(lit + s.literals));
    lit += s.literals;
    for (std::uint32_t k = 0; k < s.length; ++k) all.push_back(all[all.size() - s.distance]);
  }
  all.insert(all.end(), literals.begin() + static_cast<std::ptrdiff_t>(lit), literals.end());
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(before.size()), all.end());
}

// ---- Bent references ----

FinderTuning bending() {
  FinderTuning tuning = anyDistance();
  tuning.bend = true;
  return tuning;
}

// `a` with one byte in every `every` changed, from `first` on.
Bytes edited(const Bytes& a, std::size_t every, std::size_t first = 50) {
  Bytes b = a;
  for (std::size_t i = first; i < b.size(); i += every)
    b[i] = static_cast<std::uint8_t>(b[i] + 1 + i % 200);
  return b;
}

std::size_t nonzero(const Bytes& bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(LongRange, ByteChangedEvery100IsOneBentReference) {
  const Bytes a = randomBytes(20000, 40);
  const auto coded =
      roundTrip(concat({a, edited(a, 100)}), 1 << 16, smallWindowLog, SIZE_MAX, bending());
  ASSERT_EQ(coded.size(), 1u);
  EXPECT_EQ(coded[0].sequences, (std::vector<Sequence>{{20000, 20000, 20000, true}}));
  // The literals: the first copy, then the differences, zero but for the 200 edits.
  EXPECT_EQ(coded[0].literals.size(), 40000u);
  EXPECT_EQ(nonzero(Bytes(coded[0].literals.begin() + 20000, coded[0].literals.end())), 200u);
  // Without bending the same content is pieces of 99 bytes, too short to refer to.
  const auto exact = roundTrip(concat({a, edited(a, 100)}), 1 << 16, smallWindowLog);
  EXPECT_TRUE(exact[0].sequences.empty());
}

// The cost estimate: differences denser than a bent copy pays for, or an
// unrelated content, are left as they are.
TEST(LongRange, DifferencesThatDoNotPayAreRefused) {
  const Bytes a = randomBytes(20000, 41);
  struct Case {
    const char* name;
    Bytes second;
  };
  // An equal stretch long enough to refer to, then edits too dense to bend through.
  const auto afterSeed = [&](std::size_t every) {
    Bytes b = edited(a, every, 0);
    std::copy(a.begin(), a.begin() + 300, b.begin());
    return b;
  };
  const Case cases[] = {
      {"one byte in 4", afterSeed(4)},
      {"one byte in 3", afterSeed(3)},
      {"unrelated", randomBytes(20000, 42)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto coded =
        roundTrip(concat({a, c.second}), 1 << 16, smallWindowLog, SIZE_MAX, bending());
    for (const Sequence& s : coded[0].sequences) EXPECT_FALSE(s.bent);
    EXPECT_GE(literalBytes(coded), 40000u - 304u);
  }
}

// A release whose addresses moved: no stretch of it equal for 32 bytes, yet
// found whole from the shorter seeds the bending tuning looks for, far and
// near alike; while an equal stretch near enough for the codec's match model
// and too short to pay for the reference is left to it.
TEST(LongRange, ShortSeedsFindAReleaseWithItsAddressesMoved) {
  const Bytes a = randomBytes(40000, 47);
  const FinderTuning tuning = finderTuning(0, true);  // near: under 512 KiB
  struct Case {
    const char* name;
    Bytes content;
    std::size_t leastBent;
  };
  const std::size_t far = static_cast<std::size_t>(tuning.nearDistance) + 1000;
  const Case cases[] = {
      {"far, a byte in 20", concat({a, randomBytes(far - a.size(), 48), edited(a, 20)}), 39000},
      {"near, a byte in 20", concat({a, edited(a, 20)}), 39000},
      {"near, 100 equal bytes", concat({a, Bytes(a.begin(), a.begin() + 100)}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto coded = roundTrip(c.content, 1 << 20, smallWindowLog, SIZE_MAX, tuning);
    std::size_t bent = 0, exact = 0;
    for (const Coded& b : coded) {
      for (const Sequence& s : b.sequences) (s.bent ? bent : exact) += s.length;
    }
    EXPECT_GE(bent, c.leastBent);
    if (c.leastBent == 0) {
      EXPECT_EQ(bent + exact, 0u);
    }
  }
  // The tuning of exact references alone finds none of it.
  const auto exact =
      roundTrip(concat({a, edited(a, 20)}), 1 << 20, smallWindowLog, SIZE_MAX, finderTuning(0));
  EXPECT_TRUE(exact[0].sequences.empty());
}

TEST(LongRange, BentReferenceAcrossABlockBoundary) {
  const Bytes a = randomBytes(6000, 43);
  // The edited copy runs from 6000 to 12000, over the boundary at 8192.
  const auto coded = roundTrip(concat({a, edited(a, 100), randomBytes(1000, 44)}), 8192,
                               smallWindowLog, SIZE_MAX, bending());
  ASSERT_EQ(coded.size(), 2u);
  EXPECT_EQ(coded[0].sequences, (std::vector<Sequence>{{6000, 2192, 6000, true}}));
  EXPECT_EQ(coded[1].sequences, (std::vector<Sequence>{{0, 3808, 6000, true}}));
}

TEST(LongRange, BentReferenceAtTheWindowsEdgeAndOnePast) {
  const Bytes a = randomBytes(4096, 45);
  for (const std::uint64_t distance : {smallWindow, smallWindow + 1}) {
    SCOPED_TRACE(distance);
    const Bytes content =
        concat({a, randomBytes(static_cast<std::size_t>(distance) - a.size(), 46), edited(a, 100)});
    const auto coded = roundTrip(content, 1 << 16, smallWindowLog, SIZE_MAX, bending());
    std::vector<Sequence> all;
    for (const Coded& c : coded) all.insert(all.end(), c.sequences.begin(), c.sequences.end());
    if (distance == smallWindow) {
      EXPECT_EQ(all, (std::vector<Sequence>{{static_cast<std::uint32_t>(smallWindow % (1 << 16)),
                                             4096, smallWindow, true}}));
    } else {
      EXPECT_TRUE(all.empty());
    }
  }
}

TEST(LongRange, RepeatAcrossABlockBoundary) {
  const Bytes a = randomBytes(3000, 1);
  // The second copy runs from 3500 to 6500, over the boundary at 4096.
  const Bytes content = concat({a, randomBytes(500, 2), a, randomBytes(1000, 3)});
  const auto coded = roundTrip(content, 4096, smallWindowLog);
  ASSERT_EQ(coded.size(), 2u);
  // Both halves of the copy are references: only the random bytes stay.
  EXPECT_EQ(literalBytes(coded), 4500u);
  EXPECT_EQ(coded[0].sequences, (std::vector<Sequence>{{3500, 596, 3500}}));
  EXPECT_EQ(coded[1].sequences, (std::vector<Sequence>{{0, 2404, 3500}}));
}

TEST(LongRange, RepeatLongerThanABlock) {
  const Bytes a = randomBytes(20000, 4);
  const auto coded = roundTrip(concat({a, a}), 4096, smallWindowLog);
  // Blocks wholly inside the second copy are one reference each and no literal.
  std::size_t whole = 0;
  for (const Coded& c : coded) {
    if (c.offset < 20000 || c.offset + c.size > 40000) continue;
    EXPECT_TRUE(c.literals.empty());
    ASSERT_EQ(c.sequences.size(), 1u);
    EXPECT_EQ(c.sequences[0], (Sequence{0, c.size, 20000}));
    ++whole;
  }
  EXPECT_EQ(whole, 5u);
  EXPECT_EQ(literalBytes(coded), 20000u);
}

TEST(LongRange, EditsLeaveRepeatsOfOneDistance) {
  const Bytes a = randomBytes(5000, 18);
  Bytes b = a;
  for (const std::size_t at : {1000, 2000, 3000}) b[at] ^= 1;
  const auto coded = roundTrip(concat({a, b}), 1 << 16, smallWindowLog);
  ASSERT_EQ(coded.size(), 1u);
  EXPECT_EQ(
      coded[0].sequences,
      (std::vector<Sequence>{{5000, 1000, 5000}, {1, 999, 5000}, {1, 999, 5000}, {1, 1999, 5000}}));
  // The first distance takes two bytes, each repeat one.
  EXPECT_EQ(coded[0].section.size(), sectionHeaderSize + 2 + 2 + 2 + 3 * (1 + 2 + 1));
}

TEST(LongRange, ReferenceAtTheWindowsEdgeAndOnePast) {
  const Bytes a = randomBytes(4096, 5);
  for (const std::uint64_t distance : {smallWindow, smallWindow + 1}) {
    SCOPED_TRACE(distance);
    const Bytes content =
        concat({a, randomBytes(static_cast<std::size_t>(distance) - a.size(), 6), a});
    const auto coded = roundTrip(content, 1 << 16, smallWindowLog);
    std::uint64_t farthest = 0;
    for (const Coded& c : coded) {
      for (const Sequence& s : c.sequences) farthest = std::max(farthest, s.distance);
    }
    if (distance == smallWindow) {
      EXPECT_EQ(farthest, smallWindow);
      EXPECT_EQ(literalBytes(coded), content.size() - a.size());
    } else {
      EXPECT_EQ(farthest, 0u);
      EXPECT_EQ(literalBytes(coded), content.size());
    }
  }
}

TEST(LongRange, OverlappingCopiesFound) {
  // Periods of 1, 7 and 300 bytes: each a reference shorter in distance than in length.
  const Bytes content = concat({randomBytes(500, 7), Bytes(5000, 0), randomBytes(500, 8)});
  Bytes periodic;
  for (const std::size_t period : {7, 300}) {
    const Bytes unit = randomBytes(period, static_cast<std::uint32_t>(period));
    for (int i = 0; i < 20000 / static_cast<int>(period); ++i) {
      periodic.insert(periodic.end(), unit.begin(), unit.end());
    }
  }
  const auto coded = roundTrip(concat({content, periodic}), 8192, smallWindowLog);
  std::vector<std::uint64_t> overlapping;
  for (const Coded& c : coded) {
    for (const Sequence& s : c.sequences) {
      if (s.distance < s.length) overlapping.push_back(s.distance);
    }
  }
  // A run of one byte is all anchors or none; a period of 300 holds some.
  for (const std::uint64_t period : {1, 300}) {
    EXPECT_NE(std::find(overlapping.begin(), overlapping.end(), period), overlapping.end())
        << "period " << period;
  }
}

// Hand-made references, resolved against a history of `before`.
TEST(LongRange, ResolvesOverlappingAndWrappedCopies) {
  struct Case {
    const char* name;
    std::size_t before;  // bytes of history
    Bytes literals;
    std::vector<Sequence> sequences;
  };
  const Case cases[] = {
      {"a run of one byte", 0, {'a', 'b'}, {{2, 9, 1}}},
      {"a period of three", 0, {'x', 'y', 'z', '!'}, {{3, 10, 3}}},
      {"a period that doubles past itself", 0, {1, 2, 3, 4, 5}, {{5, 1000, 5}, {0, 3, 1}}},
      {"from the history into the block", 100, {'q'}, {{0, 50, 20}, {1, 200, 70}}},
      {"the whole history", 100, {}, {{0, 100, 100}, {0, 100, 100}}},
      {"only references", 10, {}, {{0, 1, 1}, {0, 40, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = randomBytes(c.before, 9);
    History history(smallWindowLog);
    history.append(before);
    const Bytes want = expand(c.literals, c.sequences, before);
    Bytes out(want.size());
    resolveBlock(history, c.sequences, c.literals, out, 0);
    EXPECT_EQ(out, want);
  }
}

TEST(LongRange, HistoryWrapsAtTheWindow) {
  // 2.5 windows of content: references into the ring after it has wrapped.
  History history(smallWindowLog);
  Bytes all;
  for (std::uint32_t seed = 0; all.size() < 5 * smallWindow / 2; ++seed) {
    const Bytes piece = randomBytes(100000 + seed * 7919, seed);
    history.append(piece);
    all.insert(all.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(history.memory(), smallWindow);
  EXPECT_EQ(history.begin(), all.size() - smallWindow);
  const std::vector<Sequence> sequences = {{0, 5000, smallWindow}, {0, 7000, 3000}};
  Bytes out(12000);
  resolveBlock(history, sequences, {}, out, 0);
  EXPECT_EQ(out, expand({}, sequences, all));
}

TEST(LongRange, ContentOfOnlyRepeats) {
  const Bytes a = randomBytes(4096, 10);
  const auto coded = roundTrip(concat({a, a, a, a}), 4096, smallWindowLog);
  ASSERT_EQ(coded.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(coded[i].literals.empty());
    EXPECT_EQ(coded[i].sequences, (std::vector<Sequence>{{0, 4096, 4096}}));
  }
  // A block of one zero-filled run: one reference after one literal.
  const auto zeros = roundTrip(Bytes(50000, 0), 65536, smallWindowLog);
  ASSERT_EQ(zeros.size(), 1u);
  EXPECT_LE(zeros[0].literals.size(), 64u);
}

TEST(LongRange, NothingToFindInRandomData) {
  const Bytes content = randomBytes(300000, 11);
  const auto coded = roundTrip(content, 65536, smallWindowLog);
  for (const Coded& c : coded) {
    EXPECT_TRUE(c.sequences.empty());
    EXPECT_EQ(c.section, Bytes(sectionHeaderSize, 0));
  }
  EXPECT_EQ(literalBytes(coded), content.size());
}

// The table starts small and doubles as anchors arrive; what was entered
// before it grew must still be found. Short segments in reverse order each
// need one of their own anchors, so a mis-sorted entry loses its segment
// (a little over the shortest match: a match may take a byte of the next).
TEST(LongRange, AnchorsEnteredBeforeTheTableGrewAreFound) {
  constexpr std::size_t segment = 320, count = 5000;
  const Bytes first = randomBytes(segment * count, 19);
  Bytes content = first;
  for (std::size_t k = count; k-- > 0;) {
    content.insert(content.end(), first.begin() + static_cast<std::ptrdiff_t>(k * segment),
                   first.begin() + static_cast<std::ptrdiff_t>((k + 1) * segment));
  }
  const auto coded = roundTrip(content, 1 << 20, 24);
  // A table of the full size from the start loses 2 segments here to
  // collisions; an entry sorted by a wrong bit loses hundreds.
  EXPECT_LT(literalBytes(coded), first.size() + first.size() / 100);
}

// A small content touches little of a large window's table, and no more
// than the plan counts for it: also where every position is an anchor (all
// zeros hash alike).
TEST(LongRange, FinderMemoryFollowsTheContent) {
  if (residentBytes() == 0) GTEST_SKIP() << "no /proc/self/statm";
  for (const Bytes& content : {randomBytes(1 << 20, 20), Bytes(1 << 20, 0)}) {
    const std::uint64_t before = residentBytes();
    RepeatFinder finder(29, 64 << 20);
    finder.feed(content);
    finder.finish();
    FoundBlock found;
    ASSERT_TRUE(finder.next(found));
    const std::uint64_t grown = residentBytes() - std::min(before, residentBytes());
    const std::uint64_t planned = RepeatFinder::memory(29, 64 << 20, {}, content.size());
    EXPECT_LT(planned, std::uint64_t{16} << 20);
    EXPECT_LT(grown, planned + (std::uint64_t{2} << 20)) << "content " << int{content[0]};
  }
}

// Two versions of this project's sources, the second edited: most of it
// refers back, over several blocks and past a wrapped window.
TEST(LongRange, RoundTripOfRealData) {
  Bytes tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(VECTORS_DIR) / ".." / ".." / "src")) {
    if (entry.is_regular_file()) {
      const Bytes file = test::readFile(entry.path().string());
      tree.insert(tree.end(), file.begin(), file.end());
    }
  }
  ASSERT_GT(tree.size(), 200000u);
  Bytes edited = tree;
  std::mt19937 r(12);
  for (int i = 0; i < 200; ++i) edited[r() % edited.size()] ^= 0x20;
  Bytes content = concat({tree, edited});
  while (content.size() < 3 * smallWindow) content = concat({content, edited});
  const auto coded = roundTrip(content, 1 << 18, smallWindowLog);
  EXPECT_LT(literalBytes(coded), tree.size() + 200 * 64);
}

TEST(LongRange, NearRepeatsAreLeftToTheCodecUnlessLong) {
  // Within the codec's reach (1 MiB at option 1) a repeat must be 1024
  // bytes long; beyond it, 64.
  struct Case {
    std::size_t length;
    std::size_t distance;
    bool taken;
  };
  const Case cases[] = {
      {500, 100000, false}, {1100, 100000, true}, {500, 11u << 17, true}, {60, 11u << 17, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes " << c.distance << " back");
    const Bytes a = randomBytes(c.length, 16);
    const Bytes content = concat({a, randomBytes(c.distance - c.length, 17), a});
    const auto coded = roundTrip(content, 1 << 20, 21, SIZE_MAX, finderTuning(1));
    EXPECT_EQ(literalBytes(coded), content.size() - (c.taken ? c.length : 0));
  }
}

TEST(LongRange, PiecesOfAnySizeGiveTheSameResult) {
  const Bytes a = test::textBytes(30000, 13);
  const Bytes content = concat({a, randomBytes(7000, 14), a, Bytes(3000, 7), a});
  const auto whole = roundTrip(content, 10000, smallWindowLog);
  for (const std::size_t piece : {1, 7, 4096, 10000, 10001}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(roundTrip(content, 10000, smallWindowLog, piece), whole);
  }
}

TEST(LongRange, DamagedSectionsAreNamed) {
  // Block 7 of 1000 bytes at content offset 5000, window 2^20.
  constexpr std::uint32_t size = 1000;
  constexpr std::uint64_t offset = 5000;
  const auto section = [](std::initializer_list<std::uint64_t> values, std::int64_t lengthFix = 0) {
    Bytes out(sectionHeaderSize);
    for (std::uint64_t v : values) {
      while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
      }
      out.push_back(static_cast<std::uint8_t>(v));
    }
    store32(out.data(),
            static_cast<std::uint32_t>(static_cast<std::int64_t>(out.size()) -
                                       static_cast<std::int64_t>(sectionHeaderSize) + lengthFix));
    return out;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* says;
  };
  Bytes truncatedVarint = section({10, 20, 300});
  truncatedVarint.pop_back();  // 300 takes two bytes
  store32(truncatedVarint.data(), static_cast<std::uint32_t>(truncatedVarint.size() - 4));
  const Case cases[] = {
      {"no length field", Bytes{0, 0}, "cut short"},
      {"a length past the payload", section({10, 20, 300}, 1), "longer than the block"},
      {"a truncated varint", truncatedVarint, "unreadable"},
      {"a varint past 2^63", section({10, 20, std::uint64_t{1} << 63}), "unreadable"},
      {"a sequence cut short", section({10, 20}), "unreadable"},
      {"literals past the block", section({1001, 1, 1}), "past the block's end"},
      {"a match past the block", section({500, 501, 1}), "past the block's end"},
      {"a sum past the block", section({400, 400, 1, 100, 101, 1}), "past the block's end"},
      {"an empty match", section({10, 0, 5}), "empty match"},
      {"a repeated distance first", section({10, 5, 0}), "before the first"},
      {"a distance past the window", section({10, 5, smallWindow + 1}), "past the window"},
      {"a distance before the frame", section({10, 5, offset + 11}), "frame's start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseSection(c.bytes, size, offset, smallWindowLog, 7);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::checksumMismatch);
      EXPECT_NE(std::string(e.what()).find("block 7 (content bytes from 5000)"), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // The bounds themselves pass.
  const Section edge =
      parseSection(section({10, 990, offset + 10}), size, offset, smallWindowLog, 7);
  EXPECT_EQ(edge.literals, 10u);
  const Section repeated =
      parseSection(section({10, 5, 300, 0, 7, 0}), size, offset, smallWindowLog, 7);
  EXPECT_EQ(repeated.sequences, (std::vector<Sequence>{{10, 5, 300}, {0, 7, 300}}));
  EXPECT_EQ(parseSection(section({}), size, offset, smallWindowLog, 7).literals, size);
}

TEST(LongRange, ResolveRefusesWhatItCannotHold) {
  History history(smallWindowLog);
  history.append(randomBytes(100, 15));
  struct Case {
    const char* name;
    std::size_t literals;
    std::vector<Sequence> sequences;
  };
  const Case cases[] = {
      {"more literals than the sequences use", 21, {{5, 10, 3}}},
      {"fewer literals than the sequences use", 2, {{5, 10, 3}}},
      {"a match past the block", 0, {{0, 40, 3}}},
      {"a distance before the frame", 0, {{0, 10, 101}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(30);
    try {
      resolveBlock(history, c.sequences, Bytes(c.literals), out, 3);
      ADD_FAILURE() << "resolved";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::checksumMismatch);
    }
  }
}

}  // namespace
}  // namespace ornik::frame
