// --list: what the footers of each file say, for people or, with --robot, for
// programs (tab-separated; columns are only ever appended).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "files.hpp"
#include "ornik_command.hpp"

namespace ornik::cli {
namespace {

// The totals of one file's frames, and in listFiles the running totals over all files; the codec
// and option fields are comma-joined lists built by addOnce.
struct Summary {
  std::uint64_t frames = 0;  // data frames
  std::uint64_t blocks = 0;
  std::uint64_t compressed = 0;  // every frame, skippable ones too
  std::uint64_t content = 0;
  std::string codecs;   // each once, in order of appearance
  std::string options;  // likewise
};

const char* codecName(Variant codec) { return findCodec(codec)->name; }

// Wrapping both the list and the item in commas makes only whole entries match: in list "15" the
// item "5" seeks ",5," in ",15,", finds nothing, and the list becomes "15,5"; an empty list gets
// the item with no leading comma.
void addOnce(std::string& list, const std::string& item) {
  const std::string padded = "," + list + ",";
  if (padded.find("," + item + ",") != std::string::npos) return;
  list += (list.empty() ? "" : ",") + item;
}

// Splits a comma-joined list and adds each entry through addOnce, so merging a file's lists into
// the totals keeps first-appearance order without repeats; items "a,b" add "a" (at 0 to 1) and
// then "b" (the last find gives npos, clamped to 3), and at becomes 4 to end the loop.
void addEach(std::string& list, const std::string& items) {
  for (std::size_t at = 0; at < items.size();) {
    const std::size_t comma = std::min(items.find(',', at), items.size());
    addOnce(list, items.substr(at, comma - at));
    at = comma + 1;
  }
}

// Skippable frames add only their size to `compressed`, so bits per byte counts them as overhead;
// frames, blocks, content, codecs and options come from data frames alone.
Summary summarize(const std::vector<FrameInfo>& frames) {
  Summary sum;
  for (const FrameInfo& f : frames) {
    sum.compressed += f.frameSize;
    if (f.skippable) continue;
    ++sum.frames;
    sum.blocks += f.blockCount;
    sum.content += f.contentSize;
    addOnce(sum.codecs, codecName(f.codec));
    addOnce(sum.options, std::to_string(f.memoryOption));
  }
  return sum;
}

// Compressed bits per content byte.
std::string bitsPerByte(std::uint64_t compressed, std::uint64_t content) {
  // No content, as when a file holds only skippable frames, gives "-" instead of a division by
  // zero.
  if (content == 0) return "-";
  char text[32];
  // 500 compressed bytes over 1000 content bytes give 8 * 500 / 1000, printed as "4.000".
  std::snprintf(text, sizeof text, "%.3f",
                8.0 * static_cast<double>(compressed) / static_cast<double>(content));
  return text;
}

// Exact bytes below 1024; above, divides by 1024 until under 1024 or at EiB, with one decimal:
// 1536 gives "1.5 KiB", 3145728 gives "3.0 MiB".
std::string humanSize(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(n) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// Exact where it is a whole number of MiB, as block sizes mostly are.
std::string blockSizeText(std::uint32_t n) {
  // 4194304 is 4 * 2^20 and gives "4 MiB"; 1000000 is not a multiple and gives "1000000 bytes".
  return n % (1u << 20) == 0 ? std::to_string(n >> 20) + " MiB" : std::to_string(n) + " bytes";
}

// Long-range references, when the frame has them.
std::string windowText(int windowLog) {
  // A windowLog of 0 means the frame has no long-range references; the leading ", " lets the
  // result be appended straight after the checksum.
  return windowLog == 0 ? std::string() : ", window " + windowSizeText(windowLog);
}

// The frame's header flags by name, for people ("bent references, x86
// stage") or, with `robot`, as a field ("bend,x86"); none: "none" or "-".
std::string featuresText(const FrameInfo& f, bool robot) {
  std::string text;
  // The separator goes only between entries: "," with the short program names, ", " with the
  // longer names for people; stages follow the order of stageNames.
  const auto add = [&text, robot](const std::string& person, const std::string& program) {
    text += (text.empty() ? "" : robot ? "," : ", ") + (robot ? program : person);
  };
  if (f.windowLog != 0) add("long-range references", "long");
  if (f.bentReferences) add("bent references", "bend");
  if (f.codedSections) add("coded sections", "coded");
  for (const StageName& stage : stageNames) {
    if ((f.stages & stage.stage) != 0) add(std::string(stage.name) + " stage", stage.name);
  }
  return text.empty() ? (robot ? "-" : "none") : text;
}

std::string hex64(std::uint64_t value) {
  char text[17];
  // Sixteen zero-padded hex digits, which with the terminator fill the 17 bytes exactly.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// A name in one tab-separated field.
std::string escaped(const std::string& name) {
  std::string out;
  for (const char c : name) {
    // Backslashes are doubled first, so a name holding a backslash followed by "t" stays apart
    // from one holding a real tab; other characters pass unchanged.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Codec and option lists are empty when a file has no data frames.
std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

void printHeader() {
  // The column widths match the format of printHuman, and listFiles prints this once, before the
  // first file listed.
  std::printf("%6s %7s %11s %13s %7s  %-14s %6s  %-5s  %s\n", "Frames", "Blocks", "Compressed",
              "Uncompressed", "Bits/B", "Codec", "Option", "Check", "Filename");
}

void printHuman(const Summary& sum, const std::string& name) {
  std::printf("%6llu %7llu %11s %13s %7s  %-14s %6s  %-5s  %s\n",
              static_cast<unsigned long long>(sum.frames),
              static_cast<unsigned long long>(sum.blocks), humanSize(sum.compressed).c_str(),
              humanSize(sum.content).c_str(), bitsPerByte(sum.compressed, sum.content).c_str(),
              orDash(sum.codecs).c_str(), orDash(sum.options).c_str(),
              sum.frames > 0 ? "XXH64" : "-", name.c_str());
}

// The frame index counts skippable frames too, so it matches the frame's place in the file; block
// lines appear only from -vv.
void printHumanDetails(const std::vector<FrameInfo>& frames, int verbose) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameInfo& f = frames[i];
    if (f.skippable) {
      std::printf("  frame %zu: skippable, type 0x%02x, at %llu, %llu bytes\n", i, f.type,
                  static_cast<unsigned long long>(f.position),
                  static_cast<unsigned long long>(f.frameSize));
      continue;
    }
    std::printf(
        "  frame %zu: at %llu, %llu bytes, %llu bytes of content in %llu %s of %s, %s -%d, "
        "XXH64 %s%s\n",
        i, static_cast<unsigned long long>(f.position),
        static_cast<unsigned long long>(f.frameSize),
        static_cast<unsigned long long>(f.contentSize),
        static_cast<unsigned long long>(f.blockCount), f.blockCount == 1 ? "block" : "blocks",
        blockSizeText(f.blockSize).c_str(), codecName(f.codec), f.memoryOption,
        hex64(f.contentChecksum).c_str(), windowText(f.windowLog).c_str());
    std::printf("    features: %s\n", featuresText(f, false).c_str());
    if (verbose < 2) continue;
    for (std::size_t b = 0; b < f.blocks.size(); ++b) {
      const BlockInfo& block = f.blocks[b];
      std::printf("    block %zu: at %llu, %u -> %u bytes, content from %llu\n", b,
                  static_cast<unsigned long long>(block.position), block.compressedSize, block.size,
                  static_cast<unsigned long long>(block.offset));
    }
  }
}

// Every record starts with its kind and the escaped name, so lines can be grouped by file; frame
// records give the raw block size and windowLog (0 without long-range references), -v adds frame
// records and -vv block records.
void printRobot(const Summary& sum, const std::vector<FrameInfo>& frames, const std::string& name,
                int verbose) {
  const std::string field = escaped(name);
  std::printf(
      "file\t%s\t%llu\t%llu\t%llu\t%llu\t%s\t%s\t%s\t%s\n", field.c_str(),
      static_cast<unsigned long long>(sum.frames), static_cast<unsigned long long>(sum.blocks),
      static_cast<unsigned long long>(sum.compressed), static_cast<unsigned long long>(sum.content),
      bitsPerByte(sum.compressed, sum.content).c_str(), orDash(sum.codecs).c_str(),
      orDash(sum.options).c_str(), sum.frames > 0 ? "XXH64" : "-");
  if (verbose < 1) return;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameInfo& f = frames[i];
    if (f.skippable) {
      std::printf("skippable\t%s\t%zu\t%llu\t%llu\t%d\n", field.c_str(), i,
                  static_cast<unsigned long long>(f.position),
                  static_cast<unsigned long long>(f.frameSize), f.type);
      continue;
    }
    std::printf("frame\t%s\t%zu\t%llu\t%llu\t%llu\t%llu\t%u\t%s\t%d\t%s\t%d\t%s\n", field.c_str(),
                i, static_cast<unsigned long long>(f.position),
                static_cast<unsigned long long>(f.frameSize),
                static_cast<unsigned long long>(f.contentSize),
                static_cast<unsigned long long>(f.blockCount), f.blockSize, codecName(f.codec),
                f.memoryOption, hex64(f.contentChecksum).c_str(), f.windowLog,
                featuresText(f, true).c_str());
    if (verbose < 2) continue;
    for (std::size_t b = 0; b < f.blocks.size(); ++b) {
      const BlockInfo& block = f.blocks[b];
      std::printf("block\t%s\t%zu\t%zu\t%llu\t%u\t%u\t%llu\n", field.c_str(), i, b,
                  static_cast<unsigned long long>(block.position), block.compressedSize, block.size,
                  static_cast<unsigned long long>(block.offset));
    }
  }
}

// The frames of one file. Throws Failure.
std::vector<FrameInfo> framesOf(const std::string& name, const std::string& shown, bool force) {
  // "-" reads standard input, which is never opened here.
  int fd = STDIN_FILENO;
  if (name != "-") {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) failSystem(shown, errno);
  }
  // Closes the descriptor on every way out, throws included; the test against STDIN_FILENO keeps
  // standard input open.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd > STDIN_FILENO) ::close(fd);
    }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) failSystem(shown, errno);
  // A directory is rejected before listFrames tries to read it.
  if (S_ISDIR(st.st_mode)) failSystem(shown, EISDIR);
  // Compressed data is not read from a terminal unless -f is given.
  if (::isatty(fd) == 1 && !force) {
    throw Failure{shown, "compressed data is not read from a terminal (-f reads it)"};
  }
  try {
    return listFrames(fd);
  } catch (const Error& e) {
    // A failed read that carries errno is reported through failSystem with that error; any other
    // library error is reported with its own text.
    if (e.code() == ErrorCode::readFailed && e.systemError() != 0) {
      failSystem(shown, e.systemError());
    }
    throw Failure{shown, e.what()};
  }
}

}  // namespace

