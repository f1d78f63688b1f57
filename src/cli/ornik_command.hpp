// The everyday command `ornik`: options, the run over each FILE, and the
// listing. Over the public frame and plain APIs only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ornik/frame.hpp"

namespace ornik::cli {

enum class Mode { compress, decompress, test, list };

struct Settings {
  Mode mode = Mode::compress;
  bool toStdout = false;              // -c
  std::optional<std::string> output;  // -o
  bool removeInput = false;           // --rm
  bool recursive = false;             // -r
  bool force = false;
  bool quiet = false;
  int verbose = 0;
  bool robot = false;
  int memoryOption = 5;
  Variant codec = FrameOptions{}.codec;
  std::uint32_t blockSize = 0;  // 0: the library's default
  // Long-range references, on unless --no-long: their cost when they find
  // nothing is a few bytes a block, and a file or a pipe gives the same bytes.
  int windowLog = defaultWindowLog;
  bool windowChosen = false;  // --long or --no-long
  bool bends = true;          // references may bend (--no-bend: not)
  // The stages, all on unless --no-stages or --no-NAME: where they find
  // nothing they cost a byte or so a block.
  unsigned stages = allStages;
  std::optional<int> threads;  // unset: automatic
  // Unset or 0: the library's own, a soft limit when compressing and a
  // default hard one when restoring.
  std::optional<std::uint64_t> memoryLimit;
  bool memoryLimitOnCommandLine = false;  // -M, not ORNIK_MEMLIMIT
  std::optional<std::string> suffix;      // -S; else .ornik, or the plain stream's
  std::optional<Variant> plain;
  std::vector<std::string> files;
};

// Warnings and errors, each naming its file, and the exit status they make.
class Reporter {
 public:
  explicit Reporter(bool quiet) : quiet_(quiet) {}
  void error(const std::string& name, const std::string& reason);
  void warning(const std::string& name, const std::string& reason);
  // A warning about the environment, not the files: a pipeline such as
  // `tar -I ornik` must not fail because of a stray variable.
  void caution(const std::string& name, const std::string& reason);
  // A -v line: never a failure, never hidden by -q.
  void note(const std::string& name, const std::string& text);
  // 0 success, 1 any error, 2 warnings only.
  int status() const { return errors_ > 0 ? 1 : warnings_ ? 2 : 0; }
  int errors() const { return errors_; }

 private:
  bool quiet_;
  int errors_ = 0;
  bool warnings_ = false;
};

// The command line; nullopt after --help, --version or a usage error, whose
// status is then in `exitStatus`. Called as unornik it restores, as ornikcat
// it restores to standard output.
std::optional<Settings> parseArguments(int argc, char** argv, int& exitStatus);

// ORNIK_THREADS and ORNIK_MEMLIMIT, for what the command line left unset.
// Bad values are warned about and ignored; the exit status stays as it is.
void applyEnvironment(Settings& settings, Reporter& report);

// "16M", "1g", "1048576", "max" (the largest block); nullopt if not a size.
std::optional<std::uint64_t> parseSize(std::string_view text);
// A size, or N% of the memory this process may have (usableMemory).
std::optional<std::uint64_t> parseMemoryLimit(std::string_view text);
// 0..256.
std::optional<int> parseThreads(std::string_view text);
// The window of --long=: its log2, 20..32, or a size with K, M or G that is
// a power of two from 1M to 4G.
std::optional<int> parseWindow(std::string_view text);

// Every codec's name as "a, b or c", each after `prefix`; `marked` is
// followed by "(default)".
std::string codecNames(std::string_view prefix = {}, std::optional<Variant> marked = {});

// NAME ends in SUFFIX and has more before it than a directory.
bool hasSuffix(const std::string& name, const std::string& suffix);

// A FILE to run, and for one found by -r, the directory it was found in.
struct TreeFile {
  std::string name;
  std::optional<struct stat> directory;
};

// With -r: each directory among the FILEs replaced by the regular files in
// its tree that the mode takes (restoring, testing and listing take those
// with the suffix, compressing the others). Links, special files and the
// hidden temporary files of runs are skipped with a note.
std::vector<TreeFile> filesOfTrees(const Settings& settings, const std::string& suffix,
                                   Reporter& report);

// --list over every FILE.
void listFiles(const Settings& settings, Reporter& report);
// A long-range window of 2^windowLog bytes, as "8 MiB" or "1 GiB".
std::string windowSizeText(int windowLog);

// A test's seams: called with the input's name once its output has reached
// the disk, before it is installed and --rm looks at the input again; and
// once -r has walked the trees, before the first file runs.
extern void (*afterOutputSynced)(const std::string& input);
extern void (*afterTreesWalked)();

// The whole program; returns the exit status.
int runOrnik(int argc, char** argv);

}  // namespace ornik::cli
