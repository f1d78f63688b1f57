#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/codec_table.hpp"
#include "codec_cases.hpp"
#include "ornik/ornik.hpp"
#include "test_support.hpp"

namespace ornik {
namespace {

using test::Bytes;

using test::contents;
using test::File;
using test::fileWith;
using test::residentBytes;

struct Coded {
  Bytes output;
  Stats stats;
};

Coded compressBytes(Variant variant, int option, const Bytes& data) {
  File in = fileWith(data);
  File out = fileWith({});
  const Stats stats = compress(variant, option, in.get(), out.get());
  return {contents(out.get()), stats};
}

Coded decompressBytes(Variant variant, const Bytes& data) {
  File in = fileWith(data);
  File out = fileWith({});
  const Stats stats = decompress(variant, in.get(), out.get());
  return {contents(out.get()), stats};
}

using test::nameOf;

class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  std::uint32_t state_;
};

Bytes randomBytes(std::size_t n, std::uint32_t seed) {
  Random r(seed);
  Bytes data(n);
  for (auto& b : data) b = static_cast<std::uint8_t>(r.next() >> 24);
  return data;
}

// Sentences of mixed-case words, digits and punctuation; now and then a 0x1F,
// which the text transform swaps with the space.
Bytes text(std::size_t n, std::uint32_t seed) {
  static const char* const words[] = {"the",   "model", "Mixes", "bits", "of",     "every",
                                      "byte",  "and",   "WORDS", "in",   "order",  "2024",
                                      "match", "long",  "short", "a",    "context"};
  Random r(seed);
  Bytes data;
  while (data.size() < n) {
    const std::string word = words[r.next() % std::size(words)];
    data.insert(data.end(), word.begin(), word.end());
    const std::uint32_t k = r.next() % 16;
    data.push_back(k == 0 ? '\n' : k == 1 ? 0x1F : k == 2 ? ',' : ' ');
  }
  data.resize(n);
  return data;
}

Bytes repeatedByte(std::uint8_t b, std::size_t n) { return Bytes(n, b); }

// A block repeated over and over with a byte changed every ~1500 bytes: the
// match runs at its cap of 62 and now and then breaks.
Bytes longRepeats(std::size_t n) {
  const Bytes block = randomBytes(333, 5);
  Random r(9);
  Bytes data;
  while (data.size() < n) data.insert(data.end(), block.begin(), block.end());
  data.resize(n);
  for (std::size_t i = 700; i < n; i += 1000 + r.next() % 1000) data[i] ^= 0x5A;
  return data;
}

// Text for the probe, then high bytes: the transform is decided by the first
// 4096 bytes alone and applies to all bytes, 0x1F and 0x20 included.
Bytes textThenHigh() {
  Bytes data = text(4096, 3);
  const Bytes tail = randomBytes(6000, 4);
  data.insert(data.end(), tail.begin(), tail.end());
  const Bytes more = text(2000, 8);
  data.insert(data.end(), more.begin(), more.end());
  return data;
}

// Real machine code: the start of this test program.
Bytes executablePrefix(std::size_t n) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes data(n);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(n));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

const std::vector<Variant> variants = test::allCodecs();

TEST(Library, RoundTripsEveryKindOfData) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<int> options;
  };
  const Case cases[] = {
      {"empty", {}, {0}},
      {"single byte", {0x42}, {0}},
      {"text", text(20000, 1), {0, 4}},
      {"machine code", executablePrefix(24000), {1, 3}},
      {"random", randomBytes(12000, 2), {0, 2}},
      {"zeros", repeatedByte(0x00, 16000), {2}},
      {"one high byte", repeatedByte(0xE9, 16000), {0}},
      {"long repeats", longRepeats(30000), {0, 4}},
      {"text then high bytes", textThenHigh(), {3}},
  };
  for (const Case& c : cases) {
    for (Variant v : variants) {
      for (int option : c.options) {
        SCOPED_TRACE(std::string(c.name) + ", " + nameOf(v) + ", option " + std::to_string(option));
        const Coded packed = compressBytes(v, option, c.data);
        const Coded restored = decompressBytes(v, packed.output);
        ASSERT_EQ(restored.output, c.data);
      }
    }
  }
}

