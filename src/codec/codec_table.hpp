// The one table of codecs: what the public CodecInfo says of each, the fixed
// part of its model memory, and how its body coders are made. Frames, the
// run paths and the public look-ups all read it; a new codec is its
// predictor folder and one row in codec_table.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "common/byte_stream.hpp"
#include "ornik/ornik.hpp"

namespace ornik {

struct BodyEncoding;
struct BodyDecoding;

struct CodecRow {
  CodecInfo info;
  // The third byte of its plain streams' header (see container.hpp).
  std::uint8_t streamId;
  // The model memory once every part exists: memUnits * memUnit +
  // fixedModelBytes, as the predictor counts it.
  std::uint64_t memUnits;
  std::uint64_t fixedModelBytes;
  // Of that, what exists before the first bit.
  std::uint64_t initialModelBytes;
  // What coding on two threads holds beyond the model: the batches between
  // the stages (0 for a predictor of one stage).
  std::uint64_t twoStageBytes;
  std::unique_ptr<BodyEncoding> (*makeEncoding)(int memoryOption, int threads, std::uint64_t length,
                                                OutputSink& sink);
  // `length`, the content's, lets the model take memory as the content can
  // touch it.
  std::unique_ptr<BodyDecoding> (*makeDecoding)(int memoryOption, std::uint64_t length,
                                                InputSource& source);
};

// Whether `id` is the stream identification of some codec.
bool isStreamId(std::uint8_t id) noexcept;

// The row of a codec; nullptr for a value outside the table.
const CodecRow* findCodecRow(Variant variant) noexcept;
// The same, for a variant a caller gave: badParameter, naming the value, when
// there is no such codec.
const CodecRow& codecRow(Variant variant);

}  // namespace ornik
