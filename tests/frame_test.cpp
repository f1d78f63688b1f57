// Frames: layout, round trips on one and two threads, files and pipes,
// damage of every kind, listing, and the thread and memory plan.
#include "ornik/frame.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "codec_cases.hpp"
#include "frame/block_pool.hpp"
#include "frame/frame_format.hpp"
#include "frame/listing.hpp"
#include "frame/xxh64.hpp"
#include "test_support.hpp"

namespace ornik {
namespace {

using test::Bytes;
using test::randomBytes;
using test::textBytes;

constexpr std::uint32_t B = minBlockSize;

FrameOptions small(int threads = 0, Variant codec = Variant::ornik4) {
  FrameOptions o;
  o.codec = codec;
  o.memoryOption = 0;
  o.blockSize = B;
  o.threads = threads;
  return o;
}

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes skippable(int type, const std::string& text) {
  return skippableFrame(type, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// What a streaming decoder hands out before it stops, and how it stops.
struct Restored {
  Bytes bytes;
  ErrorCode code = ErrorCode::ok;
};

Restored restoreInPieces(const Bytes& frame, std::size_t piece, int threads = 0) {
  FrameDecompressor d(small(threads));
  Restored r;
  Status s;
  for (std::size_t at = 0; at < frame.size() && s.ok(); at += piece) {
    d.write({frame.data() + at, std::min(piece, frame.size() - at)}, r.bytes, s);
  }
  if (s.ok()) d.finish(r.bytes, s);
  r.code = s.code;
  return r;
}

// A small frame whose every bit is flipped in the damage tests.
const Bytes& smallContent() {
  static const Bytes content = textBytes(300, 7);
  return content;
}
const Bytes& smallFrame() {
  static const Bytes frame = compressFrame(smallContent(), small());
  return frame;
}

TEST(FrameLayout, EmptyContentIsHeaderEndMarkerAndFooter) {
  const Bytes f = compressFrame({}, small());
  ASSERT_EQ(f.size(), 64u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 12),
            (Bytes{0xF7, 0x4F, 0x52, 0x4E, 1, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(frame::load32(&f[12]), B);
  EXPECT_EQ(frame::load32(&f[16]), frame::check32(f.data(), 16));
  EXPECT_EQ(frame::load32(&f[20]), 0u);                     // end marker
  EXPECT_EQ(frame::load64(&f[24]), 0u);                     // blocks
  EXPECT_EQ(frame::load64(&f[32]), 0u);                     // content size
  EXPECT_EQ(frame::load64(&f[40]), 0xEF46DB3751D8E999ull);  // XXH64 of nothing
  EXPECT_EQ(frame::load64(&f[48]), 64u);                    // frame size
  EXPECT_EQ(Bytes(f.end() - 4, f.end()), (Bytes{0x4E, 0x52, 0x4F, 0xF7}));
  EXPECT_TRUE(decompressFrames(f).empty());
}

TEST(FrameLayout, OneBlockCostsOneHundredBytesOverThePlainStream) {
  for (const Variant v : test::allCodecs()) {
    Options plain;
    plain.memoryOption = 0;
    const Bytes content = textBytes(5000, 3);
    const Bytes f = compressFrame(content, small(0, v));
    const Bytes p = compress(v, content, plain);
    ASSERT_EQ(f.size(), p.size() + 100);
    EXPECT_EQ(f[7], static_cast<int>(v));
    EXPECT_EQ(Bytes(f.begin() + 40, f.begin() + 40 + static_cast<long>(p.size())), p);
    EXPECT_EQ(decompressFrames(f), content);
  }
}

// The frame written from a pipe fed with `content` (no size known up front).
Bytes compressFromPipe(const Bytes& content, const FrameOptions& options) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::thread feeder([&] {
    std::size_t at = 0;
    while (at < content.size()) {
      const ssize_t n = ::write(fds[1], content.data() + at, content.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  test::File out(std::tmpfile());
  try {
    compressFrame(fds[0], ::fileno(out.get()), options);
  } catch (...) {
    ::close(fds[0]);
    feeder.join();
    throw;
  }
  feeder.join();
  ::close(fds[0]);
  return test::contents(out.get());
}

// Blocks of exactly B and of 1 byte; the payloads are the plain streams of
// the slices; one thread, two threads, pieces and a pipe give the same bytes.
TEST(FrameRoundTrip, BlocksArePlainStreamsAndBytesNeverDependOnThreadsOrInput) {
  const Bytes content = join(textBytes(B, 11), Bytes{0x41});
  const Bytes one = compressFrame(content, small(1));

  FrameCompressor c(small(2));
  Bytes pieces;
  for (std::size_t at = 0; at < content.size(); at += 77777) {
    c.write({content.data() + at, std::min<std::size_t>(77777, content.size() - at)}, pieces);
  }
  c.finish(pieces);
  EXPECT_EQ(pieces, one);

  EXPECT_EQ(compressFromPipe(content, small(0)), one);

  const std::vector<FrameInfo> frames = listFrames(one);
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].blocks.size(), 2u);
  EXPECT_EQ(frames[0].contentSize, content.size());
  EXPECT_EQ(frames[0].contentChecksum, frame::xxh64(content.data(), content.size()));
  Options plain;
  plain.memoryOption = 0;
  for (const BlockInfo& b : frames[0].blocks) {
    const auto at = static_cast<long>(b.position + frame::blockHeaderSize);
    const Bytes cut(one.begin() + at, one.begin() + at + b.compressedSize);
    const Bytes slice(content.begin() + static_cast<long>(b.offset),
                      content.begin() + static_cast<long>(b.offset + b.size));
    EXPECT_EQ(cut, compress(Variant::ornik4, slice, plain)) << "block at " << b.offset;
  }
  EXPECT_EQ(frames[0].blocks[0].size, B);

  std::vector<std::uint64_t> seen;
  FrameOptions watched = small(2);
  watched.progress = [&](std::uint64_t done, std::uint64_t) {
    seen.push_back(done);
    return true;
  };
  EXPECT_EQ(decompressFrames(one, watched), content);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), content.size());
}

// Content known whole (it ends within the first block) is written at the
// smallest option whose tables it fills, option N up to 2^(N + 16) bytes,
// never above the one asked for.
TEST(FrameLayout, SmallContentTakesTheSmallestOptionItFills) {
  struct Rule {
    int asked;
    std::uint64_t size;
    int written;
  };
  for (const Rule r : {Rule{5, 0, 0}, Rule{5, 1, 0}, Rule{5, 1 << 16, 0}, Rule{5, (1 << 16) + 1, 1},
                       Rule{9, 1 << 20, 4}, Rule{9, (1u << 20) + 1, 5}, Rule{5, 1u << 21, 5},
                       Rule{5, std::uint64_t{1} << 40, 5}, Rule{2, (1 << 16) + 1, 1},
                       Rule{1, 1u << 20, 1}, Rule{0, 1u << 20, 0}}) {
    EXPECT_EQ(frame::fittedMemoryOption(r.asked, r.size), r.written)
        << "-" << r.asked << ", " << r.size << " bytes";
  }

  // A buffer, a file, a pipe and pieces agree at the edges of the rule, with
  // the frame the option written gives when asked for.
  struct Case {
    std::size_t size;
    int written;
  };
  for (const Case c : {Case{0, 0}, Case{1 << 16, 0}, Case{(1 << 16) + 1, 1}}) {
    SCOPED_TRACE(c.size);
    const Bytes content = textBytes(c.size, 5);
    FrameOptions asked = small();
    asked.memoryOption = 5;
    asked.windowLog = minWindowLog;  // the repeat finder's tuning follows the option too
    const Bytes frame = compressFrame(content, asked);
    EXPECT_EQ(frame[frame::frameHeaderAt::memoryOption], c.written);
    const std::vector<FrameInfo> listed = listFrames(frame);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].memoryOption, c.written);
    FrameOptions direct = asked;
    direct.memoryOption = c.written;
    EXPECT_EQ(compressFrame(content, direct), frame);

    const test::File file = test::fileWith(content);
    test::File out(std::tmpfile());
    compressFrame(file.get(), out.get(), asked);
    EXPECT_EQ(test::contents(out.get()), frame) << "file";

    EXPECT_EQ(compressFromPipe(content, asked), frame) << "pipe";

    FrameCompressor streaming(asked);
    Bytes pieces;
    for (std::size_t at = 0; at < content.size(); at += 4099) {
      streaming.write({content.data() + at, std::min<std::size_t>(4099, content.size() - at)},
                      pieces);
    }
    streaming.finish(pieces);
    EXPECT_EQ(pieces, frame) << "pieces";

    EXPECT_EQ(decompressFrames(frame), content);
  }
}

// Content that runs past its first block keeps the option asked for, even
// where the whole would take a smaller one when known at once. (Repeats, so
// that references leave the codec little to code at option 6.)
TEST(FrameLayout, LargerContentKeepsItsOption) {
  const Bytes text = textBytes(4096, 12);
  Bytes content;
  while (content.size() < B) content.insert(content.end(), text.begin(), text.end());
  content.push_back(0x42);
  FrameOptions asked = small();
  asked.memoryOption = 6;
  asked.windowLog = minWindowLog;
  ASSERT_LT(frame::fittedMemoryOption(6, content.size()), 6);
  for (const int threads : {1, 2}) {
    asked.threads = threads;
    const Bytes frame = compressFrame(content, asked);
    EXPECT_EQ(frame[frame::frameHeaderAt::memoryOption], 6);
    const std::vector<FrameInfo> listed = listFrames(frame);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].blocks.size(), 2u);
    EXPECT_EQ(decompressFrames(frame), content);  // each block's stream agrees with the header
  }
}

TEST(FrameRoundTrip, EdgeSizesAndConcatenation) {
  struct Case {
    const char* name;
    Bytes content;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x7A}},
      {"random", randomBytes(4000, 5)},
      {"exactly one block", Bytes(B, 0x20)},
  };
  Bytes all, joined;
  for (const Case& c : cases) {
    const Bytes f = compressFrame(c.content, small(2, Variant::ornik4b));
    EXPECT_EQ(decompressFrames(f), c.content) << c.name;
    EXPECT_EQ(restoreInPieces(f, 1).bytes, c.content) << c.name;
    all = join(all, c.content);
    joined = join(joined, f);
  }
  // Many frames, a skippable one among them, are one file.
  joined = join(skippable(0x80, "made by a test"), join(joined, skippable(0x81, "")));
  EXPECT_EQ(decompressFrames(joined), all);
  const std::vector<FrameInfo> frames = listFrames(joined);
  ASSERT_EQ(frames.size(), std::size(cases) + 2);
  EXPECT_TRUE(frames.front().skippable);
  EXPECT_EQ(frames.front().type, 0x80);
  EXPECT_EQ(frames[4].blockCount, 1u);
  EXPECT_EQ(frames[4].position + frames[4].frameSize, frames[5].position);
}

