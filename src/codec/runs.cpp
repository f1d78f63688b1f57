#include "codec/runs.hpp"

#include <algorithm>

#include "codec/body_coder.hpp"
#include "codec/container.hpp"
#include "ornik4/predictor.hpp"
#include "ornik4b/predictor.hpp"

namespace ornik {

// The body coders behind one virtual call per piece, so that each predictor
// instantiates BodyEncoder and BodyDecoder exactly once.
struct BodyEncoding {
  virtual ~BodyEncoding() = default;
  virtual void encode(const std::uint8_t* data, std::size_t n) = 0;
  virtual void finish() = 0;
  virtual std::uint32_t allocatedBytes() const = 0;
};

struct BodyDecoding {
  virtual ~BodyDecoding() = default;
  // Decodes n bytes; truncated as soon as one has read more than three bytes
  // past the end, which no complete body does.
  virtual void decode(std::uint8_t* out, std::size_t n) = 0;
  virtual std::uint32_t bytesPastEnd() const = 0;
  virtual bool atBodyEnd() const = 0;
  virtual std::uint32_t allocatedBytes() const = 0;
};

namespace {

template <typename Predictor>
struct BodyEncodingFor final : BodyEncoding {
  BodyEncodingFor(std::int32_t memUnit, int threads, std::uint64_t length, OutputSink& sink)
      : encoder(memUnit, threads, length, sink) {}
  void encode(const std::uint8_t* data, std::size_t n) override { encoder.encode(data, n); }
  void finish() override { encoder.finish(); }
  std::uint32_t allocatedBytes() const override { return encoder.allocatedBytes(); }
  BodyEncoder<Predictor, OutputSink> encoder;
};

template <typename Predictor>
struct BodyDecodingFor final : BodyDecoding {
  BodyDecodingFor(std::int32_t memUnit, InputSource& source) : decoder(memUnit, source) {}
  void decode(std::uint8_t* out, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = static_cast<std::uint8_t>(decoder.decodeByte());
      if (decoder.bytesPastEnd() > 3) throw Error(ErrorCode::truncated);
    }
  }
  std::uint32_t bytesPastEnd() const override { return decoder.bytesPastEnd(); }
  bool atBodyEnd() const override { return decoder.atBodyEnd(); }
  std::uint32_t allocatedBytes() const override { return decoder.allocatedBytes(); }
  BodyDecoder<Predictor, InputSource> decoder;
};

constexpr std::size_t maxReadsPerByte =
    static_cast<std::size_t>(BodyDecoder<ornik4::Predictor, InputSource>::maxReadsPerByte);
static_assert(
    maxReadsPerByte ==
    static_cast<std::size_t>(BodyDecoder<ornik4b::Predictor, InputSource>::maxReadsPerByte));

std::unique_ptr<BodyEncoding> makeEncoding(Variant variant, int option, int threads,
                                           std::uint64_t length, OutputSink& sink) {
  threads = std::clamp(threads, 0, 2);
  if (variant == Variant::ornik4b) {
    return std::make_unique<BodyEncodingFor<ornik4b::Predictor>>(memUnitFor(option), threads,
                                                                 length, sink);
  }
  return std::make_unique<BodyEncodingFor<ornik4::Predictor>>(memUnitFor(option), threads, length,
                                                              sink);
}

std::unique_ptr<BodyDecoding> makeDecoding(Variant variant, int option, InputSource& source) {
  if (variant == Variant::ornik4b) {
    return std::make_unique<BodyDecodingFor<ornik4b::Predictor>>(memUnitFor(option), source);
  }
  return std::make_unique<BodyDecodingFor<ornik4::Predictor>>(memUnitFor(option), source);
}

bool hasHighByte(const std::uint8_t* data, std::size_t n) {
  return std::any_of(data, data + n, [](std::uint8_t c) { return c >= 0x80; });
}

void swapText(std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(textSwap(data[i]));
}

}  // namespace

HeaderInfo parseHeader(InputSource& source) {
  for (std::uint8_t magic : headerMagic) {
    if (source.get() != magic) throw Error(ErrorCode::badHeader);
  }
  const int option = source.get() - '0';
  if (option < 0 || option > 9) throw Error(ErrorCode::badOption);
  std::uint32_t stored = 0;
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
  if (options.memoryOption < 0 || options.memoryOption > 9) throw Error(ErrorCode::badOption);
  if (length > maxInputSize) throw Error(ErrorCode::tooBig);
  for (std::uint8_t b : headerMagic) out_.put(b);
  out_.put('0' + options.memoryOption);
  for (int shift = 24; shift >= 0; shift -= 8) out_.put(static_cast<int>(length >> shift) & 0xFF);
  probe_.reserve(probeSize_);
  if (probeSize_ == 0) start();
}

