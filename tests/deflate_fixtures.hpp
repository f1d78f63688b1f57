// Deflate streams as zlib makes them, for the deflate stage's tests.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace ornik::test::deflate {

using test::Bytes;

// Text from a vocabulary of a few hundred made-up words, numbers between:
// deflates to about a third, over several deflate blocks.
inline Bytes prose(std::size_t n, std::uint32_t seed) {
  std::mt19937 r(seed);
  std::vector<std::string> words(400);
  for (std::string& w : words) {
    for (std::size_t i = 0, len = 2 + r() % 8; i < len; ++i) w.push_back(char('a' + r() % 26));
  }
  Bytes out;
  while (out.size() < n) {
    const std::string w = r() % 7 == 0 ? std::to_string(r() % 100000) : words[r() % words.size()];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(r() % 12 == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

struct Zlib {
  int level = 6;
  int windowBits = 15;  // add 16 for gzip, negate for raw
  int memLevel = 8;
  int strategy = Z_DEFAULT_STRATEGY;
  gz_header* header = nullptr;
  std::size_t flushEvery = 0;  // a full flush after so many input bytes
};

inline Bytes compress(const Bytes& in, const Zlib& z) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, z.level, Z_DEFLATED, z.windowBits, z.memLevel, z.strategy), Z_OK);
  if (z.header != nullptr) {
    EXPECT_EQ(deflateSetHeader(&s, z.header), Z_OK);
  }
  Bytes out(deflateBound(&s, in.size()) + in.size() / 100 + 1024);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  for (std::size_t at = 0; at < in.size() || at == 0;) {
    const std::size_t n = z.flushEvery == 0 ? in.size() : std::min(z.flushEvery, in.size() - at);
    s.next_in = const_cast<Bytef*>(in.data() + at);
    s.avail_in = static_cast<uInt>(n);
    at += n;
    const bool last = at >= in.size();
    EXPECT_NE(::deflate(&s, last ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
    if (last) break;
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline void putBe32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A PNG's shape: signature, a header chunk, the zlib stream in IDAT chunks of
// `chunk` bytes, the end chunk.
inline Bytes pngLike(const Bytes& zlibStream, std::size_t chunk) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto addChunk = [&](const char* type, const std::uint8_t* data, std::size_t n) {
    putBe32(out, static_cast<std::uint32_t>(n));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + n);
    putBe32(out,
            static_cast<std::uint32_t>(crc32(0, out.data() + typeAt, static_cast<uInt>(n + 4))));
  };
  const std::uint8_t ihdr[13] = {0, 0, 1, 0, 0, 0, 0, 64, 8, 0, 0, 0, 0};
  addChunk("IHDR", ihdr, sizeof ihdr);
  for (std::size_t at = 0; at < zlibStream.size(); at += chunk) {
    addChunk("IDAT", zlibStream.data() + at, std::min(chunk, zlibStream.size() - at));
  }
  addChunk("IEND", nullptr, 0);
  return out;
}

}  // namespace ornik::test::deflate
