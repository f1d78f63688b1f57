/*
 * Re-encodes deflate streams bit for bit from their expanded bytes and compact difference data.
 * encode decodes the packed stream with parseStream, checking it against the expanded bytes and
 * recording each block's type, count and dynamic header bits along with every token. It then runs
 * a hash-chain matcher (Impl) over the expanded bytes for each candidate row, records only the
 * tokens where the matcher's prediction differs, and keeps the row with the fewest bytes. remake
 * replays the same matcher with those differences to write the stream again, and diffSound checks
 * difference data's layout without the expanded bytes. Impl's tables outlive a stream; start and
 * finish must bracket each stream, and finish's base offset hides older entries without clearing
 * them.
 */
#include "stages/deflate/reencode.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace ornik::stages::deflate {

namespace {

// ---- Deflate's alphabets ---------------------------------------------------------------

constexpr std::uint16_t lengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
// A length is lengthBase[s] plus lengthExtra[s] extra bits, so the last symbol, 257 + 28, means
// exactly 258.
constexpr std::uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The 30 distance symbols together cover distances 1..32768.
constexpr std::uint16_t distBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header sends its 19 code-length code lengths.
constexpr std::uint8_t lengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned maxBits = 15;
constexpr unsigned endCode = 256;
constexpr std::uint32_t maxMatch = 258;
constexpr std::uint32_t maxDistance = 32768;

// Returns the largest symbol whose base does not exceed len. For example, 20 gives s = 12 (base
// 19), which is sent as symbol 269 with 2 extra bits holding 1.
unsigned lengthSymbol(unsigned len) {
  unsigned s = 0;
  while (s + 1 < 29 && lengthBase[s + 1] <= len) ++s;
  return s;
}
// Does the same search over distances: 100 gives s = 13 (base 97), with 5 extra bits holding 3.
unsigned distSymbol(unsigned dist) {
  unsigned s = 0;
  while (s + 1 < 30 && distBase[s + 1] <= dist) ++s;
  return s;
}

// ---- Bits ------------------------------------------------------------------------------

struct BitReader {
  const std::uint8_t* data;
  std::size_t bits;  // available
  std::size_t at = 0;
  bool bad = false;

  // Reads n bits, least significant first, as deflate packs them. On running out it sets bad,
  // which stays set, and parks at the end, so callers may read several fields and test bad once.
  std::uint32_t get(unsigned n) {
    if (n > bits - at) {
      bad = true;
      at = bits;
      return 0;
    }
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++at)
      v |= std::uint32_t{(data[at >> 3] >> (at & 7)) & 1u} << i;
    return v;
  }
};

struct BitWriter {
  std::vector<std::uint8_t>& out;
  std::uint64_t acc = 0;
  unsigned count = 0;

  // Appends the low n bits of v after the pending bits and flushes whole bytes. v must have no
  // bits above n, or they would land in later fields.
  void put(std::uint32_t v, unsigned n) {
    acc |= std::uint64_t{v} << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      count -= 8;
    }
  }
  // Pads the last partial byte with zero bits, as stored blocks and the stream's end need.
  void align() {
    if (count > 0) put(0, 8 - count);
  }
};

// A canonical code from its lengths, both ways.
struct Code {
  // count[len] is how many symbols have each length. symbol lists the symbols in canonical code
  // order for decode, while bits and length serve put.
  std::array<std::uint16_t, maxBits + 1> count{};
  std::array<std::uint16_t, 288> symbol{};
  std::array<std::uint16_t, 288> bits{};  // reversed, for writing
  std::array<std::uint8_t, 288> length{};

