// The library's calls over buffers, C streams and pieces: each must produce
// the same stream and restore what any other produced, and each failure must
// carry its own code.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec_cases.hpp"
#include "ornik/ornik.hpp"
#include "test_support.hpp"

namespace ornik {
namespace {

using test::Bytes;

const std::vector<Variant> variants = test::allCodecs();
using test::nameOf;

Options option(int n) {
  Options o;
  o.memoryOption = n;
  return o;
}

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using test::contents;
using test::File;
using test::fileWith;
using test::randomBytes;
using test::textBytes;

// Splits `data` into pieces of 0 to maxPiece bytes, empty pieces included.
std::vector<Bytes> pieces(const Bytes& data, std::uint32_t seed, std::size_t maxPiece) {
  std::mt19937 r(seed);
  std::vector<Bytes> out;
  for (std::size_t pos = 0; pos < data.size();) {
    const std::size_t n = std::min<std::size_t>(r() % (maxPiece + 1), data.size() - pos);
    out.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos),
                     data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  return out;
}

// ---- The calls, each as a function from bytes to bytes ------------------------

Bytes packToVector(Variant v, const Bytes& data, int opt) { return compress(v, data, option(opt)); }

Bytes packToBuffer(Variant v, const Bytes& data, int opt) {
  Bytes out(compressBound(data.size()));
  out.resize(compress(v, data, std::span<std::uint8_t>(out), option(opt)));
  return out;
}

Bytes packInPieces(Variant v, const Bytes& data, int opt, std::uint32_t seed) {
  Compressor c(v, data.size(), option(opt));
  Bytes out;
  for (const Bytes& piece : pieces(data, seed, 30000)) c.write(piece, out);
  c.finish(out);
  EXPECT_EQ(c.stats().bytesOut, static_cast<std::int64_t>(out.size()));
  return out;
}

Bytes packFile(Variant v, const Bytes& data, int opt) {
  File in = fileWith(data);
  File out = fileWith({});
  compress(v, in.get(), out.get(), option(opt));
  return contents(out.get());
}

Bytes unpackVector(Variant v, const Bytes& packed) { return decompress(v, packed); }

Bytes unpackBuffer(Variant v, const Bytes& packed) {
  Bytes out(readHeader(packed).length);
  EXPECT_EQ(decompress(v, packed, std::span<std::uint8_t>(out)), out.size());
  return out;
}

// Pieces of up to maxPiece bytes; the end is told by finish().
Bytes unpackInPieces(Variant v, const Bytes& packed, std::uint32_t seed, std::size_t maxPiece) {
  Decompressor d(v);
  Bytes out;
  for (const Bytes& piece : pieces(packed, seed, maxPiece))
    EXPECT_EQ(d.write(piece, out), piece.size());
  EXPECT_FALSE(d.done());
  d.finish(out);
  EXPECT_TRUE(d.done());
  return out;
}

// The same, with the size given up front instead.
Bytes unpackSized(Variant v, const Bytes& packed, std::uint32_t seed) {
  Decompressor d(v);
  d.setInputSize(packed.size());
  Bytes out;
  for (const Bytes& piece : pieces(packed, seed, 5000)) d.write(piece, out);
  EXPECT_TRUE(d.done());
  d.finish(out);
  return out;
}

Bytes unpackFile(Variant v, const Bytes& packed) {
  File in = fileWith(packed);
  File out = fileWith({});
  decompress(v, in.get(), out.get());
  return contents(out.get());
}

TEST(LibraryCalls, EveryCallMakesTheSameStreamAndRestoresEveryOther) {
  struct Case {
    const char* name;
    Bytes data;
  };
  // Past 64 KiB, so pieces, blocks and the first 4096 bytes all cross.
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x20}},
      {"short text", textBytes(100, 1)},
      {"text over a block", textBytes(70000, 2)},
      {"random", randomBytes(5000, 3)},
  };
  for (const Case& c : cases) {
    for (Variant v : variants) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(v));
      const Bytes packed = packToVector(v, c.data, 1);
      EXPECT_EQ(packToBuffer(v, c.data, 1), packed);
      EXPECT_EQ(packInPieces(v, c.data, 1, 4), packed);
      EXPECT_EQ(packFile(v, c.data, 1), packed);
      EXPECT_EQ(unpackVector(v, packed), c.data);
      EXPECT_EQ(unpackBuffer(v, packed), c.data);
      EXPECT_EQ(unpackInPieces(v, packed, 5, 3000), c.data);
      EXPECT_EQ(unpackSized(v, packed, 6), c.data);
      EXPECT_EQ(unpackFile(v, packed), c.data);
    }
  }
}

