// The command line of `ornik`: short options that combine, long options with
// `=VALUE` or the next argument, sizes, and the environment.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.hpp"
#include "ornik_command.hpp"

namespace ornik::cli {
namespace {

// The help; @CODECS@ and @PLAIN@ stand for lines made from the codec table.
constexpr char helpText[] =
    "Usage: ornik [OPTION]... [FILE]...\n"
    "Compress or restore FILEs in the ornik frame format. By default each FILE is\n"
    "compressed to FILE.ornik and kept. With no FILE, or when FILE is -, standard\n"
    "input goes to standard output.\n"
    "\n"
    "Mode:\n"
    "  -z, --compress         compress (the default)\n"
    "  -d, --decompress       restore (also --uncompress)\n"
    "  -t, --test             restore every frame and verify every check; write nothing\n"
    "  -l, --list             list frames and sizes without decoding (-v per frame,\n"
    "                         -vv per block)\n"
    "\n"
    "Files:\n"
    "  -c, --stdout           write to standard output\n"
    "  -o FILE                write to FILE (one input only)\n"
    "  -k, --keep             keep the input (the default)\n"
    "  -r, --recursive        each regular file in the trees of directories among FILEs\n"
    "      --rm               remove the input after a verified success\n"
    "  -f, --force            overwrite outputs; read or write a terminal; follow links\n"
    "  -S, --suffix=.SUF      suffix of compressed files (default .ornik)\n"
    "\n"
    "Compression:\n"
    "  -0 ... -9              memory option: a model of 9 MiB ... 1.5 GiB per thread,\n"
    "                         needed again to restore (default -5)\n"
    "@CODECS@"
    "  -B, --block-size=SIZE  content bytes per block: 1M to 2047M, or max (default 64M)\n"
    "      --long[=N]         code repeats up to 2^N bytes back as references: N is 20\n"
    "                         to 32, or a size such as 512M (default: on, 29)\n"
    "      --no-long          no references: frames that earlier versions restore\n"
    "      --no-bend          references only where the content repeats exactly, not\n"
    "                         bent ones (with differences)\n"
    "      --bend             references may bend (the default)\n"
    "      --no-stages        no stages: content goes to references and blocks as it is\n"
    "      --no-x86           no x86 stage (branch addresses in x86-64 programs)\n"
    "      --no-deflate       no deflate stage (gzip, zlib and PNG streams expanded)\n"
    "\n"
    "Resources:\n"
    "  -T, --threads=N        workers; 0 chooses from the cores and memory (default)\n"
    "  -M, --memory=LIMIT     a hard memory limit: bytes with K, M or G, or N% of RAM\n"
    "\n"
    "Other:\n"
    "@PLAIN@"
    "  -q, --quiet            no warnings and no progress line\n"
    "  -v, --verbose          a summary line per file and the thread plan\n"
    "      --robot            tab-separated --list for programs\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n"
    "\n"
    "SIZE and LIMIT take K, M and G for 2^10, 2^20 and 2^30.\n"
    "ORNIK_THREADS and ORNIK_MEMLIMIT act as -T and -M; the command line wins.\n"
    "Exit status: 0 success, 1 an error, 2 warnings only.\n";

// One entry of the long-option table. parseArguments matches the text between -- and any = against
// name.
struct LongOption {
  const char* name;
  char id;  // the short option it stands for, or a private code
  // When true, the value comes from =VALUE or else from the next argument. An option with bare set
  // never reaches this flag.
  bool takesValue;
  // A value only as --name=VALUE; alone the option means this value.
  const char* bare = nullptr;
};

// Codes of long options that have no short form.
constexpr char removeId = 1, codecId = 2, plainId = 3, robotId = 4, codecNamesId = 5, longId = 6,
               noLongId = 7, noStagesId = 8, bendId = 9, noBendId = 10;

// The text a bare --long hands to parseWindow. The assert keeps it equal to defaultWindowLog, so
// --long alone gives window log 29.
constexpr char defaultWindowText[] = "29";
static_assert(defaultWindowLog == 29, "--long alone means the default window");

// Searched linearly by parseArguments. Several names may share an id, as uncompress and to-stdout
// do. Ids that are not letters are the private codes above, so apply tells them apart from every
// short option.
constexpr LongOption longOptions[] = {
    {"compress", 'z', false},
    {"decompress", 'd', false},
    {"uncompress", 'd', false},
    {"test", 't', false},
    {"list", 'l', false},
    {"stdout", 'c', false},
    {"to-stdout", 'c', false},
    {"keep", 'k', false},
    {"rm", removeId, false},
    {"force", 'f', false},
    {"codec", codecId, true},
    {"block-size", 'B', true},
    {"long", longId, false, defaultWindowText},
    {"no-long", noLongId, false},
    {"no-stages", noStagesId, false},
    {"bend", bendId, false},
    {"no-bend", noBendId, false},
    {"threads", 'T', true},
    {"memory", 'M', true},
    {"suffix", 'S', true},
    {"plain", plainId, true},
    {"quiet", 'q', false},
    {"verbose", 'v', false},
    {"robot", robotId, false},
    {"help", 'h', false},
    {"version", 'V', false},
    {"output", 'o', true},
    {"recursive", 'r', false},
    // Not in the help: for the shell's completion, each codec's name and
    // plain suffix on a line.
    {"codec-names", codecNamesId, false},
};

// Replaces the first occurrence of each marker. Each marker must stay in helpText: a missing one
// makes find return npos, which replace rejects with std::out_of_range.
std::string helpWithCodecs() {
  std::string text = helpText;
  const auto fill = [&text](const std::string& mark, const std::string& line) {
    text.replace(text.find(mark), mark.size(), line);
  };
  // Passing the default Settings codec makes codecNames tag that one entry with (default).
  fill("@CODECS@", "      --codec=NAME       " + codecNames({}, Settings{}.codec) + "\n");
  fill("@PLAIN@",
       "      --plain=NAME       with -d or -t: read a plain stream of " + codecNames() + "\n");
  return text;
}

// What this build reads, a line for each kind of input, after the version
// line that scripts match. A new frame feature (a header flag) adds its name
// to the frames line, and the minor version goes up (NEWS).
std::string versionText() {
  std::string names;
  // Joins the codec names with ", ", putting no separator before the first.
  for (const CodecInfo& codec : codecs())
    names += std::string(names.empty() ? "" : ", ") + codec.name;
  return std::string("ornik ") + ornik::version() + "\n" +
         "frames: blocks, long-range references, bent references, coded sections, x86 stage, "
         "deflate stage\n" +  //
         "codecs: " +
         names + "\n" +  //
         "plain streams (--plain): " + names + "\n";
}

// The short options that take a value, either glued to the letter (-B64M) or as the next argument.
// These are the same letters whose long forms have takesValue set.
bool takesValue(char id) { return id == 'o' || id == 'B' || id == 'T' || id == 'M' || id == 'S'; }

// Looks the name up through findCodec. An unknown name gives nullopt, which apply turns into a
// Failure that lists the known names.
std::optional<Variant> parseCodec(std::string_view name) {
  const CodecInfo* codec = findCodec(name);
  if (codec == nullptr) return std::nullopt;
  return codec->variant;
}

// Applies one option; `value` is set exactly when the option takes one.
void apply(Settings& s, char id, const std::string& value) {
  // A later option overwrites an earlier one, so -d -z compresses; only -v accumulates, so -vv
  // gives 2.
  switch (id) {
    case 'z':
      s.mode = Mode::compress;
      break;
    case 'd':
      s.mode = Mode::decompress;
      break;
    case 't':
      s.mode = Mode::test;
      break;
    case 'l':
      s.mode = Mode::list;
      break;
    case 'c':
      s.toStdout = true;
      break;
    case 'o':
      // Refuses an empty name, from --output= or -o "", before it can become an empty output path.
      if (value.empty()) throw Failure{{}, "-o needs a file name"};
      // -o - means standard output, the same as -c, rather than a file named -.
      if (value == "-") {
        s.toStdout = true;
      } else {
        s.output = value;
      }
      break;
    case 'k':
      // -k and --rm write the same field, so whichever comes last decides.
      s.removeInput = false;
      break;
    case 'r':
      s.recursive = true;
      break;
    case removeId:
      s.removeInput = true;
      break;
    case 'f':
      s.force = true;
      break;
    case 'q':
      s.quiet = true;
      break;
    case 'v':
      ++s.verbose;
      break;
    case robotId:
      s.robot = true;
      break;
    case codecNamesId:
      // Nothing to set: parseArguments notices --codec-names itself and prints the list before any
      // combination check.
      break;
    case codecId: {
      const auto codec = parseCodec(value);
      if (!codec) throw Failure{{}, "unknown codec '" + value + "' (" + codecNames() + ")"};
      s.codec = *codec;
      break;
    }
    case plainId: {
      const auto codec = parseCodec(value);
      if (!codec) throw Failure{{}, "unknown plain program '" + value + "' (" + codecNames() + ")"};
      s.plain = *codec;
      break;
    }
    case 'B': {
      const auto size = parseSize(value);
      // parseSize already maps max to maxBlockSize. Anything unparsable or outside
      // minBlockSize..maxBlockSize is refused before the narrowing cast; 64M stores 67108864.
      if (!size || *size < minBlockSize || *size > maxBlockSize) {
        throw Failure{{}, "invalid block size '" + value + "' (1M to 2047M, or max)"};
      }
      s.blockSize = static_cast<std::uint32_t>(*size);
      break;
    }
    case longId: {
      // The value comes from --long=N or the bare text 29. windowChosen records an explicit
      // choice, which --no-long also makes.
      const auto window = parseWindow(value);
      if (!window) {
        throw Failure{{},
                      "invalid window '" + value + "' (20 to 32, or a power of two from 1M to 4G)"};
      }
      s.windowLog = *window;
      s.windowChosen = true;
      break;
    }
    case noLongId:
      // Window log 0 stands for no references, and it still counts as an explicit choice.
      s.windowLog = 0;
      s.windowChosen = true;
      break;
    case noStagesId:
      // Clears every stage bit at once, whereas each --no-NAME in parseArguments clears only its
      // own bit.
      s.stages = 0;
      break;
    case bendId:
    case noBendId:
      // Both options share one case: the id picks the value, and the last of the two on the line
      // wins.
      s.bends = id == bendId;
      break;
    case 'T': {
      const auto threads = parseThreads(value);
      if (!threads) throw Failure{{}, "invalid thread count '" + value + "' (0 to 256)"};
      s.threads = *threads;
      break;
    }
    case 'M': {
      const auto limit = parseMemoryLimit(value);
      if (!limit) throw Failure{{}, "invalid memory limit '" + value + "'"};
      s.memoryLimit = *limit;
      // Marks the limit as coming from -M rather than from ORNIK_MEMLIMIT, which sets only
      // memoryLimit.
      s.memoryLimitOnCommandLine = true;
      break;
    }
    case 'S':
      // A suffix must be non-empty and contain no slash, so FILE plus the suffix stays in FILE's
      // own directory.
      if (value.empty() || value.find('/') != std::string::npos) {
        throw Failure{{}, "invalid suffix '" + value + "'"};
      }
      s.suffix = value;
      break;
    default:
      // The digits 0 to 9 land here, so -7 sets memoryOption to 7. --help and --version also reach
      // this case, but parseArguments returns before those settings are used.
      s.memoryOption = id - '0';
      break;
  }
}

// Combinations that cannot mean what they say.
void checkCombinations(const Settings& s) {
  // Runs once, after every argument has been read, so these checks do not depend on the order of
  // the options.
  const bool compressing = s.mode == Mode::compress;
  const bool restoring = s.mode == Mode::decompress;
  if (s.output && s.toStdout) throw Failure{{}, "-o and -c cannot be used together"};
  // -o is accepted only in compress and decompress modes.
  if (s.output && !compressing && !restoring) throw Failure{{}, "-o works with -z or -d only"};
  // Counts every FILE argument, - included. With no FILE, -o may still name the output for
  // standard input.
  if (s.output && s.files.size() > 1) throw Failure{{}, "-o takes one input"};
  if (s.output && s.recursive) throw Failure{{}, "-o cannot be used with -r"};
  // --rm needs a separate output to have been written: it is refused with -c and in test or list
  // mode.
  if (s.removeInput && (s.toStdout || !(compressing || restoring))) {
    throw Failure{{}, "--rm cannot be used with -c, -t or -l"};
  }
  // --plain applies only when reading a stream back, in decompress or test mode.
  if (s.plain && !(restoring || s.mode == Mode::test)) {
    throw Failure{{}, "--plain works with -d or -t only"};
  }
}

}  // namespace

// Builds a list such as "a, b or c": commas between names, " or " before the last, the prefix
// before each name, and (default) after the entry whose variant equals marked. A single codec
// gives just its name; an empty table gives "".
std::string codecNames(std::string_view prefix, std::optional<Variant> marked) {
  std::string list;
  const auto all = codecs();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) list += i + 1 == all.size() ? " or " : ", ";
    list += std::string(prefix) + all[i].name + (all[i].variant == marked ? " (default)" : "");
  }
  return list;
}

