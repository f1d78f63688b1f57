// Restores frames from arbitrary bytes and from damaged valid files, through
// the one-shot call and the streaming decoder in pieces of random size, on
// one or two workers. Nothing may crash; both calls must end alike, with the
// same bytes on success; what a decoder hands out of a damaged file is always
// a prefix of the true content (no byte that failed its check gets out); and
// what restores must also list, with the same total.
//
// Input: a control byte (bit 0: damage a valid file rather than read the
// bytes as they are; bit 1: two workers), four bytes of seed for piece
// sizes, then the bytes, or groups of four that say how to damage the file
// (flip a bit, cut, overwrite or insert a byte, at a position).
#include <string>

#include "fuzz_support.hpp"
#include "ornik/frame.hpp"

namespace {

using fuzz::Bytes;

ornik::FrameOptions options(int threads, ornik::Variant codec = ornik::Variant::ornik4) {
  ornik::FrameOptions o;
  o.codec = codec;
  o.memoryOption = 0;
  o.threads = threads;
  return o;
}

Bytes text(std::size_t n, unsigned seed) {
  static const char* const words[] = {"frame", "block", "of", "the", "check", "1024", "\n"};
  Bytes out;
  while (out.size() < n) {
    seed = seed * 1103515245u + 12345u;
    const std::string w = words[(seed >> 16) % 7];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(' ');
  }
  out.resize(n);
  return out;
}

// Two data frames, one per codec, with a skippable frame between them.
struct ValidFile {
  Bytes content;
  Bytes file;
  ValidFile() {
    const Bytes a = text(300, 1), b = text(120, 2);
    content = a;
    content.insert(content.end(), b.begin(), b.end());
    file = ornik::compressFrame(a, options(1));
    const Bytes note = {'n', 'o', 't', 'e'};
    const Bytes skippable = ornik::skippableFrame(0x90, note);
    file.insert(file.end(), skippable.begin(), skippable.end());
    const Bytes second = ornik::compressFrame(b, options(1, ornik::Variant::ornik4b));
    file.insert(file.end(), second.begin(), second.end());
  }
};

const ValidFile& valid() {
  static const ValidFile file;
  return file;
}

Bytes damaged(const std::uint8_t* ops, std::size_t n) {
  Bytes file = valid().file;
  for (std::size_t i = 0; i + 4 <= n && i < 32; i += 4) {
    if (file.empty()) break;
    const std::size_t at = ((std::size_t{ops[i + 1]} << 8) | ops[i + 2]) % file.size();
    switch (ops[i] % 4) {
      case 0:
        file[at] ^= static_cast<std::uint8_t>(1u << (ops[i + 3] % 8));
        break;
      case 1:
        file.resize(at);
        break;
      case 2:
        file[at] = ops[i + 3];
        break;
      default:
        file.insert(file.begin() + static_cast<long>(at), ops[i + 3]);
    }
  }
  return file;
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const bool damage = (data[0] & 1) != 0;
  const int threads = (data[0] & 2) ? 2 : 1;
  fuzz::Pieces pieces(data + 1);
  const Bytes input = damage ? damaged(data + 5, size - 5) : Bytes(data + 5, data + size);

  ornik::Status once;
  const Bytes whole = ornik::decompressFrames(input, options(threads), once);

  ornik::FrameDecompressor decoder(options(threads));
  Bytes streamed;
  ornik::Status status;
  for (std::size_t at = 0; at < input.size() && status.ok();) {
    const std::size_t n = pieces.next(input.size() - at);
    decoder.write({input.data() + at, n}, streamed, status);
    at += n;
  }
  if (status.ok()) decoder.finish(streamed, status);

  FUZZ_REQUIRE(once.code == status.code);
  if (once.ok()) FUZZ_REQUIRE(whole == streamed);
  if (damage) FUZZ_REQUIRE(isPrefix(streamed, valid().content));

  if (once.ok()) {
    ornik::Status listed;
    const std::vector<ornik::FrameInfo> frames = ornik::listFrames(input, listed);
    FUZZ_REQUIRE(listed.ok());
    std::uint64_t total = 0;
    for (const ornik::FrameInfo& f : frames) total += f.contentSize;
    FUZZ_REQUIRE(total == whole.size());
  }
  return 0;
}
