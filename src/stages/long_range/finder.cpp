#include "stages/long_range/finder.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/fail.hpp"

namespace ornik::stages {

namespace {

// Length of the common prefix of a and b, at most n.
std::size_t commonPrefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
      } else {
        return i + static_cast<std::size_t>(std::countl_zero(x ^ y) / 8);
      }
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The rolling hash of the last seedSpan bytes (at most hashSpan, the bytes
// of earlier content kept before a block): a polynomial in a fixed odd base
// modulo 2^64, so a byte leaves by subtracting its term.
constexpr std::size_t hashSpan = 32;
constexpr std::uint64_t hashBase = 0x100000001B3ull;
constexpr std::uint64_t hashMix = 0x9E3779B97F4A7C15ull;

std::uint64_t baseToThe(std::size_t span) {
  std::uint64_t p = 1;
  for (std::size_t i = 0; i < span; ++i) p *= hashBase;
  return p;
}

// A bent match's back scan reaches no further than this before its seed.
constexpr std::size_t bendBackReach = 4096;

// The table's full size, and the size it starts from.
int tableLog(int windowLog, const FinderTuning& tuning) {
  return std::clamp(windowLog - tuning.anchorLog, 16, 28);
}
constexpr int firstTableLog = 16;

}  // namespace

FinderTuning finderTuning(int memoryOption, bool bend) {
  FinderTuning tuning;
  tuning.nearDistance = std::uint64_t{1} << (std::clamp(memoryOption, 0, 9) + 19);
  if (bend) {
    tuning.bend = true;
    tuning.seedSpan = 12;
  }
  return tuning;
}

// ---- The repeat finder ----------------------------------------------------------

// Anchors' offsets (plus one; 0 is empty) modulo 2^32, which names them
// unambiguously within any window, in a table that keeps the latest per
// bucket. The table is reserved at its full size but used as a prefix that
// doubles as anchors fill it, never past what the plan counts for the
// content seen so far, so a small content touches little of it; when it
// grows depends on the content alone, so a file and a pipe of the same
// content give the same bytes.
struct RepeatFinder::Table {
  explicit Table(int log) : maxBits(log), bits(std::min(log, firstTableLog)) {
    entries.reset(static_cast<std::uint32_t*>(std::calloc(std::size_t{1} << maxBits, 4)));
    if (!entries) throw std::bad_alloc();
  }
  int maxBits;
  int bits;
  std::uint64_t occupied = 0;  // buckets that hold an anchor
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  // calloc: pages past the prefix in use are never made.
  std::unique_ptr<std::uint32_t, Free> entries;
};

namespace {

// Entries used for at most `contentSize` bytes: the table doubles while it
// has fewer than four buckets for each anchor the content can hold at the
// usual rate (a content that anchors more often gets no more).
int usedTableLog(int maxBits, int anchorLog, std::uint64_t contentSize) {
  const std::uint64_t anchors = (contentSize >> anchorLog) + 1;
  int bits = std::min(maxBits, firstTableLog);
  while (bits < maxBits && anchors * 4 > (std::uint64_t{1} << bits)) ++bits;
  return bits;
}

}  // namespace

std::uint64_t RepeatFinder::tableBytes(int windowLog, const FinderTuning& tuning) {
  return (std::uint64_t{1} << tableLog(windowLog, tuning)) * 4;
}

std::uint64_t RepeatFinder::memory(int windowLog, std::uint32_t blockSize,
                                   const FinderTuning& tuning, std::uint64_t contentSize) {
  const std::uint64_t block = std::min<std::uint64_t>(blockSize, contentSize);
  const std::uint64_t table =
      std::uint64_t{4} << usedTableLog(tableLog(windowLog, tuning), tuning.anchorLog, contentSize);
  return historyBytes(windowLog, contentSize) + block + hashSpan + table;
}

RepeatFinder::RepeatFinder(int windowLog, std::uint32_t blockSize, const FinderTuning& tuning,
                           std::uint64_t sizeHint)
    : tuning_(tuning), blockSize_(blockSize), history_(windowLog, sizeHint) {
  if (blockSize == 0 || tuning.minMatch < hashSpan || tuning.anchorLog < 0 ||
      tuning.anchorLog > 16 || tuning.seedSpan < 8 || tuning.seedSpan > hashSpan) {
    fail(ErrorCode::badParameter, "repeat finder tuning");
  }
  table_ = std::make_unique<Table>(tableLog(windowLog, tuning));
  const std::uint64_t firstBlock =
      sizeHint > 0 ? std::min<std::uint64_t>(sizeHint, blockSize) : blockSize;
  pending_.reserve(hashSpan + static_cast<std::size_t>(firstBlock));
  pending_.resize(hashSpan);
}

// Doubles the table in place: bucket b's entry moves to 2b or 2b + 1 by the
// next bit of its anchor's hash, recomputed from the content held. Going
// down from the top, both targets are already cleared. `latest` is the
// newest anchor entered; entries outside the window go.
void RepeatFinder::growTable(std::uint64_t latest) {
  Table& t = *table_;
  std::uint32_t* const e = t.entries.get();
  const int shift = 64 - tuning_.anchorLog - (t.bits + 1);
  const std::uint64_t window = history_.window();
  std::uint64_t kept = 0;
  for (std::size_t b = std::size_t{1} << t.bits; b-- > 0;) {
    const std::uint32_t entry = e[b];
    e[b] = 0;
    if (entry == 0) continue;
    const std::uint64_t distance =
        static_cast<std::uint32_t>(static_cast<std::uint32_t>(latest + 1) - entry);
    if (distance > window || distance > latest || latest - distance < history_.begin()) continue;
    const std::uint64_t anchor = latest - distance;
    std::uint64_t hash = 0;
    for (std::size_t k = 0; k < tuning_.seedSpan; ++k) hash = hash * hashBase + byteAt(anchor + k);
    e[2 * b + (((hash * hashMix) >> shift) & 1)] = entry;
    ++kept;
  }
  t.occupied = kept;
  ++t.bits;
}

RepeatFinder::~RepeatFinder() = default;

void RepeatFinder::release() {
  if (handedOut_) {
    // The block handed out goes into the history; its tail stays before the next.
    const std::span<const std::uint8_t> block(pending_.data() + hashSpan, filled_);
    history_.append(block);
    std::memmove(pending_.data(), pending_.data() + filled_, hashSpan);
    pending_.resize(hashSpan);
    filled_ = 0;
    handedOut_ = false;
  }
}

std::size_t RepeatFinder::feed(std::span<const std::uint8_t> content) {
  release();
  if (finished_) fail(ErrorCode::misuse, "content after its end");
  const std::size_t n = std::min<std::size_t>(content.size(), blockSize_ - filled_);
  pending_.insert(pending_.end(), content.begin(),
                  content.begin() + static_cast<std::ptrdiff_t>(n));
  filled_ += n;
  return n;
}

void RepeatFinder::finish() {
  release();
  finished_ = true;
}

bool RepeatFinder::next(FoundBlock& out) {
  release();
  if (filled_ == 0 || (filled_ < blockSize_ && !finished_ && !blockEnded_)) return false;
  blockEnded_ = false;
  search(out);
  handedOut_ = true;
  return true;
}

std::uint8_t RepeatFinder::byteAt(std::uint64_t offset) const {
  const std::uint64_t start = history_.end();
  return offset >= start ? pending_[hashSpan + static_cast<std::size_t>(offset - start)]
                         : history_.at(offset);
}

// How many bytes from content offset `from` on equal the block's from index
// `at`, up to index `limit`.
std::size_t RepeatFinder::forward(std::uint64_t from, std::size_t at, std::size_t limit) const {
  const std::uint8_t* const block = pending_.data() + hashSpan;
  const std::uint64_t start = history_.end();
  std::size_t n = 0;
  while (from + n < start && at + n < limit) {
    const std::span<const std::uint8_t> src = history_.run(from + n);
    const std::size_t chunk = std::min(src.size(), limit - at - n);
    const std::size_t same = commonPrefix(src.data(), block + at + n, chunk);
    n += same;
    if (same < chunk) return n;
  }
  if (at + n < limit) {
    n += commonPrefix(block + static_cast<std::size_t>(from + n - start), block + at + n,
                      limit - at - n);
  }
  return n;
}

// Bending pays while the equal bytes it covers outweigh the differences, at
// bendCost each: where a match at `distance` that is equal up to block index
// `at` ends at best (after an equal byte), up to index `limit`. It gives up
// once the balance has fallen bendGiveUp below its best. `gain` gets the
// balance up to that end; `scanned`, the index where it gave up.
std::size_t RepeatFinder::bendOn(std::uint64_t distance, std::size_t at, std::size_t limit,
                                 std::uint64_t& gain, std::size_t& scanned) const {
  const std::uint64_t offset = history_.end();
  const std::uint8_t* const block = pending_.data() + hashSpan;
  const std::uint64_t cost = tuning_.bendCost;
  const std::uint64_t giveUp = tuning_.bendGiveUp;
  std::size_t end = at;
  std::uint64_t balance = giveUp;  // starts at giveUp, so it never falls below 0
  std::uint64_t best = balance;
  std::size_t i = at;
  for (; i < limit;) {
    const std::uint64_t from = offset + i - distance;
    if (byteAt(from) == block[i]) {
      const std::size_t n = forward(from, i, limit);
      i += n;
      balance += n;
      if (balance > best) {
        best = balance;
        end = i;
      }
      continue;
    }
    if (balance < best - giveUp + cost) break;
    balance -= cost;
    ++i;
  }
  gain = best - giveUp;
  scanned = i;
  return end;
}

// The same backwards: where such a match, equal from block index `at` on,
// begins at best, down to index `floor`.
std::size_t RepeatFinder::bendBack(std::uint64_t distance, std::size_t at, std::size_t floor,
                                   std::uint64_t& gain) const {
  const std::uint64_t offset = history_.end();
  const std::uint8_t* const block = pending_.data() + hashSpan;
  const std::uint64_t cost = tuning_.bendCost;
  const std::uint64_t giveUp = tuning_.bendGiveUp;
  std::size_t begin = at;
  std::uint64_t balance = giveUp;
  std::uint64_t best = balance;
  for (std::size_t i = at; i > floor && offset + i > distance; --i) {
    if (byteAt(offset + i - 1 - distance) == block[i - 1]) {
      if (++balance > best) {
        best = balance;
        begin = i - 1;
      }
      continue;
    }
    if (balance < best - giveUp + cost) break;
    balance -= cost;
  }
  gain = best - giveUp;
  return begin;
}

void RepeatFinder::search(FoundBlock& out) {
  const std::uint64_t offset = history_.end();
  const std::size_t size = filled_;
  const std::uint8_t* const block = pending_.data() + hashSpan;
  const std::uint64_t window = history_.window();
  out.offset = offset;
  out.content = {block, size};
  out.sequences.clear();
  out.literals.clear();

  const auto shortest = [&](std::uint64_t distance) {
    return distance < tuning_.nearDistance ? std::max(tuning_.minMatch, tuning_.nearMinMatch)
                                           : tuning_.minMatch;
  };
  const auto leastGain = [&](std::uint64_t distance) -> std::uint64_t {
    return distance < tuning_.nearDistance ? tuning_.bentNearMinGain : tuning_.bentMinGain;
  };
  std::size_t literalStart = 0;
  const auto take = [&](std::size_t start, std::size_t length, std::uint64_t distance,
                        bool bent = false) {
    out.literals.insert(out.literals.end(), block + literalStart, block + start);
    out.sequences.push_back({static_cast<std::uint32_t>(start - literalStart),
                             static_cast<std::uint32_t>(length), distance, bent});
    if (bent) {
      // The differences go to the literals, mostly zeros.
      for (std::size_t j = start; j < start + length; ++j) {
        out.literals.push_back(static_cast<std::uint8_t>(block[j] - byteAt(offset + j - distance)));
      }
    }
    literalStart = start + length;
    last_ = distance;
  };
  // A match at `distance`, equal from `equalStart` to `equalEnd`: bent on
  // both ways where that pays and the frame allows, else as it is. False
  // when neither is long enough.
  const auto takeMatch = [&](std::size_t equalStart, std::size_t equalEnd, std::uint64_t distance) {
    if (tuning_.bend) {
      // The balance of equal and differing bytes says whether the reference
      // and its differences cost less than the content they stand for.
      std::uint64_t backGain = 0, onGain = 0;
      std::size_t scanned = equalEnd;
      const std::size_t floor =
          std::max(literalStart, equalStart > bendBackReach ? equalStart - bendBackReach : 0);
      const std::size_t start = bendBack(distance, equalStart, floor, backGain);
      const std::size_t end = bendOn(distance, equalEnd, size, onGain, scanned);
      scannedDistance_ = distance;
      scannedEnd_ = offset + scanned;
      const bool bent = start < equalStart || end > equalEnd;
      // An exact one the codec's match model reaches stays as without bending.
      const std::uint64_t least =
          bent || distance >= tuning_.nearDistance ? leastGain(distance) : shortest(distance);
      if (equalEnd - equalStart + backGain + onGain < least) return false;
      take(start, end - start, distance, bent);
    } else if (equalEnd - equalStart >= shortest(distance)) {
      take(equalStart, equalEnd - equalStart, distance);
    } else {
      return false;
    }
    if (literalStart == size) carry_ = distance;
    return true;
  };

  // A repeat of the last distance is checked at every literal near the
  // last match: it is cheap to code, and edits leave runs of them. Further
  // on, short ones are similar content rather than the same, which the
  // codec codes better in context.
  const auto repeat = [&](std::size_t i) -> std::size_t {
    if (last_ == 0 || offset + i < last_ || byteAt(offset + i - last_) != block[i]) return 0;
    const std::size_t n = forward(offset + i - last_, i, size);
    return n >= tuning_.repeatMinMatch ? n : 0;
  };

  // A match that ran to the end of the last block goes on where it can.
  if (const std::uint64_t distance = carry_; distance != 0) {
    carry_ = 0;
    takeMatch(0, forward(offset - distance, 0, size), distance);
  }

  Table& table = *table_;
  std::uint32_t* const entries = table.entries.get();
  int bucketShift = 64 - tuning_.anchorLog - table.bits;
  std::uint64_t bucketMask = (std::uint64_t{1} << table.bits) - 1;
  const std::size_t span = tuning_.seedSpan;
  const std::uint64_t leaving = baseToThe(span);
  // before[i] is `span` bytes before block[i]
  const std::uint8_t* const before = pending_.data() + hashSpan - span;
  std::uint64_t hash = hash_;
  for (std::size_t i = 0; i < size; ++i) {
    hash = hash * hashBase + block[i] - leaving * before[i];
    if (i >= literalStart && tuning_.repeatMinMatch > 0 &&
        i - literalStart <= tuning_.repeatMaxGap) {
      if (const std::size_t n = repeat(i)) {
        take(i, n, last_);
        if (literalStart == size) carry_ = last_;
      }
    }
    const std::uint64_t mixed = hash * hashMix;
    if (tuning_.anchorLog > 0 && (mixed >> (64 - tuning_.anchorLog)) != 0) continue;
    if (offset + i + 1 < span) continue;
    const std::uint64_t anchor = offset + i + 1 - span;  // may be in the last block
    const std::size_t bucket = static_cast<std::size_t>((mixed >> bucketShift) & bucketMask);
    std::uint32_t* const e = entries + bucket;
    const std::uint64_t distance =
        *e == 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint32_t>(anchor + 1) - *e);
    if (*e == 0) ++table.occupied;
    *e = static_cast<std::uint32_t>(anchor + 1);
    if (table.occupied * 4 > bucketMask + 1 && table.bits < table.maxBits &&
        table.bits < usedTableLog(table.maxBits, tuning_.anchorLog, anchor + hashSpan)) {
      growTable(anchor);
      bucketShift = 64 - tuning_.anchorLog - table.bits;
      bucketMask = (std::uint64_t{1} << table.bits) - 1;
    }
    // Anchors whose bytes begin before the literals (in a match, or in the
    // last block) only go into the table.
    if (i + 1 < span + literalStart || distance == 0 || distance > window || distance > anchor) {
      continue;
    }
    const std::size_t start = i + 1 - span;
    // Bent on through already from a seed at this distance.
    if (distance == scannedDistance_ && offset + start < scannedEnd_) continue;
    const std::size_t ahead = forward(anchor - distance, start, size);
    if (ahead < span) continue;  // another content with the same hash
    std::size_t back = 0;
    while (start - back > literalStart && anchor - back > distance &&
           byteAt(anchor - back - 1 - distance) == block[start - back - 1]) {
      ++back;
    }
    if (!takeMatch(start - back, start + ahead, distance)) continue;
    // Hash on through the match, entering its anchors: later copies refer to
    // the nearest one.
  }
  hash_ = hash;
  out.literals.insert(out.literals.end(), block + literalStart, block + size);
}

}  // namespace ornik::stages