  // False when the lengths over-subscribe the code.
  bool build(const std::uint8_t* lengths, unsigned n) {
    count.fill(0);
    // Each length must be at most maxBits and n at most 288. Callers' lengths come from 3-bit
    // fields, from header symbols below 16 or from the fixed table.
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    // Length 0 means no code, so it must not enter the Kraft check or the code order.
    count[0] = 0;
    // left counts unused codes: starting from one root, each length doubles it and spends
    // count[len]. A negative value means the lengths are over-subscribed; codes left over (an
    // incomplete set) are accepted.
    int left = 1;
    for (unsigned len = 1; len <= maxBits; ++len) {
      left = 2 * left - count[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, maxBits + 2> offset{};
    std::array<std::uint32_t, maxBits + 1> next{};
    std::uint32_t code = 0;
    // Codes of one length are consecutive, and the next length starts after the last one, shifted
    // left. Lengths A 2, B 1, C 3, D 3 give B 0, A 10, C 110 and D 111.
    for (unsigned len = 1; len <= maxBits; ++len) {
      if (len < maxBits) offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
      next[len] = code;
      code = (code + count[len]) << 1;
    }
    length.fill(0);
    for (unsigned s = 0; s < n; ++s) {
      const unsigned len = lengths[s];
      length[s] = static_cast<std::uint8_t>(len);
      if (len == 0) continue;
      symbol[offset[len]++] = static_cast<std::uint16_t>(s);
      std::uint32_t c = next[len]++, r = 0;
      // Deflate sends Huffman codes from their top bit while BitWriter sends from the bottom, so
      // each code is stored reversed: A's 10 becomes 01.
      for (unsigned i = 0; i < len; ++i, c >>= 1) r = r << 1 | (c & 1);
      bits[s] = static_cast<std::uint16_t>(r);
    }
    return true;
  }

  // The next symbol, or -1 for a code the lengths leave out.
  int decode(BitReader& in) const {
    // Reads one bit at a time, top bit first. At each length it checks whether the code so far
    // falls among that length's count codes; first is that length's first code and index is where
    // its symbols start. Fifteen bits with no hit mean a code that an incomplete set leaves out.
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= maxBits; ++len) {
      code |= static_cast<int>(in.get(1));
      if (in.bad) return -1;
      const int n = count[len];
      if (code - first < n) return symbol[static_cast<std::size_t>(index + code - first)];
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }

  // Returns false when s has no code in this block's code, so remake can refuse a token the block
  // cannot express.
  bool put(BitWriter& out, unsigned s) const {
    if (length[s] == 0) return false;
    out.put(bits[s], length[s]);
    return true;
  }
};

struct Codes {
  Code lit, dist;
};

void fixedCodes(Codes& c) {
  std::uint8_t l[288];
  std::fill(l, l + 144, 8);
  std::fill(l + 144, l + 256, 9);
  std::fill(l + 256, l + 280, 7);
  std::fill(l + 280, l + 288, 8);
  c.lit.build(l, 288);
  std::uint8_t d[30];
  std::fill(d, d + 30, 5);
  c.dist.build(d, 30);
}

// A dynamic block's header, read after its block type; false when it is no
// valid header.
bool readHeader(BitReader& in, Codes& c) {
  // HLIT, HDIST and HCLEN take 5, 5 and 4 bits. The fields can reach 288 and 32, beyond deflate's
  // 286 and 30, so the next line rejects those.
  const unsigned nlit = in.get(5) + 257, ndist = in.get(5) + 1, ncl = in.get(4) + 4;
  if (in.bad || nlit > 286 || ndist > 30) return false;
  std::uint8_t cl[19] = {};
  // Code-length code lengths arrive in lengthOrder; those not sent stay 0.
  for (unsigned i = 0; i < ncl; ++i) cl[lengthOrder[i]] = static_cast<std::uint8_t>(in.get(3));
  Code clCode;
  if (in.bad || !clCode.build(cl, 19)) return false;
  std::uint8_t lengths[286 + 30] = {};
  // Literal/length and distance lengths are read as one run, so a repeat may cross from one into
  // the other.
  for (unsigned i = 0; i < nlit + ndist;) {
    const int s = clCode.decode(in);
    if (s < 0) return false;
    if (s < 16) {
      lengths[i++] = static_cast<std::uint8_t>(s);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    // 16 repeats the previous length 3..6 times, 17 writes 3..10 zeros and 18 writes 11..138
    // zeros. A repeat that would pass nlit + ndist is refused.
    if (s == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.get(2);
    } else if (s == 17) {
      repeat = 3 + in.get(3);
    } else {
      repeat = 11 + in.get(7);
    }
    if (in.bad || repeat > nlit + ndist - i) return false;
    std::fill(lengths + i, lengths + i + repeat, value);
    i += repeat;
  }
  // A block without a code for end-of-block could never end.
  if (lengths[endCode] == 0) return false;
  // c is rebuilt in place, so on false it may hold a new literal code beside an old distance code.
  return c.lit.build(lengths, nlit) && c.dist.build(lengths + nlit, ndist);
}

// ---- Difference data -------------------------------------------------------------------

void putVarint(std::vector<std::uint8_t>& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

struct Cursor {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool bad = false;

  // Uses the same LEB128 as putVarint, at most five bytes and 32 bits. On any fault it sets bad
  // and moves p to end, so every later get also fails and one test of bad covers a run of reads.
  std::uint32_t get() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      if (p == end) break;
      const std::uint8_t b = *p++;
      value |= std::uint64_t{b & 0x7Fu} << shift;
      if (b < 0x80) {
        if (value > UINT32_MAX) break;
        return static_cast<std::uint32_t>(value);
      }
    }
    bad = true;
    p = end;
    return 0;
  }
};

// Deflate's BTYPE values; type 3 is refused wherever a type is read.
enum : std::uint8_t { storedBlock = 0, fixedBlock = 1, dynamicBlock = 2 };

struct Token {
  // dist holds the distance less one so that 32768 fits; a literal has len 0 and dist 0.
  std::uint16_t len = 0;  // 0 for a literal
  std::uint16_t dist = 0;
  bool operator==(const Token&) const = default;
};

// One block of the difference data, read in turn.
struct BlockEntry {
  // count is bytes for a stored block and tokens, without the end code, otherwise. header points
  // into the difference data at a dynamic header's bits, padded to whole bytes.
  std::uint8_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t headerBits = 0;
  const std::uint8_t* header = nullptr;
};

// Reads one block entry: type and count as varints, then, for a dynamic block, the header's bit
// count and its bytes. A stored count must fit LEN's 16 bits.
bool readBlock(Cursor& c, BlockEntry& b) {
  const std::uint32_t type = c.get();
  b.count = c.get();
  if (c.bad || type > dynamicBlock) return false;
  b.type = static_cast<std::uint8_t>(type);
  if (b.type == storedBlock && b.count > 0xFFFF) return false;
  if (b.type != dynamicBlock) return true;
  b.headerBits = c.get();
  // 14 bits of counts and 4 lengths of 3 bits at least, a few hundred bits at most.
  if (c.bad || b.headerBits < 26 || b.headerBits > 8 * 400) return false;
  // Bits round up to whole bytes: a 301-bit header takes 38.
  const std::size_t bytes = (b.headerBits + 7) / 8;
  if (static_cast<std::size_t>(c.end - c.p) < bytes) return false;
  b.header = c.p;
  c.p += bytes;
  return true;
}

// The stored bits must be exactly one header; a header that decodes in fewer bits than recorded is
// refused.
bool headerCodes(const BlockEntry& b, Codes& codes) {
  BitReader in{b.header, b.headerBits};
  return readHeader(in, codes) && in.at == b.headerBits;
}

// A difference is an index delta, v and, for a match, the distance. The first index is absolute
// and each later one is the previous + 1 + delta, so indices strictly rise: tokens 5 and 9 are
// stored as 5 and 3. v 0 is a literal; otherwise the length is v + 2, so v 1..256 covers 3..258.
bool readDifference(Cursor& c, std::uint64_t& index, Token& t, bool first) {
  const std::uint32_t delta = c.get();
  const std::uint32_t v = c.get();
  if (c.bad || v > maxMatch - 2) return false;
  index = first ? delta : index + 1 + std::uint64_t{delta};
  t.len = static_cast<std::uint16_t>(v == 0 ? 0 : v + 2);
  t.dist = 0;
  if (v != 0) {
    const std::uint32_t d = c.get();
    if (c.bad || d == 0 || d > maxDistance) return false;
    t.dist = static_cast<std::uint16_t>(d - 1);  // 32768 kept in 16 bits
  }
  return true;
}

std::uint32_t distanceOf(const Token& t) { return std::uint32_t{t.dist} + 1; }

// ---- The matcher -----------------------------------------------------------------------

struct Row {
  // chain is the number of candidates per look-up; a match of nice bytes ends the search; from
  // good bytes on, the second look scans a quarter of the chain.
  std::uint16_t good, lazy, nice, chain;
  bool lazyMatching;
};
// From a few steps with short chains and no second look to long chains that
// look one byte further before taking a match; `lazy` is, without the second
// look, the longest match whose bytes enter the hash.
constexpr Row rows[10] = {{0, 0, 0, 0, false},        {4, 4, 8, 4, false},
                          {4, 5, 16, 8, false},       {4, 6, 32, 32, false},
                          {4, 4, 16, 16, true},       {8, 16, 32, 32, true},
                          {8, 16, 128, 128, true},    {8, 32, 128, 256, true},
                          {32, 128, 258, 1024, true}, {32, 258, 258, 4096, true}};
constexpr std::uint32_t windowSize = 32768;
constexpr std::uint32_t windowMask = windowSize - 1;
// The farthest match: the window less room for a longest match and its look-ahead.
constexpr std::uint32_t maxFar = windowSize - (maxMatch + 3 + 1);
// A shortest match farther than this costs more than its literals.
constexpr std::uint32_t tooFar = 4096;
// The most candidates a stream's look-ups may examine, so that restoring a
// forged recipe costs time in proportion to its bytes: real streams take up
// to about 55 a byte at row 9; one that takes more stays as it is.
constexpr std::uint64_t stepsPerByte = 128;
constexpr std::uint64_t stepsBase = 65536;
// For example, a 1000-byte stream may take 128 * 1000 + 65536 = 193536 candidate steps.
std::uint64_t stepBudget(std::size_t expanded) { return stepsPerByte * expanded + stepsBase; }

}  // namespace

struct Reencoder::Impl {
  // Taken at the first stream: a reader whose blocks hold none needs none.
  std::vector<std::uint32_t> head;
  // head holds the latest entry per hash, and prev[p & windowMask] the entry before p with p's
  // hash. Entries are base + position + 1, with 0 meaning none; ring slots more than a window back
  // are overwritten, and search's limit stops before reaching them.
  std::vector<std::uint32_t> prev;
  std::uint32_t base = 0;  // entries at or below it are from streams before