void Reporter::error(const std::string& name, const std::string& reason) {
  // Every error is counted and printed, even with quiet set.
  ++errors_;
  std::fprintf(stderr, "ornik: %s: %s\n", name.c_str(), reason.c_str());
}

void Reporter::warning(const std::string& name, const std::string& reason) {
  // Records that a warning happened even when quiet suppresses the message.
  warnings_ = true;
  if (!quiet_) std::fprintf(stderr, "ornik: %s: %s\n", name.c_str(), reason.c_str());
}

// Like warning, but it leaves warnings_ untouched.
void Reporter::caution(const std::string& name, const std::string& reason) {
  if (!quiet_) std::fprintf(stderr, "ornik: %s: %s\n", name.c_str(), reason.c_str());
}

// Printed whatever quiet says, and counted nowhere.
void Reporter::note(const std::string& name, const std::string& text) {
  std::fprintf(stderr, "ornik: %s: %s\n", name.c_str(), text.c_str());
}

// Reads decimal digits, then an optional K, M or G in either case, optionally followed by B or iB.
// So 64M and 64MiB both give 67108864, and 512 gives 512. No leading digit, any other trailing
// text, or a 64-bit overflow gives nullopt.
std::optional<std::uint64_t> parseSize(std::string_view text) {
  if (text == "max") return maxBlockSize;
  std::uint64_t value = 0;
  std::size_t at = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Stops while value*10+9 could still exceed UINT64_MAX, so the product below never wraps.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
  }
  if (at == 0) return std::nullopt;
  const std::string_view unit = text.substr(at);
  int shift = 0;
  if (!unit.empty()) {
    const char c = unit[0];
    shift = c == 'K' || c == 'k' ? 10 : c == 'M' || c == 'm' ? 20 : c == 'G' || c == 'g' ? 30 : -1;
    const std::string_view rest = unit.substr(1);
    if (shift < 0 || !(rest.empty() || rest == "iB" || rest == "B")) return std::nullopt;
  }
  // value <= UINT64_MAX >> shift guarantees that value << shift keeps all its high bits.
  if (value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

std::optional<std::uint64_t> parseMemoryLimit(std::string_view text) {
  // N% takes 1 to 100 percent of usableMemory; 50% of 8 GiB gives 4 GiB. Dividing first keeps the
  // product from overflowing and loses fewer than 100 bytes. A unit is accepted by parseSize, but
  // 1K% is 1024 and is refused.
  if (!text.empty() && text.back() == '%') {
    const auto percent = parseSize(text.substr(0, text.size() - 1));
    if (!percent || *percent < 1 || *percent > 100) return std::nullopt;
    // A share of what this process may have, as the library plans with.
    return usableMemory() / 100 * *percent;
  }
  // Refused here because parseSize would otherwise read max as maxBlockSize.
  if (text == "max") return std::nullopt;
  return parseSize(text);
}

std::optional<int> parseThreads(std::string_view text) {
  // One to three plain digits, with no sign or unit. Three digits cannot overflow int, and the
  // check below caps the count at 256.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 256) return std::nullopt;
  return n;
}

std::optional<int> parseWindow(std::string_view text) {
  // One or two digits are read as a log, checked against minWindowLog and maxWindowLog. Other text
  // is a size with a unit, which must be a power of two and becomes its log: 512M is 2^29 and
  // gives 29.
  const bool log =
      !text.empty() && text.size() <= 2 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (log) {
    // stoi cannot fail or overflow on one or two digits.
    const int n = std::stoi(std::string(text));
    if (n < minWindowLog || n > maxWindowLog) return std::nullopt;
    return n;
  }
  // A bare number of bytes would be too easily taken for a log.
  if (text.empty() || (text.back() >= '0' && text.back() <= '9')) return std::nullopt;
  const auto size = parseSize(text);
  // x & (x - 1) is zero only for a power of two, so 3M fails here.
  if (!size || *size == 0 || (*size & (*size - 1)) != 0) return std::nullopt;
  // For a power of two, the count of trailing zero bits is its exponent: 1G gives 30.
  const int n = std::countr_zero(*size);
  if (n < minWindowLog || n > maxWindowLog) return std::nullopt;
  return n;
}

// Returns the settings to run with, or nullopt with exitStatus set. exitStatus is 0 after help,
// version or codec names are printed cleanly, and 1 after a failed write or the first bad
// argument.
std::optional<Settings> parseArguments(int argc, char** argv, int& exitStatus) {
  Settings s;
  // The names xz and zstd users reach for.
  const std::string called = argc > 0 ? argv[0] : "";
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  const std::string base = called.substr(called.rfind('/') + 1);
  if (base == "unornik" || base == "ornikcat") s.mode = Mode::decompress;
  if (base == "ornikcat") s.toStdout = true;
  bool help = false, version = false, names = false;
  try {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // An argument is a file if it is a lone -, is a single character, or does not start with -.
      // After -- every argument is a file.
      if (optionsEnd || arg == "-" || arg.size() < 2 || arg[0] != '-') {
        s.files.push_back(arg);
      } else if (arg == "--") {
        optionsEnd = true;
      } else if (arg.starts_with("--")) {
        const std::size_t eq = arg.find('=');
        // Takes the name between -- and =. For --memory=2G, eq is 8, so the length eq - 2 is 6 and
        // the name is memory.
        const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
        const LongOption* found = nullptr;
        for (const LongOption& option : longOptions) {
          if (name == option.name) found = &option;
        }
        // The stages one by one, each turned off by --no-NAME.
        const StageName* stage = nullptr;
        // --no-NAME for a stage is checked before the table lookup is used and clears only that
        // stage's bit.
        for (const StageName& option : stageNames) {
          if (name == std::string("no-") + option.name) stage = &option;
        }
        if (stage != nullptr) {
          if (eq != std::string::npos) throw Failure{{}, "option '--" + name + "' takes no value"};
          s.stages &= ~stage->stage;
          continue;
        }
        if (found == nullptr) throw Failure{{}, "unknown option '--" + name + "'"};
        std::string value;
        // An option with a bare value never consumes the next argument: --long alone means 29, and
        // --long=30 means 30.
        if (found->bare != nullptr) {
          value = eq != std::string::npos ? arg.substr(eq + 1) : found->bare;
        } else if (found->takesValue) {
          if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
          } else if (i + 1 < argc) {
            // The next argument is taken as the value even if it starts with -.
            value = argv[++i];
          } else {
            throw Failure{{}, "option '--" + name + "' needs a value"};
          }
        } else if (eq != std::string::npos) {
          throw Failure{{}, "option '--" + name + "' takes no value"};
        }
        // Help, version and codec names are only noted here. Printing waits until every argument
        // has been parsed, so a bad option later on the line still fails.
        if (found->id == 'h') help = true;
        if (found->id == 'V') version = true;
        if (found->id == codecNamesId) names = true;
        apply(s, found->id, value);
      } else {
        // Short options combine, so -dkv is -d -k -v. A letter that takes a value ends the group
        // and takes the rest of it or the next argument: -B64M and -B 64M both give 64M, and -cT4
        // sets -c and then 4 threads.
        for (std::size_t at = 1; at < arg.size(); ++at) {
          const char c = arg[at];
          if (c == 'h') {
            help = true;
          } else if (c == 'V') {
            version = true;
          } else if (takesValue(c)) {
            std::string value;
            if (at + 1 < arg.size()) {
              value = arg.substr(at + 1);
            } else if (i + 1 < argc) {
              value = argv[++i];
            } else {
              throw Failure{{}, std::string("option '-") + c + "' needs a value"};
            }
            apply(s, c, value);
            break;
          } else if (std::string_view("zdtlckrfqv0123456789").find(c) != std::string_view::npos) {
            apply(s, c, {});
          } else {
            throw Failure{{}, std::string("unknown option '-") + c + "'"};
          }
        }
      }
    }
    // Help outranks version, and version outranks codec names, whatever their order on the line.
    if (help || version || names) {
      if (help) {
        std::fputs(helpWithCodecs().c_str(), stdout);
      } else if (version) {
        std::fputs(versionText().c_str(), stdout);
      } else {
        for (const CodecInfo& codec : codecs())
          std::printf("%s %s\n", codec.name, codec.plainSuffix);
      }
      // Exits 0 only if stdout flushed without error, so a full disk or a closed pipe makes --help
      // fail.
      exitStatus = std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
      return std::nullopt;
    }
    checkCombinations(s);
  } catch (const Failure& e) {
    // Every parse failure ends here with one message and exit status 1. No settings are returned.
    std::fprintf(stderr, "ornik: %s\nTry 'ornik --help' for more information.\n", e.reason.c_str());
    exitStatus = 1;
    return std::nullopt;
  }
  return s;
}

void applyEnvironment(Settings& settings, Reporter& report) {
  // Each variable is read only while !settings.threads or !settings.memoryLimit holds, so a value
  // from the command line wins. An invalid value gives a caution, not an error, and is ignored.
  if (const char* value = std::getenv("ORNIK_THREADS"); value != nullptr && !settings.threads) {
    if (const auto threads = parseThreads(value)) {
      settings.threads = *threads;
    } else {
      report.caution("ORNIK_THREADS", "invalid value '" + std::string(value) + "', ignored");
    }
  }
  if (const char* value = std::getenv("ORNIK_MEMLIMIT");
      value != nullptr && !settings.memoryLimit) {
    if (const auto limit = parseMemoryLimit(value)) {
      settings.memoryLimit = *limit;
    } else {
      report.caution("ORNIK_MEMLIMIT", "invalid value '" + std::string(value) + "', ignored");
    }
  }
}

}  // namespace ornik::cli
