// One line on the terminal that shows how far a long run has come.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace ornik::cli {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Shows nothing unless `enabled`; draws on `terminal`, only once the run
  // has lasted a second and then a few times a second.
  ProgressLine(bool enabled, std::FILE* terminal, Clock::time_point start);
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Uncompressed bytes done of the total.
  void update(std::uint64_t done, std::uint64_t total);
  // Bytes done when the total is not known (a pipe): no percent, no time left.
  void updateWithoutTotal(std::uint64_t done);
  // Clears the line, if one is shown, so the next line starts clean.
  void erase();

 private:
  bool enabled_;
  bool shown_ = false;
  std::FILE* terminal_;
  Clock::time_point start_;
  Clock::time_point lastDrawn_;

  // Whether a line is due now, and the seconds since the start.
  bool due(double& seconds);
};

}  // namespace ornik::cli