TEST(LibraryCalls, StreamingDecoderInRandomPiecesEqualsTheOneShotCall) {
  const Bytes data = join(textBytes(9000, 7), randomBytes(3000, 8));
  for (Variant v : variants) {
    const Bytes packed = compress(v, data, option(0));
    const Bytes once = decompress(v, packed);
    ASSERT_EQ(once, data);
    // Tiny pieces make the decoder wait at every step; large ones let it run.
    for (std::size_t maxPiece : {1, 7, 40, 700, 20000}) {
      for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::string(nameOf(v)) + ", pieces up to " + std::to_string(maxPiece) +
                     ", seed " + std::to_string(seed));
        EXPECT_EQ(unpackInPieces(v, packed, seed, maxPiece), once);
      }
    }
  }
}

// Output comes as input does, not all at the end.
TEST(LibraryCalls, StreamingGivesOutputAsItGoes) {
  // Incompressible, so the body fills blocks long before the end.
  const Bytes data = randomBytes(200000, 9);
  const Variant v = Variant::ornik4;
  Compressor c(v, data.size(), option(0));
  Bytes packed;
  c.write({data.data(), 10}, packed);
  EXPECT_EQ(packed.size(), headerSize);  // the header at once
  c.write({data.data() + 10, data.size() - 10}, packed);
  EXPECT_GT(packed.size(), headerSize + 1);
  c.finish(packed);

  Decompressor d(v);
  Bytes out;
  d.write({packed.data(), packed.size() / 2}, out);
  EXPECT_GT(out.size(), 4096u);
  EXPECT_LT(out.size(), data.size());
  d.write({packed.data() + packed.size() / 2, packed.size() - packed.size() / 2}, out);
  d.finish(out);
  EXPECT_EQ(out, data);
}

// Bytes of restored data that the first `prefix` bytes of `stream` settle
// whatever follows them: where two decoders part when the prefix goes on
// with all zeros or all ones. Neither restores more than `cap` bytes.
std::size_t settledBy(Variant v, const Bytes& stream, std::size_t prefix, std::uint32_t cap) {
  Bytes restored[2];
  for (int k = 0; k < 2; ++k) {
    Bytes in(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(prefix));
    in.resize(prefix + 64, k == 0 ? 0x00 : 0xFF);
    for (int i = 0; i < 4; ++i) in[4 + i] = static_cast<std::uint8_t>(cap >> (24 - 8 * i));
    restored[k].resize(cap);
    Status status;
    const std::size_t n = decompress(v, in, std::span<std::uint8_t>(restored[k]), {}, status);
    restored[k].resize(status.ok() ? n : static_cast<std::size_t>(status.bytesOut));
  }
  const std::size_t shorter = std::min(restored[0].size(), restored[1].size());
  return static_cast<std::size_t>(
      std::mismatch(restored[0].begin(), restored[0].begin() + static_cast<std::ptrdiff_t>(shorter),
                    restored[1].begin())
          .first -
      restored[0].begin());
}

// Each write gives out every byte the input so far settles. Repetitive text
// codes thousands of bytes in one input byte, so a decoder that waits for a
// fixed count of input bytes holds back a great deal.
TEST(LibraryCalls, StreamingDecoderGivesEveryByteTheInputSettles) {
  // A high byte first: the text transform is ruled out at once.
  Bytes data = {0xC3, 0xA9};
  while (data.size() < 200000) {
    const std::string line =
        "the same line again and again, " + std::to_string(data.size() % 7) + "\n";
    data.insert(data.end(), line.begin(), line.end());
  }
  for (Variant v : variants) {
    SCOPED_TRACE(nameOf(v));
    const Bytes packed = compress(v, data, option(0));
    ASSERT_LT(packed.size(), data.size() / 100);
    const std::size_t n = packed.size();
    Decompressor d(v);
    Bytes out;
    std::size_t fed = 0;
    for (std::size_t upTo : {std::size_t{12}, std::size_t{20}, n / 3, 2 * n / 3, n - 40, n - 20,
                             n - 9, n - 4, n - 1}) {
      d.write({packed.data() + fed, upTo - fed}, out);
      fed = upTo;
      SCOPED_TRACE(std::to_string(fed) + " of " + std::to_string(n) + " bytes written");
      ASSERT_LE(out.size(), data.size());
      EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
      const auto cap = static_cast<std::uint32_t>(std::min(out.size() + 70000, data.size()));
      EXPECT_GE(out.size(), settledBy(v, packed, fed, cap));
    }
    d.write({packed.data() + fed, n - fed}, out);
    d.finish(out);
    EXPECT_EQ(out, data);
  }
}

