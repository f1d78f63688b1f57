/*
 * Wires the x86 branch conversion into the stage interface: encode finds code regions by content
 * offset, converts them forward in place and writes their records to the payload; parse reads
 * those records into a ParsedRegions state, which restore uses to convert the same regions back.
 */
#include "stages/x86/stage.hpp"

namespace ornik::stages {

namespace {

struct ParsedRegions final : StageState {
  std::vector<x86::Region> regions;
};

}  // namespace

void X86Stage::encode(const BlockPlace& block, std::vector<std::uint8_t>& data,
                      std::vector<std::uint8_t>& payload) {
  // Its own count of bytes, as a stage before it may change their number.
  const std::vector<x86::Region> regions = finder_.find(data, fed_, block.last);
  // fed_ advances only after find, so each block is located at the content offset of its own first
  // byte and the next block continues from its end.
  fed_ += data.size();
  for (const x86::Region& r : regions) x86::convert(data, r, true);
  x86::writeRegions(regions, payload);
}

std::unique_ptr<StageState> X86Stage::parse(const BlockPlace& block,
                                            std::span<const std::uint8_t> payload,
                                            std::size_t& taken, std::uint32_t& size) const {
  auto state = std::make_unique<ParsedRegions>();
  state->regions = x86::parseRegions(payload, size, block.number, block.offset, taken);
  return state;
}

std::uint64_t X86Stage::parsedBytes(const BlockPlace& block, std::span<const std::uint8_t> payload,
                                    std::size_t& taken) const {
  return x86::regionsMemory(payload, block.size, taken);
}

void X86Stage::restore(const BlockPlace&, StageState& state, std::vector<std::uint8_t>& data) {
  // The cast relies on the state having come from this stage's parse, which always builds a
  // ParsedRegions.
  for (const x86::Region& r : static_cast<ParsedRegions&>(state).regions) {
    x86::convert(data, r, false);
  }
}

}  // namespace ornik::stages
