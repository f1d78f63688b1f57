// The writer's half of the long-range stage: finds repeats anywhere in the
// last `window` bytes of the frame's content, so that the blocks' codec sees
// only what is left (the literals). The section (section.hpp) says how they
// are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ornik/frame.hpp"
#include "stages/long_range/history.hpp"
#include "stages/long_range/section.hpp"

namespace ornik::stages {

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
  // Bent references (the frame must allow them): a match goes on through
  // differing bytes while the equal bytes it gains outweigh them at bendCost
  // each, and stops once that balance falls bendGiveUp below its best.
  bool bend = false;
  std::uint32_t bendCost = 4;
  std::uint32_t bendGiveUp = 64;
  // Bytes an anchor's hash covers, so the shortest equal stretch that finds
  // a match (at most 32). Bending finds a release with its addresses moved
  // from stretches shorter than the exact matches need.
  std::uint32_t seedSpan = 32;
  // Shortest bent match worth a reference, as its balance (equal bytes less
  // bendCost per differing byte), far and near: the reference's own cost
  // against what its zeros save. Near ones the codec's match model reaches
  // as long as they are exact, not when they bend.
  std::uint32_t bentMinGain = 64;
  std::uint32_t bentNearMinGain = 1024;
};

// The tuning for a codec's memory option: its match model's reach.
FinderTuning finderTuning(int memoryOption, bool bend = false);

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
  // What is pending is a whole block, though shorter than the block size (a
  // stage before the finder changes the bytes' number).
  void endBlock() { blockEnded_ = true; }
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
  std::size_t bendOn(std::uint64_t distance, std::size_t at, std::size_t limit, std::uint64_t& gain,
                     std::size_t& scanned) const;
  std::size_t bendBack(std::uint64_t distance, std::size_t at, std::size_t floor,
                       std::uint64_t& gain) const;
  std::uint8_t byteAt(std::uint64_t offset) const;

  FinderTuning tuning_;
  std::uint32_t blockSize_;
  History history_;
  std::unique_ptr<Table> table_;
  std::vector<std::uint8_t> pending_;  // the span's tail of earlier content, then the block
  std::size_t filled_ = 0;             // block bytes in pending_
  bool finished_ = false;
  bool blockEnded_ = false;
  bool handedOut_ = false;  // the last block found is still in pending_
  std::uint64_t hash_ = 0;
  std::uint64_t carry_ = 0;  // distance of a match that ran to the end of the last block
  std::uint64_t last_ = 0;   // distance of the last match
  // Where the last bent match's scan gave up: seeds at its distance before
  // that are not tried again, so a byte is bent through a bounded number of
  // times.
  std::uint64_t scannedDistance_ = 0;
  std::uint64_t scannedEnd_ = 0;
};

}  // namespace ornik::stages
