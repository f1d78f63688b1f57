#include "stages/deflate/engine.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/fail.hpp"

namespace ornik::stages::deflate {

namespace {

// Deflate output is compared and handed on in pieces of this size, the same
// when compressing and restoring.
constexpr std::size_t pieceSize = 16 * 1024;
// What a deflate state's reset costs in input bytes deflated, about.
constexpr std::uint64_t resetWork = 32 * 1024;
// Parameter sets tried on one stream, and the block's search work per byte
// (each of the search and our own re-encoder has that much): a block of
// nothing but the gzip program's -9 members expands about four times and
// takes most of it.
constexpr std::size_t maxTries = 24;
constexpr std::uint64_t workPerByte = 64;
// A gzip member's name or comment longer than this is no member's.
constexpr std::size_t maxNameBytes = 1024;
// How far a stream's inflating may run ahead of the bound before it is given
// up as a bomb.
constexpr std::uint64_t inflateSlack = 1 << 20;
// Our own re-encoder's differences may take at most this share of the packed bytes.
constexpr std::size_t maxDiffShare = 8;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
unsigned le16(const std::uint8_t* p) { return p[0] | unsigned{p[1]} << 8; }

void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t crcOf(std::span<const std::uint8_t> b, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(crc32_z(crc, b.data(), b.size()));
}
std::uint32_t adlerOf(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(adler32_z(1, b.data(), b.size()));
}

constexpr std::uint8_t idat[4] = {'I', 'D', 'A', 'T'};

}  // namespace

// ---- Deflating ------------------------------------------------------------------

Deflater::~Deflater() {
  for (State& s : states_) {
    if (s.windowBits != 0) deflateEnd(&s.z);
  }
}

z_stream& Deflater::prepare(const Params& p) {
  for (State& s : states_) {
    if (s.windowBits == p.windowBits && s.memLevel == p.memLevel) {
      // After a reset the new level and strategy take effect with nothing flushed.
      if (deflateReset(&s.z) != Z_OK || deflateParams(&s.z, p.level, p.strategy) != Z_OK) {
        fail(ErrorCode::misuse, "zlib refused its deflate parameters");
      }
      return s.z;
    }
  }
  State& s = states_[evict_];
  evict_ = (evict_ + 1) % states_.size();
  if (s.windowBits != 0) deflateEnd(&s.z);
  s = State{};
  if (deflateInit2(&s.z, p.level, Z_DEFLATED, -p.windowBits, p.memLevel, p.strategy) != Z_OK) {
    fail(ErrorCode::outOfMemory, "a deflate state");
  }
  s.windowBits = p.windowBits;
  s.memLevel = p.memLevel;
  return s.z;
}

template <class Sink>
bool Deflater::run(z_stream& z, std::span<const std::uint8_t> in, Sink&& sink) {
  buffer_.resize(pieceSize);
  z.next_in = const_cast<Bytef*>(in.data());  // zlib's input is not const
  z.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    z.next_out = buffer_.data();
    z.avail_out = static_cast<uInt>(pieceSize);
    const int ret = ::deflate(&z, Z_FINISH);
    if (ret != Z_OK && ret != Z_STREAM_END) return false;
    if (!sink(std::span<const std::uint8_t>(buffer_.data(), pieceSize - z.avail_out))) return false;
    if (ret == Z_STREAM_END) return true;
  }
}

bool Deflater::matches(std::span<const std::uint8_t> in, std::span<const std::uint8_t> packed,
                       const Params& params, std::uint64_t& work) {
  z_stream& z = prepare(params);
  std::size_t at = 0;
  const bool ended = run(z, in, [&](std::span<const std::uint8_t> piece) {
    if (piece.size() > packed.size() - at ||
        !std::equal(piece.begin(), piece.end(), packed.begin() + static_cast<std::ptrdiff_t>(at))) {
      return false;
    }
    at += piece.size();
    return true;
  });
  work += resetWork + (in.size() - z.avail_in);
  return ended && at == packed.size();
}

