// The long-range stage of a frame: repeats anywhere in the last `window`
// bytes of the frame's content, coded as references so that the blocks'
// codec sees only what is left (the literals).
//
// A block's payload in a frame with references:
//
//   0  4  S          bytes of the sequences that follow, u32
//   4  S  sequences  { literal run, match length, distance } as unsigned LEB128;
//                    distance 0 repeats the block's previous one
//   4+S   plain      the plain stream of the block's L literal bytes
//
// The literals after the last sequence fill the block to its U bytes, so
// L = U - the sum of the match lengths. A match lies inside its block, starts
// `distance` bytes back (1 .. window, never before the frame's first byte) and
// may overlap itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ornik/frame.hpp"

namespace ornik::frame {

// The section's length field.
inline constexpr std::size_t sectionHeaderSize = 4;

struct Sequence {
  std::uint32_t literals = 0;  // bytes copied from the literals first
  std::uint32_t length = 0;    // then bytes copied from `distance` back
  std::uint64_t distance = 0;

  bool operator==(const Sequence&) const = default;
};

// The last `window` bytes of the frame's content, in a ring that grows up to
// the window as content arrives (a small frame never holds a large one).
class History {
 public:
  // `sizeHint`: the content expected, when known, to size the ring at once.
  explicit History(int windowLog, std::uint64_t sizeHint = 0);

  std::uint64_t window() const { return window_; }
  // Content bytes appended so far: the frame offset of the next one.
  std::uint64_t end() const { return end_; }
  // The first offset still held.
  std::uint64_t begin() const { return end_ > capacity_ ? end_ - capacity_ : 0; }
  void append(std::span<const std::uint8_t> content);
  // Bytes from `from` on, up to the ring's wrap or end(); begin() <= from < end().
  std::span<const std::uint8_t> run(std::uint64_t from) const;
  std::uint8_t at(std::uint64_t offset) const { return ring_[offset & (capacity_ - 1)]; }
  // Bytes held now.
  std::uint64_t memory() const { return capacity_; }

 private:
  std::uint64_t window_;
  std::uint64_t capacity_ = 0;  // a power of two, at most the window
  std::uint64_t end_ = 0;
  std::unique_ptr<std::uint8_t[]> ring_;
};

// ---- The reference section -------------------------------------------------------

void writeSection(std::span<const Sequence> sequences, std::vector<std::uint8_t>& out);

struct Section {
  std::vector<Sequence> sequences;
  std::size_t bytes = 0;       // of the section, its length field included
  std::uint32_t literals = 0;  // L: what the plain stream after it must restore
};

// Parses the section at the start of block `block`'s payload (the plain stream
// and anything after it may follow) and checks every sequence against the
// block's U bytes at content offset `offset` and the window. A fault is
// checksumMismatch naming the block: the section is part of what the block
// check covers.
Section parseSection(std::span<const std::uint8_t> payload, std::uint32_t blockSize,
                     std::uint64_t offset, int windowLog, std::uint64_t block);

// Restores a block's U = out.size() bytes from its literals and sequences and
// the content before it (history.end() is the block's offset). Checks what it
// relies on, so unparsed sequences cannot reach outside `out` or the history:
// a fault is checksumMismatch naming the block.
void resolveBlock(const History& history, std::span<const Sequence> sequences,
                  std::span<const std::uint8_t> literals, std::span<std::uint8_t> out,
                  std::uint64_t block);

// ---- The repeat finder -----------------------------------------------------------

// The writer's choices: they change the bytes written, never what a reader
// accepts. The defaults are measured (bench/long_range_probe.cpp).
struct FinderTuning {
  // Shortest match worth a reference.
  std::uint32_t minMatch = 256;
  // Matches nearer than this are ones the codec's own match model reaches
  // (memUnit / 2, 16 MiB at option 5): taking them out costs the model more
  // context than the reference saves unless they are long.
  std::uint64_t nearDistance = std::uint64_t{16} << 20;
  std::uint32_t nearMinMatch = 1024;
  // Shortest match at the last match's distance, looked for at every
  // literal (0: none).
  std::uint32_t repeatMinMatch = 16;
  // ... within this many literals after the last match.
  std::uint64_t repeatMaxGap = 32;
  // One position in 2^anchorLog is entered in the table.
  int anchorLog = 4;
};

// The tuning for a codec's memory option: its match model's reach.
FinderTuning finderTuning(int memoryOption);

// What a reader holds for the history of a frame of `contentSize` bytes
// (unknownSize: the whole window).
std::uint64_t historyBytes(int windowLog, std::uint64_t contentSize);

struct FoundBlock {
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> content;  // valid until the finder's next call
  std::vector<Sequence> sequences;
  std::vector<std::uint8_t> literals;
};

// Reads the content in order, in pieces of any size, and gives each block
// (of `blockSize` bytes, the last one shorter) its sequences and literals.
// The result depends on the content, the window, the block size and the
// tuning only. Memory: the window's content, one block, and a table that
// grows with the content up to tableBytes().
class RepeatFinder {
 public:
  RepeatFinder(int windowLog, std::uint32_t blockSize, const FinderTuning& tuning = {},
               std::uint64_t sizeHint = 0);
  ~RepeatFinder();
  RepeatFinder(const RepeatFinder&) = delete;
  RepeatFinder& operator=(const RepeatFinder&) = delete;

  // Takes bytes until a block is full; returns how many it took. A full block
  // must be taken with next() before more is fed.
  std::size_t feed(std::span<const std::uint8_t> content);
  // The content has ended: what is pending is the last block.
  void finish();
  // Searches the next full block (or the last one after finish()); false when
  // there is none yet.
  bool next(FoundBlock& out);

  static std::uint64_t tableBytes(int windowLog, const FinderTuning& tuning);
  // All the finder holds at most for `contentSize` bytes (unknownSize: any):
  // the window, a block, the table.
  static std::uint64_t memory(int windowLog, std::uint32_t blockSize, const FinderTuning& tuning,
                              std::uint64_t contentSize = unknownSize);

 private:
  struct Table;
  // The block handed out joins the history.
  void release();
  void search(FoundBlock& out);
  void growTable(std::uint64_t latest);
  std::size_t forward(std::uint64_t from, std::size_t at, std::size_t limit) const;
  std::uint8_t byteAt(std::uint64_t offset) const;

  FinderTuning tuning_;
  std::uint32_t blockSize_;
  History history_;
  std::unique_ptr<Table> table_;
  std::vector<std::uint8_t> pending_;  // the span's tail of earlier content, then the block
  std::size_t filled_ = 0;             // block bytes in pending_
  bool finished_ = false;
  bool handedOut_ = false;  // the last block found is still in pending_
  std::uint64_t hash_ = 0;
  std::uint64_t carry_ = 0;  // distance of a match that ran to the end of the last block
  std::uint64_t last_ = 0;   // distance of the last match
};

}  // namespace ornik::frame