TEST(Library, EveryMemoryOptionRoundTripsAndCountsItsModel) {
  // Options 8 and 9 reserve over a GiB; the system only backs what is touched.
  const Bytes data = text(300, 11);
  for (Variant v : variants) {
    for (int option = 0; option <= 9; ++option) {
      SCOPED_TRACE(std::string(nameOf(v)) + ", option " + std::to_string(option));
      // What the codec table says, and what the model counts once it exists.
      const std::uint64_t model = modelBytes(v, option);
      const Coded packed = compressBytes(v, option, data);
      ASSERT_GT(packed.output.size(), 3u);
      EXPECT_EQ(packed.output[3], '0' + option);
      EXPECT_EQ(packed.stats.modelBytes, model);
      const Coded restored = decompressBytes(v, packed.output);
      EXPECT_EQ(restored.output, data);
      EXPECT_EQ(restored.stats.modelBytes, model);
    }
  }
}

// A short content reaches few pages of a large model: it must not fault in
// the whole of it (huge pages there took 1 GiB for 100 bytes at option 9).
// Measured while the model is alive, in the progress call at the end.
TEST(Library, ShortContentTouchesLittleOfALargeModel) {
  if (residentBytes() == 0) GTEST_SKIP() << "no /proc/self/statm";
  const Bytes data = text(100, 5);
  for (Variant v : variants) {
    for (int option : {5, 9}) {
      SCOPED_TRACE(std::string(nameOf(v)) + ", option " + std::to_string(option));
      std::uint64_t before = residentBytes(), grown = 0;
      Options options;
      options.memoryOption = option;
      options.progress = [&](std::uint64_t done, std::uint64_t total) {
        if (done == total)
          grown = std::max(grown, residentBytes() - std::min(before, residentBytes()));
        return true;
      };
      const Bytes packed = compress(v, data, options);
      EXPECT_GT(grown, 0u);
      EXPECT_LT(grown, std::uint64_t{32} << 20) << "compressing";
      grown = 0;
      before = residentBytes();
      EXPECT_EQ(decompress(v, packed, options), data);
      EXPECT_GT(grown, 0u);
      EXPECT_LT(grown, std::uint64_t{32} << 20) << "restoring";
    }
  }
}

TEST(Library, StatsCountBothSidesOfEachDirection) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {{"empty", {}}, {"text", text(5000, 12)}};
  for (const Case& c : cases) {
    for (Variant v : variants) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(v));
      // No bit, no model: only the mixer weights exist.
      const std::uint64_t model = c.data.empty() ? codecRow(v).initialModelBytes : modelBytes(v, 0);
      const Coded packed = compressBytes(v, 0, c.data);
      EXPECT_EQ(packed.stats.bytesIn, static_cast<std::int64_t>(c.data.size()));
      EXPECT_EQ(packed.stats.bytesOut, static_cast<std::int64_t>(packed.output.size()));
      EXPECT_EQ(packed.stats.modelBytes, model);
      const Coded restored = decompressBytes(v, packed.output);
      EXPECT_EQ(restored.stats.bytesIn, static_cast<std::int64_t>(packed.output.size()));
      EXPECT_EQ(restored.stats.bytesOut, static_cast<std::int64_t>(c.data.size()));
      EXPECT_EQ(restored.stats.modelBytes, model);
    }
  }
}

Bytes readVector(const std::string& relative) {
  std::ifstream in(std::string(VECTORS_DIR) + "/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read vector " + relative);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Library, CodecsInOneProcessMatchTheFormatVectors) {
  struct Case {
    Variant variant;
    int option;
    const char* input;
    const char* expected;
  };
  // Alternating programs, twice over: any model state that outlived a run or
  // was shared between the two would change the bytes.
  const Case cases[] = {
      {Variant::ornik4, 5, "text-300.txt", "text-300.txt.5.ok4"},
      {Variant::ornik4b, 5, "text-300.txt", "text-300.txt.5.ok4b"},
      {Variant::ornik4, 2, "high-at-4096.bin", "high-at-4096.bin.2.ok4"},
      {Variant::ornik4b, 2, "high-at-4096.bin", "high-at-4096.bin.2.ok4b"},
      {Variant::ornik4b, 3, "text-with-unit-separators.txt",
       "text-with-unit-separators.txt.3.ok4b"},
      {Variant::ornik4, 3, "text-with-unit-separators.txt", "text-with-unit-separators.txt.3.ok4"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.expected) + ", round " + std::to_string(round));
      const Bytes input = readVector(std::string("inputs/") + c.input);
      const Bytes expected = readVector(std::string("expected/") + c.expected);
      EXPECT_EQ(compressBytes(c.variant, c.option, input).output, expected);
      EXPECT_EQ(decompressBytes(c.variant, expected).output, input);
    }
  }
}

