// Restores frames from arbitrary bytes and from damaged valid files, through
// the one-shot call and the streaming decoder in pieces of random size, on
// one or two workers. Nothing may crash; both calls must end alike, with the
// same bytes on success; what a decoder hands out of a damaged file is always
// a prefix of the true content (no byte that failed its check gets out); and
// what restores must also list, with the same total.
//
// Input: a control byte (bit 0: damage a valid file rather than read the
// bytes as they are; bit 1: two workers; bit 2: the bytes are the content of
// a frame of small blocks, the bits from 3 up choosing the codec and bits
// 4..7 the memory option, or with bit 0 the content twice over in a frame with long-range
// references, bit 3 then making the second copy an edited one that bent
// references cover, bit 4 putting it in an x86-64 program's code under the
// x86 stage, bit 5 coding the sections and bit 6 adding a gzip member of
// the content under the deflate stage), four bytes of seed for piece sizes,
// then the bytes, or groups of four that say how to damage the file (flip a
// bit, cut, overwrite or insert a byte, at a position). Small blocks at a high
// option are what a forged file can hold: scripts/fuzz.sh runs this target
// under memory and time limits, so a model that costs more than its content
// touches is a finding.
#include <xxhash.h>
#include <zlib.h>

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

// The content, then a gzip member of it, which the deflate stage expands.
Bytes withMember(Bytes content) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return content;
  Bytes member(deflateBound(&z, content.size()));
  z.next_in = content.data();
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = member.data();
  z.avail_out = static_cast<uInt>(member.size());
  const bool ended = ::deflate(&z, Z_FINISH) == Z_STREAM_END;
  member.resize(z.total_out);
  deflateEnd(&z);
  if (ended) content.insert(content.end(), member.begin(), member.end());
  return content;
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

ornik::FrameOptions withReferences(int threads) {
  ornik::FrameOptions o = options(threads);
  o.windowLog = ornik::minWindowLog;
  return o;
}

// Long enough to refer to at the near distances of option 0 (1 KiB), then
// the same with a byte changed every `every` bytes: bent references.
Bytes editedTwice(const Bytes& b, std::size_t every) {
  Bytes base;
  while (!b.empty() && base.size() < 1100) base.insert(base.end(), b.begin(), b.end());
  Bytes out = base;
  for (std::size_t i = 0; i < base.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(base[i] + (i % every == every / 2 ? 1 + i % 7 : 0)));
  }
  return out;
}

// `code` as the code of an x86-64 executable: a header and one executable
// segment, which the x86 stage converts.
Bytes program(const Bytes& code) {
  Bytes out(64 + 56, 0);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), out.begin());
  const auto put = [&](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(16, 2, 2);   // executable
  put(18, 62, 2);  // x86-64
  put(20, 1, 4);
  put(32, 64, 8);
  put(52, 64, 2);
  put(54, 56, 2);
  put(56, 1, 2);
  put(64, 1, 4);  // loadable, read and execute
  put(68, 5, 4);
  put(72, out.size(), 8);
  put(80, 0x401000, 8);
  put(96, code.size(), 8);
  out.insert(out.end(), code.begin(), code.end());
  return out;
}

