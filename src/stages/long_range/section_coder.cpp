#include "stages/long_range/section_coder.hpp"

#include <bit>

#include "coder/arithmetic_coder.hpp"
#include "model/adaptive_map.hpp"

namespace ornik::stages {

namespace {

// Sections are short: the probabilities keep learning quickly.
constexpr std::uint32_t countLimit = 30;
constexpr MapEntry even = 0x80000000u;
// A distance within this of the last one is coded as the difference.
constexpr std::uint64_t nearest = 256;

enum Kind { lastDistance, secondDistance, thirdDistance, nearLast, newDistance, kinds };

// Numbers v >= 0 as v + 1: its bit width (1..64) through a tree of six
// modelled bits, then the bits below the leading one, the three highest
// modelled under the width, the rest even.
struct NumberModel {
  explicit NumberModel(std::size_t contexts)
      : widths(contexts * 64, even), high(contexts * 512, even) {}
  std::vector<MapEntry> widths;
  std::vector<MapEntry> high;
};

struct Model {
  NumberModel literals{8};   // run width of the last run, last bent
  NumberModel lengths{8};    // bent, width of the last length
  NumberModel distances{2};  // bent
  NumberModel near{2};       // bent
  std::vector<MapEntry> bent = std::vector<MapEntry>(8, even);              // last bent, run
  std::vector<MapEntry> kind = std::vector<MapEntry>(2 * kinds * 4, even);  // bent, last kind
  std::vector<MapEntry> sign = std::vector<MapEntry>(2, even);              // bent
  std::uint64_t recent[3] = {0, 0, 0};  // the last distances, 0 before any
  std::uint32_t lastLiterals = 0;
  std::uint32_t lastLength = 0;
  int lastKind = 0;
  bool lastBent = false;
};

constexpr std::uint64_t modelBytes() {
  return sizeof(MapEntry) * ((8 + 8 + 2 + 2) * (64 + 512) + 8 + 2 * kinds * 4 + 2);
}

std::uint32_t runTier(std::uint32_t v) { return v == 0 ? 0 : v < 16 ? 1 : v < 256 ? 2 : 3; }
std::uint32_t lengthTier(std::uint32_t v) { return v < 64 ? 0 : v < 512 ? 1 : v < 4096 ? 2 : 3; }

struct Sink {
  std::vector<std::uint8_t>& out;
  void put(int c) { out.push_back(static_cast<std::uint8_t>(c)); }
};
struct Source {
  const std::uint8_t* p;
  const std::uint8_t* end;
  int get() { return p == end ? -1 : *p++; }
};

// Each bit is coded with its entry's probability, which then learns it.
struct Encoding {
  ArithmeticCoder<Sink>& coder;
  int bit(MapEntry& e, int b) {
    coder.encode(b, static_cast<int>(e >> 20));
    e = trainEntry<countLimit, 0>(e, b);
    return b;
  }
  int evenBit(int b) {
    coder.encode(b, 2048);
    return b;
  }
};
struct Decoding {
  ArithmeticCoder<Source>& coder;
  int bit(MapEntry& e, int) {
    const int b = coder.decode(static_cast<int>(e >> 20));
    e = trainEntry<countLimit, 0>(e, b);
    return b;
  }
  int evenBit(int) { return coder.decode(2048); }
};

// Encoding gives v; decoding ignores it and gives the value, or sets `bad`
// for one over `max`.
template <typename Io>
std::uint64_t number(Io& io, NumberModel& m, std::uint32_t context, std::uint64_t v,
                     std::uint64_t max, bool& bad) {
  const std::uint64_t n = v + 1;
  const int width = static_cast<int>(std::bit_width(n));
  MapEntry* widths = &m.widths[context * 64];
  std::uint32_t node = 1;
  for (int i = 5; i >= 0; --i) node = node * 2 + io.bit(widths[node], ((width - 1) >> i) & 1);
  const int w = static_cast<int>(node - 63);
  if (w > static_cast<int>(std::bit_width(max + 1))) {
    bad = true;
    return 0;
  }
  MapEntry* high = &m.high[(context * 64 + static_cast<std::uint32_t>(w - 1)) * 8];
  std::uint64_t r = 1;
  for (int i = w - 2; i >= 0; --i) {
    const int b = static_cast<int>((n >> i) & 1);
    r = r * 2 + static_cast<std::uint64_t>(r < 8 ? io.bit(high[r], b) : io.evenBit(b));
  }
  if (r - 1 > max) bad = true;
  return r - 1;
}

// One sequence, its run and match within `room` bytes (room >= 1); false
// where decoding meets a field that cannot be.
template <typename Io>
bool codeSequence(Io& io, Model& m, Sequence& s, bool bends, std::uint64_t room,
                  std::uint64_t window) {
  bool bad = false;
  s.literals = static_cast<std::uint32_t>(number(
      io, m.literals, runTier(m.lastLiterals) + (m.lastBent ? 4 : 0), s.literals, room - 1, bad));
  if (bad) return false;
  if (bends) {
    s.bent = io.bit(m.bent[(m.lastBent ? 1 : 0) + 2 * runTier(s.literals)], s.bent ? 1 : 0) != 0;
  }
  const std::uint32_t bent = s.bent ? 1 : 0;
  s.length = 1 + static_cast<std::uint32_t>(
                     number(io, m.lengths, bent * 4 + lengthTier(m.lastLength),
                            s.length - std::uint64_t{1}, room - s.literals - 1, bad));
  if (bad) return false;

  std::uint64_t* recent = m.recent;
  const std::uint64_t d = s.distance;
  int kind = d == recent[0]   ? lastDistance
             : d == recent[1] ? secondDistance
             : d == recent[2] ? thirdDistance
             : recent[0] != 0 && (d > recent[0] ? d - recent[0] : recent[0] - d) <= nearest
                 ? nearLast
                 : newDistance;
  MapEntry* k = &m.kind[(bent * kinds + static_cast<std::uint32_t>(m.lastKind)) * 4];
  if (io.bit(k[0], kind != lastDistance) == 0) {
    kind = lastDistance;
  } else if (io.bit(k[1], kind >= nearLast) == 0) {
    kind = secondDistance + io.bit(k[2], kind == thirdDistance);
  } else {
    kind = nearLast + io.bit(k[3], kind == newDistance);
  }
  if (kind <= thirdDistance) {
    s.distance = recent[kind];
    if (s.distance == 0) return false;
    if (kind == secondDistance) std::swap(recent[0], recent[1]);
    if (kind == thirdDistance) {
      recent[2] = recent[1];
      recent[1] = recent[0];
      recent[0] = s.distance;
    }
  } else {
    if (kind == nearLast) {
      const bool below = io.bit(m.sign[bent], d < recent[0]) != 0;
      const std::uint64_t apart =
          1 +
          number(io, m.near, bent, (below ? recent[0] - d : d - recent[0]) - 1, nearest - 1, bad);
      if (below && apart >= recent[0]) return false;
      s.distance = below ? recent[0] - apart : recent[0] + apart;
    } else {
      s.distance = 1 + number(io, m.distances, bent, d - 1, window - 1, bad);
    }
    if (bad) return false;
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = s.distance;
  }
  m.lastKind = kind;
  m.lastLiterals = s.literals;
  m.lastLength = s.length;
  m.lastBent = s.bent;
  return true;
}

}  // namespace

void encodeSequences(std::span<const Sequence> sequences, bool bends,
                     std::vector<std::uint8_t>& out) {
  Sink sink{out};
  ArithmeticCoder<Sink> coder(CoderMode::Compress, sink);
  Encoding io{coder};
  auto model = std::make_unique<Model>();
  for (Sequence s : sequences) {
    // The encoder's sequences are valid: no bound binds.
    codeSequence(io, *model, s, bends, std::uint64_t{1} << 40, std::uint64_t{1} << 40);
  }
  coder.flush();
}

std::uint64_t sequenceDecoderMemory() { return modelBytes() + 256; }

struct SequenceDecoder::State {
  State(std::span<const std::uint8_t> body, bool b, std::uint64_t w)
      : source{body.data(), body.data() + body.size()},
        coder(CoderMode::Decompress, source),
        bends(b),
        window(w) {}
  Source source;
  ArithmeticCoder<Source> coder;
  Model model;
  bool bends;
  std::uint64_t window;
};

SequenceDecoder::SequenceDecoder(std::span<const std::uint8_t> body, bool bends,
                                 std::uint64_t window)
    : state_(std::make_unique<State>(body, bends, window)) {}

SequenceDecoder::~SequenceDecoder() = default;

bool SequenceDecoder::next(std::uint64_t room, Sequence& out) {
  if (room == 0) return false;
  Decoding io{state_->coder};
  out = Sequence{};
  return codeSequence(io, state_->model, out, state_->bends, room, state_->window) &&
         state_->coder.bytesPastEnd() <= 3;
}

bool SequenceDecoder::atEnd() const { return state_->coder.atBodyEnd(); }

}  // namespace ornik::stages