// A body inside a larger stream: with its size given, the decoder takes
// exactly its bytes and the caller's data after it stays the caller's.
TEST(LibraryCalls, EmbeddedBodyRestoresExactlyWhenItsSizeIsGiven) {
  for (Variant v : variants) {
    SCOPED_TRACE(nameOf(v));
    const Bytes data = textBytes(3000, 10);
    const Bytes packed = compress(v, data, option(0));
    const Bytes after = {0x00, 0x00, 0x00, 0x00, 'n', 'e', 'x', 't'};
    const Bytes stream = join(packed, after);

    Decompressor whole(v);
    whole.setInputSize(packed.size());
    Bytes out;
    EXPECT_EQ(whole.write(stream, out), packed.size());
    EXPECT_TRUE(whole.done());
    EXPECT_EQ(out, data);

    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      Decompressor d(v);
      d.setInputSize(packed.size());
      Bytes restored;
      std::size_t taken = 0;
      for (const Bytes& piece : pieces(stream, seed, 100)) taken += d.write(piece, restored);
      EXPECT_EQ(taken, packed.size());
      EXPECT_TRUE(d.done());
      EXPECT_EQ(restored, data);
    }
  }
}

TEST(LibraryCalls, HeaderQueryReadsOptionAndLengthWithoutDecoding) {
  const Bytes data = textBytes(12345, 11);
  for (Variant v : variants) {
    const Bytes packed = compress(v, data, option(3));
    const HeaderInfo h = readHeader(packed);
    EXPECT_EQ(h.memoryOption, 3);
    EXPECT_EQ(h.length, data.size());
    EXPECT_EQ(readHeader({packed.data(), headerSize}).length, data.size());

    Decompressor d(v);
    Bytes out;
    d.write({packed.data(), 5}, out);
    EXPECT_FALSE(d.header().has_value());
    d.write({packed.data() + 5, 60}, out);
    ASSERT_TRUE(d.header().has_value());
    EXPECT_EQ(d.header()->length, data.size());
  }
}

TEST(LibraryCalls, ModelBytesIsWhatARunTakes) {
  const Bytes data = textBytes(500, 12);
  for (Variant v : variants) {
    for (int opt : {0, 2}) {
      File in = fileWith(data);
      File out = fileWith({});
      const Stats stats = compress(v, in.get(), out.get(), option(opt));
      EXPECT_EQ(stats.modelBytes, modelBytes(v, opt));
    }
  }
}

TEST(LibraryCalls, MemoryLimitAdmitsExactlyWhatTheHeaderNeeds) {
  const Variant v = Variant::ornik4b;
  const Bytes data = textBytes(1000, 13);
  const Bytes packed = compress(v, data, option(1));
  Options limit;
  limit.memoryLimit = modelBytes(v, 1);
  EXPECT_EQ(decompress(v, packed, limit), data);
  limit.memoryLimit -= 1;
  Status status;
  EXPECT_TRUE(decompress(v, packed, limit, status).empty());
  EXPECT_EQ(status.code, ErrorCode::memoryLimit);
}

TEST(LibraryCalls, ProgressCountsUpToTheTotalInBothDirections) {
  const Bytes data = textBytes(150000, 14);
  for (Variant v : variants) {
    SCOPED_TRACE(nameOf(v));
    for (bool compressing : {true, false}) {
      std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
      Options o = option(0);
      o.progress = [&](std::uint64_t done, std::uint64_t total) {
        calls.emplace_back(done, total);
        return true;
      };
      const Bytes packed = compress(v, data, option(0));
      if (compressing) {
        EXPECT_EQ(compress(v, data, o), packed);
      } else {
        EXPECT_EQ(decompress(v, packed, o), data);
      }
      ASSERT_GE(calls.size(), 3u);
      for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, data.size());
        if (i > 0) {
          EXPECT_GT(calls[i].first, calls[i - 1].first);
        }
      }
      EXPECT_EQ(calls.back().first, data.size());
    }
  }
}

