#include <gtest/gtest.h>

#include <string>

#include "common/byte_stream.hpp"
#include "deflate_fixtures.hpp"
#include "frame/frame_format.hpp"
#include "frame/frame_reader.hpp"
#include "frame/frame_writer.hpp"
#include "frame_pieces.hpp"
#include "ornik/frame.hpp"
#include "ornik/ornik.h"
#include "stages/deflate/self_check.hpp"
#include "test_support.hpp"

namespace ornik {
namespace {

using test::Bytes;
using namespace test::deflate;

// A tar's shape: a header of text before each member.
void addMember(Bytes& tar, const std::string& name, const Bytes& data) {
  Bytes header = str(name + "\n");
  header.resize(512, 0);
  tar.insert(tar.end(), header.begin(), header.end());
  tar.insert(tar.end(), data.begin(), data.end());
  tar.resize((tar.size() + 511) / 512 * 512, 0);
}

// gzip members at several levels (two releases of one changelog among them),
// a zlib stream and image data in IDAT chunks, between other bytes.
Bytes tarLike() {
  Bytes tar;
  const Bytes changes = prose(30000, 1);
  Bytes newer = prose(2000, 2);
  newer.insert(newer.end(), changes.begin(), changes.end());
  const int levels[] = {1, 6, 9};
  for (int i = 0; i < 3; ++i) {
    addMember(tar, "doc" + std::to_string(i) + ".gz",
              compress(prose(12000, 10 + i), {.level = levels[i], .windowBits = 31}));
  }
  addMember(tar, "changelog.1.gz", compress(changes, {.level = 9, .windowBits = 31}));
  addMember(tar, "changelog.gz", compress(newer, {.level = 9, .windowBits = 31}));
  addMember(tar, "data.z", compress(prose(9000, 20), {.level = 5}));
  Bytes rows;
  for (int y = 0; y < 64; ++y) {
    rows.push_back(1);  // a row filter byte, then a gradient
    for (int x = 0; x < 255; ++x) rows.push_back(static_cast<std::uint8_t>(x * y / 8));
  }
  addMember(tar, "image.png", pngLike(compress(rows, {.level = 6, .strategy = Z_FILTERED}), 4096));
  addMember(tar, "noise", test::randomBytes(3000, 3));
  return tar;
}

FrameOptions deflateOptions(int threads = 1) {
  FrameOptions o;
  o.memoryOption = 0;
  o.blockSize = 1u << 20;
  o.threads = threads;
  o.stages = stageDeflate;
  return o;
}

// The stage's recipes' length, at the front of block 0's payload.
std::uint32_t firstPart(const Bytes& frame) {
  const std::size_t at = frame::frameHeaderSize + frame::blockHeaderSize;
  return frame::load32(frame.data() + at);
}

using test::restoreInPieces;

TEST(FrameDeflate, StreamsRoundTripFromBuffersAndPipes) {
  const Bytes content = tarLike();
  for (const bool withOthers : {false, true}) {
    SCOPED_TRACE(withOthers ? "with x86 and references" : "alone");
    FrameOptions o = deflateOptions(1);
    if (withOthers) {
      o.stages = allStages;
      o.windowLog = minWindowLog;
      o.bentReferences = o.codedSections = true;
    }
    const Bytes f = compressFrame(content, o);
    EXPECT_NE(f[frame::frameHeaderAt::incompatibleFlags] & frame::deflateFlag, 0);
    EXPECT_GT(firstPart(f), 7u * 6);  // a recipe for each stream
    EXPECT_EQ(decompressFrames(f), content);
    EXPECT_EQ(restoreInPieces(f, 777), content);
    if (!withOthers) {
      o.threads = 2;
      EXPECT_EQ(test::compressInPieces(content, o, 4093), f);
    }
    // Smaller than without the stage, which leaves the frame as before.
    o.stages &= ~stageDeflate;
    const Bytes g = compressFrame(content, o);
    EXPECT_EQ(g[frame::frameHeaderAt::incompatibleFlags] & frame::deflateFlag, 0);
    EXPECT_LT(f.size() * 10, g.size() * 8);
  }
}

// Two blocks: the newer changelog in block 1 finds the older one, expanded in
// block 0, through the history of expanded bytes; damage in block 1's
// recipes stops the restore after block 0.
TEST(FrameDeflate, ReferencesReachExpandedBytesOfEarlierBlocks) {
  const Bytes older = prose(40000, 5);
  Bytes newer = prose(1500, 6);
  newer.insert(newer.end(), older.begin(), older.end());
  Bytes content;
  addMember(content, "changelog.1.gz", compress(older, {.level = 9, .windowBits = 31}));
  // Zeros, which the references take: block 0 ends at 1 MiB.
  content.resize(1u << 20, 0);
  addMember(content, "changelog.gz", compress(newer, {.level = 9, .windowBits = 31}));
  FrameOptions o = deflateOptions(2);
  o.windowLog = minWindowLog + 1;
  const Bytes f = compressFrame(content, o);
  EXPECT_EQ(decompressFrames(f), content);
  const std::vector<BlockInfo> blocks = listFrames(f).at(0).blocks;
  ASSERT_EQ(blocks.size(), 2u);
  // The newer member costs little more than its new lines.
  EXPECT_LT(blocks[1].compressedSize, 2500u);

  // Its recipe's level (9 to 1), then the last byte of its packed length.
  const std::size_t part = blocks[1].position + frame::blockHeaderSize;
  ASSERT_GT(frame::load32(f.data() + part), 0u);
  std::size_t level = part + 4;
  for (int varint = 0; varint < 3; ++varint) {
    while ((f[level] & 0x80) != 0) ++level;
    ++level;
  }
  for (const auto& [at, flip] : {std::pair{level, 0x08}, std::pair{level - 1, 0x01}}) {
    Bytes d = f;
    d[at] ^= flip;
    FrameDecompressor reader;
    Bytes back;
    try {
      reader.write(d, back);
      reader.finish(back);
      ADD_FAILURE() << "restored";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::checksumMismatch);
      EXPECT_NE(std::string(e.what()).find("block 1"), std::string::npos) << e.what();
    }
    EXPECT_EQ(back, Bytes(content.begin(), content.begin() + blocks[0].size));
  }
}

// Streams the stage must leave alone: a bomb past its ratio, a damaged one,
// one cut short; only the whole member is expanded.
TEST(FrameDeflate, BombsAndDamagedStreamsStayAsTheyAre) {
  const Bytes bomb = compress(Bytes(4 << 20, 0), {.level = 9, .windowBits = 31});
  Bytes damaged = compress(prose(20000, 8), {.level = 6, .windowBits = 31});
  damaged[10] |= 0x06;  // its first deflate block of a type there is not
  const Bytes whole = compress(prose(20000, 9), {.level = 6, .windowBits = 31});
  const Bytes content =
      cat({str("head\n"), bomb, damaged, whole, Bytes(whole.begin(), whole.end() - 100)});
  const Bytes f = compressFrame(content, deflateOptions());
  EXPECT_EQ(decompressFrames(f), content);
  // The whole member alone: one recipe.
  const std::uint32_t part = firstPart(f);
  EXPECT_GE(part, 6u);
  EXPECT_LE(part, 14u);
}

// The C and Python faces take the stage by its bit and name; a frame with it
// restores through them as through C++.
TEST(FrameDeflate, CInterfaceWritesAndRestoresTheStage) {
  const Bytes content = tarLike();
  ornik_options o;
  ornik_options_init(&o);
  o.memory_option = 0;
  o.stages = ORNIK_STAGE_DEFLATE;
  Bytes f(ornik_frame_compress_bound(content.size(), 0));
  std::size_t written = 0;
  ASSERT_EQ(ornik_frame_compress(content.data(), content.size(), f.data(), f.size(), &written, &o),
            ORNIK_OK);
  f.resize(written);
  FrameOptions same = deflateOptions();
  same.blockSize = 0;
  EXPECT_EQ(f, compressFrame(content, same));
  Bytes back(content.size());
  ASSERT_EQ(ornik_frame_decompress(f.data(), f.size(), back.data(), back.size(), &written, nullptr),
            ORNIK_OK);
  EXPECT_EQ(back, content);
}

// A zlib that deflates otherwise than this build's: the writer leaves the
// stage out, and a reader refuses a frame with it before any output.
TEST(FrameDeflate, ZlibThatDeflatesOtherwiseLeavesTheStageOut) {
  EXPECT_TRUE(stages::deflate::zlibSelfCheck().agrees);
  std::vector<stages::deflate::CheckEntry> table = stages::deflate::measureZlib();
  ASSERT_EQ(table.size(), 280u);
  EXPECT_TRUE(stages::deflate::checkZlib(table).agrees);
  table[137].hash ^= 1;
  const stages::deflate::ZlibCheck other = stages::deflate::checkZlib(table);
  ASSERT_FALSE(other.agrees);

  const Bytes content = cat({str("a member: "), compress(prose(20000, 4), {.windowBits = 31})});
  const FrameOptions o = deflateOptions();
  Bytes written;
  {
    VectorSink sink(&written);
    frame::FrameWriter writer(o, content.size(), sink);
    writer.zlibCheck = &other;
    writer.feed(content.data(), content.size());
    writer.finish();
  }
  FrameOptions without = o;
  without.stages = 0;
  EXPECT_EQ(written, compressFrame(content, without));

  const Bytes f = compressFrame(content, o);
  Bytes back;
  VectorSink sink(&back);
  frame::FrameReader reader(o, false);
  reader.zlibCheck = &other;
  try {
    reader.write(f, sink);
    reader.finish(sink);
    ADD_FAILURE() << "restored";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::unsupportedVersion);
    EXPECT_NE(std::string(e.what()).find(std::string("zlib ") + zlibVersion()), std::string::npos)
        << e.what();
  }
  sink.flush();
  EXPECT_TRUE(back.empty());
}

}  // namespace
}  // namespace ornik
