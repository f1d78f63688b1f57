/*
 * EncodeRun writes the 8-byte header as soon as it is built. It then holds up to textProbeSize
 * leading bytes to decide whether every byte gets the 0x1F/0x20 swap, makes the body encoder, and
 * streams the input through it; finish demands exactly the promised length. DecodeRun walks the
 * phases header, body, firstBlock, rest and done on every write or finish, returning whenever
 * input runs short until the end is known. It makes the same text decision from the first restored
 * block. Both report progress once per blockSize bytes and throw cancelled when the callback
 * returns false.
 */
#include "codec/runs.hpp"

#include <algorithm>
#include <string>

#include "codec/body_coding.hpp"
#include "codec/codec_table.hpp"
#include "codec/container.hpp"
#include "common/resources.hpp"

namespace ornik {

namespace {

// A plain stream codes in two stages, so two threads are all it can use.
void checkThreads(const Options& options) {
  // For example, threads 3 gives "Invalid parameter: threads 3 (0 to 2)".
  if (options.threads < 0 || options.threads > 2) {
    throw Error(ErrorCode::badParameter, std::string(errorMessage(ErrorCode::badParameter)) +
                                             ": threads " + std::to_string(options.threads) +
                                             " (0 to 2)");
  }
}

}  // namespace

void checkOptions(Variant variant, const Options& options) {
  // Called only for its badParameter throw; the row is not used. Because this comes first, a bad
  // codec is reported ahead of a bad option.
  codecRow(variant);
  if (options.memoryOption < 0 || options.memoryOption > 9) throw Error(ErrorCode::badOption);
  checkThreads(options);
}

namespace {

// An empty range gives false, so an empty probe counts as text.
bool hasHighByte(const std::uint8_t* data, std::size_t n) {
  return std::any_of(data, data + n, [](std::uint8_t c) { return c >= 0x80; });
}

void swapText(std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(textSwap(data[i]));
}

}  // namespace

HeaderInfo parseHeader(InputSource& source, std::optional<Variant> variant) {
  // The end of the source reads as -1, which never equals a magic byte.
  for (int i = 0; i < 2; ++i) {
    if (source.get() != headerMagic[i]) throw Error(ErrorCode::badHeader);
  }
  const int id = source.get();
  // The id < 0 test comes before the cast, which would otherwise turn the end into a byte value.
  if (variant ? id != codecRow(*variant).streamId
              : id < 0 || !isStreamId(static_cast<std::uint8_t>(id))) {
    throw Error(ErrorCode::badHeader);
  }
  // '7' gives 7; the end (-1) gives a negative value, so badOption.
  const int option = source.get() - '0';
  if (option < 0 || option > 9) throw Error(ErrorCode::badOption);
  std::uint32_t stored = 0;
  // Big-endian: the bytes 00 01 00 00 give 65536. An end in these bytes ORs in all ones, so stored
  // exceeds the bound below and becomes badSize.
  for (int i = 0; i < 4; ++i) {
    // The end reads as all ones, which makes the length negative.
    stored = (stored << 8) | static_cast<std::uint32_t>(source.get());
  }
  if (stored > 0x7FFFFFFFu) throw Error(ErrorCode::badSize);
  return {option, stored};
}

// ---- Compression ---------------------------------------------------------------

EncodeRun::EncodeRun(Variant variant, std::uint64_t length, const Options& options, OutputSink& out)
    : variant_(variant),
      length_(length),
      options_(options),
      out_(out),
      probeSize_(static_cast<std::size_t>(std::min<std::uint64_t>(length, textProbeSize))) {
  // Checks run before any byte is written, so bad options leave the sink untouched.
  checkOptions(variant, options);
  if (length > maxInputSize) throw Error(ErrorCode::tooBig);
  out_.put(headerMagic[0]);
  out_.put(headerMagic[1]);
  out_.put(codecRow(variant).streamId);
  out_.put('0' + options.memoryOption);
  // Only the low 32 bits of length are written, most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out_.put(static_cast<int>(length >> shift) & 0xFF);
  probe_.reserve(probeSize_);
  // probeSize_ is zero only for an empty input. No feed will ever fill the probe, so the body
  // starts here and finish still finds body_.
  if (probeSize_ == 0) start();
}

EncodeRun::~EncodeRun() = default;

// Text is recognised by its first bytes alone, so the decoder can decide the
// same from the first block it restores.
void EncodeRun::start() {
  // The whole probe is coded before any later byte. probe_ = {} frees it, and body_ being set
  // sends later input straight to code.
  text_ = !hasHighByte(probe_.data(), probe_.size());
  body_ = codecRow(variant_).makeEncoding(options_.memoryOption, options_.threads, length_, out_);
  code(probe_.data(), probe_.size());
  probe_ = {};
}

// The caller's bytes are const, so the swap is done on a copy, one blockSize chunk at a time,
// which bounds the size of swapped_.
void EncodeRun::code(const std::uint8_t* data, std::size_t n) {
  if (!text_) {
    body_->encode(data, n);
    return;
  }
  while (n > 0) {
    const std::size_t chunk = std::min(n, OutputSink::blockSize);
    swapped_.assign(data, data + chunk);
    swapText(swapped_.data(), chunk);
    body_->encode(swapped_.data(), chunk);
    data += chunk;
    n -= chunk;
  }
}

void EncodeRun::feed(const std::uint8_t* data, std::size_t n) {
  // fed_ never exceeds length_, so the subtraction cannot wrap. For example, with length 10, fed 8
  // and n 3, the result is inputChanged.
  if (n > length_ - fed_) throw Error(ErrorCode::inputChanged);
  while (n > 0) {
    std::size_t chunk = std::min(n, OutputSink::blockSize);
    if (!body_) {
      // Caps the chunk at the probe's remaining room. For example, with a probe of 4096 and a feed
      // of 5000, the first pass takes 4096 and starts the body, and the next pass codes the other
      // 904.
      chunk = std::min(chunk, probeSize_ - probe_.size());
      probe_.insert(probe_.end(), data, data + chunk);
      if (probe_.size() == probeSize_) start();
    } else {
      code(data, chunk);
    }
    fed_ += chunk;
    data += chunk;
    n -= chunk;
    report();
  }
}

void EncodeRun::report() {
  // Moving the threshold one blockSize past fed_ limits the callback to once per blockSize of
  // input.
  if (!options_.progress || fed_ < nextReport_) return;
  nextReport_ = fed_ + OutputSink::blockSize;
  if (!options_.progress(fed_, length_)) throw Error(ErrorCode::cancelled);
}

void EncodeRun::finish() {
  // The header promised length_ bytes; any other count could never be restored.
  if (fed_ != length_) throw Error(ErrorCode::inputChanged);
  // body_ exists here: fed_ == length_ means the probe, never longer than length_, has filled and
  // start has run.
  body_->finish();
  out_.flush();
  // The return value is ignored, so the final call cannot cancel a run that has already finished.
  if (options_.progress) options_.progress(length_, length_);
}

std::uint64_t EncodeRun::modelBytes() const { return body_ ? body_->allocatedBytes() : 0; }

// ---- Decompression -------------------------------------------------------------

DecodeRun::DecodeRun(Variant variant, const Options& options)
    : variant_(variant), options_(options) {}

DecodeRun::~DecodeRun() = default;

// Input beyond a known size is not taken; the return value tells the caller how much was used.
std::size_t DecodeRun::write(std::span<const std::uint8_t> in, OutputSink& out) {
  std::size_t take = in.size();
  if (limit_) take = static_cast<std::size_t>(std::min<std::uint64_t>(take, *limit_ - received_));
  if (finished_ && take > 0) throw Error(ErrorCode::trailingData);
  received_ += take;
  source_.setPiece(in.first(take));
  try {
    run(out);
  } catch (...) {
    // keepRest runs whether run returns or throws, and before the exception leaves.
    source_.keepRest();
    throw;
  }
  source_.keepRest();
  return take;
}

void DecodeRun::finish(OutputSink& out) {
  // Setting finished_ makes endKnown true, so run may now read up to the end instead of waiting
  // for more.
  finished_ = true;
  run(out);
}

void DecodeRun::run(OutputSink& out) {
  // The codec and thread checks happen here because the constructor checks nothing. Short input
  // waits for headerSize bytes unless the end is known, in which case parseHeader meets the end
  // and throws.
  if (phase_ == Phase::header) {
    codecRow(variant_);
    checkThreads(options_);
    if (!endKnown() && source_.available() < headerSize) return;
    const HeaderInfo header = parseHeader(source_, variant_);
    // The memory limit is checked before onHeader and before any model is made.
    const std::uint64_t needed = ornik::modelBytes(variant_, header.memoryOption);
    const std::uint64_t limit = restoreLimit(options_.memoryLimit);
    if (needed > limit) throw memoryLimitError(needed, limit);
    header_ = header;
    if (onHeader) onHeader(header);
    phase_ = Phase::body;
  }
  if (phase_ == Phase::body) {
    // The coder reads its first four bytes when it is made.
    if (!endKnown() && source_.available() < 4) return;
    body_ = codecRow(variant_).makeDecoding(header_->memoryOption, header_->length, source_);
    // For example, a length of 100 gives a 100-byte first block; the cap is textProbeSize.
    block_.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(header_->length, textProbeSize)));
    phase_ = Phase::firstBlock;
  }
  if (phase_ == Phase::firstBlock) {
    const std::size_t from = static_cast<std::size_t>(decoded_);
    decoded_ += body_->decode(block_.data() + from, block_.size() - from, endKnown());
    const std::size_t upTo = static_cast<std::size_t>(decoded_);
    // Sticky: once any high byte is seen, later pieces of the block no longer matter.
    if (!highByte_) highByte_ = hasHighByte(block_.data() + from, upTo - from);
    // More than three bytes read past the input's end means the body was cut short.
    if (body_->bytesPastEnd() > 3) throw Error(ErrorCode::truncated);
    if (upTo < block_.size()) {
      // Bytes the text decision cannot change go out now: all of them once
      // a high byte has ruled the transform out, else those before the
      // first 0x1F or 0x20.
      std::size_t ready = upTo;
      if (!highByte_) {
        // For example, if the bytes restored so far are "ab" then 0x20 then "cd", ready is 2. "ab"
        // goes out, and the rest waits for the text decision. The search starts at released_
        // because earlier bytes were already checked.
        ready = static_cast<std::size_t>(
            std::find_if(block_.begin() + static_cast<std::ptrdiff_t>(released_),
                         block_.begin() + static_cast<std::ptrdiff_t>(upTo),
                         [](std::uint8_t c) { return textSwap(c) != c; }) -
            block_.begin());
      }
      out.write(block_.data() + released_, ready - released_);
      released_ = ready;
      report();
      return;
    }
    text_ = !highByte_;
    // Released bytes held no 0x1F or 0x20, so only the unreleased part needs swapping.
    if (text_) swapText(block_.data() + released_, block_.size() - released_);
    out.write(block_.data() + released_, block_.size() - released_);
    report();
    // The first block's buffer is reused for the rest, at blockSize.
    block_.resize(OutputSink::blockSize);
    phase_ = Phase::rest;
  }
  if (phase_ == Phase::rest) {
    while (decoded_ < header_->length) {
      const auto n = body_->decode(block_.data(),
                                   static_cast<std::size_t>(std::min<std::uint64_t>(
                                       header_->length - decoded_, OutputSink::blockSize)),
                                   endKnown());
      if (text_) swapText(block_.data(), n);
      out.write(block_.data(), n);
      decoded_ += n;
      // What was restored before the cut goes out first.
      if (body_->bytesPastEnd() > 3) throw Error(ErrorCode::truncated);
      // Zero bytes means the input ran out; the next write resumes this loop.
      if (n == 0) return;
      report();
    }
    if (!endKnown()) {
      // A complete body is read exactly three bytes past its end, so after
      // its last bit the window lacks three bytes more than the body has
      // left. More input than that, or fewer missing, means bytes follow.
      const std::uint32_t missing = body_->missingBytes();
      // For example, with 5 bytes missing, 2 available is accepted and 3 is trailingData; fewer
      // than 3 missing is always trailingData.
      if (missing < 3 || source_.available() > missing - 3) throw Error(ErrorCode::trailingData);
      return;
    }
    // A complete body ends in the byte the encoder's final range gives.
    body_->settle();
    if (body_->bytesPastEnd() > 3) throw Error(ErrorCode::truncated);
    if (!body_->atBodyEnd()) throw Error(ErrorCode::trailingData);
    phase_ = Phase::done;
    // Frees the block; the final progress call, like the one in EncodeRun, cannot cancel.
    block_ = {};
    if (options_.progress) options_.progress(decoded_, header_->length);
  }
}

void DecodeRun::report() {
  // The call at the full length is left to the done path, so cancellation can only happen midway.
  if (!options_.progress || decoded_ < nextReport_ || decoded_ == header_->length) return;
  nextReport_ = decoded_ + OutputSink::blockSize;
  if (!options_.progress(decoded_, header_->length)) throw Error(ErrorCode::cancelled);
}

std::uint64_t DecodeRun::modelBytes() const { return body_ ? body_->allocatedBytes() : 0; }

}  // namespace ornik
