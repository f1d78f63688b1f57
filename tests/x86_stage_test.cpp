#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/frame_format.hpp"
#include "frame_pieces.hpp"
#include "ornik/frame.hpp"
#include "stages/x86/branches.hpp"
#include "test_support.hpp"

namespace ornik {
namespace {

using stages::x86::CodeFinder;
using stages::x86::convert;
using stages::x86::Region;
using test::Bytes;
using test::randomBytes;

constexpr std::uint16_t relocatable = 1, executable = 2, sharedObject = 3;
constexpr std::uint32_t codeAt = 0x1000, codeSize = 0x800, codeAddress = 0x401000;

void put16(Bytes& d, std::size_t at, std::uint16_t v) {
  d[at] = static_cast<std::uint8_t>(v);
  d[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A program of `type` for `machine`: an ELF header, one executable loadable
// segment at codeAt, and code that calls one function from everywhere (a
// call every 16 bytes to codeAddress + 0x10).
Bytes program(std::uint16_t type, std::uint16_t machine = 62) {
  Bytes d(codeAt + codeSize, 0x90);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(d.data(), ident, sizeof ident);
  std::memset(d.data() + 7, 0, 64 - 7);
  put16(d, 16, type);
  put16(d, 18, machine);
  store32(&d[20], 1);
  store64(&d[32], 64);  // program headers
  put16(d, 52, 64);
  put16(d, 54, 56);
  put16(d, 56, 1);
  std::uint8_t* h = &d[64];
  std::memset(h, 0, 56);
  store32(h, 1);      // loadable
  store32(h + 4, 5);  // read, execute
  store64(h + 8, codeAt);
  store64(h + 16, codeAddress);
  store64(h + 32, codeSize);
  for (std::uint32_t i = 0x20; i + 5 <= codeSize; i += 16) {
    d[codeAt + i] = 0xE8;
    store32(&d[codeAt + i + 1], 0x10 - (i + 5));
  }
  return d;
}

// The operands of the calls in a program put at `at` in `block`.
std::vector<std::uint32_t> operands(const Bytes& block, std::size_t at) {
  std::vector<std::uint32_t> found;
  for (std::uint32_t i = 0x20; i + 5 <= codeSize; i += 16) {
    found.push_back(load32(&block[at + codeAt + i + 1]));
  }
  return found;
}

// Programs anywhere in the content (as in a tar, here at an odd offset) have
// their calls made addresses, all the same for one target; relocatable
// objects (a .a) and other machines are left as they are.
TEST(X86Stage, ConvertsLinkedProgramsOnly) {
  struct Case {
    const char* name;
    Bytes elf;
    bool converted;
  };
  const Case cases[] = {
      {"executable", program(executable), true},
      {"shared object", program(sharedObject), true},
      {"relocatable object", program(relocatable), false},
      {"another machine", program(executable, 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t at = 1001;
    Bytes block = randomBytes(at, 1);
    block.insert(block.end(), c.elf.begin(), c.elf.end());
    const Bytes tail = randomBytes(5000, 2);
    block.insert(block.end(), tail.begin(), tail.end());
    const Bytes before = block;
    CodeFinder finder;
    const std::vector<Region> regions = finder.find(block, 0, true);
    for (const Region& r : regions) convert(block, r, true);
    if (!c.converted) {
      EXPECT_TRUE(regions.empty());
      EXPECT_EQ(block, before);
      continue;
    }
    ASSERT_EQ(regions, (std::vector<Region>{{at + codeAt, codeSize, codeAddress}}));
    for (const std::uint32_t a : operands(block, at)) EXPECT_EQ(a, codeAddress + 0x10);
    for (const Region& r : regions) convert(block, r, false);
    EXPECT_EQ(block, before);
  }
}

// A program whose header ends one block and whose code runs on into the next
// has its code converted in both, each block's region on its own.
TEST(X86Stage, CodeAcrossBlocks) {
  const Bytes elf = program(executable);
  for (const std::size_t headerAt : {std::size_t{4000}, std::size_t{4096 - 30}}) {
    SCOPED_TRACE(headerAt);
    // The code's first 0x400 bytes in block 0, the rest in block 1.
    const std::size_t first = headerAt + codeAt + 0x400;
    Bytes content = randomBytes(first - headerAt, 3);
    content.insert(content.begin() + 0, elf.begin(), elf.end());
    content.insert(content.begin(), headerAt, 0);
    content.resize(first + 10000, 0);
    Bytes converted = content;
    CodeFinder finder;
    std::vector<Region> regions[2] = {
        finder.find(std::span(converted).first(first), 0, false),
        finder.find(std::span(converted).subspan(first), first, true)};
    EXPECT_EQ(
        regions[0],
        (std::vector<Region>{{static_cast<std::uint32_t>(headerAt + codeAt), 0x400, codeAddress}}));
    EXPECT_EQ(regions[1], (std::vector<Region>{{0, codeSize - 0x400, codeAddress + 0x400}}));
    for (const Region& r : regions[0]) convert(std::span(converted).first(first), r, true);
    for (const Region& r : regions[1]) convert(std::span(converted).subspan(first), r, true);
    for (const std::uint32_t a : operands(converted, headerAt)) EXPECT_EQ(a, codeAddress + 0x10);
  }
}

// Any region over any bytes comes back exactly: calls packed so that one's
// operand holds the next one's opcode and sign byte, and random bytes.
TEST(X86Stage, InverseIsExactForAnyBytes) {
  Bytes packed;
  for (int i = 0; i < 4000; ++i) {
    const std::uint8_t pick[] = {0xE8, 0x00, 0xE9, 0xFF, 0x00, 0xE8, 0x12};
    packed.push_back(pick[(i + i / 7) % 7]);
  }
  Bytes dense = randomBytes(1 << 16, 4);
  std::mt19937 r(5);
  for (auto& b : dense) {
    if (r() % 3 == 0) b = r() % 2 ? 0xE8 : 0x00;
  }
  const Bytes cases[] = {packed, dense, randomBytes(1 << 16, 6)};
  for (const Bytes& c : cases) {
    const std::uint32_t n = static_cast<std::uint32_t>(c.size());
    for (const Region& region :
         {Region{0, n, 0}, Region{3, n - 10, 0xFFFFFFF0u}, Region{1, 5, 0x12345678}}) {
      Bytes d = c;
      convert(d, region, true);
      if (region.length > 5) {
        EXPECT_NE(d, c);
      }
      convert(d, region, false);
      EXPECT_EQ(d, c);
    }
  }
}

// The error restoring `frame` throws.
Error restoreError(const Bytes& frame) {
  try {
    decompressFrames(frame);
  } catch (const Error& e) {
    return e;
  }
  return Error(ErrorCode::ok);
}

FrameOptions withX86(std::uint32_t blockSize = 0) {
  FrameOptions o;
  o.memoryOption = 0;
  o.threads = 2;
  o.blockSize = blockSize;
  o.stages = stageX86;
  return o;
}

// Programs in content of several blocks, one of them across a block's end.
Bytes programs() {
  Bytes content = test::textBytes(1000, 7);
  for (int i = 0; i < 3; ++i) {
    const Bytes elf = program(i == 1 ? sharedObject : executable);
    content.insert(content.end(), elf.begin(), elf.end());
  }
  const std::size_t end = (1u << 20) - codeAt - 0x100;
  const Bytes filler = test::textBytes(end - content.size(), 8);
  content.insert(content.end(), filler.begin(), filler.end());
  const Bytes elf = program(executable);
  content.insert(content.end(), elf.begin(), elf.end());
  const Bytes after = randomBytes(70000, 9);
  content.insert(content.end(), after.begin(), after.end());
  return content;
}

TEST(X86Stage, FramesRoundTripFromBuffersAndPipes) {
  const Bytes content = programs();
  const Bytes f = compressFrame(content, withX86(1u << 20));
  EXPECT_EQ(f[frame::frameHeaderAt::incompatibleFlags], frame::x86Flag);
  EXPECT_EQ(decompressFrames(f), content);
  // A pipe, in pieces that cut the headers and the regions.
  EXPECT_EQ(test::compressInPieces(content, withX86(1u << 20), 4093), f);
  EXPECT_EQ(test::restoreInPieces(f, 777), content);
  // Without the stage, the frame is as before: the flag clear, one byte less a block.
  FrameOptions plain = withX86(1u << 20);
  plain.stages = 0;
  const Bytes g = compressFrame(content, plain);
  EXPECT_EQ(g[frame::frameHeaderAt::incompatibleFlags], 0);
  EXPECT_EQ(decompressFrames(g), content);
}

// The regions are covered by the block check: a forged one restores other
// bytes, and one that breaks the rules is named; both stop at their block.
TEST(X86Stage, ForgedRegionsFailTheBlockCheck) {
  const Bytes content = programs();
  FrameOptions o = withX86(1u << 20);
  o.windowLog = minWindowLog;
  const Bytes f = compressFrame(content, o);
  const FrameInfo info = listFrames(f).at(0);
  ASSERT_EQ(info.blocks.size(), 2u);
  const std::size_t part = info.blocks[0].position + frame::blockHeaderSize;
  ASSERT_EQ(f[part], 4);  // four programs' code in block 0
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    const char* message;
  };
  const Case cases[] = {
      {"origin", part + 1 + 8, 0x01, "block 0"},
      {"start", part + 1, 0x10, "block 0"},
      {"start past the block", part + 1 + 3, 0xFF, "x86 regions"},
      {"count past the part", part, 0x7F, "x86 regions"},
      {"length past the block", part + 1 + 4 + 2, 0x20, "x86 regions"},
      {"count unreadable", part, 0x80, "x86 regions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes d = f;
    d[c.at] = c.value;
    const Error e = restoreError(d);
    EXPECT_EQ(e.code(), ErrorCode::checksumMismatch);
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

// Bit 3 is the x86 stage, bit 4 the deflate stage; bit 5 is not known yet.
TEST(X86Stage, UnknownFlagBesideTheStageIsRefused) {
  Bytes f = compressFrame(test::textBytes(3000, 5), withX86());
  f[frame::frameHeaderAt::incompatibleFlags] |= 0x20;
  frame::store32(f.data() + frame::frameHeaderAt::check, frame::check32(f.data(), 16));
  const Error e = restoreError(f);
  EXPECT_EQ(e.code(), ErrorCode::unsupportedVersion);
  EXPECT_STREQ(e.what(), "Frame needs a newer version of ornik: incompatible flags 40");
  Status s;
  FrameOptions o;
  o.stages = 0x80;
  EXPECT_EQ(compressFrame(f, o, s).size(), 0u);
  EXPECT_EQ(s.code, ErrorCode::badParameter);
}

}  // namespace
}  // namespace ornik