TEST(LibraryCalls, OneOrTwoThreadsGiveTheSameStream) {
  const Bytes data = join(textBytes(80000, 15), randomBytes(20000, 16));
  for (Variant v : variants) {
    Options o = option(1);
    o.threads = 1;
    const Bytes one = compress(v, data, o);
    o.threads = 2;
    EXPECT_EQ(compress(v, data, o), one);
    o.threads = 0;
    EXPECT_EQ(packInPieces(v, data, 1, 17), one);
    EXPECT_EQ(decompress(v, one), data);
  }
}

TEST(LibraryCalls, VersionMatchesTheMacros) {
  EXPECT_STREQ(version(), ORNIK_VERSION_STRING);
  EXPECT_EQ(versionNumber(), ORNIK_VERSION_NUMBER);
  EXPECT_EQ(std::to_string(ORNIK_VERSION_MAJOR) + "." + std::to_string(ORNIK_VERSION_MINOR) + "." +
                std::to_string(ORNIK_VERSION_PATCH),
            version());
}

// ---- Errors ----------------------------------------------------------------------

Bytes header(int opt, std::uint32_t length, std::uint8_t id = 0x04) {
  return {0x7A,
          0x4A,
          id,
          static_cast<std::uint8_t>('0' + opt),
          static_cast<std::uint8_t>(length >> 24),
          static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length)};
}

// A decoding failure must be the same through every decoding call.
void expectDecodeError(Variant v, const Bytes& input, ErrorCode code, const Options& o = {}) {
  const std::string message = errorMessage(code);
  try {
    decompress(v, input, o);
    ADD_FAILURE() << "buffer call: no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), code) << "buffer call: " << e.what();
    // A memory limit adds the figures after the message.
    EXPECT_TRUE(std::string_view(e.what()).starts_with(message)) << e.what();
  }
  Status status;
  decompress(v, input, o, status);
  EXPECT_EQ(status.code, code) << "no-throw buffer call";

  File in = fileWith(input);
  File out = fileWith({});
  decompress(v, in.get(), out.get(), o, status);
  EXPECT_EQ(status.code, code) << "FILE* call";

  Decompressor d(v, o);
  Bytes restored;
  for (const Bytes& piece : pieces(input, 1, 50)) {
    d.write(piece, restored, status);
    if (!status.ok()) break;
  }
  if (status.ok()) d.finish(restored, status);
  EXPECT_EQ(status.code, code) << "streaming decoder";
  // The failure sticks.
  d.finish(restored, status);
  EXPECT_EQ(status.code, code) << "streaming decoder, called again";
}

TEST(LibraryErrors, EachMalformedStreamHasItsCode) {
  const Bytes data = textBytes(4000, 20);
  for (Variant v : variants) {
    const Bytes packed = compress(v, data, option(0));
    const Bytes halfBody(packed.begin(),
                         packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    Options tight;
    tight.memoryLimit = 100u << 20;
    const std::uint8_t id = packed[2];  // the codec's stream identification
    struct Case {
      const char* name;
      Bytes input;
      ErrorCode code;
      Options options;
    };
    const Case cases[] = {
        {"empty", {}, ErrorCode::badHeader, {}},
        {"wrong id", {0x7A, 0x4A, 0x06, '0'}, ErrorCode::badHeader, {}},
        {"ends before the option", {0x7A, 0x4A, id}, ErrorCode::badOption, {}},
        {"option A", {0x7A, 0x4A, id, 'A', 0, 0, 0, 0, 0}, ErrorCode::badOption, {}},
        {"ends inside the length", {0x7A, 0x4A, id, '3', 0, 0}, ErrorCode::badSize, {}},
        {"negative length", {0x7A, 0x4A, id, '3', 0x80, 0, 0, 0, 0}, ErrorCode::badSize, {}},
        {"half a body", halfBody, ErrorCode::truncated, {}},
        {"no body", header(0, 10, id), ErrorCode::truncated, {}},
        {"length 0 and no body byte", header(5, 0, id), ErrorCode::truncated, {}},
        {"a newline after the body", join(packed, {'\n'}), ErrorCode::trailingData, {}},
        {"four zero bytes after the body", join(packed, {0, 0, 0, 0}), ErrorCode::trailingData, {}},
        {"a second stream after the first", join(packed, packed), ErrorCode::trailingData, {}},
        {"option 9 over a 100 MiB limit", join(header(9, 1, id), {0}), ErrorCode::memoryLimit,
         tight},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(v));
      expectDecodeError(v, c.input, c.code, c.options);
    }
  }
}