TEST(FrameRoundTrip, ProgressSumsAndCancelStops) {
  const Bytes content = textBytes(400000, 2);
  std::uint64_t last = 0;
  FrameOptions o = small(2);
  o.progress = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, content.size());
    last = done;
    return true;
  };
  const Bytes f = compressFrame(content, o);
  EXPECT_EQ(last, content.size());
  o.progress = [](std::uint64_t done, std::uint64_t) { return done < 100000; };
  Status s;
  compressFrame(content, o, s);
  EXPECT_EQ(s.code, ErrorCode::cancelled);
  decompressFrames(f, o, s);
  EXPECT_EQ(s.code, ErrorCode::cancelled);
}

// Every bit of a small frame flipped, and every cut: each is reported, and
// nothing that failed its check is handed out. The block goes out once its
// check passes: only damage after it (index, footer) leaves it delivered.
TEST(FrameDamage, EveryBitFlipAndEveryCutIsReported) {
  const Bytes& f = smallFrame();
  const std::size_t blockEnd =
      f.size() - frame::footerSize - frame::indexRecordSize - frame::endMarkerSize;
  for (std::size_t bit = 0; bit < 8 * f.size(); ++bit) {
    Bytes d = f;
    d[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const Restored r = restoreInPieces(d, 4096);
    ASSERT_NE(r.code, ErrorCode::ok) << "bit " << bit;
    ASSERT_TRUE(r.bytes.empty() || (r.bytes == smallContent() && bit / 8 >= blockEnd))
        << "bit " << bit;
  }
  for (std::size_t n = 0; n < f.size(); ++n) {
    const Restored r = restoreInPieces(Bytes(f.begin(), f.begin() + static_cast<long>(n)), 64);
    ASSERT_EQ(r.code, n == 0 ? ErrorCode::notAFrame : ErrorCode::truncated) << "cut at " << n;
    ASSERT_TRUE(r.bytes.empty() || (r.bytes == smallContent() && n >= blockEnd)) << "cut at " << n;
  }
}

TEST(FrameDamage, EachFaultHasItsReason) {
  const Bytes& f = smallFrame();
  Options plainOptions;
  plainOptions.memoryOption = 0;
  const Bytes plain = compress(Variant::ornik4, smallContent(), plainOptions);
  const auto pastLast = static_cast<std::uint8_t>(test::pastLastCodec());
  const std::string unknownPastLast = "Unknown codec " + std::to_string(pastLast);
  auto withHeader = [&](int at, std::uint8_t value, int at2 = 9, std::uint8_t value2 = 0) {
    Bytes d = f;
    d[static_cast<std::size_t>(at)] = value;
    d[static_cast<std::size_t>(at2)] = value2;
    frame::store32(&d[16], frame::check32(d.data(), 16));
    return d;
  };
  struct Case {
    const char* name;
    Bytes input;
    ErrorCode code;
    const char* detail;
  };
  const Case cases[] = {
      {"empty", {}, ErrorCode::notAFrame, ""},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, ErrorCode::notAFrame, ""},
      {"plain stream", plain, ErrorCode::plainStream, ""},
      {"bytes after", join(f, Bytes{0, 0x5A}), ErrorCode::trailingData, ""},
      {"plain stream after", join(f, plain), ErrorCode::trailingData, ""},
      {"later version", withHeader(4, 2), ErrorCode::unsupportedVersion, ""},
      // Bit 0 is references, bit 1 bent references, bit 2 coded sections;
      // bit 7 is unknown.
      {"unknown flag", withHeader(5, 0x80), ErrorCode::unsupportedVersion, ""},
      {"unknown flag beside references", withHeader(5, 0x81, 9, 20), ErrorCode::unsupportedVersion,
       "incompatible flags 129"},
      {"bent references without references", withHeader(5, 2), ErrorCode::damagedHeader,
       "bent references"},
      {"coded sections without references", withHeader(5, 4), ErrorCode::damagedHeader,
       "coded sections"},
      // A later writer's window is named; one no writer makes is damage.
      {"window over 2^32", withHeader(5, 1, 9, 33), ErrorCode::unsupportedVersion, "window 2^33"},
      {"window under 2^20", withHeader(5, 1, 9, 19), ErrorCode::damagedHeader, "window 2^19"},
      {"references without a window", withHeader(5, 1), ErrorCode::damagedHeader, "window 2^0"},
      {"window without references", withHeader(9, 29, 10, 0), ErrorCode::damagedHeader, ""},
      {"reserved byte 10", withHeader(10, 1, 11, 0), ErrorCode::damagedHeader, "reserved"},
      {"codec past the last", withHeader(7, pastLast), ErrorCode::unknownCodec,
       unknownPastLast.c_str()},
      {"option 10", withHeader(8, 10), ErrorCode::damagedHeader, ""},
      {"small block size", withHeader(14, 0), ErrorCode::damagedHeader, ""},
      {"header check",
       [&] {
         Bytes d = f;
         d[9] = 1;
         return d;
       }(),
       ErrorCode::damagedHeader, "frame header check"},
      // Listed backwards first: the size at its head must not drive a read.
      {"skippable size",
       [&] {
         Bytes d = skippable(0x80, "note");
         frame::store64(&d[8], 1000);
         return join(f, d);
       }(),
       ErrorCode::truncated, ""},
      // The plain decoder's end checks or the block check: either names it.
      {"other codec's frame", withHeader(7, 2), ErrorCode::ok, "block 0"},
  };
  for (const Case& c : cases) {
    Status s;
    const Bytes out = decompressFrames(c.input, small(), s);
    if (c.code == ErrorCode::ok) {
      EXPECT_NE(s.code, ErrorCode::ok) << c.name;
    } else {
      EXPECT_EQ(s.code, c.code) << c.name;
    }
    try {
      decompressFrames(c.input, small());
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.detail), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// The frame gives each block's exact size, so a body that decodes short or
// long inside an intact frame is damage, not a cut: flips spread over one
// block's body all fail its check, naming the block.
TEST(FrameDamage, DamageInsideABlockIsNotTruncation) {
  const Bytes content = textBytes(20000, 8);
  for (const Variant v : test::allCodecs()) {
    SCOPED_TRACE(test::nameOf(v));
    const Bytes f = compressFrame(content, small(0, v));
    const BlockInfo b = listFrames(f)[0].blocks[0];
    const std::size_t body = b.position + frame::blockHeaderSize + headerSize;
    const std::size_t end = b.position + frame::blockHeaderSize + b.compressedSize;
    constexpr std::size_t flips = 24;
    for (std::size_t i = 0; i < flips; ++i) {
      const std::size_t at = body + (end - body) * i / flips;
      Bytes d = f;
      d[at] ^= 0x5A;
      try {
        decompressFrames(d, small());
        ADD_FAILURE() << "byte " << at << " not reported";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::checksumMismatch) << "byte " << at << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find("block 0"), std::string::npos) << e.what();
      }
    }
  }
}