  // The stream being matched.
  const std::uint8_t* data = nullptr;
  std::uint32_t n = 0;
  Row row{};
  unsigned hashBits = 15, shift = 5;
  std::uint32_t hashMask = 0;
  std::uint32_t inserted = 0;  // positions before it are in the hash
  // A match that the second look found at p + 1, handed back when predict is next asked for that
  // position; UINT32_MAX means none.
  std::uint32_t cachePos = UINT32_MAX;
  Token cache;
  // Counts the candidates examined since start; callers compare it with stepBudget.
  std::uint64_t steps = 0;

  void start(std::span<const std::uint8_t> bytes, const MatcherSet& set) {
    data = bytes.data();
    n = static_cast<std::uint32_t>(bytes.size());
    row = rows[set.row];
    hashBits = set.hashBits;
    // shift is hashBits / 3 rounded up, so three bytes shifted by 2 * shift, shift and 0 reach
    // every hash bit: hashBits 15 gives shift 5.
    shift = (hashBits + 2) / 3;
    hashMask = (std::uint32_t{1} << hashBits) - 1;
    // Tables are cleared only on first use or when base + n + 2 would pass 32 bits; otherwise
    // raising base in finish retires old entries. head is sized for the largest hashBits, so any
    // set fits.
    if (head.empty() || base > UINT32_MAX - n - 2) {
      head.resize(std::size_t{1} << maxHashBits);
      prev.resize(windowSize);
      std::fill(head.begin(), head.end(), 0);
      std::fill(prev.begin(), prev.end(), 0);
      base = 0;
    }
    inserted = 0;
    cachePos = UINT32_MAX;
    steps = 0;
  }
  // Moves base past every entry this stream could make (each is below base + n), so the next
  // stream sees them as ≤ base.
  void finish() { base += n + 1; }

