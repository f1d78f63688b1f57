#include "stages/x86/branches.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/bytes.hpp"
#include "common/fail.hpp"

namespace ornik::stages::x86 {

namespace {

constexpr std::uint32_t addressMask = (std::uint32_t{1} << 25) - 1;

bool signByte(std::uint8_t b) { return b == 0x00 || b == 0xFF; }

[[noreturn]] void damagedRegions(std::uint64_t block, std::uint64_t offset,
                                 const std::string& what) {
  fail(ErrorCode::checksumMismatch, "block " + std::to_string(block) + " (content bytes from " +
                                        std::to_string(offset) + "): x86 regions " + what);
}

std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

void convert(std::span<std::uint8_t> block, const Region& region, bool forward) {
  std::uint8_t* const p = block.data() + region.start;
  const std::uint32_t n = region.length;
  for (std::uint32_t i = 0; i + 5 <= n;) {
    if ((p[i] & 0xFE) != 0xE8) {
      ++i;
      continue;
    }
    // Every E8 and E9 takes its operand, converted or not: were the choice to
    // hang on the sign byte, a later operand's conversion could change the
    // byte an earlier choice looked at, and the inverse would choose otherwise.
    if (signByte(p[i + 4])) {
      // Unsigned arithmetic modulo 2^25; bit 24 is the sign, copied to the top byte.
      const std::uint32_t at = region.origin + i + 5;
      const std::uint32_t value = load32(p + i + 1);
      std::uint32_t out = (forward ? value + at : value - at) & addressMask;
      if ((out & (std::uint32_t{1} << 24)) != 0) out |= ~addressMask;
      store32(p + i + 1, out);
    }
    i += 5;
  }
}

void writeRegions(std::span<const Region> regions, std::vector<std::uint8_t>& out) {
  std::uint64_t n = regions.size();
  do {
    out.push_back(static_cast<std::uint8_t>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0)));
    n >>= 7;
  } while (n != 0);
  for (const Region& r : regions) {
    std::uint8_t record[regionRecordSize];
    store32(record, r.start);
    store32(record + 4, r.length);
    store32(record + 8, r.origin);
    out.insert(out.end(), record, record + sizeof record);
  }
}