// A damaged block after a good one: the good one is handed out, the damaged
// one is not; the index and footer are checked without decoding.
TEST(FrameDamage, GoodBlocksGoOutDamagedOnesDoNot) {
  const Bytes content = join(Bytes(B, 'a'), textBytes(2000, 4));
  const Bytes f = compressFrame(content, small(2));
  const std::vector<FrameInfo> frames = listFrames(f);
  ASSERT_EQ(frames[0].blocks.size(), 2u);
  const std::size_t second = frames[0].blocks[1].position;
  const std::size_t check = second + frame::blockHeaderSize + frames[0].blocks[1].compressedSize;
  const std::size_t trailer = f.size() - frame::footerSize - 2 * frame::indexRecordSize;

  for (const std::size_t at : {second + 19, check + 3}) {
    Bytes d = f;
    d[at] ^= 0x10;
    const Restored r = restoreInPieces(d, 1 << 16, 2);
    EXPECT_EQ(r.code, at == check + 3 ? ErrorCode::checksumMismatch : ErrorCode::damagedHeader);
    EXPECT_TRUE(r.bytes == Bytes(content.begin(), content.begin() + B)) << r.bytes.size();
  }
  for (const std::size_t at : {trailer, trailer + 9, f.size() - 17, f.size() - 1}) {
    Bytes h = f;
    h[at] ^= 0x01;
    Status s;
    listFrames(h, s);
    EXPECT_EQ(s.code, ErrorCode::damagedHeader) << "byte " << at;
  }
}

