/*
 * Wraps the plain codec's streaming runs for whole blocks held in memory. encodeBlock feeds one
 * span through an EncodeRun into a VectorSink that appends to the caller's vector. decodeBlock
 * parses and checks the header, then runs a DecodeRun into a SpanSink over the exact content span.
 * Decoding errors are narrowed to damagedHeader or checksumMismatch.
 */
#include "codec/block_codec.hpp"

#include <algorithm>

#include "codec/codec_table.hpp"
#include "codec/container.hpp"
#include "codec/encode_pipeline.hpp"
#include "codec/runs.hpp"

namespace ornik::block {

// A plain stream begins with the two magic bytes, followed by a third byte that isStreamId
// accepts.
bool startsPlainStream(const std::uint8_t* p, std::size_t n) {
  return n >= sizeof headerMagic && p[0] == headerMagic[0] && p[1] == headerMagic[1] &&
         isStreamId(p[2]);
}

std::uint64_t twoStageBytes(Variant codec) { return codecRow(codec).twoStageBytes; }

bool twoStagesPay(std::uint64_t size) { return size >= pipelineMinBytes; }

void encodeBlock(Variant codec, int memoryOption, int threads,
                 std::span<const std::uint8_t> content, std::vector<std::uint8_t>& out,
                 const ProgressCallback& progress) {
  Options options;
  options.memoryOption = memoryOption;
  options.threads = threads;
  options.progress = progress;
  VectorSink sink(&out);
  EncodeRun run(codec, content.size(), options, sink);
  run.feed(content.data(), content.size());
  run.finish();
}

void decodeBlock(Variant codec, int memoryOption, std::span<const std::uint8_t> stream,
                 std::span<std::uint8_t> content, const ProgressCallback& progress) {
  InputSource source;
  source.setPiece(stream);
  HeaderInfo header{};
  try {
    // Any parse failure, whatever its code, is reported as damagedHeader.
    header = parseHeader(source, codec);
  } catch (const Error&) {
    throw Error(ErrorCode::damagedHeader, "stream header");
  }
  // The header must match what the caller already knows. For example, a header declaring 1000
  // bytes against a 999-byte content span is rejected before any body byte is decoded.
  if (header.memoryOption != memoryOption || header.length != content.size()) {
    throw Error(ErrorCode::damagedHeader, "stream header");
  }
  Options options;
  options.memoryOption = memoryOption;
  options.progress = progress;
  SpanSink sink(content);
  DecodeRun run(codec, options);
  // The whole stream is one piece, so its full size is given up front and the run knows where the
  // input ends.
  run.setInputSize(stream.size());
  try {
    run.write(stream, sink);
    run.finish(sink);
  } catch (const Error& e) {
    // Only truncated and trailingData are renamed; every other error passes through unchanged.
    if (e.code() != ErrorCode::truncated && e.code() != ErrorCode::trailingData) throw;
    throw Error(ErrorCode::checksumMismatch, e.code() == ErrorCode::truncated
                                                 ? "its stream runs past its size"
                                                 : "its stream ends before its size");
  }
  // SpanSink holds up to one block before draining, so without this flush the last restored bytes
  // would not reach `content`.
  sink.flush();
}

}  // namespace ornik::block