  // Needs p + 2 < n.
  std::uint32_t hash(std::uint32_t p) const {
    return ((std::uint32_t{data[p]} << (2 * shift)) ^ (std::uint32_t{data[p + 1]} << shift) ^
            data[p + 2]) &
           hashMask;
  }
  // Hashes positions from inserted up to p, stopping two short of the end where three bytes no
  // longer fit. Positions skipped there still count as inserted.
  void insertTo(std::uint32_t p) {
    const std::uint32_t end = std::min(p, n >= 2 ? n - 2 : 0);
    for (; inserted < end; ++inserted) {
      const std::uint32_t h = hash(inserted);
      prev[inserted & windowMask] = head[h];
      head[h] = base + inserted + 1;
    }
    inserted = std::max(inserted, p);
  }

  // The longest match at `p` longer than `best`, over at most `chain`
  // candidates; {best, 0} when there is none.
  Token search(std::uint32_t p, std::uint32_t best, std::uint32_t chain) {
    insertTo(p);
    Token found{static_cast<std::uint16_t>(best), 0};
    // Fewer than three bytes left cannot hold a match.
    if (n - p < 3) return found;
    const std::uint32_t most = std::min(maxMatch, n - p);
    const std::uint32_t nice = std::min<std::uint32_t>(row.nice, most);
    // Candidates at or below limit are farther than maxFar.
    const std::uint32_t limit = p > maxFar ? p - maxFar : 0;
    std::uint32_t v = head[hash(p)];
    // Because insertTo stops before p, the head is the nearest earlier position with p's hash. v ≤
    // base means empty or from an earlier stream. Position 0 is never a candidate: this test
    // excludes it, and so does the loop's limit test, since limit is 0 near the start.
    if (v <= base || v - base - 1 == 0 || p - (v - base - 1) > maxFar) return found;
    const std::uint8_t* const scan = data + p;
    for (;;) {
      const std::uint32_t c = v - base - 1;
      ++steps;
      // A longer match must agree at index best, so one byte rules out most candidates before the
      // full compare.
      if (best < most && data[c + best] == scan[best]) {
        const std::uint8_t* const m = data + c;
        std::uint32_t len = 0;
        while (len + 8 <= most) {
          std::uint64_t a, b;
          // Compares eight bytes at a time. With little-endian loads, the lowest set bit of the
          // XOR, over 8, is the first unequal byte. Reads stay within the stream since len + 8 ≤
          // most.
          std::memcpy(&a, scan + len, 8);
          std::memcpy(&b, m + len, 8);
          if (a != b) {
            len += static_cast<std::uint32_t>(__builtin_ctzll(a ^ b) / 8);
            goto counted;
          }
          len += 8;
        }
        while (len < most && scan[len] == m[len]) ++len;
      counted:
        // Only a strictly longer match replaces the current one, so among equal lengths the first
        // found, the nearest, wins.
        if (len > best) {
          best = len;
          found = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(p - c - 1)};
          if (len >= nice) break;
        }
      }
      // Stops after chain candidates, or at an empty, earlier-stream or too-far link.
      if (--chain == 0) break;
      v = prev[c & windowMask];
      if (v <= base || v - base - 1 <= limit) break;
    }
    return found;
  }