bool Deflater::remake(std::span<const std::uint8_t> in, const Params& params, std::uint32_t packed,
                      std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  const bool ended = run(prepare(params), in, [&](std::span<const std::uint8_t> piece) {
    if (piece.size() > packed - (out.size() - start)) return false;
    out.insert(out.end(), piece.begin(), piece.end());
    return true;
  });
  if (ended && out.size() - start == packed) return true;
  out.resize(start);
  return false;
}

void wrapRegion(const Recipe& r, std::span<const std::uint8_t> expanded, std::size_t start,
                std::vector<std::uint8_t>& out) {
  switch (r.wrapper) {
    case Wrapper::none:
      return;
    case Wrapper::gzip:
      putLe32(out, crcOf(expanded));
      putLe32(out, static_cast<std::uint32_t>(expanded.size()));
      return;
    case Wrapper::zlib:
      putBe32(out, adlerOf(expanded));
      return;
    case Wrapper::png:
      break;
  }
  putBe32(out, adlerOf(expanded));
  const std::vector<std::uint8_t> stream(out.begin() + static_cast<std::ptrdiff_t>(start),
                                         out.end());
  out.resize(start);
  // The first chunk: its type and zlib header are in place before `start`.
  out.insert(out.end(), stream.begin(), stream.begin() + r.first);
  putBe32(out, crcOf({out.data() + start - 6, r.first + 6}));
  for (std::size_t at = r.first; at < stream.size();) {
    const std::size_t n = std::min<std::size_t>(r.chunk, stream.size() - at);
    putBe32(out, static_cast<std::uint32_t>(n));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), idat, idat + 4);
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
               stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    putBe32(out, crcOf({out.data() + typeAt, n + 4}));
    at += n;
  }
}

// ---- Finding and expanding ----------------------------------------------------------

struct Expander::Candidate {
  std::size_t start = 0;  // the first deflate byte in the block
  Wrapper wrapper = Wrapper::none;
  // The levels zlib may have used, likeliest first, and whether a strategy
  // without matches (Huffman codes alone, runs) may have made it.
  std::span<const std::uint8_t> levels;
  bool fast = true;
  std::uint8_t windowBits = 15;
  bool filtered = false;  // zlib's filtered strategy first
  // Image data: the run of IDAT chunks ends at `end`; the stream sits in
  // joined_ after its two header bytes.
  std::size_t end = 0;
  std::uint32_t first = 0;
  std::uint32_t chunk = 0;
};

Expander::Expander(std::uint32_t limit) : limit_(limit), maxLimit_(limit) {
  if (inflateInit2(&inflater_, -15) != Z_OK) fail(ErrorCode::outOfMemory, "an inflate state");
  inflaterLive_ = true;
}

Expander::~Expander() {
  if (inflaterLive_) inflateEnd(&inflater_);
}

namespace {

// What zlib writes in a header says which levels it used: a gzip header's
// XFL is 2 for level 9, 4 for level 1 or a strategy without matches, else 0;
// a zlib header's FLEVEL is 0 for those, 1 for levels 2 to 5, 2 for 6, 3 above.
constexpr std::uint8_t anyLevel[] = {6, 9, 1, 5, 4, 7, 8, 3, 2};
constexpr std::uint8_t level1[] = {1};
constexpr std::uint8_t level9[] = {9};
constexpr std::uint8_t level6[] = {6};
constexpr std::uint8_t middle[] = {6, 5, 4, 3, 2, 7, 8};
constexpr std::uint8_t low[] = {5, 4, 3, 2};
constexpr std::uint8_t high[] = {9, 7, 8};

void gzipLevels(std::uint8_t xfl, std::span<const std::uint8_t>& levels, bool& fast) {
  fast = xfl == 4;
  using Levels = std::span<const std::uint8_t>;
  levels = xfl == 2 ? Levels(level9) : xfl == 4 ? Levels(level1) : Levels(middle);
}

void zlibLevels(std::uint8_t flg, std::span<const std::uint8_t>& levels, bool& fast) {
  static constexpr std::span<const std::uint8_t> byFlag[4] = {level1, low, level6, high};
  fast = flg >> 6 == 0;
  levels = byFlag[flg >> 6];
}

}  // namespace

