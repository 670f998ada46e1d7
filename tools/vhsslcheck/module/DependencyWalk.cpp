#include "tools/vhsslcheck/module/DependencyWalk.h"

#include <algorithm>
#include <set>
#include <utility>

namespace vh::vhsslcheck {

namespace {

using kiv::osdep::LibrarySearch;
using kiv::osdep::SearchPlace;

// A name the walk can look for as a file: printable ASCII and no part of a path.
bool ImportNameUsable(const std::string& name) {
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '\\' || c == '/' || c == ':') return false;
  }
  return !name.empty();
}

// Usable names are ASCII, so this folds case as the loader compares them.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsApiSetName(const std::string& name) {
  const std::string lower = LowerAscii(name);
  return lower.rfind("api-", 0) == 0 || lower.rfind("ext-", 0) == 0;
}

// One backslash between the two, unless `dir` ends in a separator; `name` alone when
// `dir` is empty.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  return last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
}

std::vector<std::string> PathFolders(const std::string& path) {
  std::vector<std::string> folders;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find(';', at), path.size());
    if (end > at) folders.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return folders;
}

std::vector<std::string> Named(const std::optional<std::string>& folder) {
  if (!folder) return {};
  return {*folder};
}

struct Walk {
  const Machine& target;  // the server's: every DLL it loads must have it
  kiv::osdep::LibrarySearchOrder order;
  const LoadFolders& load;
  const FolderProbe& probe;
  std::vector<Dependency> found;
  std::set<std::string> seen;

  void walk(const PeImage& image, const std::string& neededBy) {
    for (const std::string& name : image.imports) {
      if (found.size() >= kMaxDependencies) return;
      const bool usable = ImportNameUsable(name);
      if (usable && !seen.insert(LowerAscii(name)).second) continue;
      Dependency& d = found.emplace_back();
      d.name = name;
      d.neededBy = neededBy;
      if (!usable) continue;
      // An API set is no file: the loader resolves it, asked as the search lets it be.
      if (IsApiSetName(name) && probe.resolvesApiSet(name, order.forSystemNames)) {
        d.foundIn = NamesOf(SearchPlace::System32).foundIn;
        continue;
      }
      std::string path;
      SearchPlace at = SearchPlace::System32;
      for (std::size_t i = 0; i < order.count && path.empty(); ++i) {
        for (const std::string& folder : FoldersOf(order.places[i], load, probe)) {
          if (folder.empty()) continue;
          if (probe.isFile(Join(folder, name))) {
            path = Join(folder, name);
            d.folder = folder;
            at = order.places[i];
            break;
          }
          d.searchedBefore.push_back(folder);
        }
      }
      if (path.empty()) {
        d.searchedBefore.clear();
        continue;
      }
      d.foundIn = NamesOf(at).foundIn;
      // The system's own DLLs are the system's business.
      if (at == SearchPlace::System32) continue;
      d.path = path;
      std::string error;
      const std::optional<PeImage> dependency = probe.readImage(path, error);
      if (!dependency) {
        d.problem = "it cannot be read: " + error;
      } else if (!dependency->valid()) {
        d.problem = dependency->problem;
      } else if (!target.fits(*dependency)) {
        d.problem = "it is built for " + MachineName(dependency->machine) + " (" +
                    FormatName(dependency->pe32Plus) + ")";
      } else {
        walk(*dependency, name);  // `d` may move as the list grows
      }
    }
  }
};

}  // namespace

std::vector<std::string> FoldersOf(SearchPlace place, const LoadFolders& load,
                                   const FolderProbe& probe) {
  switch (place) {
    case SearchPlace::LibraryFolder:
      return {load.library};
    case SearchPlace::ProgramFolder:
      return {load.server};
    case SearchPlace::AddedFolders:
      return {};
    case SearchPlace::System32:
      return Named(probe.systemDirectory());
    case SearchPlace::System16: {
      const std::optional<std::string> windows = probe.windowsDirectory();
      if (!windows) return {};
      return {Join(*windows, "System")};
    }
    case SearchPlace::WindowsFolder:
      return Named(probe.windowsDirectory());
    case SearchPlace::CurrentDirectory:
      return {load.cwd};
    case SearchPlace::PathFolders:
      return PathFolders(probe.pathVariable());
  }
  return {};
}

std::vector<Dependency> WalkDependencies(const PeImage& image, const std::string& name,
                                         const Machine& target, LibrarySearch search,
                                         const LoadFolders& load, const FolderProbe& probe) {
  Walk walk{target, kiv::osdep::SearchOrder(search), load, probe, {}, {}};
  walk.walk(image, name);
  return std::move(walk.found);
}

}  // namespace vh::vhsslcheck
