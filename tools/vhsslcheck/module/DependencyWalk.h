// The DLLs a library imports, and theirs, looked for as the load that decided
// searched: the folders of its search in their order, each asked of a FolderProbe, so
// that the walk runs over the system's folders in the tool and over a fake in tests.
// Folders and paths are UTF-8, as the report holds them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kiv/osdep/SharedLibrary.h"
#include "tools/vhsslcheck/findings/Findings.h"
#include "tools/vhsslcheck/module/PeImage.h"

namespace vh::vhsslcheck {

// A walk stops listing at this many dependencies: a loop or a hostile import table
// cannot make the report endless.
inline constexpr std::size_t kMaxDependencies = 256;

// What the walk asks of the system.
class FolderProbe {
 public:
  virtual ~FolderProbe() = default;
  // GetSystemDirectoryW's and GetWindowsDirectoryW's folder; none when the call fails,
  // and the places of the search that stand on it are then not looked in.
  virtual std::optional<std::string> systemDirectory() const = 0;
  virtual std::optional<std::string> windowsDirectory() const = 0;
  // The PATH environment variable as it is, "" when it is not set.
  virtual std::string pathVariable() const = 0;
  // A file (not a folder) lies at `path`.
  virtual bool isFile(const std::string& path) const = 0;
  // The headers of the file at `path`; none with `error` set when it cannot be read.
  virtual std::optional<PeImage> readImage(const std::string& path, std::string& error) const = 0;
  // The loader resolves the API set `name` by itself when asked with `search`.
  virtual bool resolvesApiSet(const std::string& name, kiv::osdep::LibrarySearch search) const = 0;
};

// The folders of one load that are not the system's: the library's own, the server's
// (which stands for the program's: the server adds no folder of its own) and the
// server's working directory.
struct LoadFolders {
  std::string library;
  std::string server;
  std::string cwd;
};

// The folders a place of the search stands for, in the order they are looked in;
// none for the folders AddDllDirectory added (the server adds none), and none for a
// system folder the system would not name: a folder named relative to it would be
// one below the tool's working directory, which the load never looks in.
std::vector<std::string> FoldersOf(kiv::osdep::SearchPlace place, const LoadFolders& load,
                                   const FolderProbe& probe);

// The dependencies of `image`, the library named `name`, each as the search found it,
// with those of every dependency found outside System32 that fits `target` after it.
// A name seen before (ignoring case) is listed once.
std::vector<Dependency> WalkDependencies(const PeImage& image, const std::string& name,
                                         const Machine& target, kiv::osdep::LibrarySearch search,
                                         const LoadFolders& load, const FolderProbe& probe);

}  // namespace vh::vhsslcheck