// Forged headers and indexes: listing from a file (backward, by the index)
// checks each block header as reading forward from a pipe does, and both
// fail alike, naming the same fault.
TEST(FrameListing, FileAndPipeCheckTheSameHeaders) {
  const Bytes content = join(textBytes(2 * B, 6), textBytes(3000, 7));
  const Bytes f = compressFrame(content, small(2));
  const FrameInfo info = listFrames(f)[0];
  ASSERT_EQ(info.blocks.size(), 3u);
  const std::size_t indexAt = f.size() - frame::footerSize - 3 * frame::indexRecordSize;
  auto headerAt = [&](std::size_t block) {
    return static_cast<std::size_t>(info.blocks[block].position);
  };
  auto resealBlock = [&](Bytes& d, std::size_t block) {
    const std::size_t at = headerAt(block);
    frame::store32(&d[at + frame::blockHeaderAt::check],
                   frame::check32(&d[at], frame::blockHeaderAt::check));
  };
  auto resealTrailer = [&](Bytes& d) {
    const std::size_t footer = f.size() - frame::footerSize;
    frame::Xxh64 h;
    h.update(&d[indexAt], footer + frame::footerAt::check - indexAt);
    frame::store32(&d[footer + frame::footerAt::check], static_cast<std::uint32_t>(h.digest()));
  };
  auto swap32 = [](Bytes& d, std::size_t a, std::size_t b) {
    for (std::size_t i = 0; i < 4; ++i) std::swap(d[a + i], d[b + i]);
  };
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"block 2 header damaged",
       [&] {
         Bytes d = f;
         d[headerAt(2) + 5] ^= 0x01;
         return d;
       }()},
      {"block 1 offset forged",
       [&] {
         Bytes d = f;
         frame::store64(&d[headerAt(1) + frame::blockHeaderAt::offset], 0);
         resealBlock(d, 1);
         return d;
       }()},
      {"block 1 sizes forged",
       [&] {
         Bytes d = f;
         frame::store32(&d[headerAt(1) + frame::blockHeaderAt::size], B - 1);
         resealBlock(d, 1);
         return d;
       }()},
      {"index C swapped",
       [&] {
         Bytes d = f;
         swap32(d, indexAt, indexAt + frame::indexRecordSize);
         resealTrailer(d);
         return d;
       }()},
      {"index U swapped",
       [&] {
         Bytes d = f;
         swap32(d, indexAt + frame::indexRecordSize + frame::indexRecordAt::size,
                indexAt + 2 * frame::indexRecordSize + frame::indexRecordAt::size);
         resealTrailer(d);
         return d;
       }()},
  };
  for (const Case& c : cases) {
    std::string fromFile, fromPipe;
    try {
      listFrames(c.input);
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::damagedHeader) << c.name;
      fromFile = e.what();
    }
    std::size_t at = 0;
    try {
      frame::listForward([&](std::uint8_t* out, std::size_t n) {
        n = std::min(n, c.input.size() - at);
        std::copy_n(c.input.data() + at, n, out);
        at += n;
        return n;
      });
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::damagedHeader) << c.name;
      fromPipe = e.what();
    }
    EXPECT_FALSE(fromFile.empty()) << c.name << " listed from a file";
    EXPECT_EQ(fromFile, fromPipe) << c.name;
  }
}

