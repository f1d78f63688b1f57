/*
 * Writes and reads the deflate stage's recipe part. writeRecipes lays out each Recipe as varints
 * and packed bytes behind a four-byte length. parseRecipes reads that layout back in the same
 * field order, checking each value's range, the region each recipe frames in the block and the
 * running size of the stage's output. regionSize turns a recipe's packed length and wrapper into
 * the bytes it spans in the block, and both walks rely on it. Any fault ends in damagedRecipes,
 * which reports checksumMismatch for the block.
 */
#include "stages/deflate/recipe.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "common/fail.hpp"
#include "stages/deflate/reencode.hpp"

namespace ornik::stages::deflate {

namespace {

// Unsigned LEB128, low seven bits first, with the top bit set on every byte but the last: 300
// (0x12C) becomes 0xAC, 0x02.
void putVarint(std::vector<std::uint8_t>& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// False on a truncated varint or one past 2^32.
bool getVarint(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& v) {
  std::uint64_t value = 0;
  // At most five bytes (shifts 0 to 28); a fifth byte that still has its top bit set falls out of
  // the loop and fails.
  for (int shift = 0; shift < 35; shift += 7) {
    if (p == end) return false;
    const std::uint8_t b = *p++;
    value |= std::uint64_t{b & 0x7Fu} << shift;
    if (b < 0x80) {
      // Five bytes can carry 35 bits, so a value that fits the bytes may still exceed 32 bits.
      if (value > UINT32_MAX) return false;
      v = static_cast<std::uint32_t>(value);
      return true;
    }
  }
  return false;
}

// Gap, E and P take a byte each at least, the parameters three.
constexpr std::uint64_t minRecipeBytes = 6;

}  // namespace

// Goes through fail() and does not come back, so callers use it as a guard with no else branch.
void damagedRecipes(std::uint64_t block, std::uint64_t offset, const std::string& what) {
  fail(ErrorCode::checksumMismatch, "block " + std::to_string(block) + " (content bytes from " +
                                        std::to_string(offset) + "): deflate recipes " + what);
}

std::uint64_t regionSize(const Recipe& r) {
  const std::uint64_t packed = r.packed;
  switch (r.wrapper) {
    case Wrapper::none:
      return packed;
    case Wrapper::gzip:
      return packed + 8;
    case Wrapper::zlib:
      return packed + 4;
    case Wrapper::png: {
      const std::uint64_t stream = packed + 4;  // the deflate bytes and the Adler-32
      // first must lie in 1..stream: the chunk before the region holds at least one stream byte
      // and no more than the stream has.
      if (r.first == 0 || r.first > stream) return 0;
      const std::uint64_t rest = stream - r.first;
      if (rest > 0 && r.chunk == 0) return 0;
      // Example: packed 100, first 50, chunk 20 gives stream 104, rest 54, three chunks (20, 20,
      // 14), and a region of 104 + 4 (the first chunk's CRC) + 3 * 12 (length, type and CRC each)
      // = 144. When rest is 0, a chunk size of 0 is accepted.
      const std::uint64_t chunks = rest == 0 ? 0 : (rest + r.chunk - 1) / r.chunk;
      return stream + 4 + chunks * 12;
    }
  }
  return 0;
}

void writeRecipes(std::span<const Recipe> recipes, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  // Reserves the length field and fills it last, once the recipes' size is known; the stored
  // length leaves out the field itself.
  out.resize(start + partHeaderSize);
  for (const Recipe& r : recipes) {
    putVarint(out, r.gap);
    putVarint(out, r.expanded);
    putVarint(out, r.packed);
    out.push_back(
        static_cast<std::uint8_t>(r.params.level | static_cast<unsigned>(r.wrapper) << 4));
    // Level 0 puts the matcher's row and hash bits in the two parameter bytes, and only level 0
    // carries difference data.
    if (r.params.level == 0) {
      out.push_back(r.row);
      out.push_back(r.hashBits);
    } else {
      out.push_back(static_cast<std::uint8_t>(r.params.windowBits | r.params.strategy << 4));
      out.push_back(r.params.memLevel);
    }
    if (r.wrapper == Wrapper::png) {
      putVarint(out, r.first);
      putVarint(out, r.chunk);
    }
    if (r.params.level == 0) {
      putVarint(out, static_cast<std::uint32_t>(r.diff.size()));
      out.insert(out.end(), r.diff.begin(), r.diff.end());
    }
  }
  store32(out.data() + start, static_cast<std::uint32_t>(out.size() - start - partHeaderSize));
}

std::uint64_t recipesMemory(std::uint64_t bytes, std::uint32_t blockSize) {
  // Difference data is held as it stands.
  return std::min<std::uint64_t>(bytes / minRecipeBytes, blockSize) * sizeof(Recipe) + bytes;
}

Recipes parseRecipes(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                     std::uint32_t limit, std::uint64_t block, std::uint64_t offset) {
  if (payload.size() < partHeaderSize) damagedRecipes(block, offset, "cut short");
  const std::uint32_t bytes = load32(payload.data());
  // A payload may hold more after the part; parsed.bytes tells the caller where the part ends.
  if (bytes > payload.size() - partHeaderSize)
    damagedRecipes(block, offset, "longer than the block");
  Recipes parsed;
  parsed.bytes = partHeaderSize + bytes;
  parsed.recipes.reserve(
      static_cast<std::size_t>(recipesMemory(bytes, blockSize) / sizeof(Recipe)));
  const std::uint8_t* p = payload.data() + partHeaderSize;
  const std::uint8_t* const end = p + bytes;
  // Both are 64-bit, so sums of 32-bit fields cannot wrap before the checks against blockSize and
  // limit.
  std::uint64_t original = 0;  // bytes of the block the recipes account for
  std::uint64_t output = 0;    // and of the stage's output
  while (p != end) {
    Recipe r;
    if (!getVarint(p, end, r.gap) || !getVarint(p, end, r.expanded) ||
        !getVarint(p, end, r.packed) || end - p < 3) {
      damagedRecipes(block, offset, "unreadable");
    }
    const std::uint8_t a = *p++, b = *p++, c = *p++;
    r.params.level = a & 15;
    // Only four wrappers exist, so the high nibble must be 0..3.
    if (a >> 4 > 3) damagedRecipes(block, offset, "hold parameters zlib has not");
    r.wrapper = static_cast<Wrapper>(a >> 4);
    if (r.params.level == 0) {
      // Level 0 sets every parameter to zero rather than leaving Params' defaults; its second and
      // third bytes go to row and hashBits instead.
      r.params = Params{0, 0, 0, 0};
      r.row = b;
      r.hashBits = c;
      if (r.row < 1 || r.row > 9 || r.hashBits < minHashBits || r.hashBits > maxHashBits) {
        damagedRecipes(block, offset, "hold a matcher we have not");
      }
    } else {
      r.params.windowBits = b & 15;
      r.params.strategy = b >> 4;
      r.params.memLevel = c;
      // The nibbles already cap level and windowBits at 15, so only level above 9, windowBits
      // below 9, strategy above 4 and memLevel outside 1..9 remain to reject.
      if (r.params.level > 9 || r.params.windowBits < 9 || r.params.strategy > 4 ||
          r.params.memLevel < 1 || r.params.memLevel > 9) {
        damagedRecipes(block, offset, "hold parameters zlib has not");
      }
    }
    if (r.wrapper == Wrapper::png && (!getVarint(p, end, r.first) || !getVarint(p, end, r.chunk))) {
      damagedRecipes(block, offset, "unreadable");
    }
    if (r.params.level == 0) {
      std::uint32_t d = 0;
      if (!getVarint(p, end, d) || d > static_cast<std::size_t>(end - p)) {
        damagedRecipes(block, offset, "unreadable");
      }
      r.diff.assign(p, p + d);
      p += d;
    }
    // With maxRatio 64, a 24-byte stream (minPacked) may expand to at most 1536 bytes; the product
    // is taken in 64 bits.
    if (r.packed < minPacked || r.expanded == 0 ||
        r.expanded > std::uint64_t{maxRatio} * r.packed) {
      damagedRecipes(block, offset, "hold a stream out of bounds");
    }
    // diffSound sees only E, not the expanded bytes, so this checks the difference data's layout
    // and counts.
    if (r.params.level == 0 && !diffSound(r.diff, r.expanded)) {
      damagedRecipes(block, offset, "hold differences that cannot be");
    }
    const std::uint64_t region = regionSize(r);
    if (region == 0) damagedRecipes(block, offset, "frame image data that cannot be");
    // The image data's chunk CRC starts with the type and header before the region.
    if (r.wrapper == Wrapper::png && original + r.gap < 6) {
      damagedRecipes(block, offset, "frame image data before the block");
    }
    // Each recipe consumes gap + region bytes of the block and produces gap + E bytes of output,
    // so the two counters advance in step.
    original += r.gap + region;
    if (original > blockSize) damagedRecipes(block, offset, "run past the block's end");
    output += std::uint64_t{r.gap} + r.expanded;
    if (output > limit) damagedRecipes(block, offset, "expand past the bound");
    parsed.recipes.push_back(r);
  }
  // Bytes after the last region pass through unchanged, and original ≤ blockSize holds here.
  // Example: block 1000, one recipe with gap 10, region 144 and E 400 gives original 154 and
  // output 410 + 846 = 1256.
  output += blockSize - original;
  if (output > limit) damagedRecipes(block, offset, "expand past the bound");
  // output has just been checked against the 32-bit limit, so the narrowing keeps its value.
  parsed.output = static_cast<std::uint32_t>(output);
  return parsed;
}

}  // namespace ornik::stages::deflate