EncodeRun::~EncodeRun() = default;

// Text is recognised by its first bytes alone, so the decoder can decide the
// same from the first block it restores.
void EncodeRun::start() {
  text_ = !hasHighByte(probe_.data(), probe_.size());
  body_ = makeEncoding(variant_, options_.memoryOption, options_.threads, length_, out_);
  code(probe_.data(), probe_.size());
  probe_ = {};
}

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
  if (n > length_ - fed_) throw Error(ErrorCode::inputChanged);
  while (n > 0) {
    std::size_t chunk = std::min(n, OutputSink::blockSize);
    if (!body_) {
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
  if (!options_.progress || fed_ < nextReport_) return;
  nextReport_ = fed_ + OutputSink::blockSize;
  if (!options_.progress(fed_, length_)) throw Error(ErrorCode::cancelled);
}

void EncodeRun::finish() {
  // The header promised length_ bytes; any other count could never be restored.
  if (fed_ != length_) throw Error(ErrorCode::inputChanged);
  body_->finish();
  out_.flush();
  if (options_.progress) options_.progress(length_, length_);
}

std::uint32_t EncodeRun::modelBytes() const { return body_ ? body_->allocatedBytes() : 0; }

// ---- Decompression -------------------------------------------------------------

DecodeRun::DecodeRun(Variant variant, const Options& options)
    : variant_(variant), options_(options) {}

DecodeRun::~DecodeRun() = default;

std::size_t DecodeRun::write(std::span<const std::uint8_t> in, OutputSink& out) {
  std::size_t take = in.size();
  if (limit_) take = static_cast<std::size_t>(std::min<std::uint64_t>(take, *limit_ - received_));
  if (finished_ && take > 0) throw Error(ErrorCode::trailingData);
  received_ += take;
  source_.setPiece(in.first(take));
  try {
    run(out);
  } catch (...) {
    source_.keepRest();
    throw;
  }
  source_.keepRest();
  return take;
}

void DecodeRun::finish(OutputSink& out) {
  finished_ = true;
  run(out);
}

std::uint64_t DecodeRun::decodable() const {
  const std::uint64_t left = header_->length - decoded_;
  if (endKnown()) return left;
  return std::min<std::uint64_t>(left, source_.available() / maxReadsPerByte);
}

void DecodeRun::run(OutputSink& out) {
  if (phase_ == Phase::header) {
    if (!endKnown() && source_.available() < headerSize) return;
    const HeaderInfo header = parseHeader(source_);
    if (options_.memoryLimit != 0 &&
        ornik::modelBytes(variant_, header.memoryOption) > options_.memoryLimit) {
      throw Error(ErrorCode::memoryLimit);
    }
    header_ = header;
    if (onHeader) onHeader(header);
    phase_ = Phase::body;
  }
  if (phase_ == Phase::body) {
    // The coder reads its first four bytes when it is made.
    if (!endKnown() && source_.available() < 4) return;
    body_ = makeDecoding(variant_, header_->memoryOption, source_);
    block_.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(header_->length, textProbeSize)));
    phase_ = Phase::firstBlock;
  }
  if (phase_ == Phase::firstBlock) {
    while (decoded_ < block_.size()) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(decodable(), block_.size() - decoded_));
      if (n == 0) return;
      body_->decode(block_.data() + decoded_, n);
      decoded_ += n;
    }
    text_ = !hasHighByte(block_.data(), block_.size());
    if (text_) swapText(block_.data(), block_.size());
    out.write(block_.data(), block_.size());
    report();
    block_.resize(OutputSink::blockSize);
    phase_ = Phase::rest;
  }
  if (phase_ == Phase::rest) {
    while (decoded_ < header_->length) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(decodable(), OutputSink::blockSize));
      if (n == 0) return;
      body_->decode(block_.data(), n);
      if (text_) swapText(block_.data(), n);
      out.write(block_.data(), n);
      decoded_ += n;
      report();
    }
    // A complete body is read exactly three bytes past its end and ends in
    // the byte the encoder's final range gives. Otherwise, or when the last
    // byte was decoded while more input was there, bytes follow it.
    if (!endKnown() || !body_->atBodyEnd()) throw Error(ErrorCode::trailingData);
    phase_ = Phase::done;
    block_ = {};
    if (options_.progress) options_.progress(decoded_, header_->length);
  }
}

void DecodeRun::report() {
  if (!options_.progress || decoded_ < nextReport_ || decoded_ == header_->length) return;
  nextReport_ = decoded_ + OutputSink::blockSize;
  if (!options_.progress(decoded_, header_->length)) throw Error(ErrorCode::cancelled);
}

std::uint32_t DecodeRun::modelBytes() const { return body_ ? body_->allocatedBytes() : 0; }

}  // namespace ornik
