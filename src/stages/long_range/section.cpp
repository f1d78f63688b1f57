#include "stages/long_range/section.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "common/fail.hpp"
#include "stages/long_range/history.hpp"

namespace ornik::stages {

namespace {

void putVarint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// False on a truncated varint or one past 2^63 (no field comes near it).
bool getVarint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 63; shift += 7) {
    if (p == end) return false;
    const std::uint8_t b = *p++;
    v |= std::uint64_t{b & 0x7Fu} << shift;
    if (b < 0x80) return shift < 56 || (b >> (63 - shift)) == 0;
  }
  return false;
}

}  // namespace

void damagedReferences(std::uint64_t block, std::uint64_t offset, const std::string& what) {
  fail(ErrorCode::checksumMismatch, "block " + std::to_string(block) + " (content bytes from " +
                                        std::to_string(offset) + "): references " + what);
}

// ---- The section ----------------------------------------------------------------

void writeSection(std::span<const Sequence> sequences, std::vector<std::uint8_t>& out, bool bends) {
  const std::size_t start = out.size();
  out.resize(start + sectionHeaderSize);
  std::uint64_t last = 0;
  for (const Sequence& s : sequences) {
    putVarint(out, s.literals);
    if (s.bent && !bends) fail(ErrorCode::misuse, "a bent reference in a frame without them");
    putVarint(out, bends ? std::uint64_t{s.length} * 2 + (s.bent ? 1 : 0) : s.length);
    putVarint(out, s.distance == last ? 0 : s.distance);
    last = s.distance;
  }
  store32(out.data() + start, static_cast<std::uint32_t>(out.size() - start - sectionHeaderSize));
}
// Each sequence takes at least three bytes and copies at least one.
std::uint64_t sectionMemory(std::uint64_t bytes, std::uint32_t blockSize) {
  return std::min<std::uint64_t>(bytes / 3, blockSize) * sizeof(Sequence);
}

Section parseSection(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                     std::uint64_t offset, int windowLog, std::uint64_t block, bool bends) {
  const std::uint64_t window = windowBytes(windowLog);
  if (payload.size() < sectionHeaderSize) damagedReferences(block, offset, "cut short");
  const std::uint32_t bytes = load32(payload.data());
  if (bytes > payload.size() - sectionHeaderSize)
    damagedReferences(block, offset, "longer than the block");
  Section section;
  section.bytes = sectionHeaderSize + bytes;
  // As sectionMemory() counts: a damaged length cannot reserve more.
  section.sequences.reserve(
      static_cast<std::size_t>(sectionMemory(bytes, blockSize) / sizeof(Sequence)));
  const std::uint8_t* p = payload.data() + sectionHeaderSize;
  const std::uint8_t* const end = p + bytes;
  std::uint64_t at = 0;      // within the block
  std::uint64_t copied = 0;  // by exact matches
  while (p != end) {
    std::uint64_t literals, length, distance;
    if (!getVarint(p, end, literals) || !getVarint(p, end, length) ||
        !getVarint(p, end, distance)) {
      damagedReferences(block, offset, "unreadable");
    }
    const bool bent = bends && (length & 1) != 0;
    if (bends) length >>= 1;
    if (literals > blockSize - at || length > blockSize - at - literals) {
      damagedReferences(block, offset, "run past the block's end");
    }
    if (length == 0) damagedReferences(block, offset, "hold an empty match");
    if (distance == 0) {
      if (section.sequences.empty())
        damagedReferences(block, offset, "repeat a distance before the first");
      distance = section.sequences.back().distance;
    }
    at += literals;
    if (distance > window) damagedReferences(block, offset, "reach past the window");
    if (distance > offset + at) damagedReferences(block, offset, "reach before the frame's start");
    section.sequences.push_back(
        {static_cast<std::uint32_t>(literals), static_cast<std::uint32_t>(length), distance, bent});
    at += length;
    if (!bent) copied += length;
  }
  section.literals = static_cast<std::uint32_t>(blockSize - copied);
  return section;
}

}  // namespace ornik::stages