  // Takes a match at p at once if it reaches lazy. Otherwise p + 1 is searched; if it holds a
  // longer match, p becomes a literal and that match is cached for the next call.
  Token predict(std::uint32_t p) {
    Token m1;
    if (cachePos == p) {
      m1 = cache;
    } else {
      m1 = search(p, 2, row.chain);
      // With the second look, a three-byte match farther than tooFar counts as none.
      if (row.lazyMatching && m1.len == 3 && distanceOf(m1) > tooFar) m1 = {};
    }
    // The cache serves a single call; asking for any other position drops it.
    cachePos = UINT32_MAX;
    if (m1.len < 3) return {};
    if (!row.lazyMatching || m1.len >= row.lazy) return m1;
    // From good on, the second look scans a quarter of the chain: at row 5 (good 8, chain 32), a
    // 10-byte first match leaves 8 candidates. At least one is kept because search's --chain would
    // wrap from 0.
    const std::uint32_t chain = m1.len >= row.good ? row.chain >> 2 : row.chain;
    const Token m2 =
        p + 1 < n ? search(p + 1, m1.len, std::max<std::uint32_t>(chain, 1)) : Token{m1.len, 0};
    if (m2.len > m1.len) {
      cachePos = p + 1;
      cache = m2;
      return {};
    }
    return m1;
  }

  // After the stream's token `t` at `p`.
  void advance(std::uint32_t p, const Token& t) {
    // Rows without the second look skip hashing inside a match longer than lazy: p itself is
    // inserted and the rest are marked done. At row 1 (lazy 4), a 10-byte match at 100 inserts up
    // to 100 and skips 101..109.
    if (t.len != 0 && !row.lazyMatching && t.len > row.lazy) {
      insertTo(p + 1);
      inserted = std::max(inserted, p + t.len);
    }
  }
};

