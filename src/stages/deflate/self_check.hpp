// Restoring deflates the streams again with the zlib the reader is linked
// with; a zlib that deflates other bytes (a fork tuned otherwise) would make
// the frames it reads unrestorable. The self-check deflates a fixed input at
// every parameter set the expander finds and compares each result with what
// the zlib of this build's making gave (self_check_table.inc).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ornik::stages::deflate {

struct CheckEntry {
  std::uint8_t level, strategy, windowBits, memLevel;
  std::uint32_t length;
  std::uint64_t hash;  // XXH64 of the deflate bytes
};

struct ZlibCheck {
  bool agrees = true;
  std::string zlibVersion;  // the one linked
};

// The parameter sets deflated with this zlib, in the table's order.
std::vector<CheckEntry> measureZlib();
// Compares `table` with this zlib's output.
ZlibCheck checkZlib(std::span<const CheckEntry> table);
// Against the committed table, once per process.
const ZlibCheck& zlibSelfCheck();
// The committed table's text for this zlib, to regenerate it.
std::string selfCheckTable();

}  // namespace ornik::stages::deflate
