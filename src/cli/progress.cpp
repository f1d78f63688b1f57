/*
 * Draws one progress line on a terminal. due holds drawing back until a second after start_ and
 * then allows at most one draw every 250 ms. update and updateWithoutTotal format their figures
 * with humanSize, and erase clears the line. Each draw and each erase reports through
 * setProgressLineShown whether a line is on screen, so the signal handler clears it only when
 * needed.
 */
#include "progress.hpp"

#include <string>

#include "signals.hpp"

namespace ornik::cli {
namespace {

constexpr auto quietStart = std::chrono::seconds(1);
constexpr auto redrawEvery = std::chrono::milliseconds(250);

// Back to the start of the line and clear it.
constexpr char eraseLine[] = "\r\033[K";

// "812 B", "9.5 KiB", "1.2 GiB": a figure a person reads at a glance.
std::string humanSize(double bytes) {
  // Divides by 1024 until the value is under 1024 or the unit reaches TiB: 1536 gives 1.5 KiB, and
  // 3×2^30 gives 3.0 GiB. Beyond TiB the figure just grows.
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
  }
  int unit = 0;
  for (bytes /= 1024; bytes >= 1024 && unit < 3; ++unit) bytes /= 1024;
  std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  return text;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, std::FILE* terminal, Clock::time_point start)
    : enabled_(enabled), terminal_(terminal), start_(start) {}

bool ProgressLine::due(double& seconds) {
  // A disabled line never draws. Before the first draw, only the one-second quiet start gates it;
  // after that, each draw also waits 250 ms since the last one.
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
  // seconds is at least one here because due waited a full second, so the division is defined.
  const double rate = static_cast<double>(done) / seconds;  // bytes per second
  // An empty total counts as 100%; 50 MiB of 200 MiB gives 25.
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
  // Rounded to whole seconds and shown as minutes:seconds, so 125.4 seconds gives 2:05.
  const auto leftSeconds = static_cast<unsigned long>(left + 0.5);
  std::fprintf(terminal_, "%s%s of %s, %d%%, %s/s, %lu:%02lu left", eraseLine,
               humanSize(static_cast<double>(done)).c_str(),
               humanSize(static_cast<double>(total)).c_str(), percent, humanSize(rate).c_str(),
               leftSeconds / 60, leftSeconds % 60);
  std::fflush(terminal_);
  shown_ = true;
  setProgressLineShown(true);
}

void ProgressLine::updateWithoutTotal(std::uint64_t done) {
  double seconds = 0;
  if (!due(seconds)) return;
  std::fprintf(terminal_, "%s%s, %s/s", eraseLine, humanSize(static_cast<double>(done)).c_str(),
               humanSize(static_cast<double>(done) / seconds).c_str());
  std::fflush(terminal_);
  shown_ = true;
  setProgressLineShown(true);
}

void ProgressLine::erase() {
  // Does nothing when no line is on screen, so the destructor's call after an explicit erase
  // writes nothing.
  if (!shown_) return;
  std::fputs(eraseLine, terminal_);
  std::fflush(terminal_);
  shown_ = false;
  setProgressLineShown(false);
}

}  // namespace ornik::cli