// Without a checksum a damaged stream can only be caught when it is not what
// the encoder writes for the bytes it restores. Bytes appended to a body can
// make the decoder read on into them for exactly as many extra reads as
// there are bytes, so counting reads past the end is not enough: the body
// must also end in the byte the encoder's final range gives. Every byte
// value appended, and every cut, must be reported unless the result is
// itself the stream of what it restores.
TEST(LibraryErrors, DamagedStreamsAreReportedUnlessTheyAreAnotherStream) {
  // Found by fuzzing: with 0x24 appended the decoder read four bytes past
  // the body and restored a wrong last byte with success.
  const Bytes nine = {0x07, 0x9A, 0xCA, 0x55, 0x00, 0x00, 0xFF, 0x09, 0x41};
  const Bytes found = compress(Variant::ornik4, nine, option(0));
  ASSERT_EQ(found.size(), 17u);
  expectDecodeError(Variant::ornik4, join(found, {0x24}), ErrorCode::trailingData);

  for (Variant v : variants) {
    for (const Bytes& data : {nine, textBytes(300, 5)}) {
      const Bytes packed = compress(v, data, option(0));
      std::vector<Bytes> damaged;
      // Every value after the short body, every fourth after the longer one.
      for (int b = 0; b < 256; b += data.size() < 100 ? 1 : 4) {
        damaged.push_back(join(packed, {static_cast<std::uint8_t>(b)}));
      }
      for (std::size_t cut = 1; cut <= 8 && cut < packed.size() - headerSize; ++cut) {
        damaged.emplace_back(packed.begin(), packed.end() - static_cast<std::ptrdiff_t>(cut));
      }
      for (const Bytes& stream : damaged) {
        Status status;
        const Bytes out = decompress(v, stream, {}, status);
        SCOPED_TRACE(std::string(nameOf(v)) + ", " + std::to_string(data.size()) +
                     " bytes, damaged to " + std::to_string(stream.size()));
        if (status.ok()) {
          EXPECT_EQ(compress(v, out, option(0)), stream);
        } else {
          EXPECT_TRUE(status.code == ErrorCode::trailingData ||
                      status.code == ErrorCode::truncated);
        }
      }
    }
  }
}

TEST(LibraryErrors, CompressorFailuresHaveTheirCodes) {
  const Bytes data = textBytes(100, 21);
  Bytes out;
  Status status;

  Compressor tooBig(Variant::ornik4, maxInputSize + 1);
  tooBig.write(data, out, status);
  EXPECT_EQ(status.code, ErrorCode::tooBig);

  Compressor badOption(Variant::ornik4, 10, option(10));
  badOption.finish(out, status);
  EXPECT_EQ(status.code, ErrorCode::badOption);

  Compressor more(Variant::ornik4, 99);
  more.write(data, out, status);
  EXPECT_EQ(status.code, ErrorCode::inputChanged);

  Compressor fewer(Variant::ornik4b, 101);
  fewer.write(data, out, status);
  EXPECT_TRUE(status.ok());
  fewer.finish(out, status);
  EXPECT_EQ(status.code, ErrorCode::inputChanged);

  Bytes small(20);
  compress(Variant::ornik4, data, std::span<std::uint8_t>(small), {}, status);
  EXPECT_EQ(status.code, ErrorCode::bufferTooSmall);
  const Bytes packed = compress(Variant::ornik4, data);
  Bytes almost(data.size() - 1);
  EXPECT_THROW(decompress(Variant::ornik4, packed, std::span<std::uint8_t>(almost)), Error);
  decompress(Variant::ornik4, packed, std::span<std::uint8_t>(almost), {}, status);
  EXPECT_EQ(status.code, ErrorCode::bufferTooSmall);
}