TEST(FrameStreaming, SingleFrameStopsAtItsEnd) {
  const Bytes f = smallFrame();
  const Bytes input = join(f, Bytes{'n', 'e', 'x', 't'});
  FrameDecompressor d(small(), true);
  Bytes out;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < input.size() && !d.done(); at += 7) {
    taken += d.write({input.data() + at, std::min<std::size_t>(7, input.size() - at)}, out);
  }
  EXPECT_TRUE(d.done());
  EXPECT_EQ(taken, f.size());
  d.finish(out);
  EXPECT_EQ(out, smallContent());
}

// Input that ends with skippable frames only, as the rest of a file after
// its data frame: finishing ends the decoder, single frame or not.
TEST(FrameStreaming, SkippableFramesAloneFinish) {
  for (const bool single : {true, false}) {
    FrameDecompressor d(small(), single);
    Bytes out;
    const Bytes two = join(skippable(0x80, "a"), skippable(0x90, "b"));
    EXPECT_EQ(d.write({two.data(), 40}, out), 40u);
    EXPECT_FALSE(d.atFrameBoundary());
    EXPECT_EQ(d.write({two.data() + 40, two.size() - 40}, out), two.size() - 40);
    EXPECT_TRUE(d.atFrameBoundary());
    EXPECT_EQ(d.done(), !single) << "single " << single;
    d.finish(out);
    EXPECT_TRUE(d.done()) << "single " << single;
    EXPECT_TRUE(out.empty());
  }
}