bool Expander::find(std::span<const std::uint8_t> b, std::size_t at, Candidate& c) {
  const std::size_t n = b.size();
  const std::uint8_t* p = b.data() + at;
  const std::size_t left = n - at;
  // A gzip member.
  if (left > 18 && p[0] == 0x1f && p[1] == 0x8b && p[2] == 8 && (p[3] & 0xE0) == 0) {
    const std::uint8_t flags = p[3];
    std::size_t q = 10;
    if ((flags & 4) != 0) q += 2 + le16(p + 10);  // FEXTRA
    for (const std::uint8_t field : {8, 16}) {    // FNAME, FCOMMENT
      if ((flags & field) == 0 || q >= left) continue;
      const void* zero = std::memchr(p + q, 0, std::min(left - q, maxNameBytes));
      if (zero == nullptr) return false;
      q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p) + 1;
    }
    if ((flags & 2) != 0) q += 2;  // FHCRC
    if (q >= left) return false;
    c.start = at + q;
    c.wrapper = Wrapper::gzip;
    if (p[8] == 0 || p[8] == 2 || p[8] == 4) {
      gzipLevels(p[8], c.levels, c.fast);
    } else {
      c.levels = anyLevel;
    }
    return true;
  }
  // A zip entry, deflated and not encrypted.
  if (left > 30 && p[0] == 'P' && p[1] == 'K' && p[2] == 3 && p[3] == 4) {
    const unsigned flags = le16(p + 6);
    if (le16(p + 8) != 8 || (flags & 1) != 0) return false;
    const std::size_t q = 30 + le16(p + 26) + le16(p + 28);
    if (q >= left) return false;
    c.start = at + q;
    c.wrapper = Wrapper::none;
    c.levels = anyLevel;
    return true;
  }
  // A run of IDAT chunks holding one zlib stream.
  if (left > 14 && std::memcmp(p + 4, idat, 4) == 0) {
    c.wrapper = Wrapper::png;
    c.start = 0;  // until the run holds a stream
    joined_.clear();
    std::vector<std::uint32_t> lengths;
    std::size_t q = at;
    while (n - q >= 12 && std::memcmp(b.data() + q + 4, idat, 4) == 0) {
      const std::uint32_t length = be32(b.data() + q);
      if (length > n - q - 12) break;
      joined_.insert(joined_.end(), b.data() + q + 8, b.data() + q + 8 + length);
      lengths.push_back(length);
      q += 12 + length;
    }
    c.end = std::max(q, at + 1);
    if (lengths.empty() || lengths[0] < 3) return true;  // skipped as a whole: no stream
    const std::uint8_t cmf = joined_[0], flg = joined_[1];
    if ((cmf & 15) != 8 || cmf >> 4 > 7 || (cmf * 256u + flg) % 31 != 0 || (flg & 0x20) != 0) {
      return true;
    }
    // Equal chunks after the first, the last one no longer.
    for (std::size_t i = 2; i < lengths.size(); ++i) {
      if (lengths[i] > lengths[1] || (lengths[i] != lengths[1] && i + 1 != lengths.size())) {
        return true;
      }
    }
    c.start = at + 10;
    zlibLevels(flg, c.levels, c.fast);
    c.windowBits = static_cast<std::uint8_t>(std::max(9, (cmf >> 4) + 8));
    c.filtered = true;
    c.first = lengths[0] - 2;
    c.chunk = lengths.size() > 1 ? lengths[1] : 0;
    return true;
  }
  // A zlib stream.
  if (left > 6 && (p[0] & 15) == 8 && p[0] >> 4 <= 7 && (p[0] * 256u + p[1]) % 31 == 0 &&
      (p[1] & 0x20) == 0) {
    c.start = at + 2;
    c.wrapper = Wrapper::zlib;
    zlibLevels(p[1], c.levels, c.fast);
    c.windowBits = static_cast<std::uint8_t>(std::max(9, (p[0] >> 4) + 8));
    return true;
  }
  return false;
}