TEST(LibraryErrors, CancelStopsBothDirections) {
  const Bytes data = textBytes(200000, 22);
  const Bytes packed = compress(Variant::ornik4, data, option(0));
  int calls = 0;
  Options o = option(0);
  o.progress = [&](std::uint64_t, std::uint64_t) { return ++calls < 2; };
  Status status;
  compress(Variant::ornik4, data, o, status);
  EXPECT_EQ(status.code, ErrorCode::cancelled);
  EXPECT_EQ(calls, 2);
  calls = 0;
  decompress(Variant::ornik4, packed, o, status);
  EXPECT_EQ(status.code, ErrorCode::cancelled);
  EXPECT_EQ(calls, 2);
}

TEST(LibraryErrors, FailedWriteKeepsErrno) {
  File full(std::fopen("/dev/full", "wb"));
  if (!full) GTEST_SKIP() << "no /dev/full";
  File in = fileWith(randomBytes(200000, 23));
  try {
    compress(Variant::ornik4, in.get(), full.get(), option(0));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::writeFailed);
    EXPECT_EQ(e.systemError(), ENOSPC);
  }
}

// A model that cannot be had is outOfMemory, in both directions and from the
// no-throw calls too. Run in a child under a small address-space limit.
TEST(LibraryErrors, ModelBeyondTheAddressSpaceIsOutOfMemory) {
#ifdef ORNIK_SANITIZED
  GTEST_SKIP() << "sanitizers need a large address space";
#endif
  const Bytes data = textBytes(300, 24);
  const Bytes packed = join(header(9, 5), {1, 2, 3, 4, 5});
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit = {400u << 20, 400u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    Status packing;
    compress(Variant::ornik4, data, option(9), packing);
    Status restoring;
    Options unlimited;
    unlimited.memoryLimit = noMemoryLimit;
    decompress(Variant::ornik4b, packed, unlimited, restoring);
    ::_exit(static_cast<int>(packing.code) * 16 + static_cast<int>(restoring.code));
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus) / 16, static_cast<int>(ErrorCode::outOfMemory));
  EXPECT_EQ(WEXITSTATUS(wstatus) % 16, static_cast<int>(ErrorCode::outOfMemory));
}

// An empty input's stream is its header and one body byte 0x00: restored
// empty by every call, also into a buffer of no storage at all.
TEST(LibraryErrors, EmptyInputStreamIsAcceptedEverywhere) {
  for (Variant v : variants) {
    SCOPED_TRACE(nameOf(v));
    const Bytes empty = join(header(5, 0, v == Variant::ornik5 ? 0x05 : 0x04), {0x00});
    EXPECT_EQ(compress(v, Bytes{}, option(5)), empty);
    EXPECT_TRUE(unpackVector(v, empty).empty());
    EXPECT_TRUE(unpackFile(v, empty).empty());
    EXPECT_TRUE(unpackInPieces(v, empty, 1, 1).empty());
    EXPECT_EQ(decompress(v, empty, std::span<std::uint8_t>{}), 0u);
  }
}

// An output span with no storage must fail before anything is copied.
TEST(LibraryErrors, EmptyOutputSpanIsTooSmall) {
  const Bytes data = textBytes(100, 30);
  const Bytes packed = compress(Variant::ornik4, data, option(0));
  Status status;
  compress(Variant::ornik4, data, std::span<std::uint8_t>{}, option(0), status);
  EXPECT_EQ(status.code, ErrorCode::bufferTooSmall);
  EXPECT_EQ(status.bytesOut, 0);
  compress(Variant::ornik4, Bytes{}, std::span<std::uint8_t>{}, option(0), status);
  EXPECT_EQ(status.code, ErrorCode::bufferTooSmall);
  decompress(Variant::ornik4, packed, std::span<std::uint8_t>{}, {}, status);
  EXPECT_EQ(status.code, ErrorCode::bufferTooSmall);
}