namespace {

// The count at the front; false when it does not fit in 5 bytes of payload.
bool readCount(std::span<const std::uint8_t> payload, std::uint64_t& count, std::size_t& bytes) {
  count = 0;
  for (bytes = 0; bytes < 5 && bytes < payload.size(); ++bytes) {
    count |= std::uint64_t{payload[bytes] & 0x7Fu} << (7 * bytes);
    if ((payload[bytes] & 0x80) == 0) {
      ++bytes;
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint64_t regionsMemory(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                            std::size_t& taken) {
  std::uint64_t count = 0;
  std::size_t bytes = 0;
  if (!readCount(payload, count, bytes) || count > blockSize / minRegion ||
      count > (payload.size() - bytes) / regionRecordSize) {
    taken = payload.size();
    return 0;
  }
  taken = bytes + static_cast<std::size_t>(count) * regionRecordSize;
  return count * sizeof(Region);
}

std::vector<Region> parseRegions(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                                 std::uint64_t block, std::uint64_t offset, std::size_t& taken) {
  std::uint64_t count = 0;
  std::size_t bytes = 0;
  if (!readCount(payload, count, bytes)) damagedRegions(block, offset, "unreadable");
  // Bounded before anything is held: the block and the payload both.
  if (count > blockSize / minRegion) damagedRegions(block, offset, "too many");
  if (count > (payload.size() - bytes) / regionRecordSize) {
    damagedRegions(block, offset, "longer than the block");
  }
  std::vector<Region> regions(static_cast<std::size_t>(count));
  const std::uint8_t* p = payload.data() + bytes;
  std::uint64_t end = 0;  // of the region before
  for (Region& r : regions) {
    r = {load32(p), load32(p + 4), load32(p + 8)};
    p += regionRecordSize;
    if (r.start < end || r.start > blockSize || r.length < minRegion ||
        r.length > blockSize - r.start) {
      damagedRegions(block, offset, "out of order or outside the block");
    }
    end = std::uint64_t{r.start} + r.length;
  }
  taken = bytes + regions.size() * regionRecordSize;
  return regions;
}

// ---- Finding linked code -------------------------------------------------------------

namespace {

constexpr std::size_t elfHeaderSize = 64;
constexpr std::size_t programHeaderSize = 56;
constexpr unsigned maxProgramHeaders = 256;
constexpr std::uint16_t executable = 2, sharedObject = 3, x86_64 = 62;
constexpr std::uint32_t loadable = 1, executableFlag = 1;

}  // namespace

// The header at content offset `at`, with `available` bytes from it in hand.
// Only an executable or shared object for x86-64 counts; an object whose
// program headers do not follow within the window is taken for none.
void CodeFinder::readHeader(const std::uint8_t* p, std::size_t available, std::uint64_t at) {
  if (available < elfHeaderSize) return;
  // 64-bit, little-endian, version 1.
  if (p[4] != 2 || p[5] != 1 || p[6] != 1) return;
  const std::uint16_t type = load16(p + 16);
  if ((type != executable && type != sharedObject) || load16(p + 18) != x86_64 ||
      load32(p + 20) != 1 || load16(p + 52) != elfHeaderSize ||
      load16(p + 54) != programHeaderSize) {
    return;
  }
  const std::uint64_t tableAt = load64(p + 32);
  const unsigned count = load16(p + 56);
  if (count == 0 || count > maxProgramHeaders || tableAt < elfHeaderSize ||
      tableAt > headerWindow || count * programHeaderSize > headerWindow - tableAt ||
      tableAt + count * programHeaderSize > available) {
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* h = p + tableAt + i * programHeaderSize;
    if (load32(h) != loadable || (load32(h + 4) & executableFlag) == 0) continue;
    const std::uint64_t offset = load64(h + 8), size = load64(h + 32);
    // A program's file stays within 4 GiB.
    if (size < minRegion || offset > UINT32_MAX || size > UINT32_MAX - offset) continue;
    if (pending_.size() >= maxPending) return;
    pending_.push_back(
        {at + offset, at + offset + size, static_cast<std::uint32_t>(load64(h + 16))});
  }
}

std::vector<Region> CodeFinder::find(std::span<const std::uint8_t> block, std::uint64_t offset,
                                     bool last) {
  const std::uint64_t end = offset + block.size();
  static constexpr std::uint8_t magic[4] = {0x7F, 'E', 'L', 'F'};
  // Headers whose window runs past their block are read with the next one
  // (or at the end), so that every header is read once, whole.
  const auto scan = [&](std::span<const std::uint8_t> bytes, std::size_t below, std::uint64_t at) {
    for (std::size_t i = 0; i + sizeof magic <= bytes.size() && i < below;) {
      const auto* found = static_cast<const std::uint8_t*>(
          memmem(bytes.data() + i, bytes.size() - i, magic, sizeof magic));
      if (found == nullptr) break;
      i = static_cast<std::size_t>(found - bytes.data());
      if (i >= below) break;
      const std::size_t available = bytes.size() - i;
      if (available >= headerWindow || last) {
        readHeader(found, std::min(available, headerWindow), at + i);
      }
      ++i;
    }
  };
  // Those that begin in the block before and were not read there, the
  // first of them excepted when its window ended just there.
  if (!tail_.empty()) {
    std::vector<std::uint8_t> joined(tail_);
    joined.insert(
        joined.end(), block.begin(),
        block.begin() + static_cast<std::ptrdiff_t>(std::min(block.size(), headerWindow)));
    const std::size_t first = tail_.size() == headerWindow ? 1 : 0;
    scan(std::span(joined).subspan(first), tail_.size() - first, offset - tail_.size() + first);
  }
  scan(block, block.size(), offset);
  // This block's parts of the regions, in order and apart.
  std::vector<Span> parts;
  for (const Span& s : pending_) {
    if (s.end <= offset || s.start >= end) continue;
    const std::uint64_t start = std::max(s.start, offset);
    parts.push_back(
        {start, std::min(s.end, end), s.origin + static_cast<std::uint32_t>(start - s.start)});
  }
  std::sort(parts.begin(), parts.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Region> regions;
  std::uint64_t covered = offset;
  for (Span s : parts) {
    if (s.end <= covered) continue;
    if (s.start < covered) {
      s.origin += static_cast<std::uint32_t>(covered - s.start);
      s.start = covered;
    }
    if (s.end - s.start < minRegion) continue;
    regions.push_back({static_cast<std::uint32_t>(s.start - offset),
                       static_cast<std::uint32_t>(s.end - s.start), s.origin});
    covered = s.end;
  }
  std::erase_if(pending_, [&](const Span& s) { return s.end <= end; });
  // The tail never reaches back past this block: blocks but the last are
  // far longer than the window.
  const std::size_t keep = std::min(block.size(), headerWindow);
  tail_.assign(block.end() - static_cast<std::ptrdiff_t>(keep), block.end());
  return regions;
}

}  // namespace ornik::stages::x86
