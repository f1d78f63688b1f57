// The two directions over any byte streams: header, text transform, progress
// and the end checks around the body coder. Files, buffers and the streaming
// classes all drive these two, so they behave alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "common/byte_stream.hpp"
#include "ornik/ornik.hpp"

namespace ornik {

struct BodyEncoding;
struct BodyDecoding;

// Compresses exactly `length` bytes fed in pieces. The header goes to the
// sink at once; the body starts when the leading bytes that decide the text
// transform are in.
class EncodeRun {
 public:
  EncodeRun(Variant variant, std::uint64_t length, const Options& options, OutputSink& out);
  ~EncodeRun();

  // More input than `length` is inputChanged.
  void feed(const std::uint8_t* data, std::size_t n);
  // Fewer bytes than `length` is inputChanged. Flushes the sink.
  void finish();

  std::uint64_t fed() const { return fed_; }
  std::uint64_t modelBytes() const;

 private:
  void start();
  void code(const std::uint8_t* data, std::size_t n);
  void report();

  Variant variant_;
  std::uint64_t length_;
  Options options_;
  OutputSink& out_;
  std::size_t probeSize_;
  std::vector<std::uint8_t> probe_;
  bool text_ = false;
  std::vector<std::uint8_t> swapped_;
  std::unique_ptr<BodyEncoding> body_;
  std::uint64_t fed_ = 0;
  std::uint64_t nextReport_ = OutputSink::blockSize;
};

// Restores one stream handed over in pieces. Every byte the input so far
// determines is given out; the decoder never reads a byte that is not there
// unless the end of the input is known, and never past a known size.
class DecodeRun {
 public:
  DecodeRun(Variant variant, const Options& options);
  ~DecodeRun();

  void setInputSize(std::uint64_t size) { limit_ = size; }
  // Called once the header is accepted, before any output: opens the output
  // or checks that it fits.
  std::function<void(const HeaderInfo&)> onHeader;

  // Takes input (up to a known size) and decodes what it can; returns the
  // bytes taken.
  std::size_t write(std::span<const std::uint8_t> in, OutputSink& out);
  // The input is complete: decodes the rest and checks the end.
  void finish(OutputSink& out);

  bool done() const { return phase_ == Phase::done; }
  const std::optional<HeaderInfo>& header() const { return header_; }
  std::uint64_t taken() const { return received_; }
  std::uint64_t modelBytes() const;

 private:
  enum class Phase { header, body, firstBlock, rest, done };
  bool endKnown() const { return finished_ || (limit_ && received_ == *limit_); }
  void run(OutputSink& out);
  void report();

  Variant variant_;
  Options options_;
  InputSource source_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t received_ = 0;
  bool finished_ = false;
  Phase phase_ = Phase::header;
  std::optional<HeaderInfo> header_;
  std::unique_ptr<BodyDecoding> body_;
  std::vector<std::uint8_t> block_;
  std::size_t released_ = 0;  // of the first block, given out
  bool highByte_ = false;     // in the first block so far: no text transform
  bool text_ = false;
  std::uint64_t decoded_ = 0;
  std::uint64_t nextReport_ = OutputSink::blockSize;
};

// Compression options out of range: badParameter for a codec or threads
// outside the table or 0..2, badOption for the memory option.
void checkOptions(Variant variant, const Options& options);

// Reads and checks a header of `variant`'s streams, or with nullopt of any
// codec's; the end of the source reads as -1, as from a file that ends
// inside the header.
HeaderInfo parseHeader(InputSource& source, std::optional<Variant> variant);

}  // namespace ornik
