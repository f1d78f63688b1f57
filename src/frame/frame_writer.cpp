#include "frame/frame_writer.hpp"

#include <algorithm>

#include "codec/block_codec.hpp"
#include "stages/deflate/stage.hpp"
#include "stages/long_range/stage.hpp"
#include "stages/x86/stage.hpp"

namespace ornik::frame {

struct FrameWriter::Block {
  std::vector<std::uint8_t> content;
  std::vector<std::uint8_t> payload;
  std::uint32_t size = 0;
  std::uint64_t check = 0;
};

FrameWriter::FrameWriter(const FrameOptions& options, std::optional<std::uint64_t> knownSize,
                         OutputSink& out)
    : options_(options), out_(out), progress_(options_.progress, knownSize.value_or(0)) {
  if (options_.blockSize == 0) options_.blockSize = defaultBlockSize;
  plan_ = planFrameThreads(options_, knownSize.value_or(unknownSize), true);
  budget_ = options_.threads > 0 ? options_.threads : plan_.cores;
  // The memory option is settled with the first block (see start()).
  header_ = {options_.codec,
             options_.memoryOption,
             options_.blockSize,
             options_.windowLog,
             options_.windowLog != 0 && options_.bentReferences,
             options_.windowLog != 0 && options_.codedSections,
             (options_.stages & stageX86) != 0};
  sizeKnown_ = knownSize.has_value();
  sizeHint_ = knownSize.value_or(0);
  pool_ = std::make_unique<BlockPool>(plan_.threads, options_.threads == 0);
  if (options_.planned) options_.planned(plan_);
}

FrameWriter::~FrameWriter() {
  // Running blocks see the stop at their next progress call; they are gone
  // before the blocks they code.
  if (pool_) pool_->requestStop();
  if (chain_) chain_->stop();
  pool_.reset();
}

// The header goes out with the first block, or at the end of empty content:
// only then is it known whether the content ends within that block, and a
// file and a pipe of the same content settle on the same option.
void FrameWriter::start(bool wholeContent) {
  if (started_) return;
  started_ = true;
  if (wholeContent) {
    header_.memoryOption = fittedMemoryOption(options_.memoryOption, fed_);
  } else if (sizeKnown_ && sizeHint_ <= options_.blockSize && options_.memoryOption > 0) {
    // A file that grew past the size planned for: plan again for the option
    // kept, on no more workers than were started.
    const int threads = plan_.threads;
    plan_ = planFrameThreads(options_, unknownSize, true);
    plan_.threads = std::min(plan_.threads, threads);
  }
  if ((options_.stages & stageDeflate) != 0) {
    header_.deflate = (zlibCheck != nullptr ? *zlibCheck : stages::deflate::zlibSelfCheck()).agrees;
  }
  chain_ = std::make_unique<stages::PayloadChain>(options_.codec, header_.memoryOption);
  // The deflate stage first, so that the others see the streams' bytes; then
  // the x86 stage: references then find the repeats its addresses make.
  // After the deflate stage a block holds up to its bound.
  std::uint32_t held = options_.blockSize;
  if (header_.deflate) {
    held = stages::deflateStageLimit(options_.blockSize);
    chain_->add(stages::DeflateStage::encoder(held));
  }
  if (header_.x86) chain_->add(std::make_unique<stages::X86Stage>());
  if (options_.windowLog != 0) {
    chain_->add(stages::LongRangeStage::encoder(options_.windowLog, held, header_.memoryOption,
                                                sizeHint_, header_.bends, header_.coded));
  }
  std::uint8_t bytes[frameHeaderSize];
  writeFrameHeader(header_, bytes);
  write(bytes, sizeof bytes);
}

void FrameWriter::write(const std::uint8_t* data, std::size_t n) {
  out_.write(data, n);
  frameBytes_ += n;
}

void FrameWriter::feed(const std::uint8_t* data, std::size_t n) {
  content_.update(data, n);
  while (n > 0) {
    // A full block waits for the next byte: only then is it known not to be
    // the last, which may take the pipeline.
    if (current_.size() == options_.blockSize) submit(false);
    const std::size_t take = std::min<std::size_t>(n, options_.blockSize - current_.size());
    if (current_.capacity() == 0) {
      current_.reserve(static_cast<std::size_t>(options_.blockSize));
    }
    current_.insert(current_.end(), data, data + take);
    data += take;
    n -= take;
    fed_ += take;
  }
  collect(false);
  progress_.poll();
}

void FrameWriter::submit(bool last) {
  start(last);
  // One block in flight per worker, as the plan counts: the oldest goes out
  // first.
  while (inFlight_.size() >= static_cast<std::size_t>(plan_.threads)) collect(true);
  auto block = std::make_unique<Block>();
  block->content.swap(current_);
  block->size = static_cast<std::uint32_t>(block->content.size());
  Block* b = block.get();
  // The second stage's batches are beyond the plan's count per worker: under
  // a hard limit a block takes two threads only where they fit.
  const bool roomForStage =
      !plan_.hardLimit ||
      plan_.memoryNeeded + block::twoStageBytes(options_.codec) <= plan_.memoryLimit;
  const bool pipelined = last && block::twoStagesPay(b->size) && budget_ >= 2 &&
                         pool_->workers() > 0 && roomForStage &&
                         pool_->running() + 1 < static_cast<std::size_t>(budget_);
  const int codecThreads = pipelined ? 2 : 1;
  stages::PayloadChain* const chain = chain_.get();
  ProgressReporter* const reporter = &progress_;
  const stages::BlockPlace place{blocks_ + inFlight_.size(), submitted_ + inFlightBytes_, b->size,
                                 last};
  inFlightBytes_ += b->size;
  pool_->submit(
      [b, codecThreads, chain, reporter, place, progress = blockProgress(progress_, *pool_)] {
        b->check = xxh64(b->content.data(), b->content.size());
        chain->encode(place, b->content, codecThreads, b->payload, progress, [&](std::size_t left) {
          if (chain->hasStages() && left < b->size) reporter->add(b->size - left);
        });
        b->content = {};
      });
  inFlight_.push_back(std::move(block));
}

void FrameWriter::collect(bool wait) {
  while (!inFlight_.empty() && (wait || pool_->oldestDone())) {
    wait = false;
    const std::unique_ptr<Block> block = std::move(inFlight_.front());
    inFlight_.pop_front();
    pool_->collectOldest([this] { progress_.poll(); });
    const std::uint64_t c = block->payload.size();
    const std::uint32_t u = block->size;
    if (c > UINT32_MAX) throw Error(ErrorCode::tooBig);
    std::uint8_t bytes[blockHeaderSize];
    writeBlockHeader({static_cast<std::uint32_t>(c), u, submitted_}, bytes);
    write(bytes, sizeof bytes);
    write(block->payload.data(), block->payload.size());
    std::uint8_t check[blockCheckSize];
    store64(check, block->check);
    write(check, sizeof check);
    std::uint8_t record[indexRecordSize];
    writeIndexRecord(static_cast<std::uint32_t>(c), u, record);
    index_.insert(index_.end(), record, record + sizeof record);
    submitted_ += u;
    inFlightBytes_ -= u;
    ++blocks_;
  }
}

void FrameWriter::finish() {
  start(true);
  if (!current_.empty()) submit(true);
  while (!inFlight_.empty()) collect(true);
  const std::uint8_t endMarker[endMarkerSize] = {};
  write(endMarker, sizeof endMarker);
  const Footer footer{blocks_, fed_, content_.digest(), frameBytes_ + index_.size() + footerSize};
  std::vector<std::uint8_t> trailer(index_.size() + footerSize);
  writeTrailer(index_, footer, trailer.data());
  write(trailer.data(), trailer.size());
  out_.flush();
  progress_.end();
}

}  // namespace ornik::frame
