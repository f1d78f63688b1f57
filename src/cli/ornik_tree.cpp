// -r: the regular files of directory trees, in zstd's habit. Links are never
// followed inside a tree, so a tree cannot loop or reach outside itself.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "files.hpp"
#include "ornik_command.hpp"

namespace ornik::cli {
namespace {

struct Walk {
  const Settings& settings;
  const std::string& suffix;
  Reporter& report;
  std::vector<TreeFile> files;
};

// ".NAME.XXXXXX" beside the file a run makes NAME from: another run's output
// being written (or left by one that was killed). Taken as an input, it
// would be compressed half-written, or removed under that run by --rm.
bool isRunTemporary(const std::string& name, const std::vector<std::string>& siblings,
                    const std::string& suffix) {
  if (!temporaryPattern(name)) return false;
  const std::string made = name.substr(1, name.size() - 8);
  const auto beside = [&siblings](const std::string& n) {
    return std::binary_search(siblings.begin(), siblings.end(), n);
  };
  // Compressed from NAME less the suffix, or restored from NAME and the suffix.
  return (hasSuffix(made, suffix) && beside(made.substr(0, made.size() - suffix.size()))) ||
         beside(made + suffix);
}

// The entries of a directory, sorted for a run that goes the same way twice.
std::vector<std::string> entries(const std::string& dir, Reporter& report) {
  std::vector<std::string> names;
  DIR* const stream = ::opendir(dir.c_str());
  if (stream == nullptr) {
    const Failure failure = systemFailure(dir, errno);
    report.error(failure.name, failure.reason);
    return names;
  }
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

void walk(Walk& w, const std::string& dir, const struct stat& status) {
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  const std::vector<std::string> names = entries(dir, w.report);
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      const Failure failure = systemFailure(path, errno);
      w.report.error(failure.name, failure.reason);
    } else if (S_ISDIR(st.st_mode)) {
      walk(w, path, st);
    } else if (S_ISLNK(st.st_mode)) {
      w.report.caution(path, "is a symbolic link, skipped");
    } else if (!S_ISREG(st.st_mode)) {
      w.report.caution(path, "is not a regular file, skipped");
    } else if (hasSuffix(name, w.suffix) != (w.settings.mode == Mode::compress)) {
      // A tree holds both kinds: the other kind is no concern of this mode.
      if (isRunTemporary(name, names, w.suffix)) {
        w.report.caution(path, "is the temporary output of a run, skipped");
      } else {
        w.files.push_back({path, status});
      }
    }
  }
}

}  // namespace

std::vector<TreeFile> filesOfTrees(const Settings& settings, const std::string& suffix,
                                   Reporter& report) {
  Walk w{settings, suffix, report, {}};
  for (const std::string& name : settings.files) {
    struct stat st {};
    if (name != "-" && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      walk(w, name, st);
    } else {
      w.files.push_back({name, std::nullopt});
    }
  }
  return w.files;
}

}  // namespace ornik::cli