TEST(FrameStreaming, AfterAFailureEveryCallReportsIt) {
  FrameDecompressor d(small());
  Bytes out;
  Status s;
  d.write(Bytes{'x', 'y', 'z', 'w'}, out, s);
  EXPECT_EQ(s.code, ErrorCode::notAFrame);
  d.write(smallFrame(), out, s);
  EXPECT_EQ(s.code, ErrorCode::notAFrame);
  EXPECT_TRUE(out.empty());
  FrameDecompressor moved(std::move(d));
  d.finish(out, s);
  EXPECT_EQ(s.code, ErrorCode::misuse);
}

// Whatever a callback throws stops the codec for good: reported as
// cancelled (the callback's exception nested), again by every later call,
// which gives out nothing more.
TEST(FrameStreaming, ThrowingCallbackFailsTheCodecForGood) {
  const Bytes content = textBytes(300000, 4);
  const Bytes f = compressFrame(content, small());
  FrameOptions o = small();
  o.progress = [](std::uint64_t, std::uint64_t) -> bool { throw std::runtime_error("stop"); };
  try {
    compressFrame(content, o);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::cancelled);
  }

  FrameCompressor c(o);
  FrameDecompressor d(o);
  Bytes packed;
  Bytes restored;
  Status s;
  c.write(content, packed, s);
  if (s.ok()) c.finish(packed, s);
  EXPECT_EQ(s.code, ErrorCode::cancelled);
  d.write(f, restored, s);
  if (s.ok()) d.finish(restored, s);
  EXPECT_EQ(s.code, ErrorCode::cancelled);

  const Bytes packedSoFar = packed;
  const Bytes restoredSoFar = restored;
  c.finish(packed, s);
  EXPECT_EQ(s.code, ErrorCode::cancelled);
  d.write(f, restored, s);
  EXPECT_EQ(s.code, ErrorCode::cancelled);
  d.finish(restored, s);
  EXPECT_EQ(s.code, ErrorCode::cancelled);
  EXPECT_EQ(packed, packedSoFar);
  EXPECT_EQ(restored, restoredSoFar);
}