// The header cannot tell ornik4 from ornik4b; the body then goes off track,
// which the end checks usually catch and which never restores the data. A
// codec with a stream identification of its own refuses the others' header.
TEST(Library, OtherProgramPassesTheHeaderButNeverRestoresTheData) {
  const Bytes data = text(3000, 13);
  for (Variant v : variants) {
    SCOPED_TRACE(nameOf(v));
    const Variant other = test::nextCodec(v);
    const Bytes packed = compressBytes(v, 2, data).output;
    if (codecRow(v).streamId != codecRow(other).streamId) {
      try {
        decompressBytes(other, packed);
        ADD_FAILURE() << "restored by " << nameOf(other);
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::badHeader) << e.what();
      }
      continue;
    }
    try {
      const Coded restored = decompressBytes(other, packed);
      EXPECT_EQ(restored.output.size(), data.size());
      EXPECT_NE(restored.output, data);
    } catch (const Error& e) {
      EXPECT_TRUE(e.code() == ErrorCode::truncated || e.code() == ErrorCode::trailingData)
          << e.what();
    }
  }
}

template <typename F>
void expectError(F&& run, const std::string& message) {
  try {
    run();
    ADD_FAILURE() << "no error, expected \"" << message << '"';
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST(Library, TruncatedBodyIsReported) {
  constexpr std::size_t header = 8;
  const Bytes data = text(4000, 14);
  for (Variant v : variants) {
    const Bytes packed = compressBytes(v, 1, data).output;
    const std::size_t body = packed.size() - header;
    // Cuts of the last few bytes can go unnoticed: the decoder, then off
    // track, may need no more reads than a complete body does.
    for (std::size_t cut : {body / 2, body - 4, body}) {
      SCOPED_TRACE(std::string(nameOf(v)) + ", " + std::to_string(cut) + " of " +
                   std::to_string(body) + " body bytes cut");
      const Bytes truncated(packed.begin(), packed.end() - static_cast<std::ptrdiff_t>(cut));
      expectError([&] { decompressBytes(v, truncated); }, "Compressed data is truncated");
    }
  }
}

// A read-only stream whose end is reported at `reportedSize` while reads
// deliver `data`, as when a file grows or shrinks while it is being read.
class ShiftingInput {
 public:
  ShiftingInput(Bytes data, long reportedSize)
      : data_(std::move(data)), reportedSize_(reportedSize) {}

  File open() {
    const cookie_io_functions_t io = {&ShiftingInput::read, nullptr, &ShiftingInput::seek, nullptr};
    File f(fopencookie(this, "r", io));
    if (!f) throw std::runtime_error("fopencookie failed");
    return f;
  }

 private:
  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto* self = static_cast<ShiftingInput*>(cookie);
    std::size_t n = 0;
    while (n < size && self->pos_ >= 0 &&
           static_cast<std::size_t>(self->pos_) < self->data_.size()) {
      buffer[n++] = static_cast<char>(self->data_[static_cast<std::size_t>(self->pos_++)]);
    }
    return static_cast<ssize_t>(n);
  }
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto* self = static_cast<ShiftingInput*>(cookie);
    const long base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? self->pos_
                                           : self->reportedSize_;
    self->pos_ = base + static_cast<long>(*offset);
    *offset = self->pos_;
    return 0;
  }

  Bytes data_;
  long reportedSize_;
  long pos_ = 0;
};