// After a failure the buffer and FILE* calls tell how many bytes they wrote,
// and exactly those are there: what was restored before the failure.
TEST(LibraryErrors, FailedCallsTellWhatTheyWrote) {
  const Bytes data = textBytes(300000, 31);
  const Bytes packed = compress(Variant::ornik4, data, option(0));
  const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  // The last bytes before a cut is noticed may be decoded from the 0xFF read
  // past the end.
  const auto isPrefix = [](const Bytes& part, const Bytes& whole) {
    const std::size_t sure = part.size() > 100 ? part.size() - 100 : 0;
    return part.size() <= whole.size() &&
           std::equal(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(sure),
                      whole.begin());
  };

  // A truncated stream, restored into a file and into a buffer.
  Status status;
  File in = fileWith(cut);
  File out = fileWith({});
  const Stats none = decompress(Variant::ornik4, in.get(), out.get(), {}, status);
  EXPECT_EQ(status.code, ErrorCode::truncated);
  EXPECT_EQ(none.bytesOut, 0);
  const Bytes restored = contents(out.get());
  EXPECT_GT(restored.size(), 65536u);
  EXPECT_EQ(status.bytesOut, static_cast<std::int64_t>(restored.size()));
  EXPECT_EQ(status.bytesIn, static_cast<std::int64_t>(cut.size()));
  EXPECT_TRUE(isPrefix(restored, data));

  Bytes buffer(data.size());
  try {
    decompress(Variant::ornik4, cut, std::span<std::uint8_t>(buffer));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::truncated);
    // Restored in one go rather than as the pieces came: where the cut is
    // noticed may differ by the byte that read past it.
    EXPECT_NEAR(e.bytesOut(), static_cast<std::int64_t>(restored.size()), 1);
    EXPECT_EQ(e.status().bytesOut, e.bytesOut());
    buffer.resize(static_cast<std::size_t>(e.bytesOut()));
    EXPECT_TRUE(isPrefix(buffer, data));
  }

  // A buffer too small for the stream holds as much of it as fits.
  Bytes small(packed.size() - 100);
  compress(Variant::ornik4, data, std::span<std::uint8_t>(small), option(0), status);
  EXPECT_EQ(status.code, ErrorCode::bufferTooSmall);
  EXPECT_EQ(status.bytesOut, static_cast<std::int64_t>(small.size()));
  EXPECT_TRUE(isPrefix(small, packed));

  // A vector is handed out only on success.
  decompress(Variant::ornik4, cut, {}, status);
  EXPECT_EQ(status.code, ErrorCode::truncated);
  EXPECT_EQ(status.bytesOut, 0);
  EXPECT_EQ(status.bytesIn, static_cast<std::int64_t>(cut.size()));
}

// A pipe has no size to put in the header; a /proc or /sys file has one
// that says nothing of its content, so it is read to its end first.
TEST(LibraryErrors, InputsWithoutAMeaningfulSize) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  ::close(fds[1]);
  File pipeIn(::fdopen(fds[0], "rb"));
  File out = fileWith({});
  try {
    compress(Variant::ornik4, pipeIn.get(), out.get(), option(0));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::notSeekable);
    EXPECT_STREQ(e.what(), "input is not seekable");
  }
  EXPECT_TRUE(contents(out.get()).empty());

  int tried = 0;
  for (const char* name :
       {"/proc/version", "/proc/self/cmdline", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    File in(std::fopen(name, "rb"));
    if (!in) continue;
    ++tried;
    SCOPED_TRACE(name);
    const Bytes expected = test::readFile(name);
    ASSERT_FALSE(expected.empty());
    File packed = fileWith({});
    const Stats stats = compress(Variant::ornik4, in.get(), packed.get(), option(0));
    EXPECT_EQ(stats.bytesIn, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(decompress(Variant::ornik4, contents(packed.get())), expected);
  }
  if (tried == 0) GTEST_SKIP() << "no /proc or /sys";
}

TEST(LibraryErrors, ThreadsOutsideZeroToTwoAreRefused) {
  const Bytes data = textBytes(1000, 32);
  const Bytes packed = compress(Variant::ornik4, data, option(0));
  for (int threads : {-3, -1, 3, 64}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    Options o = option(0);
    o.threads = threads;
    Status status;
    compress(Variant::ornik4, data, o, status);
    EXPECT_EQ(status.code, ErrorCode::badParameter);
    Compressor c(Variant::ornik4, data.size(), o);
    Bytes out;
    c.write(data, out, status);
    EXPECT_EQ(status.code, ErrorCode::badParameter);
    decompress(Variant::ornik4, packed, o, status);
    EXPECT_EQ(status.code, ErrorCode::badParameter);
  }
  for (int threads : {0, 1, 2}) {
    Options o = option(0);
    o.threads = threads;
    EXPECT_EQ(compress(Variant::ornik4, data, o), packed) << "threads " << threads;
    EXPECT_EQ(decompress(Variant::ornik4, packed, o), data) << "threads " << threads;
  }
}

// Every call on a moved-from codec reports misuse, the no-throw ones too,
// and the queries answer as for an empty codec.
TEST(LibraryErrors, MovedFromCodecsReportMisuse) {
  const Bytes data = textBytes(100, 33);
  Compressor c(Variant::ornik4, data.size(), option(0));
  Compressor c2(std::move(c));
  Decompressor d(Variant::ornik4);
  Decompressor d2(std::move(d));
  Bytes out;
  const std::function<void(Status&)> calls[] = {
      [&](Status& s) { c.write(data, out, s); },
      [&](Status& s) { c.finish(out, s); },
      [&](Status& s) { d.write(data, out, s); },
      [&](Status& s) { d.finish(out, s); },
      [&](Status& s) {
        s = {};
        c.write(data, out);
      },
      [&](Status& s) {
        s = {};
        c.finish(out);
      },
      [&](Status& s) {
        s = {};
        d.write(data, out);
      },
      [&](Status& s) {
        s = {};
        d.finish(out);
      },
      [&](Status& s) {
        s = {};
        d.setInputSize(10);
      },
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    Status status;
    try {
      calls[i](status);
    } catch (const Error& e) {
      status = e.status();
    }
    EXPECT_EQ(status.code, ErrorCode::misuse);
  }
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(c.stats().bytesIn, 0);
  EXPECT_EQ(d.stats().bytesOut, 0);
  EXPECT_FALSE(d.done());
  EXPECT_FALSE(d.header());

  // The size of the stream is for before it starts.
  d2.write({}, out);
  try {
    d2.setInputSize(10);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::misuse);
  }
}

