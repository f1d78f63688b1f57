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
#include <random>
#include <string>
#include <vector>

#include "ornik/ornik.hpp"
#include "test_support.hpp"

namespace ornik {
namespace {

using test::Bytes;

constexpr Variant variants[] = {Variant::ornik4, Variant::ornik4b};
const char* nameOf(Variant v) { return v == Variant::ornik4 ? "ornik4" : "ornik4b"; }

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

Bytes header(int opt, std::uint32_t length) {
  return {0x7A,
          0x4A,
          0x04,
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
    EXPECT_EQ(e.what(), message);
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
    struct Case {
      const char* name;
      Bytes input;
      ErrorCode code;
      Options options;
    };
    const Case cases[] = {
        {"empty", {}, ErrorCode::badHeader, {}},
        {"wrong id", {0x7A, 0x4A, 0x05, '0'}, ErrorCode::badHeader, {}},
        {"ends before the option", {0x7A, 0x4A, 0x04}, ErrorCode::badOption, {}},
        {"option A", {0x7A, 0x4A, 0x04, 'A', 0, 0, 0, 0, 0}, ErrorCode::badOption, {}},
        {"ends inside the length", {0x7A, 0x4A, 0x04, '3', 0, 0}, ErrorCode::badSize, {}},
        {"negative length", {0x7A, 0x4A, 0x04, '3', 0x80, 0, 0, 0, 0}, ErrorCode::badSize, {}},
        {"half a body", halfBody, ErrorCode::truncated, {}},
        {"no body", header(0, 10), ErrorCode::truncated, {}},
        {"a newline after the body", join(packed, {'\n'}), ErrorCode::trailingData, {}},
        {"four zero bytes after the body", join(packed, {0, 0, 0, 0}), ErrorCode::trailingData, {}},
        {"a second stream after the first", join(packed, packed), ErrorCode::trailingData, {}},
        {"option 9 over a 100 MiB limit", join(header(9, 1), {0}), ErrorCode::memoryLimit, tight},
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
    decompress(Variant::ornik4b, packed, {}, restoring);
    ::_exit(static_cast<int>(packing.code) * 16 + static_cast<int>(restoring.code));
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus) / 16, static_cast<int>(ErrorCode::outOfMemory));
  EXPECT_EQ(WEXITSTATUS(wstatus) % 16, static_cast<int>(ErrorCode::outOfMemory));
}

TEST(LibraryErrors, EveryCodeHasItsOwnMessage) {
  std::vector<std::string> seen;
  for (int c = 1; c <= static_cast<int>(ErrorCode::badParameter); ++c) {
    const std::string m = errorMessage(static_cast<ErrorCode>(c));
    EXPECT_FALSE(m.empty());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), m), 0) << m;
    seen.push_back(m);
  }
  EXPECT_STREQ(Error(ErrorCode::readFailed, EIO).what(), "read failed: Input/output error");
}

}  // namespace
}  // namespace ornik