TEST(Library, InputThatChangesSizeWhileReadIsRejected) {
  struct Case {
    const char* name;
    std::size_t delivered;
    long reported;
  };
  const Case cases[] = {{"grew", 3000, 2000}, {"shrank", 2000, 3000}, {"emptied", 0, 100}};
  for (const Case& c : cases) {
    for (Variant v : variants) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(v));
      ShiftingInput source(text(c.delivered, 15), c.reported);
      File in = source.open();
      File out = fileWith({});
      expectError([&] { compress(v, 0, in.get(), out.get()); },
                  "Input file changed while it was read");
    }
  }
}

// A header that claims more than the body holds fails as soon as decoding
// runs past the end, not after writing the whole claimed length of junk.
TEST(Library, CutBodyFailsAtOnce) {
  const Bytes data = randomBytes(120000, 16);
  for (Variant v : variants) {
    SCOPED_TRACE(nameOf(v));
    const std::uint8_t id = codecRow(v).streamId;
    Bytes forged = {0x7A, 0x4A, id, '0', 0x00, 0x10, 0x00, 0x00, 0x5C};  // 1 MiB claimed
    File in = fileWith(forged);
    File out = fileWith({});
    expectError([&] { decompress(v, in.get(), out.get()); }, "Compressed data is truncated");
    EXPECT_EQ(contents(out.get()).size(), 0u);

    const Bytes packed = compressBytes(v, 0, data).output;
    const Bytes cut(packed.begin(),
                    packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 4));
    in = fileWith(cut);
    out = fileWith({});
    expectError([&] { decompress(v, in.get(), out.get()); }, "Compressed data is truncated");
    EXPECT_LT(contents(out.get()).size(), data.size() / 2);
  }
}

// An input that goes on past its measured size (a file still growing, a
// device that never ends) is read no further than the length in the header.
TEST(Library, CompressorReadsNoMoreThanTheStoredLength) {
  struct EndlessInput {
    std::size_t delivered = 0;
    off64_t pos = 0;
    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
      auto* self = static_cast<EndlessInput*>(cookie);
      if (self->delivered >= (8u << 20)) return 0;  // a bound for the old behaviour
      std::fill(buffer, buffer + size, 'a');
      self->delivered += size;
      return static_cast<ssize_t>(size);
    }
    static int seek(void* cookie, off64_t* offset, int whence) {
      auto* self = static_cast<EndlessInput*>(cookie);
      self->pos = *offset + (whence == SEEK_END ? 1000 : whence == SEEK_CUR ? self->pos : 0);
      *offset = self->pos;
      return 0;
    }
  };
  for (Variant v : variants) {
    SCOPED_TRACE(nameOf(v));
    EndlessInput source;
    File in(
        fopencookie(&source, "r", {&EndlessInput::read, nullptr, &EndlessInput::seek, nullptr}));
    ASSERT_TRUE(in);
    File out = fileWith({});
    expectError([&] { compress(v, 0, in.get(), out.get()); },
                "Input file changed while it was read");
    // The stream's own buffering may read one block ahead.
    EXPECT_LT(source.delivered, 1000u + 65536u);
  }
}

// Reads fail with EIO after the first block: compressing must report it, not
// take it for the end of the input.
TEST(Library, ReadErrorWhileCompressingIsReported) {
  struct FailingInput {
    std::size_t left = 10000;
    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
      auto* self = static_cast<FailingInput*>(cookie);
      if (self->left == 0) {
        errno = EIO;
        return -1;
      }
      const std::size_t n = std::min(size, self->left);
      std::fill(buffer, buffer + n, 'x');
      self->left -= n;
      return static_cast<ssize_t>(n);
    }
    off64_t pos = 0;
    static int seek(void* cookie, off64_t* offset, int whence) {
      auto* self = static_cast<FailingInput*>(cookie);
      self->pos = *offset + (whence == SEEK_END ? 20000 : whence == SEEK_CUR ? self->pos : 0);
      *offset = self->pos;
      return 0;
    }
  };
  for (Variant v : variants) {
    SCOPED_TRACE(nameOf(v));
    FailingInput source;
    File in(
        fopencookie(&source, "r", {&FailingInput::read, nullptr, &FailingInput::seek, nullptr}));
    ASSERT_TRUE(in);
    File out = fileWith({});
    try {
      compress(v, 0, in.get(), out.get());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::readFailed);
      EXPECT_EQ(e.systemError(), EIO);
    }
  }
}

}  // namespace
}  // namespace ornik
