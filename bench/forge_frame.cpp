// Writes one data frame of many small blocks, as no writer of ours cuts them
// but any reader must accept: COUNT blocks of SIZE bytes each at OPTION.
// Each block's content differs (a counter in front of text, or with -r
// random bytes from a fixed seed), so no two plain streams are alike.
//
// Usage: forge_frame [-v ornik4|ornik4b] [-r] OPTION COUNT SIZE > FILE
#include <xxhash.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ornik/ornik.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends v lowest byte first, so 0x01020304 is written as 04 03 02 01.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Appends v in the same little-endian order, eight bytes.
void put64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// 64-bit xxHash with seed 0; where the frame holds a 4-byte check, callers keep its low 32 bits.
std::uint64_t xxh(const std::uint8_t* p, std::size_t n) { return XXH64(p, n, 0); }

}  // namespace

int main(int argc, char** argv) {
  ornik::Variant variant = ornik::Variant::ornik4;
  bool random = false;
  int arg = 1;
  // Flags are read only while an argument starts with '-'; an unknown one, or -v with no value,
  // stops the scan and is left among the positional arguments.
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    if (std::strcmp(argv[arg], "-r") == 0) {
      random = true;
    } else if (std::strcmp(argv[arg], "-v") == 0 && arg + 1 < argc) {
      // Any name other than ornik4b leaves ornik4.
      if (std::strcmp(argv[++arg], "ornik4b") == 0) variant = ornik::Variant::ornik4b;
    } else {
      break;
    }
  }
  // Exactly OPTION, COUNT and SIZE must remain.
  if (argc - arg != 3) {
    std::fprintf(stderr, "usage: forge_frame [-v ornik4|ornik4b] [-r] OPTION COUNT SIZE > FILE\n");
    return 2;
  }
  const int option = std::atoi(argv[arg]);
  const std::uint64_t count = std::strtoull(argv[arg + 1], nullptr, 10);
  const std::uint32_t size = static_cast<std::uint32_t>(std::strtoul(argv[arg + 2], nullptr, 10));
  const std::uint32_t blockSize = 1u << 20;
  // Blocks may not be empty or larger than the 1 MiB block size the header announces; these cases
  // exit with 2 and no message.
  if (option < 0 || option > 9 || size == 0 || size > blockSize) return 2;

  // Twelve fixed header bytes: the eighth picks the variant (2 for ornik4b, 1 otherwise) and the
  // ninth holds the option.
  Bytes frame = {0xF7,
                 0x4F,
                 0x52,
                 0x4E,
                 1,
                 0,
                 0,
                 static_cast<std::uint8_t>(variant == ornik::Variant::ornik4b ? 2 : 1),
                 static_cast<std::uint8_t>(option),
                 0,
                 0,
                 0};
  put32(frame, blockSize);
  // The check covers the first 16 bytes, the twelve above plus the block size, so it must be
  // written after that field.
  put32(frame, static_cast<std::uint32_t>(xxh(frame.data(), 16)));

  // Seed 1 makes -r output the same on every run, and one generator serves all blocks, so their
  // bytes differ.
  std::mt19937 noise(1);
  Bytes content, index;
  ornik::Options options;
  options.memoryOption = option;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The text repeats until it holds at least size bytes and is then cut to exactly size.
    std::string text = std::to_string(i) + ": ";
    while (text.size() < size) text += "The quick brown fox jumps over the lazy dog; ";
    Bytes block(text.begin(), text.begin() + size);
    if (random) {
      for (std::uint8_t& b : block) b = static_cast<std::uint8_t>(noise());
    }
    const Bytes plain = ornik::compress(variant, block, options);
    // at marks where this block's header starts, so its check covers just its 16 bytes: compressed
    // size, plain size and content offset.
    const std::size_t at = frame.size();
    put32(frame, static_cast<std::uint32_t>(plain.size()));
    put32(frame, size);
    // Before this block is added, content.size() is its offset in the whole content; the third of
    // three 100-byte blocks gets 200.
    put64(frame, content.size());
    put32(frame, static_cast<std::uint32_t>(xxh(frame.data() + at, 16)));
    frame.insert(frame.end(), plain.begin(), plain.end());
    // The plain block's own 64-bit hash follows its stream.
    put64(frame, xxh(block.data(), block.size()));
    // The index gathers 8 bytes per block, compressed and plain size, for the trailer.
    put32(index, static_cast<std::uint32_t>(plain.size()));
    put32(index, size);
    content.insert(content.end(), block.begin(), block.end());
  }
  // A zero word follows the last block, where a further block's compressed size would stand.
  put32(frame, 0);
  Bytes trailer = index;
  put64(trailer, count);
  put64(trailer, content.size());
  put64(trailer, xxh(content.data(), content.size()));
  // The 40 trailer bytes after the index are count, content size, content hash, this size field (8
  // each), the check and the closing marker (4 each).
  put64(trailer, frame.size() + index.size() + 40);
  // The check covers the trailer through the size field, not the closing marker.
  put32(trailer, static_cast<std::uint32_t>(xxh(trailer.data(), trailer.size())));
  trailer.insert(trailer.end(), {0x4E, 0x52, 0x4F, 0xF7});
  frame.insert(frame.end(), trailer.begin(), trailer.end());
  // A short write exits with 1.
  return std::fwrite(frame.data(), 1, frame.size(), stdout) == frame.size() ? 0 : 1;
}
