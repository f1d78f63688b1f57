/*
 * Writes and parses a block's reference section: a u32 length, then the sequences. Plain sections
 * hold LEB128 triples, where distance 0 repeats the previous distance and, with bends, the length
 * field is doubled plus the bent flag. Coded sections hold a count followed by the fields of
 * section_coder. parseSection() checks each sequence in `take` against the block, the window and
 * the frame's start, failing through damagedReferences(). sectionMemory() bounds, from the same
 * length and count fields, what parsing reserves, so that bound can be checked before parsing.
 */
#include "stages/long_range/section.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "common/fail.hpp"
#include "stages/long_range/history.hpp"
#include "stages/long_range/section_coder.hpp"

namespace ornik::stages {

namespace {

// Low seven bits first, with the high bit marking more to come: 300 becomes 0xAC 0x02.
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
  // Nine bytes carry 63 bits; a ninth byte still marked to continue fails here.
  return false;
}

}  // namespace

// The checksumMismatch text names the block and its first content offset.
void damagedReferences(std::uint64_t block, std::uint64_t offset, const std::string& what) {
  fail(ErrorCode::checksumMismatch, "block " + std::to_string(block) + " (content bytes from " +
                                        std::to_string(offset) + "): references " + what);
}

// ---- The section ----------------------------------------------------------------

void writeSection(std::span<const Sequence> sequences, std::vector<std::uint8_t>& out, bool bends,
                  bool coded) {
  const std::size_t start = out.size();
  // Room for the length field, filled in once the body's size is known.
  out.resize(start + sectionHeaderSize);
  if (!bends &&
      std::any_of(sequences.begin(), sequences.end(), [](const Sequence& s) { return s.bent; })) {
    fail(ErrorCode::misuse, "a bent reference in a frame without them");
  }
  if (coded) {
    // A block without sequences writes nothing after the length, so S is 0, which parseSection()
    // reads as a count of zero.
    if (!sequences.empty()) {
      putVarint(out, sequences.size());
      encodeSequences(sequences, bends, out);
    }
  } else {
    std::uint64_t last = 0;
    for (const Sequence& s : sequences) {
      putVarint(out, s.literals);
      // Computed in 64 bits, so a u32 length cannot overflow: length 300 bent becomes 601.
      putVarint(out, bends ? std::uint64_t{s.length} * 2 + (s.bent ? 1 : 0) : s.length);
      // The first sequence is compared against 0, so its distance is always written out.
      putVarint(out, s.distance == last ? 0 : s.distance);
      last = s.distance;
    }
  }
  store32(out.data() + start, static_cast<std::uint32_t>(out.size() - start - sectionHeaderSize));
}

std::uint64_t sectionMemory(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                            bool coded) {
  if (payload.size() < sectionHeaderSize) return 0;
  // A damaged length field cannot claim more than the payload holds.
  const std::uint64_t bytes =
      std::min<std::uint64_t>(load32(payload.data()), payload.size() - sectionHeaderSize);
  if (!coded) {
    // Each sequence takes at least three bytes and copies at least one.
    return std::min<std::uint64_t>(bytes / 3, blockSize) * sizeof(Sequence);
  }
  // The count in front, which parseSection() checks against U before it holds any.
  const std::uint8_t* p = payload.data() + sectionHeaderSize;
  std::uint64_t count = 0;
  // An empty or unreadable count counts for nothing; parseSection() then fails before reserving.
  if (bytes == 0 || !getVarint(p, p + bytes, count)) count = 0;
  return std::min<std::uint64_t>(count, blockSize) * sizeof(Sequence) + sequenceDecoderMemory();
}

Section parseSection(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                     std::uint64_t offset, int windowLog, std::uint64_t block, bool bends,
                     bool coded, bool reachKnown) {
  const std::uint64_t window = windowBytes(windowLog);
  if (payload.size() < sectionHeaderSize) damagedReferences(block, offset, "cut short");
  const std::uint32_t bytes = load32(payload.data());
  // Checked before `end` is formed, so reads stay inside the payload.
  if (bytes > payload.size() - sectionHeaderSize)
    damagedReferences(block, offset, "longer than the block");
  Section section;
  section.bytes = sectionHeaderSize + bytes;
  const std::uint8_t* p = payload.data() + sectionHeaderSize;
  const std::uint8_t* const end = p + bytes;
  std::uint64_t at = 0;      // within the block
  std::uint64_t copied = 0;  // by exact matches
  // Checks one sequence against the block and the window, then keeps it.
  const auto take = [&](std::uint64_t literals, std::uint64_t length, std::uint64_t distance,
                        bool bent) {
    // Written as subtractions because at <= blockSize always holds. With blockSize 100, at 90 and
    // 5 literals, a length of 6 fails, since 6 > 5.
    if (literals > blockSize - at || length > blockSize - at - literals) {
      damagedReferences(block, offset, "run past the block's end");
    }
    if (length == 0) damagedReferences(block, offset, "hold an empty match");
    if (distance == 0) {
      if (section.sequences.empty())
        damagedReferences(block, offset, "repeat a distance before the first");
      // Takes the previous sequence's resolved distance, so a run of zeros keeps one distance.
      distance = section.sequences.back().distance;
    }
    // The match starts after its literals, so the reach is checked from there: at offset 0 and at
    // 10, distance 11 fails.
    at += literals;
    if (distance > window) damagedReferences(block, offset, "reach past the window");
    if (reachKnown && distance > offset + at)
      damagedReferences(block, offset, "reach before the frame's start");
    section.sequences.push_back(
        {static_cast<std::uint32_t>(literals), static_cast<std::uint32_t>(length), distance, bent});
    at += length;
    // Bent matches take their differences from the literals, so only exact ones shorten L.
    if (!bent) copied += length;
  };
  if (coded) {
    std::uint64_t count = 0;
    // An empty body means no sequences; otherwise the count must be 1..blockSize.
    if (p != end && (!getVarint(p, end, count) || count == 0 || count > blockSize)) {
      damagedReferences(block, offset, "count more sequences than bytes");
    }
    // As sectionMemory() counts.
    section.sequences.reserve(static_cast<std::size_t>(count));
    if (count != 0) {
      SequenceDecoder decoder({p, end}, bends, window);
      for (std::uint64_t i = 0; i < count; ++i) {
        Sequence s;
        // The decoder is told how much of the block is left.
        if (!decoder.next(blockSize - at, s)) damagedReferences(block, offset, "unreadable");
        take(s.literals, s.length, s.distance, s.bent);
      }
      // Leftover coded bytes mean the count and the body disagree.
      if (!decoder.atEnd()) damagedReferences(block, offset, "unreadable at their end");
    }
  } else {
    // As sectionMemory() counts: a damaged length cannot reserve more.
    section.sequences.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes / 3, blockSize)));
    while (p != end) {
      std::uint64_t literals, length, distance;
      if (!getVarint(p, end, literals) || !getVarint(p, end, length) ||
          !getVarint(p, end, distance)) {
        damagedReferences(block, offset, "unreadable");
      }
      // With bends, the length field's low bit is the bent flag and the rest is the length.
      const bool bent = bends && (length & 1) != 0;
      if (bends) length >>= 1;
      take(literals, length, distance, bent);
    }
  }
  // copied <= at <= blockSize, so L cannot go below zero.
  section.literals = static_cast<std::uint32_t>(blockSize - copied);
  return section;
}

}  // namespace ornik::stages