// An output span with no storage fails before anything is copied; after a
// failure the buffer and descriptor calls tell what they wrote.
TEST(FrameStreaming, FailedCallsTellWhatTheyWrote) {
  Status s;
  compressFrame(smallContent(), std::span<std::uint8_t>{}, small(), s);
  EXPECT_EQ(s.code, ErrorCode::bufferTooSmall);
  EXPECT_EQ(s.bytesOut, 0);

  Bytes part(smallFrame().size() - 10);
  compressFrame(smallContent(), std::span<std::uint8_t>(part), small(), s);
  EXPECT_EQ(s.code, ErrorCode::bufferTooSmall);
  EXPECT_EQ(s.bytesOut, static_cast<std::int64_t>(part.size()));
  EXPECT_TRUE(std::equal(part.begin(), part.end(), smallFrame().begin()));

  // Two frames, the second cut inside its block: the first one's content is
  // out.
  const Bytes two = join(smallFrame(), Bytes(smallFrame().begin(), smallFrame().begin() + 60));
  test::File in = test::fileWith(two);
  test::File out = test::fileWith({});
  decompressFrames(in.get(), out.get(), small(), s);
  EXPECT_EQ(s.code, ErrorCode::truncated);
  EXPECT_EQ(s.bytesIn, static_cast<std::int64_t>(two.size()));
  EXPECT_EQ(s.bytesOut, static_cast<std::int64_t>(smallContent().size()));
  EXPECT_EQ(test::contents(out.get()), smallContent());
}

TEST(FramePlan, ThreadsAndMemory) {
  FrameOptions o = small();
  const std::uint64_t model = modelBytes(Variant::ornik4, 0);
  const std::uint64_t perWorker = model + 2 * B;
  // Each worker's model and block in flight, and the block being read or
  // filled: a run holds no more than this.
  const auto need = [&](std::uint64_t threads) { return threads * perWorker + B; };
  const int cores = planFrameThreads(o, unknownSize, true).cores;
  EXPECT_EQ(planFrameThreads(o, B, true).threads, 1);
  EXPECT_EQ(planFrameThreads(o, B, true).pipelined, cores > 1);
  // Buffers no larger than the content: a small input needs its model only.
  EXPECT_EQ(planFrameThreads(o, 1000, false).memoryNeeded, model + 3000);
  o.threads = 3;
  EXPECT_EQ(planFrameThreads(o, unknownSize, false).threads, 3);
  o.memoryLimit = need(2) + 1;
  const ThreadPlan plan = planFrameThreads(o, unknownSize, true);
  EXPECT_EQ(plan.threads, 2);
  EXPECT_TRUE(plan.hardLimit);
  EXPECT_EQ(plan.memoryNeeded, need(2));
  // Restoring from a pipe, the threads assume full blocks; the buffers are
  // counted as each block's header gives them.
  EXPECT_EQ(planFrameThreads(o, unknownSize, false).threads, 2);
  EXPECT_EQ(planFrameThreads(o, unknownSize, false).memoryNeeded, 2 * model);

  // The refusal names need and limit (the need rounded up, the limit down,
  // so that a limit a byte short still shows two figures) and the direction
  // it refused. Restoring from a pipe needs one model before any block.
  struct Refusal {
    bool compressing;
    std::uint64_t need;
  };
  for (const Refusal r : {Refusal{true, need(1)}, Refusal{false, model}}) {
    SCOPED_TRACE(r.compressing);
    o.memoryLimit = r.need - 1;
    try {
      planFrameThreads(o, unknownSize, r.compressing);
      ADD_FAILURE() << "no refusal";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::memoryLimit);
      EXPECT_EQ(std::string(e.what()),
                std::string(r.compressing ? "Compressing" : "Compressed data") +
                    " needs more memory than allowed: needs " +
                    std::to_string(r.need / (1 << 20) + 1) + " MiB, the limit is " +
                    std::to_string((r.need - 1) / (1 << 20)) + " MiB");
    }
  }
  FrameOptions bad[3];
  bad[0].threads = -1;
  bad[1].blockSize = B - 1;
  bad[2].blockSize = maxBlockSize + 1u;
  for (const FrameOptions& b : bad) {
    Status s;
    compressFrame(smallContent(), b, s);
    EXPECT_EQ(s.code, ErrorCode::badParameter);
  }
}

// A small frame of the largest block size restores from a pipe under a limit
// far below B: its block's buffers count when its header arrives. A block
// that cannot fit is refused, naming its need.
TEST(FramePlan, UnknownSizeCountsEachBlockAsItArrives) {
  FrameOptions o = small();
  o.blockSize = maxBlockSize;
  const Bytes f = compressFrame(smallContent(), o);
  const std::uint64_t model = modelBytes(Variant::ornik4, 0);
  struct Case {
    std::uint64_t limit;
    ErrorCode code;
  };
  for (const Case& c :
       {Case{model + (1 << 20), ErrorCode::ok}, Case{model + 100, ErrorCode::memoryLimit}}) {
    FrameOptions limited;
    limited.memoryLimit = c.limit;
    FrameDecompressor d(limited);
    Bytes out;
    Status s;
    d.write(f, out, s);
    if (s.ok()) d.finish(out, s);
    EXPECT_EQ(s.code, c.code) << "limit " << c.limit;
    if (c.code == ErrorCode::ok) {
      EXPECT_EQ(out, smallContent());
    }
  }
}