namespace {

// A stream parsed into blocks and tokens.
struct Parsed {
  // count is bytes for a stored block and tokens otherwise. header holds a dynamic header's bits
  // from bit 0, zero-padded to whole bytes.
  struct Block {
    std::uint8_t type;
    std::uint32_t count;
    std::uint32_t headerBits = 0;
    std::vector<std::uint8_t> header;
  };
  std::vector<Block> blocks;
  // Holds the tokens of all non-stored blocks in stream order; the blocks' counts divide them.
  std::vector<Token> tokens;
};

// Decodes the packed stream, checking each literal and stored byte against expanded and each
// match's distance and length against the bytes before and after. It refuses nonzero padding, bits
// after the last block and expanded bytes left over.
bool parseStream(std::span<const std::uint8_t> packed, std::span<const std::uint8_t> expanded,
                 Parsed& out) {
  BitReader in{packed.data(), packed.size() * 8};
  std::uint64_t pos = 0;
  Codes fixed;
  fixedCodes(fixed);
  Codes dynamic;
  for (bool last = false; !last;) {
    last = in.get(1) != 0;
    const std::uint32_t type = in.get(2);
    if (in.bad || type > dynamicBlock) return false;
    Parsed::Block b;
    b.type = static_cast<std::uint8_t>(type);
    b.count = 0;
    if (type == storedBlock) {
      if (in.get((8 - in.at % 8) % 8) != 0) return false;  // padding we would not make
      const std::uint32_t len = in.get(16), nlen = in.get(16);
      // NLEN must be LEN's complement, and LEN must fit both the packed bytes left and the
      // expanded bytes left.
      if (in.bad || (len ^ 0xFFFF) != nlen || len > packed.size() - in.at / 8 ||
          len > expanded.size() - pos) {
        return false;
      }
      if (!std::equal(packed.begin() + static_cast<std::ptrdiff_t>(in.at / 8),
                      packed.begin() + static_cast<std::ptrdiff_t>(in.at / 8 + len),
                      expanded.begin() + static_cast<std::ptrdiff_t>(pos))) {
        return false;
      }
      in.at += std::size_t{len} * 8;
      pos += len;
      b.count = len;
      out.blocks.push_back(std::move(b));
      continue;
    }
    const Codes* codes = &fixed;
    if (type == dynamicBlock) {
      const std::size_t from = in.at;
      if (!readHeader(in, dynamic)) return false;
      b.headerBits = static_cast<std::uint32_t>(in.at - from);
      // Rereads the header's bits from where it began, 16 at a time, into b.header, aligned to bit
      // 0.
      BitReader copy{packed.data(), in.at, from};
      BitWriter w{b.header};
      for (std::uint32_t left = b.headerBits; left > 0;) {
        const unsigned k = std::min(left, 16u);
        w.put(copy.get(k), k);
        left -= k;
      }
      w.align();
      codes = &dynamic;
    }
    for (;;) {
      const int s = codes->lit.decode(in);
      if (s < 0) return false;
      if (s < 256) {
        if (pos >= expanded.size() || expanded[pos] != s) return false;
        out.tokens.push_back({});
        ++pos;
        ++b.count;
        continue;
      }
      if (s == endCode) break;
      // Symbols 286 and 287 have codes in the fixed table but stand for no length.
      if (s > 285) return false;
      const unsigned len = lengthBase[s - 257] + in.get(lengthExtra[s - 257]);
      const int ds = codes->dist.decode(in);
      if (ds < 0 || ds >= 30) return false;
      const unsigned dist = distBase[ds] + in.get(distExtra[ds]);
      if (in.bad || dist > pos || len > expanded.size() - pos) return false;
      // dist ≤ pos and is at most 32768, so dist - 1 fits 16 bits.
      out.tokens.push_back({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist - 1)});
      pos += len;
      ++b.count;
    }
    out.blocks.push_back(std::move(b));
  }
  // The last byte's padding, zero, then nothing.
  if (in.get((8 - in.at % 8) % 8) != 0) return false;
  return !in.bad && in.at == packed.size() * 8 && pos == expanded.size();
}

}  // namespace

// Impl is owned through a raw pointer and deleted in the destructor.
Reencoder::Reencoder() : impl_(new Impl) {}
Reencoder::~Reencoder() { delete impl_; }