// A file that fails is reported and skipped; `listed` counts only files that were listed, and the
// running totals gather only those.
void listFiles(const Settings& settings, Reporter& report) {
  Summary total;
  std::size_t listed = 0;
  for (const std::string& name : settings.files) {
    const std::string shown = name == "-" ? "(stdin)" : name;
    std::vector<FrameInfo> frames;
    try {
      frames = framesOf(name, shown, settings.force);
    } catch (const Failure& failure) {
      // Flushes first so the lines already listed are written before the error is reported.
      std::fflush(stdout);
      report.error(failure.name, failure.reason);
      continue;
    }
    const Summary sum = summarize(frames);
    if (settings.robot) {
      printRobot(sum, frames, shown, settings.verbose);
    } else {
      if (listed == 0) printHeader();
      printHuman(sum, shown);
      if (settings.verbose > 0) printHumanDetails(frames, settings.verbose);
    }
    ++listed;
    total.frames += sum.frames;
    total.blocks += sum.blocks;
    total.compressed += sum.compressed;
    total.content += sum.content;
    addEach(total.codecs, sum.codecs);
    addEach(total.options, sum.options);
  }
  // Totals only when two or more FILEs were named, even if fewer were listed; the robot totals
  // line is printed even when none were, the human row only when some were.
  if (settings.files.size() < 2) return;
  if (settings.robot) {
    std::printf("totals\t%zu\t%llu\t%llu\t%llu\t%llu\t%s\n", listed,
                static_cast<unsigned long long>(total.frames),
                static_cast<unsigned long long>(total.blocks),
                static_cast<unsigned long long>(total.compressed),
                static_cast<unsigned long long>(total.content),
                bitsPerByte(total.compressed, total.content).c_str());
  } else if (listed > 0) {
    // The totals row shows the file count where a file name would go, as "1 file" or "3 files".
    printHuman(total, std::to_string(listed) + (listed == 1 ? " file" : " files"));
  }
}

// From 30 up the size is in GiB (30 gives "1 GiB", 32 gives "4 GiB"), below it in MiB (23 gives "8
// MiB").
std::string windowSizeText(int windowLog) {
  return windowLog >= 30 ? std::to_string(1u << (windowLog - 30)) + " GiB"
                         : std::to_string(1u << (windowLog - 20)) + " MiB";
}

}  // namespace ornik::cli
