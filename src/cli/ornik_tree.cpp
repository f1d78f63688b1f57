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
  std::vector<std::string> files;
};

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

void walk(Walk& w, const std::string& dir) {
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  for (const std::string& name : entries(dir, w.report)) {
    const std::string path = prefix + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      const Failure failure = systemFailure(path, errno);
      w.report.error(failure.name, failure.reason);
    } else if (S_ISDIR(st.st_mode)) {
      walk(w, path);
    } else if (S_ISLNK(st.st_mode)) {
      w.report.caution(path, "is a symbolic link, skipped");
    } else if (!S_ISREG(st.st_mode)) {
      w.report.caution(path, "is not a regular file, skipped");
    } else if (hasSuffix(name, w.suffix) != (w.settings.mode == Mode::compress)) {
      // A tree holds both kinds: the other kind is no concern of this mode.
      w.files.push_back(path);
    }
  }
}

}  // namespace

std::vector<std::string> filesOfTrees(const Settings& settings, const std::string& suffix,
                                      Reporter& report) {
  Walk w{settings, suffix, report, {}};
  for (const std::string& name : settings.files) {
    struct stat st {};
    if (name != "-" && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      walk(w, name);
    } else {
      w.files.push_back(name);
    }
  }
  return w.files;
}

}  // namespace ornik::cli
