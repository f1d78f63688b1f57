// The x86 stage in a payload chain: encoding, the branch operands of linked
// x86-64 code found in the block become addresses, and the regions go to the
// stage's part; decoding, the part is read on the worker and the operands are
// turned back once the stages after it have rebuilt the block.
#pragma once

#include <cstdint>
#include <memory>

#include "stages/payload_chain.hpp"
#include "stages/x86/branches.hpp"

namespace ornik::stages {

class X86Stage final : public Stage {
 public:
  // What the stage holds while encoding, beside the block.
  static constexpr std::uint64_t encoderMemory() { return x86::CodeFinder::memory(); }

  void encode(const BlockPlace& block, std::vector<std::uint8_t>& data,
              std::vector<std::uint8_t>& payload) override;
  std::unique_ptr<StageState> parse(const BlockPlace& block, std::span<const std::uint8_t> payload,
                                    std::size_t& taken, std::uint32_t& size) const override;
  void restore(const BlockPlace& block, StageState& state,
               std::vector<std::uint8_t>& data) override;
  std::uint64_t parsedBytes(const BlockPlace& block, std::span<const std::uint8_t> payload,
                            std::size_t& taken) const override;

 private:
  x86::CodeFinder finder_;  // encoding
  std::uint64_t fed_ = 0;   // bytes it has been given
};

}  // namespace ornik::stages
