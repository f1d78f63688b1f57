#include "stages/payload_chain.hpp"

#include <algorithm>
#include <string>

#include "codec/block_codec.hpp"
#include "common/fail.hpp"

namespace ornik::stages {

void PayloadChain::encode(const BlockPlace& block, std::vector<std::uint8_t>& content,
                          int codecThreads, std::vector<std::uint8_t>& payload,
                          const ProgressCallback& progress,
                          const std::function<void(std::size_t)>& staged) {
  if (!stages_.empty()) {
    std::unique_lock lock(mutex_);
    turnDone_.wait(lock, [&] { return turn_ == block.number || broken_; });
    // A turn that failed has its error collected first; a stopped run has none.
    if (broken_) throw Error(ErrorCode::cancelled);
    lock.unlock();
    try {
      for (const std::unique_ptr<Stage>& stage : stages_) stage->encode(block, content, payload);
    } catch (...) {
      stop();
      throw;
    }
    lock.lock();
    ++turn_;
    turnDone_.notify_all();
  }
  if (staged) staged(content.size());
  // Room for content that does not compress, so the coded bytes are never
  // copied to grow; pages not written are not held.
  payload.reserve(payload.size() + content.size() + content.size() / 64 + 4096);
  block::encodeBlock(codec_, memoryOption_, codecThreads, content, payload, progress);
}

void PayloadChain::stop() {
  const std::lock_guard lock(mutex_);
  broken_ = true;
  turnDone_.notify_all();
}

DecodedBlock PayloadChain::decode(const BlockPlace& block, std::span<const std::uint8_t> payload,
                                  const ProgressCallback& progress) const {
  DecodedBlock decoded;
  std::uint32_t size = block.size;
  for (const std::unique_ptr<Stage>& stage : stages_) {
    std::size_t taken = 0;
    decoded.states.push_back(stage->parse(block, payload, taken, size));
    payload = payload.subspan(taken);
  }
  decoded.data.resize(size);
  try {
    block::decodeBlock(codec_, memoryOption_, payload, decoded.data, progress);
  } catch (const Error& e) {
    const std::string name = "block " + std::to_string(block.number);
    if (e.code() == ErrorCode::damagedHeader) fail(e.code(), name + " " + e.what());
    if (e.code() == ErrorCode::checksumMismatch) {
      fail(e.code(),
           name + " (content bytes from " + std::to_string(block.offset) + "): " + e.what());
    }
    throw;
  }
  return decoded;
}

std::uint64_t PayloadChain::parsedBytes(const BlockPlace& block,
                                        std::span<const std::uint8_t> payload) const {
  // Each stage glances at its part where the one before says it ends, for
  // the most bytes the ones before may hand it.
  std::uint64_t bytes = 0;
  BlockPlace place = block;
  for (const std::unique_ptr<Stage>& stage : stages_) {
    std::size_t taken = payload.size();
    bytes += stage->parsedBytes(place, payload, taken);
    place.size = stage->maxOutput(place.size);
    payload = payload.subspan(std::min(taken, payload.size()));
  }
  return bytes;
}

void PayloadChain::restore(const BlockPlace& block, DecodedBlock& decoded) {
  for (std::size_t i = stages_.size(); i-- > 0;) {
    stages_[i]->restore(block, *decoded.states[i], decoded.data);
  }
  decoded.states.clear();
}

}  // namespace ornik::stages