// A callback that throws stops the run for good, whatever it throws: the
// call reports cancelled with the callback's exception nested, and every
// later call reports it again and gives out nothing more.
TEST(LibraryErrors, ThrowingCallbackFailsTheCodecForGood) {
  const Bytes data = textBytes(300000, 34);
  const Bytes packed = compress(Variant::ornik4, data, option(0));
  Options o = option(0);
  o.progress = [](std::uint64_t done, std::uint64_t) -> bool {
    if (done > 100000) throw std::runtime_error("stop here");
    return true;
  };
  const auto expectNested = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::cancelled);
      try {
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "nothing nested";
      } catch (const std::runtime_error& inner) {
        EXPECT_STREQ(inner.what(), "stop here");
      }
    }
  };
  expectNested([&] { compress(Variant::ornik4, data, o); });
  expectNested([&] { decompress(Variant::ornik4, packed, o); });

  Compressor c(Variant::ornik4, data.size(), o);
  Decompressor d(Variant::ornik4, o);
  Bytes packedOut;
  Bytes restored;
  Status status;
  for (std::size_t at = 0; at < data.size() && status.ok(); at += 50000) {
    c.write({data.data() + at, std::min<std::size_t>(50000, data.size() - at)}, packedOut, status);
  }
  EXPECT_EQ(status.code, ErrorCode::cancelled);
  status = {};
  for (std::size_t at = 0; at < packed.size() && status.ok(); at += 1000) {
    d.write({packed.data() + at, std::min<std::size_t>(1000, packed.size() - at)}, restored,
            status);
  }
  EXPECT_EQ(status.code, ErrorCode::cancelled);

  const std::size_t packedSoFar = packedOut.size();
  const std::size_t restoredSoFar = restored.size();
  c.write({data.data(), 10}, packedOut, status);
  EXPECT_EQ(status.code, ErrorCode::cancelled);
  c.finish(packedOut, status);
  EXPECT_EQ(status.code, ErrorCode::cancelled);
  d.write(packed, restored, status);
  EXPECT_EQ(status.code, ErrorCode::cancelled);
  d.finish(restored, status);
  EXPECT_EQ(status.code, ErrorCode::cancelled);
  EXPECT_EQ(packedOut.size(), packedSoFar);
  EXPECT_EQ(restored.size(), restoredSoFar);
  EXPECT_LT(restored.size(), data.size());
}

TEST(LibraryErrors, EveryCodeHasItsOwnMessage) {
  std::vector<std::string> seen;
  for (int c = 1; c <= static_cast<int>(ErrorCode::misuse); ++c) {
    const std::string m = errorMessage(static_cast<ErrorCode>(c));
    EXPECT_FALSE(m.empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), m), 0) << m;
    seen.push_back(m);
  }
  EXPECT_STREQ(Error(ErrorCode::readFailed, EIO).what(), "read failed: Input/output error");
}

}  // namespace
}  // namespace ornik