bool Reencoder::encode(std::span<const std::uint8_t> packed, std::span<const std::uint8_t> expanded,
                       std::span<const std::uint8_t> tryRows, std::size_t maxBytes,
                       std::uint64_t& work, MatcherSet& set, std::vector<std::uint8_t>& diff) {
  // Keeps positions and the base arithmetic within 32 bits.
  if (expanded.size() >= UINT32_MAX / 2) return false;
  Parsed parsed;
  // work adds up effort for the caller: two per packed byte for the parse, then, for each row, the
  // candidates examined plus the stream's length.
  work += packed.size() * 2;
  if (!parseStream(packed, expanded, parsed)) return false;
  // The block section comes first in diff and is the same for every row.
  std::vector<std::uint8_t> head;
  putVarint(head, static_cast<std::uint32_t>(parsed.blocks.size()));
  for (const Parsed::Block& b : parsed.blocks) {
    putVarint(head, b.type);
    putVarint(head, b.count);
    if (b.type == dynamicBlock) {
      putVarint(head, b.headerBits);
      head.insert(head.end(), b.header.begin(), b.header.end());
    }
  }
  if (head.size() > maxBytes) return false;
  // Each row's differences, kept for the row with fewest bytes.
  std::vector<std::uint8_t> best, tail;
  bool found = false;
  Impl& m = *impl_;
  const std::uint64_t budget = stepBudget(expanded.size());
  for (const std::uint8_t row : tryRows) {
    const MatcherSet s{row, 15};
    // Once one row succeeds, a later row must come out smaller; before that, the block section
    // leaves the rest of maxBytes.
    const std::size_t room = found ? best.size() : maxBytes - head.size();
    tail.clear();
    std::vector<std::uint8_t> body;
    std::uint32_t count = 0;
    std::uint64_t last = 0;
    bool over = false;
    m.start(expanded, s);
    std::uint32_t pos = 0;
    std::size_t t = 0;
    for (const Parsed::Block& b : parsed.blocks) {
      // Stored blocks have no tokens: their bytes are skipped and t does not advance, matching
      // remake's index.
      if (b.type == storedBlock) {
        pos += b.count;
        continue;
      }
      for (std::uint32_t i = 0; i < b.count; ++i, ++t) {
        const Token& actual = parsed.tokens[t];
        // Predicting at every token keeps the matcher's state, including its cached look-ahead, in
        // step with remake, which also predicts at every token.
        const Token predicted = m.predict(pos);
        if (m.steps > budget) {
          over = true;
          break;
        }
        if (predicted != actual) {
          // Writes the index delta readDifference expects, then v (0 for a literal, else len - 2)
          // and the true distance.
          putVarint(body, static_cast<std::uint32_t>(count == 0 ? t : t - last - 1));
          putVarint(body, actual.len == 0 ? 0u : actual.len - 2u);
          if (actual.len != 0) putVarint(body, distanceOf(actual));
          last = t;
          ++count;
          // A count varint takes at most 5 bytes, so keeping body + 5 within room keeps count and
          // body within it too.
          if (body.size() + 5 > room) {
            over = true;
            break;
          }
        }
        // The matcher follows the actual tokens, not its own predictions, so its positions match
        // remake's.
        m.advance(pos, actual);
        pos += actual.len == 0 ? 1 : actual.len;
      }
      if (over) break;
    }
    work += m.steps + expanded.size();
    m.finish();
    if (over) continue;
    putVarint(tail, count);
    tail.insert(tail.end(), body.begin(), body.end());
    if (!found || tail.size() < best.size()) {
      best.swap(tail);
      set = s;
      found = true;
    }
    // Few enough that another row would save little.
    if (best.size() * 64 < packed.size()) break;
  }
  if (!found) return false;
  diff = std::move(head);
  diff.insert(diff.end(), best.begin(), best.end());
  // maxBytes bounds the final block section plus differences.
  return diff.size() <= maxBytes;
}