// The raw deflate stream at the front of `in`, inflated into the first
// inflated_ bytes of scratch_ (at most `cap`): its length in `in`, or 0 when it
// is damaged, cut or too big.
std::size_t Expander::inflateRaw(std::span<const std::uint8_t> in, std::size_t cap) {
  if (inflateReset(&inflater_) != Z_OK) return 0;
  // Inflating is several times faster than deflating; a false start costs a little.
  const auto inflateWork = [&] { return (inflater_.total_in + inflater_.total_out) / 4 + 64; };
  inflater_.next_in = const_cast<Bytef*>(in.data());
  inflater_.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
  std::size_t have = 0;
  for (;;) {
    if (have >= cap) {
      work_ += inflateWork();
      return 0;
    }
    if (have == scratch_.size()) {
      scratch_.resize(std::min(cap, std::max<std::size_t>(2 * have, 64 * 1024)));
    }
    inflater_.next_out = scratch_.data() + have;
    inflater_.avail_out =
        static_cast<uInt>(std::min<std::size_t>(std::min(scratch_.size(), cap) - have, 1 << 30));
    const uInt room = inflater_.avail_out;
    const int ret = ::inflate(&inflater_, Z_NO_FLUSH);
    have += room - inflater_.avail_out;
    if (ret == Z_STREAM_END) {
      inflated_ = have;
      work_ += inflateWork();
      return inflater_.total_in;
    }
    // Damaged, cut (the input ended first) or a bomb.
    if ((ret != Z_OK && ret != Z_BUF_ERROR) || inflater_.avail_out != 0 ||
        have > maxRatio * std::uint64_t{inflater_.total_in} + inflateSlack) {
      work_ += inflateWork();
      return 0;
    }
  }
}

bool Expander::search(std::span<const std::uint8_t> packed, std::size_t expanded,
                      const Candidate& c, Params& found) {
  std::vector<Params> tries;
  const auto add = [&](Params p) {
    if (std::find(tries.begin(), tries.end(), p) == tries.end()) tries.push_back(p);
  };
  const auto fits = [&](const Params& p) {
    return p.windowBits == c.windowBits &&
           (p.strategy >= Z_HUFFMAN_ONLY
                ? c.fast
                : std::find(c.levels.begin(), c.levels.end(), p.level) != c.levels.end());
  };
  for (const Params& p : recent_) {
    if (fits(p)) add(p);
  }
  const std::uint8_t s0 = c.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
  const std::uint8_t s1 = c.filtered ? Z_DEFAULT_STRATEGY : Z_FILTERED;
  const std::span<const std::uint8_t> likely =
      c.levels.first(std::min<std::size_t>(4, c.levels.size()));
  for (const std::uint8_t level : c.levels) add({level, 8, c.windowBits, s0});
  for (const std::uint8_t level : likely) add({level, 9, c.windowBits, s0});
  for (const std::uint8_t level : likely) add({level, 8, c.windowBits, s1});
  for (const std::uint8_t level : likely) add({level, 9, c.windowBits, s1});
  // Neither looks for matches in the window: the level does not matter.
  if (c.fast) {
    add({6, 8, c.windowBits, Z_HUFFMAN_ONLY});
    add({6, 8, c.windowBits, Z_RLE});
  }
  if (tries.size() > maxTries) tries.resize(maxTries);

  const std::span<const std::uint8_t> in(scratch_.data(), expanded);
  for (const Params& p : tries) {
    if (work_ >= workBudget_) return false;
    ++stats_.tries;
    if (deflater_.matches(in, packed, p, work_)) {
      found = p;
      recent_.erase(std::remove(recent_.begin(), recent_.end(), p), recent_.end());
      recent_.insert(recent_.begin(), p);
      if (recent_.size() > 4) recent_.pop_back();
      return true;
    }
  }
  return false;
}