// A refused run opens no output: the file a caller would have created or
// truncated is never asked for.
TEST(FramePlan, RefusalComesBeforeAnyOutput) {
  FrameOptions o = small();
  o.memoryLimit = 1 << 20;
  bool opened = false;
  const OutputOpener opener = [&]() -> std::FILE* {
    opened = true;
    return nullptr;
  };
  test::File in = test::fileWith(smallContent());
  Status s;
  try {
    compressFrame(in.get(), opener, o);
  } catch (const Error& e) {
    s = e.status();
  }
  EXPECT_EQ(s.code, ErrorCode::memoryLimit);
  test::File packed = test::fileWith(smallFrame());
  try {
    decompressFrames(packed.get(), opener, o);
  } catch (const Error& e) {
    s = e.status();
  }
  EXPECT_EQ(s.code, ErrorCode::memoryLimit);
  EXPECT_FALSE(opened);
}

// When the system starts fewer threads than asked for: automatic threads run
// with those that started, or on the caller's thread; threads the caller
// asked for fail naming the system's reason, not a shortage of memory.
TEST(FramePlan, ThreadsThatCannotStart) {
  for (const int started : {0, 1}) {
    int left = started;
    const frame::BlockPool::ThreadStarter starter = [&](std::function<void()> run) {
      if (left-- <= 0) throw std::system_error(EAGAIN, std::generic_category());
      return std::thread(std::move(run));
    };
    {
      frame::BlockPool pool(3, true, starter);
      EXPECT_EQ(pool.workers(), started);
      std::vector<int> done;
      for (int i = 0; i < 4; ++i) pool.submit([&done, i] { done.push_back(i); });
      pool.submit([] { throw Error(ErrorCode::cancelled); });
      for (int i = 0; i < 4; ++i) pool.collectOldest(nullptr);
      EXPECT_THROW(pool.collectOldest(nullptr), Error);
      EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3})) << started << " started";
    }
    left = started;
    try {
      frame::BlockPool pool(3, false, starter);
      ADD_FAILURE() << "started";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot start a worker thread: " + std::generic_category().message(EAGAIN));
    }
  }
}

// A process-directed signal that the caller's thread has blocked for a
// moment waits for it rather than running the caller's handler on a library
// worker (where the handler could not see what the caller was doing).
std::atomic<bool> handledOnWorker{false};
std::thread::id workerId;

TEST(FramePlan, WorkersLeaveTheCallersSignalsToTheCaller) {
  struct sigaction action {
  }, old{};
  action.sa_handler = [](int) {
    if (std::this_thread::get_id() == workerId) handledOnWorker = true;
  };
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  std::atomic<bool> go{false}, sent{false};
  std::thread worker = frame::BlockPool::startThread([&] {
    workerId = std::this_thread::get_id();
    while (!go) std::this_thread::yield();
    ::kill(::getpid(), SIGUSR1);
    sent = true;
  });
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  go = true;
  worker.join();
  EXPECT_TRUE(sent);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // delivered here, now
  EXPECT_FALSE(handledOnWorker);
  ::sigaction(SIGUSR1, &old, nullptr);
}

// Over 4 GiB of content in one frame, streamed through both directions.
// Slow (84 minutes of processor time on two cores here): run it with
// --gtest_also_run_disabled_tests.
TEST(FrameLarge, DISABLED_ContentOverFourGiB) {
  const std::uint64_t size = (std::uint64_t{4} << 30) + 12345;
  FrameOptions o;
  o.memoryOption = 0;
  o.blockSize = 64 << 20;
  FrameCompressor c(o);
  FrameDecompressor d(o);
  frame::Xxh64 in, out;
  const Bytes piece = textBytes(1 << 20, 9);
  Bytes packed, restored;
  for (std::uint64_t at = 0; at < size; at += piece.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
    in.update(piece.data(), n);
    c.write({piece.data(), n}, packed);
    d.write(packed, restored);
    packed.clear();
    out.update(restored.data(), restored.size());
    restored.clear();
  }
  c.finish(packed);
  d.write(packed, restored);
  d.finish(restored);
  out.update(restored.data(), restored.size());
  EXPECT_EQ(d.stats().bytesOut, static_cast<std::int64_t>(size));
  EXPECT_EQ(in.digest(), out.digest());
}

}  // namespace
}  // namespace ornik