bool Reencoder::remake(std::span<const std::uint8_t> expanded, std::span<const std::uint8_t> diff,
                       const MatcherSet& set, std::uint32_t packed,
                       std::vector<std::uint8_t>& out) {
  if (set.row < 1 || set.row > 9 || set.hashBits < minHashBits || set.hashBits > maxHashBits ||
      expanded.size() >= UINT32_MAX / 2) {
    return false;
  }
  const std::size_t start = out.size();
  // Truncates out back to start, so a failed call leaves out as it was.
  const auto refuse = [&] {
    out.resize(start);
    return false;
  };
  // The blocks, then the differences after them.
  Cursor blocks{diff.data(), diff.data() + diff.size()};
  const std::uint32_t nblocks = blocks.get();
  // More blocks than bytes cannot be read.
  if (blocks.bad || nblocks == 0 || nblocks > diff.size()) return false;
  // A copy skips the block entries to reach the differences, while blocks stays behind to reread
  // them during writing.
  Cursor differences = blocks;
  BlockEntry entry;
  for (std::uint32_t i = 0; i < nblocks; ++i) {
    if (!readBlock(differences, entry)) return false;
  }
  std::uint32_t left = differences.get();
  if (differences.bad) return false;
  std::uint64_t nextIndex = 0;
  Token correction;
  // The first difference is read ahead; index == nextIndex then marks the token it replaces.
  if (left > 0 && !readDifference(differences, nextIndex, correction, true)) return false;

  Impl& m = *impl_;
  const std::uint64_t budget = stepBudget(expanded.size());
  m.start(expanded, set);
  // Finish calls finish() on every return from here on, keeping base ahead of this stream's
  // entries.
  struct Finish {
    Impl& m;
    ~Finish() { m.finish(); }
  } finish{m};
  const std::uint32_t n = static_cast<std::uint32_t>(expanded.size());
  BitWriter w{out};
  Codes fixed, dynamic;
  fixedCodes(fixed);
  std::uint32_t pos = 0;
  std::uint64_t index = 0;
  for (std::uint32_t i = 0; i < nblocks; ++i) {
    if (!readBlock(blocks, entry)) return refuse();
    // BFINAL is set on the last block only.
    w.put(i + 1 == nblocks ? 1 : 0, 1);
    w.put(entry.type, 2);
    if (entry.type == storedBlock) {
      if (entry.count > n - pos) return refuse();
      // After align no bits are pending, so the raw bytes can go straight into out.
      w.align();
      w.put(entry.count, 16);
      w.put(entry.count ^ 0xFFFF, 16);
      out.insert(out.end(), expanded.begin() + pos, expanded.begin() + pos + entry.count);
      pos += entry.count;
      // Output longer than packed can no longer match, so writing stops early.
      if (out.size() - start > packed) return refuse();
      continue;
    }
    const Codes* codes = &fixed;
    if (entry.type == dynamicBlock) {
      if (!headerCodes(entry, dynamic)) return refuse();
      BitReader copy{entry.header, entry.headerBits};
      for (std::uint32_t bits = entry.headerBits; bits > 0;) {
        const unsigned k = std::min(bits, 16u);
        w.put(copy.get(k), k);
        bits -= k;
      }
      codes = &dynamic;
    }
    if (entry.count > n - pos) return refuse();  // a token takes a byte at least
    for (std::uint32_t k = 0; k < entry.count; ++k, ++index) {
      if (pos >= n) return refuse();
      // Predicted even where a difference stands: the prediction leaves its
      // look ahead for the next token, as it did when encoding.
      Token t = m.predict(pos);
      if (m.steps > budget) return refuse();
      // Corrections apply in index order; the next one is read only while some remain.
      if (left > 0 && index == nextIndex) {
        t = correction;
        if (--left > 0 && !readDifference(differences, nextIndex, correction, false)) {
          return refuse();
        }
      }
      if (t.len == 0) {
        if (!codes->lit.put(w, expanded[pos])) return refuse();
        m.advance(pos, t);
        ++pos;
        continue;
      }
      const std::uint32_t dist = distanceOf(t);
      // A correction may carry any length and distance, so both are checked against the bytes at
      // hand before writing.
      if (t.len < 3 || t.len > n - pos || dist > pos) return refuse();
      const unsigned ls = lengthSymbol(t.len), ds = distSymbol(dist);
      if (!codes->lit.put(w, 257 + ls)) return refuse();
      w.put(t.len - lengthBase[ls], lengthExtra[ls]);
      if (!codes->dist.put(w, ds)) return refuse();
      w.put(dist - distBase[ds], distExtra[ds]);
      m.advance(pos, t);
      pos += t.len;
      if (out.size() - start > packed) return refuse();
    }
    if (!codes->lit.put(w, endCode)) return refuse();
  }
  w.align();
  // Success needs every difference used, no bytes after them, every expanded byte covered and
  // exactly packed bytes written.
  if (left > 0 || differences.p != differences.end || pos != n || out.size() - start != packed) {
    return refuse();
  }
  return true;
}

// Checks difference data knowing only the expanded length. Block entries and dynamic headers must
// parse, and the counts (bytes for stored blocks, tokens otherwise, each token taking a byte at
// least) may not exceed expanded. The differences may number no more than the tokens, and nothing
// may follow them.
bool diffSound(std::span<const std::uint8_t> diff, std::uint32_t expanded) {
  Cursor c{diff.data(), diff.data() + diff.size()};
  const std::uint32_t nblocks = c.get();
  if (c.bad || nblocks == 0 || nblocks > diff.size()) return false;
  std::uint64_t bytes = 0, symbols = 0;
  BlockEntry b;
  Codes codes;
  for (std::uint32_t i = 0; i < nblocks; ++i) {
    if (!readBlock(c, b)) return false;
    if (b.type == dynamicBlock && !headerCodes(b, codes)) return false;
    bytes += b.count;
    if (b.type != storedBlock) symbols += b.count;
  }
  if (bytes > expanded) return false;
  const std::uint32_t count = c.get();
  if (c.bad || count > symbols) return false;
  std::uint64_t index = 0;
  Token t;
  for (std::uint32_t i = 0; i < count; ++i) {
    // index >= symbols catches a delta that points past the last token.
    if (!readDifference(c, index, t, i == 0) || index >= symbols) return false;
  }
  return c.p == c.end;
}

}  // namespace ornik::stages::deflate
