// Frames with long-range references: repeats across blocks and longer than
// one, overlapping copies, damage in a section, the window against a memory
// limit, and that threads, pieces and pipes never change the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/block_codec.hpp"
#include "common/byte_stream.hpp"
#include "frame/frame_format.hpp"
#include "frame/frame_reader.hpp"
#include "frame/listing.hpp"
#include "frame/xxh64.hpp"
#include "ornik/frame.hpp"
#include "stages/long_range/finder.hpp"
#include "stages/long_range/resolver.hpp"
#include "test_support.hpp"

namespace ornik {
namespace {

using test::Bytes;
using test::randomBytes;
using test::textBytes;

constexpr std::uint32_t B = minBlockSize;

FrameOptions withWindow(int threads = 1) {
  FrameOptions o;
  o.memoryOption = 0;
  o.blockSize = B;
  o.threads = threads;
  o.windowLog = minWindowLog;
  return o;
}

// Under ThreadSanitizer the model codes a megabyte in minutes: tests whose
// threads RepeatsOfEveryShapeRoundTrip covers run in the other builds only.
#ifdef ORNIK_THREAD_SANITIZED
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "the other builds run it; its threads are covered"
#else
#define SKIP_UNDER_TSAN() static_cast<void>(0)
#endif

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes repeated(const Bytes& unit, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// What a streaming decoder hands out before it stops, and how it stops.
struct Restored {
  Bytes bytes;
  ErrorCode code = ErrorCode::ok;
  std::string message;
};

Restored restoreInPieces(const Bytes& f, std::size_t piece, int threads,
                         std::uint64_t memoryLimit = 0) {
  FrameOptions o;
  o.threads = threads;
  o.memoryLimit = memoryLimit;
  FrameDecompressor d(o);
  Restored r;
  try {
    for (std::size_t at = 0; at < f.size(); at += piece) {
      d.write({f.data() + at, std::min(piece, f.size() - at)}, r.bytes);
    }
    d.finish(r.bytes);
  } catch (const Error& e) {
    r.code = e.code();
    r.message = e.what();
  }
  return r;
}

// Each block's references, read back from the frame.
std::vector<stages::Section> sections(const Bytes& f) {
  const std::vector<FrameInfo> frames = listFrames(f);
  std::vector<stages::Section> out;
  for (const BlockInfo& b : frames.at(0).blocks) {
    const std::span<const std::uint8_t> payload(f.data() + b.position + frame::blockHeaderSize,
                                                b.compressedSize);
    const std::uint8_t flags = f[frame::frameHeaderAt::incompatibleFlags];
    out.push_back(stages::parseSection(payload, b.size, b.offset, frames[0].windowLog, out.size(),
                                       (flags & frame::bentReferencesFlag) != 0,
                                       (flags & frame::codedSectionsFlag) != 0));
  }
  return out;
}

// Writes on one thread and on two, in one call and in pieces, and restores
// from a buffer and in pieces on one and two threads: all must agree.
Bytes roundTrip(const Bytes& content, const FrameOptions& options = withWindow()) {
  const Bytes f = compressFrame(content, options);
  FrameOptions two = options;
  two.threads = 2;
  FrameCompressor c(two);
  Bytes pieces;
  for (std::size_t at = 0; at < content.size(); at += 100000) {
    c.write({content.data() + at, std::min<std::size_t>(100000, content.size() - at)}, pieces);
  }
  c.finish(pieces);
  EXPECT_EQ(pieces, f) << "two threads, in pieces";
  EXPECT_EQ(decompressFrames(f), content);
  for (const int threads : {1, 2}) {
    const Restored r = restoreInPieces(f, 65536, threads);
    EXPECT_EQ(r.code, ErrorCode::ok) << r.message;
    EXPECT_EQ(r.bytes, content) << threads << " threads";
  }
  return f;
}

std::uint64_t copied(const stages::Section& s) {
  std::uint64_t n = 0;
  for (const stages::Sequence& q : s.sequences) n += q.length;
  return n;
}

// Repeats the blocks' own codec could not reach, in the shapes that stress
// resolving: the content before the block, a copy carried across a block
// boundary, one longer than a block, one overlapping itself, a block of
// nothing but references (no literals at all).
TEST(FrameLongRange, RepeatsOfEveryShapeRoundTrip) {
  const Bytes a = randomBytes(128 << 10, 1);
  struct Case {
    const char* name;
    Bytes content;
    std::size_t block;           // whose references are looked at
    std::uint64_t leastCopied;   // by that block
    std::uint32_t mostLiterals;  // in that block
  };
  const Case cases[] = {
      // A copy runs from block 0 into block 1.
      {"across a block boundary", concat({repeated(a, 10), textBytes(4000, 2)}), 1, 250 << 10,
       8000},
      // One copy at distance |a| running through two whole blocks.
      {"longer than a block", repeated(a, 26), 2, B, 0},
      // A period of 1000 bytes: each copy overlaps itself.
      {"overlapping", concat({a, repeated(randomBytes(1000, 3), 1200)}), 1, 100000, 0},
      {"only references", repeated(a, 16), 1, B, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes f = roundTrip(c.content);
    const std::vector<stages::Section> found = sections(f);
    ASSERT_GT(found.size(), c.block);
    EXPECT_GE(copied(found[c.block]), c.leastCopied);
    EXPECT_LE(found[c.block].literals, c.mostLiterals);
    // A copy may overlap itself only where its distance is shorter.
    if (std::string(c.name) == "overlapping") {
      const auto& q = found[1].sequences;
      EXPECT_TRUE(std::any_of(q.begin(), q.end(),
                              [](const stages::Sequence& s) { return s.distance < s.length; }));
    }
  }
}

// Without a window a frame holds no section: its header and its blocks are
// what they were before references existed (docs/frame.md, version 1).
TEST(FrameLongRange, NoWindowWritesPlainBlocks) {
  const Bytes content = concat({textBytes(3000, 5), textBytes(3000, 5)});
  FrameOptions o = withWindow();
  o.windowLog = 0;
  const Bytes f = compressFrame(content, o);
  EXPECT_EQ(f[frame::frameHeaderAt::incompatibleFlags], 0);
  EXPECT_EQ(f[frame::frameHeaderAt::windowLog], 0);
  Options plain;
  plain.memoryOption = 0;
  const Bytes p = compress(Variant::ornik4, content, plain);
  EXPECT_EQ(Bytes(f.begin() + 40, f.begin() + 40 + static_cast<long>(p.size())), p);
  EXPECT_EQ(listFrames(f)[0].windowLog, 0);

  const Bytes r = compressFrame(content, withWindow());
  EXPECT_EQ(r[frame::frameHeaderAt::incompatibleFlags], frame::referencesFlag);
  EXPECT_EQ(r[frame::frameHeaderAt::windowLog], minWindowLog);
}

// Each header flag reaches FrameInfo, read backward from the footers and
// forward through a pipe alike; a stage's flag is set whenever it is asked for.
TEST(FrameLongRange, ListingShowsTheFeaturesBothWays) {
  struct Case {
    int windowLog;
    bool bends, coded;
    unsigned stages;
  };
  const Case cases[] = {
      {0, false, false, 0},           {24, false, false, 0},       {minWindowLog, true, false, 0},
      {minWindowLog, false, true, 0}, {0, false, false, stageX86}, {24, true, true, allStages},
  };
  Bytes f;
  for (const Case& c : cases) {
    FrameOptions o = withWindow();
    o.windowLog = c.windowLog;
    o.bentReferences = c.bends;
    o.codedSections = c.coded;
    o.stages = c.stages;
    const Bytes one = compressFrame(textBytes(500, 6), o);
    f.insert(f.end(), one.begin(), one.end());
  }
  const std::vector<FrameInfo> backward = listFrames(f);
  std::size_t at = 0;
  const std::vector<FrameInfo> forward = frame::listForward([&](std::uint8_t* out, std::size_t n) {
    n = std::min(n, f.size() - at);
    std::copy_n(f.begin() + static_cast<long>(at), n, out);
    at += n;
    return n;
  });
  ASSERT_EQ(backward.size(), std::size(cases));
  ASSERT_EQ(forward.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    for (const FrameInfo& info : {backward[i], forward[i]}) {
      EXPECT_EQ(info.windowLog, cases[i].windowLog);
      EXPECT_EQ(info.bentReferences, cases[i].bends);
      EXPECT_EQ(info.codedSections, cases[i].coded);
      EXPECT_EQ(info.stages, cases[i].stages);
      EXPECT_EQ(info.blocks.size(), 1u);
    }
  }
}

// A frame damaged in its block 1 names that block and hands out block 0
// whole and nothing after it, on one thread and two.
void expectStopsAtBlockOne(const Bytes& damaged, const Bytes& content) {
  for (const int threads : {1, 2}) {
    const Restored r = restoreInPieces(damaged, 1 << 16, threads);
    EXPECT_TRUE(r.code == ErrorCode::checksumMismatch || r.code == ErrorCode::damagedHeader)
        << r.message;
    EXPECT_NE(r.message.find("block 1"), std::string::npos) << r.message;
    EXPECT_TRUE(r.bytes == Bytes(content.begin(), content.begin() + B)) << r.bytes.size();
  }
}

// Damage in a section, found only once the block is resolved or checked:
// the block is named, the blocks before it go out whole, nothing of it does.
TEST(FrameLongRange, DamagedReferencesStopAtTheirBlock) {
  const Bytes a = randomBytes(64 << 10, 8);
  const Bytes content = repeated(a, 40);  // 2.5 blocks
  const Bytes f = compressFrame(content, withWindow(2));
  const FrameInfo info = listFrames(f).at(0);
  ASSERT_EQ(info.blocks.size(), 3u);
  const BlockInfo& b = info.blocks[1];
  const std::size_t section = b.position + frame::blockHeaderSize;
  const stages::Section s = sections(f)[1];
  ASSERT_FALSE(s.sequences.empty());
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t flip;
  };
  const Case cases[] = {
      {"length field", section + 1, 0x01},
      {"first literal run", section + 4, 0x01},
      {"a distance", section + s.bytes - 1, 0x02},
      {"the literals' plain header", section + s.bytes + 4, 0x01},
      {"the block check", section + b.compressedSize + 2, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = f;
    d[c.at] ^= c.flip;
    expectStopsAtBlockOne(d, content);
  }
}

// A pipe's restore counts the history as it grows: a small content of a
// large window restores under a limit the window does not fit (it was refused
// as needing the window). The same frame from a buffer, whose size is known,
// holds only its content.
TEST(FrameLongRange, PipeCountsTheHistoryAsItGrows) {
  FrameOptions o = withWindow();
  o.windowLog = 30;
  const Bytes content = textBytes(2000, 9);
  const Bytes f = compressFrame(content, o);
  const std::uint64_t limit = std::uint64_t{512} << 20;
  const Restored r = restoreInPieces(f, 1000, 1, limit);
  EXPECT_EQ(r.code, ErrorCode::ok) << r.message;
  EXPECT_EQ(r.bytes, content);
  FrameOptions limited;
  limited.memoryLimit = limit;
  EXPECT_EQ(decompressFrames(f, limited), content);

  // A block of the largest size and a 3,000-byte content: nothing counts
  // the block or the window whole.
  FrameOptions most = withWindow();
  most.blockSize = maxBlockSize;
  most.windowLog = defaultWindowLog;
  const Bytes small = textBytes(3000, 4);
  const Restored m = restoreInPieces(compressFrame(small, most), 512, 1, std::uint64_t{1} << 30);
  EXPECT_EQ(m.code, ErrorCode::ok) << m.message;
  EXPECT_EQ(m.bytes, small);
}

// Where the history outgrows the limit, the pipe's restore stops at the block
// that would grow it, after the blocks before went out whole; from a buffer
// the same frame is refused before any output.
TEST(FrameLongRange, HistoryPastTheLimitStopsAtItsBlock) {
  FrameOptions o = withWindow();
  o.windowLog = 24;
  const Bytes content = repeated(randomBytes(256 << 10, 3), 48);  // 12 MiB, 12 blocks
  const Bytes f = compressFrame(content, o);
  FrameOptions plan = o;
  plan.threads = 1;
  const std::uint64_t model = planFrameThreads(plan, 1, false).memoryNeeded;
  const std::uint64_t limit = model + (std::uint64_t{12} << 20);
  const Restored r = restoreInPieces(f, 1 << 16, 1, limit);
  EXPECT_EQ(r.code, ErrorCode::memoryLimit) << r.message;
  ASSERT_GT(r.bytes.size(), 0u);
  EXPECT_LT(r.bytes.size(), content.size());
  EXPECT_EQ(r.bytes.size() % B, 0u);
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), content.begin()));
  FrameOptions limited;
  limited.threads = 1;
  limited.memoryLimit = limit;
  Status s;
  EXPECT_TRUE(decompressFrames(f, limited, s).empty());
  EXPECT_EQ(s.code, ErrorCode::memoryLimit);
}

// A block of one-byte matches, as no writer of ours makes but a reader must
// take: three section bytes per content byte, which a parse holds as 16. The
// reader counts them before the block goes to a worker, so a limit holds.
// Coded, the section is a few bytes, its count in front.
Bytes oneByteMatches(std::uint32_t size, Bytes& content, bool coded = false) {
  content.assign(size, 'a');
  Bytes payload;
  if (coded) {
    std::vector<stages::Sequence> sequences(size - 1, {0, 1, 1});
    sequences[0].literals = 1;
    stages::writeSection(sequences, payload, false, true);
  } else {
    payload.reserve(std::size_t{3} * size + 64);
    payload.resize(stages::sectionHeaderSize);
    // A literal, then one byte from one back; then no literal, one byte, the
    // same distance.
    for (const std::uint8_t b : {1, 1, 1}) payload.push_back(b);
    for (std::uint32_t i = 2; i < size; ++i) {
      for (const std::uint8_t b : {0, 1, 0}) payload.push_back(b);
    }
    frame::store32(payload.data(), static_cast<std::uint32_t>(payload.size() - 4));
  }
  const std::uint8_t literal[] = {'a'};
  block::encodeBlock(Variant::ornik4, 0, 1, literal, payload, {});

  Bytes f(frame::frameHeaderSize + frame::blockHeaderSize);
  frame::writeFrameHeader({Variant::ornik4, 0, size, minWindowLog, false, coded}, f.data());
  const auto c = static_cast<std::uint32_t>(payload.size());
  frame::writeBlockHeader({c, size, 0}, f.data() + frame::frameHeaderSize);
  f.insert(f.end(), payload.begin(), payload.end());
  const std::uint64_t check = frame::xxh64(content.data(), content.size());
  f.resize(f.size() + frame::blockCheckSize + frame::endMarkerSize);
  frame::store64(f.data() + f.size() - frame::blockCheckSize - frame::endMarkerSize, check);
  Bytes index(frame::indexRecordSize);
  frame::writeIndexRecord(c, size, index.data());
  Bytes trailer(index.size() + frame::footerSize);
  frame::writeTrailer(index, {1, size, check, frame::dataFrameSize(1, c)}, trailer.data());
  f.insert(f.end(), trailer.begin(), trailer.end());
  return f;
}

TEST(FrameLongRange, ParsedSectionsCountUnderTheLimit) {
  SKIP_UNDER_TSAN();
  for (const bool coded : {false, true}) {
    SCOPED_TRACE(coded ? "coded" : "plain");
    Bytes content;
    const Bytes f = oneByteMatches(16 << 20, content, coded);
    // It parsed to 256 MiB of sequences beside the block under -M 100M.
    const Restored refused = restoreInPieces(f, 1 << 20, 1, std::uint64_t{100} << 20);
    EXPECT_EQ(refused.code, ErrorCode::memoryLimit) << refused.message;
    EXPECT_TRUE(refused.bytes.empty());
    // Under the default limit it fits and restores, the sections counted.
    frame::FrameReader reader({}, false);
    Bytes out;
    VectorSink sink(&out);
    reader.write(f, sink);
    reader.finish(sink);
    EXPECT_TRUE(out == content);
    EXPECT_GE(reader.memoryNeeded(), std::uint64_t{16} * sizeof(stages::Sequence) << 20);
  }
}

// A release with a byte changed every 100: one bent reference carried over
// the block boundary, its differences in the literals. Written alike on one
// and two threads, restored alike from a buffer and from a pipe; damage in
// its section stops at its block.
TEST(FrameLongRange, BentReferencesRoundTripAndStopAtDamage) {
  SKIP_UNDER_TSAN();
  // The edited copy crosses the boundary at 1 MiB; before it, exact copies
  // (which the model never sees) and a gap that ends them.
  constexpr std::uint32_t n = 300 << 10, gap = 200;
  const Bytes a = randomBytes(n, 50);
  Bytes b = a;
  for (std::size_t i = 50; i < b.size(); i += 100) b[i] = static_cast<std::uint8_t>(b[i] ^ 0x5A);
  const Bytes content = concat({a, a, a, randomBytes(gap, 49), b});
  FrameOptions o = withWindow();
  o.bentReferences = true;
  const Bytes f = roundTrip(content, o);
  EXPECT_EQ(f[frame::frameHeaderAt::incompatibleFlags],
            frame::referencesFlag | frame::bentReferencesFlag);
  const std::vector<stages::Section> found = sections(f);
  ASSERT_EQ(found.size(), 2u);
  const std::uint32_t first = (1u << 20) - 3 * n - gap;
  EXPECT_EQ(found[0].sequences,
            (std::vector<stages::Sequence>{{n, 2 * n, n, false}, {gap, first, n + gap, true}}));
  EXPECT_EQ(found[1].sequences, (std::vector<stages::Sequence>{{0, n - first, n + gap, true}}));
  // Much smaller than without bending, which finds no piece long enough.
  FrameOptions exact = withWindow();
  EXPECT_LT(f.size() * 10, compressFrame(content, exact).size() * 6);

  const FrameInfo info = listFrames(f).at(0);
  const std::size_t section = info.blocks[1].position + frame::blockHeaderSize;
  struct Case {
    const char* name;
    std::size_t at;
  };
  // The distance field, the bent length's flag bit, the differences' stream.
  const Case cases[] = {{"distance", section + found[1].bytes - 1},
                        {"length", section + 5},
                        {"differences", section + found[1].bytes + 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = f;
    d[c.at] ^= 0x01;
    expectStopsAtBlockOne(d, content);
  }
}

// Coded sections hold the sequences the plain ones would, exact and bent,
// in fewer bytes; the frame restores alike from a buffer and a pipe, on one
// thread and two. Damage anywhere in a coded section stops at its block.
TEST(FrameLongRange, CodedSectionsRoundTripAndStopAtDamage) {
  SKIP_UNDER_TSAN();
  // Releases of a piece of code, each moved by a few bytes every 3000: many
  // references whose distances repeat or are near the last one. Most of
  // both blocks are references, so the model codes little.
  const Bytes a = randomBytes(256 << 10, 51);
  Bytes b;
  for (std::uint32_t release = 0; release < 4; ++release) {
    for (std::size_t at = 0; at < a.size(); at += 3000) {
      b.insert(b.end(), a.begin() + static_cast<long>(at),
               a.begin() + static_cast<long>(std::min(a.size(), at + 3000)));
      const Bytes added =
          randomBytes(1 + (at + release) % 13, static_cast<std::uint32_t>(at) + release * 7919);
      b.insert(b.end(), added.begin(), added.end());
    }
  }
  // The last release has a byte changed every 1500 too (its exact pieces are
  // still long enough this near); only it bends, so the model codes little
  // of the rest.
  for (std::size_t i = b.size() - b.size() / 4 + 700; i < b.size(); i += 1500)
    b[i] = static_cast<std::uint8_t>(b[i] + 3);
  const Bytes content = concat({a, b});  // b crosses the boundary at 1 MiB
  for (const bool bends : {false, true}) {
    SCOPED_TRACE(bends ? "bent" : "exact");
    FrameOptions o = withWindow();
    o.bentReferences = bends;
    const Bytes plain = compressFrame(content, o);
    o.codedSections = true;
    // Both ways, one thread and two: once is enough.
    const Bytes f = bends ? roundTrip(content, o) : compressFrame(content, o);
    EXPECT_EQ(
        f[frame::frameHeaderAt::incompatibleFlags],
        frame::referencesFlag | (bends ? frame::bentReferencesFlag : 0) | frame::codedSectionsFlag);
    const std::vector<stages::Section> raw = sections(plain);
    const std::vector<stages::Section> coded = sections(f);
    ASSERT_EQ(coded.size(), 2u);
    ASSERT_EQ(raw.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(coded[i].sequences, raw[i].sequences);
      EXPECT_GT(coded[i].sequences.size(), 40u);
      EXPECT_LT(coded[i].bytes * 2, raw[i].bytes);
    }
    EXPECT_TRUE(std::any_of(coded[1].sequences.begin(), coded[1].sequences.end(),
                            [&](const stages::Sequence& s) { return s.bent == bends; }));

    const std::size_t section = listFrames(f).at(0).blocks[1].position + frame::blockHeaderSize;
    struct Case {
      const char* name;
      std::size_t at;
    };
    const Case cases[] = {{"count", section + 4},
                          {"middle", section + coded[1].bytes / 2},
                          {"last coded byte", section + coded[1].bytes - 1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Bytes d = f;
      d[c.at] ^= 0x10;
      expectStopsAtBlockOne(d, content);
    }
  }
}

// Bent references are a flag of their own, only beside references: a
// reader that does not know a flag refuses the frame as a later one's.
TEST(FrameLongRange, BentFlagNeedsReferencesAndUnknownFlagsAreRefused) {
  const Bytes f = compressFrame(textBytes(3000, 5), withWindow());
  struct Case {
    std::uint8_t flags;
    ErrorCode code;
  };
  const Case cases[] = {{frame::bentReferencesFlag, ErrorCode::damagedHeader},
                        {frame::codedSectionsFlag, ErrorCode::damagedHeader},
                        {frame::referencesFlag | 0x80, ErrorCode::unsupportedVersion}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    Bytes d = f;
    d[frame::frameHeaderAt::incompatibleFlags] = c.flags;
    if ((c.flags & frame::referencesFlag) == 0) d[frame::frameHeaderAt::windowLog] = 0;
    frame::store32(d.data() + frame::frameHeaderAt::check, frame::check32(d.data(), 16));
    Status s;
    EXPECT_TRUE(decompressFrames(d, {}, s).empty());
    EXPECT_EQ(s.code, c.code);
  }
}

TEST(FrameLongRange, PlanCountsTheStageAndChecksTheWindow) {
  // The defaults with the default window restore within 1 GiB, size unknown.
  FrameOptions restore;
  restore.threads = 1;
  restore.windowLog = defaultWindowLog;
  restore.memoryLimit = std::uint64_t{1} << 30;
  const ThreadPlan plan = planFrameThreads(restore, unknownSize, false);
  EXPECT_GE(plan.threads, 1);
  EXPECT_LE(plan.memoryNeeded, restore.memoryLimit);
  // Of a known size, the history is counted at once; from a pipe, as it grows.
  FrameOptions none = restore;
  none.windowLog = 0;
  const std::uint64_t size = std::uint64_t{1} << 30;
  EXPECT_GE(planFrameThreads(restore, size, false).memoryNeeded,
            planFrameThreads(none, size, false).memoryNeeded + (std::uint64_t{1} << 29));

  FrameOptions write;
  write.windowLog = defaultWindowLog;
  write.threads = 1;
  FrameOptions plainWrite = write;
  plainWrite.windowLog = 0;
  EXPECT_GT(
      planFrameThreads(write, unknownSize, true).memoryNeeded,
      planFrameThreads(plainWrite, unknownSize, true).memoryNeeded + (std::uint64_t{1} << 29));

  for (const int bad : {-1, 1, minWindowLog - 1, maxWindowLog + 1}) {
    FrameOptions o;
    o.windowLog = bad;
    Status s;
    compressFrame(textBytes(10, 1), o, s);
    EXPECT_EQ(s.code, ErrorCode::badParameter) << bad;
  }
}

}  // namespace
}  // namespace ornik
