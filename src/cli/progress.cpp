#include "progress.hpp"

#include "signals.hpp"

namespace ornik::cli {
namespace {

constexpr auto quietStart = std::chrono::seconds(1);
constexpr auto redrawEvery = std::chrono::milliseconds(250);

// Back to the start of the line and clear it.
constexpr char eraseLine[] = "\r\033[K";

}  // namespace

ProgressLine::ProgressLine(bool enabled, std::FILE* terminal, Clock::time_point start)
    : enabled_(enabled), terminal_(terminal), start_(start) {}

bool ProgressLine::due(double& seconds) {
  if (!enabled_) return false;
  const Clock::time_point now = Clock::now();
  if (now - start_ < quietStart || (shown_ && now - lastDrawn_ < redrawEvery)) return false;
  lastDrawn_ = now;
  seconds = std::chrono::duration<double>(now - start_).count();
  return true;
}

void ProgressLine::update(std::uint64_t done, std::uint64_t total) {
  double seconds = 0;
  if (!due(seconds)) return;
  const double rate = static_cast<double>(done) / seconds;  // bytes per second
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
  const auto leftSeconds = static_cast<unsigned long>(left + 0.5);
  std::fprintf(terminal_, "%s%llu of %llu bytes, %d%%, %.2f MB/s, %lu:%02lu left", eraseLine,
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
               percent, rate / 1e6, leftSeconds / 60, leftSeconds % 60);
  std::fflush(terminal_);
  shown_ = true;
  setProgressLineShown(true);
}

void ProgressLine::updateWithoutTotal(std::uint64_t done) {
  double seconds = 0;
  if (!due(seconds)) return;
  std::fprintf(terminal_, "%s%llu bytes, %.2f MB/s", eraseLine,
               static_cast<unsigned long long>(done), static_cast<double>(done) / seconds / 1e6);
  std::fflush(terminal_);
  shown_ = true;
  setProgressLineShown(true);
}

void ProgressLine::erase() {
  if (!shown_) return;
  std::fputs(eraseLine, terminal_);
  std::fflush(terminal_);
  shown_ = false;
  setProgressLineShown(false);
}

}  // namespace ornik::cli