Bytes twice(const Bytes& b) {
  Bytes out = b;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Two data frames, one per codec, with a skippable frame between them, and a
// frame with references.
struct ValidFile {
  Bytes content;
  Bytes file;
  ValidFile() {
    const Bytes a = text(300, 1), b = text(120, 2), c = program(twice(text(400, 3)));
    content = a;
    content.insert(content.end(), b.begin(), b.end());
    content.insert(content.end(), c.begin(), c.end());
    file = ornik::compressFrame(a, options(1));
    const Bytes note = {'n', 'o', 't', 'e'};
    const Bytes skippable = ornik::skippableFrame(0x90, note);
    file.insert(file.end(), skippable.begin(), skippable.end());
    const Bytes second = ornik::compressFrame(b, options(1, ornik::codecs().back().variant));
    file.insert(file.end(), second.begin(), second.end());
    ornik::FrameOptions o = withReferences(1);
    o.stages = ornik::stageX86;
    const Bytes third = ornik::compressFrame(c, o);
    file.insert(file.end(), third.begin(), third.end());
    const Bytes d = withMember(text(500, 4));
    content.insert(content.end(), d.begin(), d.end());
    o.stages = ornik::allStages;
    const Bytes fourth = ornik::compressFrame(d, o);
    file.insert(file.end(), fourth.begin(), fourth.end());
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

void put(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t check32(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(XXH64(p, n, 0));
}

// A valid frame whose blocks are the pieces of `content` (no writer of ours
// cuts blocks under 1 MiB, but a reader must take them).
Bytes smallBlocks(const Bytes& content, fuzz::Pieces& pieces, ornik::Variant codec, int option) {
  Bytes frame = {0xF7, 0x4F, 0x52, 0x4E, 1, 0, 0};
  put(frame, static_cast<std::uint64_t>(codec), 1);
  put(frame, static_cast<std::uint64_t>(option), 4);
  put(frame, 1u << 20, 4);
  put(frame, check32(frame.data(), 16), 4);
  ornik::Options plain;
  plain.memoryOption = option;
  Bytes index;
  for (std::size_t at = 0; at < content.size();) {
    const std::size_t n = pieces.next(content.size() - at);
    const std::span<const std::uint8_t> block(content.data() + at, n);
    const Bytes stream = ornik::compress(codec, block, plain);
    const std::size_t header = frame.size();
    put(frame, stream.size(), 4);
    put(frame, n, 4);
    put(frame, at, 8);
    put(frame, check32(frame.data() + header, 16), 4);
    frame.insert(frame.end(), stream.begin(), stream.end());
    put(frame, XXH64(block.data(), n, 0), 8);
    put(index, stream.size(), 4);
    put(index, n, 4);
    at += n;
  }
  const std::uint64_t blocks = index.size() / 8;
  put(frame, 0, 4);
  Bytes trailer = index;
  put(trailer, blocks, 8);
  put(trailer, content.size(), 8);
  put(trailer, XXH64(content.data(), content.size(), 0), 8);
  put(trailer, frame.size() + index.size() + 40, 8);
  put(trailer, check32(trailer.data(), trailer.size()), 4);
  trailer.insert(trailer.end(), {0x4E, 0x52, 0x4F, 0xF7});
  frame.insert(frame.end(), trailer.begin(), trailer.end());
  return frame;
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const bool forged = (data[0] & 4) != 0;
  const bool damage = !forged && (data[0] & 1) != 0;
  const bool references = forged && (data[0] & 1) != 0;
  const int threads = (data[0] & 2) ? 2 : 1;
  fuzz::Pieces pieces(data + 1);
  // Up to 512 bytes of content: a few dozen blocks at most.
  Bytes content(data + 5, data + std::min<std::size_t>(size, 5 + 512));
  Bytes input;
  if (references && (data[0] & 8) != 0) {
    content = editedTwice(content, 16 + data[1] % 200);
    ornik::FrameOptions o = withReferences(threads);
    o.bentReferences = true;
    if ((data[0] & 16) != 0) {
      content = program(content);
      o.stages = ornik::stageX86;
    }
    o.codedSections = (data[0] & 32) != 0;
    if ((data[0] & 64) != 0) {
      content = withMember(content);
      o.stages |= ornik::stageDeflate;
    }
    input = ornik::compressFrame(content, o);
  } else if (references) {
    // Twice over: the second copy is references when it is long enough.
    content = twice(content);
    ornik::FrameOptions o = withReferences(threads);
    if ((data[0] & 16) != 0) {
      content = program(content);
      o.stages = ornik::stageX86;
    }
    o.codedSections = (data[0] & 32) != 0;
    if ((data[0] & 64) != 0) {
      content = withMember(content);
      o.stages |= ornik::stageDeflate;
    }
    input = ornik::compressFrame(content, o);
  } else if (forged) {
    const auto codec = fuzz::codecFrom(data[0] >> 3);
    input = smallBlocks(content, pieces, codec, (data[0] >> 4) % 10);
  } else {
    input = damage ? damaged(data + 5, size - 5) : Bytes(data + 5, data + size);
  }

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
  if (forged) FUZZ_REQUIRE(once.ok() && whole == content);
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
