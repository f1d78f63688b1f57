// Separate codecs in separate threads share nothing mutable. Built under
// ThreadSanitizer (scripts/test.sh), this also shows that no data race hides
// behind equal results, including the second thread of a compressor.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "codec_cases.hpp"
#include "ornik/ornik.hpp"

namespace ornik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Text draws each byte from nine characters; otherwise the top byte of each draw is used, so the
// data is near-random.
Bytes sample(std::size_t n, std::uint32_t seed, bool text) {
  std::mt19937 r(seed);
  Bytes data(n);
  for (auto& b : data) b = static_cast<std::uint8_t>(text ? "ab cd\nef "[r() % 9] : r() >> 24);
  return data;
}

// In pieces of varying size, through the streaming classes.
Bytes packInPieces(Variant v, const Bytes& data, const Options& o) {
  Compressor c(v, data.size(), o);
  Bytes out;
  // Piece sizes run 1, 4, 13, 40, 121 and onward, wrapping below 7002, so writes hit many
  // alignments.
  for (std::size_t pos = 0, n = 1; pos < data.size(); pos += n, n = n * 3 % 7001 + 1) {
    c.write({data.data() + pos, std::min(n, data.size() - pos)}, out);
  }
  c.finish(out);
  return out;
}

Bytes unpackInPieces(Variant v, const Bytes& packed) {
  Decompressor d(v);
  Bytes out;
  // Piece sizes here run 1, 6, 31, 156, 781, 915 and onward, staying below 998.
  for (std::size_t pos = 0, n = 1; pos < packed.size(); pos += n, n = n * 5 % 997 + 1) {
    d.write({packed.data() + pos, std::min(n, packed.size() - pos)}, out);
  }
  d.finish(out);
  return out;
}

TEST(ThreadSafety, SeparateCodecsInSeparateThreadsMatchRunsAlone) {
  struct Job {
    Variant variant;
    int threads;
    bool streaming;
    Bytes data;
    Bytes expected;
    Bytes packed;
    Bytes restored;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < 4; ++i) {
    // Codecs are picked by cycling through the list, so a list shorter than four repeats variants
    // across jobs.
    const Variant v = test::allCodecs()[static_cast<std::size_t>(i) % codecs().size()];
    Bytes data = sample(i < 2 ? 60000 : 30000, 30 + i, i != 3);
    Options alone;
    alone.memoryOption = 0;
    alone.threads = 1;
    // The reference output is made on this thread before any worker starts, single-threaded and in
    // one call.
    Bytes expected = compress(v, data, alone);
    // Job 0 uses two threads on the whole buffer, job 1 one thread on it, job 2 two threads
    // streamed, and job 3 one thread streamed over random data.
    jobs.push_back({v, i % 2 == 0 ? 2 : 1, i >= 2, std::move(data), std::move(expected), {}, {}});
  }
  std::vector<std::thread> threads;
  for (Job& job : jobs) {
    // Each worker writes only its own Job; jobs is not resized after this point, so the references
    // stay valid.
    threads.emplace_back([&job] {
      Options o;
      o.memoryOption = 0;
      o.threads = job.threads;
      if (job.streaming) {
        job.packed = packInPieces(job.variant, job.data, o);
        job.restored = unpackInPieces(job.variant, job.packed);
      } else {
        job.packed = compress(job.variant, job.data, o);
        job.restored = decompress(job.variant, job.packed);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Job& job : jobs) {
    // Equal bytes show that neither the thread count nor streaming in pieces changes the
    // compressed output.
    EXPECT_EQ(job.packed, job.expected);
    EXPECT_EQ(job.restored, job.data);
  }
}

}  // namespace
}  // namespace ornik