bool Expander::reencode(std::span<const std::uint8_t> packed, std::size_t expanded,
                        const Candidate& c, Recipe& r) {
  if (ownWork_ >= workBudget_) return false;
  // The row the header names first, then the likeliest others.
  std::vector<std::uint8_t> rows;
  for (const std::uint8_t row : {c.levels.empty() ? std::uint8_t{6} : c.levels[0], std::uint8_t{6},
                                 std::uint8_t{9}, std::uint8_t{1}}) {
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  const std::span<const std::uint8_t> in(scratch_.data(), expanded);
  Reencoder& reencoder = deflater_.reencoder();
  MatcherSet set;
  std::vector<std::uint8_t> diff;
  if (!reencoder.encode(packed, in, rows, packed.size() / maxDiffShare, ownWork_, set, diff)) {
    return false;
  }
  // Kept only when it makes the stream again, as a reader will.
  check_.clear();
  ownWork_ += expanded;
  if (!reencoder.remake(in, diff, set, static_cast<std::uint32_t>(packed.size()), check_) ||
      !std::equal(check_.begin(), check_.end(), packed.begin())) {
    return false;
  }
  r.params = Params{0, 0, 0, 0};
  r.row = set.row;
  r.hashBits = set.hashBits;
  r.diff = std::move(diff);
  return true;
}

bool Expander::remake(std::span<const std::uint8_t> packed, std::size_t expanded,
                      const Candidate& c, Recipe& r) {
  // Streams come in runs from one maker (a folder of one program's .gz
  // files): the way that made the last one is tried first, so a run of
  // streams zlib does not make costs no zlib search each.
  const bool made = ownFirst_
                        ? reencode(packed, expanded, c, r) || search(packed, expanded, c, r.params)
                        : search(packed, expanded, c, r.params) || reencode(packed, expanded, c, r);
  if (made) ownFirst_ = r.params.level == 0;
  return made;
}

void Expander::expand(std::span<const std::uint8_t> block, std::vector<Recipe>& recipes,
                      std::vector<std::uint8_t>& data) {
  recipes.clear();
  data.clear();
  const std::size_t n = block.size();
  work_ = 0;
  ownWork_ = 0;
  workBudget_ = workPerByte * n + (std::uint64_t{1} << 20);
  std::uint64_t output = n;  // the output's size with what is expanded so far
  std::size_t copied = 0;    // block bytes accounted for
  std::size_t at = 0;
  // Past the block's budget for work the rest stays as it is.
  while (at < n && work_ < workBudget_) {
    Candidate c;
    if (!find(block, at, c)) {
      ++at;
      continue;
    }
    const bool image = c.wrapper == Wrapper::png;
    // Whatever comes of a run of chunks, the scan goes on after it.
    const std::size_t skip = image ? c.end : at + 1;
    if (image && c.start == 0) {
      at = skip;
      continue;
    }
    const std::span<const std::uint8_t> stream =
        image ? std::span<const std::uint8_t>(joined_).subspan(2) : block.subspan(c.start);
    const std::size_t cap = static_cast<std::size_t>(
        std::min<std::uint64_t>(maxRatio * std::uint64_t{stream.size()}, limit_));
    const std::size_t packed = inflateRaw(stream, cap);
    if (packed == 0) {
      at = skip;
      continue;
    }
    const std::size_t expanded = inflated_;
    const std::span<const std::uint8_t> content(scratch_.data(), expanded);
    // The trailer: kept when it is what the content makes, else the stream is
    // a gzip member's with its trailer left in place, or no zlib stream.
    Recipe r;
    r.expanded = static_cast<std::uint32_t>(expanded);
    r.packed = static_cast<std::uint32_t>(packed);
    r.wrapper = c.wrapper;
    if (c.wrapper == Wrapper::gzip) {
      const std::uint8_t* t = block.data() + c.start + packed;
      if (n - c.start - packed < 8 || le32(t) != crcOf(content) ||
          le32(t + 4) != static_cast<std::uint32_t>(expanded)) {
        r.wrapper = Wrapper::none;
      }
    } else if (c.wrapper == Wrapper::zlib || image) {
      if (stream.size() - packed < 4 || be32(stream.data() + packed) != adlerOf(content) ||
          (image && stream.size() != packed + 4)) {
        at = skip;
        continue;
      }
    }
    r.first = c.first;
    r.chunk = c.chunk;
    const std::uint64_t region = regionSize(r);
    ++stats_.streams;
    stats_.streamBytes += region;
    // A real stream: not searched inside when it stays as it is.
    const std::size_t past = image ? c.end : c.start + packed;
    if (packed < minPacked || expanded > maxRatio * std::uint64_t{packed} ||
        output - region + expanded > limit_ || expanded > UINT32_MAX ||
        (image && c.start + region != c.end) || !remake(stream.first(packed), expanded, c, r)) {
      at = past;
      continue;
    }
    // The wrapper checked against the block, as a reader rebuilds it.
    const std::size_t context = image ? 6 : 0;
    check_.assign(block.data() + c.start - context, block.data() + c.start);
    check_.insert(check_.end(), stream.begin(),
                  stream.begin() + static_cast<std::ptrdiff_t>(packed));
    wrapRegion(r, content, context, check_);
    if (check_.size() != context + region ||
        !std::equal(check_.begin() + static_cast<std::ptrdiff_t>(context), check_.end(),
                    block.begin() + static_cast<std::ptrdiff_t>(c.start))) {
      at = past;
      continue;
    }
    r.gap = static_cast<std::uint32_t>(c.start - copied);
    data.insert(data.end(), block.begin() + static_cast<std::ptrdiff_t>(copied),
                block.begin() + static_cast<std::ptrdiff_t>(c.start));
    data.insert(data.end(), content.begin(), content.end());
    if (r.params.level == 0) {
      ++stats_.reencoded;
      stats_.reencodedBytes += region;
      stats_.diffBytes += r.diff.size();
    }
    recipes.push_back(std::move(r));
    output = output - region + expanded;
    copied = c.start + static_cast<std::size_t>(region);
    at = copied;
    ++stats_.remade;
    stats_.remadeBytes += region;
    stats_.expandedBytes += expanded;
  }
  data.insert(data.end(), block.begin() + static_cast<std::ptrdiff_t>(copied), block.end());
}

// ---- Rebuilding ---------------------------------------------------------------------

void rebuild(std::span<const Recipe> recipes, std::span<const std::uint8_t> data,
             std::uint32_t blockSize, Deflater& deflater, std::vector<std::uint8_t>& out,
             std::uint64_t block, std::uint64_t offset) {
  out.clear();
  out.reserve(blockSize);
  std::size_t at = 0;
  std::size_t index = 0;
  for (const Recipe& r : recipes) {
    if (std::uint64_t{r.gap} + r.expanded > data.size() - at) {
      damagedRecipes(block, offset, "run past the output");
    }
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + r.gap));
    at += r.gap;
    const std::size_t start = out.size();
    const std::span<const std::uint8_t> content = data.subspan(at, r.expanded);
    const bool remade =
        r.params.level == 0
            ? deflater.reencoder().remake(content, r.diff, {r.row, r.hashBits}, r.packed, out)
            : deflater.remake(content, r.params, r.packed, out);
    if (!remade) {
      damagedRecipes(block, offset,
                     "do not remake stream " + std::to_string(index) + " (of " +
                         std::to_string(r.packed) + " bytes)");
    }
    wrapRegion(r, content, start, out);
    at += r.expanded;
    ++index;
  }
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  if (out.size() != blockSize) damagedRecipes(block, offset, "do not fill the block");
}

}  // namespace ornik::stages::deflate
