// The dependency walk over a fake of the folders: for each of the loader's searches the
// folders it looks in, in order, where each dependency is found, what it looked in
// before, and the dependencies of those it found.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/vhsslcheck/module/DependencyWalk.h"

namespace {

using vh::kiv::osdep::LibrarySearch;
using vh::vhsslcheck::Dependency;
using vh::vhsslcheck::FolderProbe;
using vh::vhsslcheck::kMachineAmd64;
using vh::vhsslcheck::kMachineI386;
using vh::vhsslcheck::kMaxDependencies;
using vh::vhsslcheck::LoadFolders;
using vh::vhsslcheck::Machine;
using vh::vhsslcheck::PeImage;
using vh::vhsslcheck::WalkDependencies;

constexpr const char* kSystem32 = "C:\\Windows\\system32";
constexpr const char* kSystem16 = "C:\\Windows\\System";
constexpr const char* kWindows = "C:\\Windows";
constexpr const char* kLibrary = "C:\\Srv\\lib";
constexpr const char* kServer = "C:\\Srv\\bin";
constexpr const char* kCwd = "C:\\Work";
// Empty entries are no folder; a folder ending in a separator gets none added.
constexpr const char* kPath = ";C:\\Tools;;E:\\;";

const Machine kTarget{kMachineAmd64, true};

PeImage Image(std::vector<std::string> imports, std::uint16_t machine = kMachineAmd64,
              bool pe32Plus = true) {
  PeImage image;
  image.machine = machine;
  image.pe32Plus = pe32Plus;
  image.isDll = true;
  image.imports = std::move(imports);
  return image;
}

// Files by their full path: the headers they hold, or why they cannot be read.
class FakeFolders final : public FolderProbe {
 public:
  std::optional<std::string> system = kSystem32;  // none: the system's call fails
  std::optional<std::string> windows = kWindows;
  std::string path = kPath;
  std::map<std::string, PeImage> images;
  std::map<std::string, std::string> unreadable;
  std::set<std::string> apiSets;  // those the loader resolves
  mutable std::vector<LibrarySearch> apiSetSearches;
  mutable std::vector<std::string> read;

  void put(const std::string& folder, const std::string& name, PeImage image = Image({})) {
    images[folder + "\\" + name] = std::move(image);
  }

  std::optional<std::string> systemDirectory() const override { return system; }
  std::optional<std::string> windowsDirectory() const override { return windows; }
  std::string pathVariable() const override { return path; }
  bool isFile(const std::string& file) const override {
    return images.count(file) != 0 || unreadable.count(file) != 0;
  }
  std::optional<PeImage> readImage(const std::string& file, std::string& error) const override {
    read.push_back(file);
    const auto bad = unreadable.find(file);
    if (bad != unreadable.end()) {
      error = bad->second;
      return std::nullopt;
    }
    return images.at(file);
  }
  bool resolvesApiSet(const std::string& name, LibrarySearch search) const override {
    apiSetSearches.push_back(search);
    return apiSets.count(name) != 0;
  }
};

const LoadFolders kLoad{kLibrary, kServer, kCwd};

std::vector<Dependency> Walk(const FakeFolders& folders, LibrarySearch search,
                             std::vector<std::string> imports, const LoadFolders& load = kLoad) {
  return WalkDependencies(Image(std::move(imports)), "mod_vhssl.dll", kTarget, search, load,
                          folders);
}

struct Folder {
  const char* path;
  const char* foundIn;
};

struct SearchCase {
  const char* name;
  LibrarySearch search;
  std::vector<Folder> folders;  // in the order the search looks in them
  LibrarySearch forApiSets;
};

// Written out, not derived from the search orders, so that a fault in those shows.
const std::vector<SearchCase>& Searches() {
  static const std::vector<SearchCase> cases = {
      {"flags taken: the library's folder, the server's, System32",
       LibrarySearch::BesideLibrary,
       {{kLibrary, "library directory"}, {kServer, "server directory"}, {kSystem32, "System32"}},
       LibrarySearch::System32},
      {"refused, altered: the library's folder for the program's, then the system's",
       LibrarySearch::AlteredSearchPath,
       {{kLibrary, "library directory"},
        {kSystem32, "System32"},
        {kSystem16, "16-bit system directory"},
        {kWindows, "Windows directory"},
        {kCwd, "current directory"},
        {"C:\\Tools", "PATH"},
        {"E:\\", "PATH"}},
       LibrarySearch::Ordinary},
      {"ordinary: the server's folder first",
       LibrarySearch::Ordinary,
       {{kServer, "server directory"},
        {kSystem32, "System32"},
        {kSystem16, "16-bit system directory"},
        {kWindows, "Windows directory"},
        {kCwd, "current directory"},
        {"C:\\Tools", "PATH"},
        {"E:\\", "PATH"}},
       LibrarySearch::Ordinary},
      {"System32 alone",
       LibrarySearch::System32,
       {{kSystem32, "System32"}},
       LibrarySearch::System32},
  };
  return cases;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

TEST(DependencyWalk, EachSearchFindsADependencyInEachOfItsFoldersInOrder) {
  for (const SearchCase& c : Searches()) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.folders.size(); ++i) {
      const std::string folder = c.folders[i].path;
      SCOPED_TRACE(folder);
      FakeFolders fake;
      fake.images[Join(folder, "dep.dll")] = Image({});
      // Later in the order the same name is never reached.
      for (std::size_t later = i + 1; later < c.folders.size(); ++later) {
        fake.images[Join(c.folders[later].path, "dep.dll")] = Image({}, kMachineI386, false);
      }
      const std::vector<Dependency> found = Walk(fake, c.search, {"dep.dll"});
      ASSERT_EQ(found.size(), 1u);
      const Dependency& d = found[0];
      EXPECT_EQ(d.name, "dep.dll");
      EXPECT_EQ(d.neededBy, "mod_vhssl.dll");
      EXPECT_EQ(d.foundIn, c.folders[i].foundIn);
      EXPECT_EQ(d.folder, folder);
      std::vector<std::string> before;
      for (std::size_t j = 0; j < i; ++j) before.emplace_back(c.folders[j].path);
      EXPECT_EQ(d.searchedBefore, before);
      EXPECT_FALSE(d.problem.has_value()) << *d.problem;
      // System32's DLLs are the system's: neither a path nor read.
      const bool system = folder == kSystem32;
      EXPECT_EQ(d.path,
                system ? std::nullopt : std::optional<std::string>(Join(folder, "dep.dll")));
      EXPECT_EQ(fake.read.size(), system ? 0u : 1u);
    }
  }
}

TEST(DependencyWalk, EachSearchPassesOverTheFoldersItDoesNotLookIn) {
  const std::vector<std::string> every = {kLibrary, kServer, kSystem32,   kSystem16,
                                          kWindows, kCwd,    "C:\\Tools", "E:\\"};
  for (const SearchCase& c : Searches()) {
    SCOPED_TRACE(c.name);
    for (const std::string& folder : every) {
      bool searched = false;
      for (const Folder& f : c.folders) searched = searched || folder == f.path;
      if (searched) continue;
      SCOPED_TRACE(folder);
      FakeFolders fake;
      fake.images[Join(folder, "dep.dll")] = Image({});
      const std::vector<Dependency> found = Walk(fake, c.search, {"dep.dll"});
      ASSERT_EQ(found.size(), 1u);
      // Found nowhere: no place, and no list of the folders looked in.
      EXPECT_FALSE(found[0].foundIn.has_value()) << *found[0].foundIn;
      EXPECT_FALSE(found[0].folder.has_value());
      EXPECT_FALSE(found[0].path.has_value());
      EXPECT_TRUE(found[0].searchedBefore.empty());
    }
  }
}

TEST(DependencyWalk, EachSearchWalksTheDependenciesOfWhatItFound) {
  for (const SearchCase& c : Searches()) {
    SCOPED_TRACE(c.name);
    // The first folder of the search that is not System32 holds a.dll, the last b.dll.
    const std::string first =
        c.folders.front().path == std::string(kSystem32) ? std::string() : c.folders.front().path;
    const std::string last = c.folders.back().path;
    FakeFolders fake;
    fake.apiSets = {"api-ms-win-core-x-l1-1-0.dll"};
    if (!first.empty()) {
      fake.images[Join(first, "A.dll")] =
          Image({"b.dll", "a.DLL", "api-ms-win-core-x-l1-1-0.dll", "ext-ms-none.dll"});
    }
    fake.images[Join(last, "b.dll")] = Image({"A.dll"});
    const std::vector<Dependency> found = Walk(fake, c.search, {"A.dll", "kernel32.dll"});

    std::vector<std::pair<std::string, std::string>> names;  // name, needed by
    for (const Dependency& d : found) names.emplace_back(d.name, d.neededBy);
    if (first.empty()) {
      // System32 alone: A.dll is nowhere, and nothing of it is walked.
      const std::vector<std::pair<std::string, std::string>> want = {
          {"A.dll", "mod_vhssl.dll"}, {"kernel32.dll", "mod_vhssl.dll"}};
      EXPECT_EQ(names, want);
      EXPECT_FALSE(found[0].foundIn.has_value());
      EXPECT_TRUE(fake.read.empty());
      continue;
    }
    // Depth first, each name once whatever its case; b.dll's import of A.dll is seen.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"A.dll", "mod_vhssl.dll"},
        {"b.dll", "A.dll"},
        {"api-ms-win-core-x-l1-1-0.dll", "A.dll"},
        {"ext-ms-none.dll", "A.dll"},
        {"kernel32.dll", "mod_vhssl.dll"}};
    ASSERT_EQ(names, want);
    EXPECT_EQ(found[0].path, Join(first, "A.dll"));
    if (last == kSystem32) {
      EXPECT_FALSE(found[1].path.has_value());
    } else {
      EXPECT_EQ(found[1].path, Join(last, "b.dll"));
    }
    EXPECT_EQ(found[1].foundIn, c.folders.back().foundIn);
    std::vector<std::string> before;
    for (std::size_t j = 0; j + 1 < c.folders.size(); ++j) before.emplace_back(c.folders[j].path);
    EXPECT_EQ(found[1].searchedBefore, before);
    // The loader resolves an API set by itself, asked as the search lets it be; one it
    // does not resolve is looked for as a file.
    EXPECT_EQ(found[2].foundIn, "System32");
    EXPECT_FALSE(found[2].folder.has_value());
    EXPECT_TRUE(found[2].searchedBefore.empty());
    EXPECT_FALSE(found[3].foundIn.has_value());
    const std::vector<LibrarySearch> asked = {c.forApiSets, c.forApiSets};
    EXPECT_EQ(fake.apiSetSearches, asked);
  }
}

TEST(DependencyWalk, AFolderThatIsNotThereIsNotLookedIn) {
  struct Case {
    const char* name;
    LoadFolders load;
    std::optional<std::string> system;   // none: the system would not name it
    std::optional<std::string> windows;  // likewise
    std::vector<std::string> before;     // what the altered search looks in before PATH's E:\ .
  };
  const Case cases[] = {
      {"every folder",
       kLoad,
       kSystem32,
       kWindows,
       {kLibrary, kSystem32, kSystem16, kWindows, kCwd, "C:\\Tools"}},
      {"no working directory",
       {kLibrary, kServer, ""},
       kSystem32,
       kWindows,
       {kLibrary, kSystem32, kSystem16, kWindows, "C:\\Tools"}},
      {"no System32",
       kLoad,
       std::nullopt,
       kWindows,
       {kLibrary, kSystem16, kWindows, kCwd, "C:\\Tools"}},
      // Neither the Windows folder nor its 16-bit system folder: not "System" below
      // the tool's working directory.
      {"no Windows folder",
       kLoad,
       kSystem32,
       std::nullopt,
       {kLibrary, kSystem32, kCwd, "C:\\Tools"}},
      {"no system folder", kLoad, std::nullopt, std::nullopt, {kLibrary, kCwd, "C:\\Tools"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFolders fake;
    fake.system = c.system;
    fake.windows = c.windows;
    fake.put("E:", "dep.dll");
    // What a folder named relative to a system folder that has no name would find.
    fake.put("System", "dep.dll");
    fake.images["dep.dll"] = Image({});  // and the bare name, were an empty folder joined
    const std::vector<Dependency> found =
        Walk(fake, LibrarySearch::AlteredSearchPath, {"dep.dll"}, c.load);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].folder, "E:\\");
    EXPECT_EQ(found[0].searchedBefore, c.before);
  }
}

TEST(DependencyWalk, AFoundDependencyThatCannotLoadIsNotWalked) {
  struct Case {
    const char* name;
    std::optional<PeImage> image;  // none: it cannot be read
    const char* problem;
  };
  PeImage damaged = Image({"x.dll"});
  damaged.problem = "not a Windows DLL: no MZ header";
  const Case cases[] = {
      {"unreadable", std::nullopt, "it cannot be read: Access is denied."},
      {"damaged", damaged, "not a Windows DLL: no MZ header"},
      {"the other machine", Image({"x.dll"}, kMachineI386, false), "it is built for i386 (PE32)"},
      {"the other format", Image({"x.dll"}, kMachineAmd64, false), "it is built for x86-64 (PE32)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFolders fake;
    fake.put(kLibrary, "x.dll");  // beside the library, were it walked
    if (c.image) {
      fake.put(kServer, "dep.dll", *c.image);
    } else {
      fake.unreadable[Join(kServer, "dep.dll")] = "Access is denied.";
    }
    const std::vector<Dependency> found = Walk(fake, LibrarySearch::BesideLibrary, {"dep.dll"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].foundIn, "server directory");
    EXPECT_EQ(found[0].path, Join(kServer, "dep.dll"));
    EXPECT_EQ(found[0].problem, c.problem);
  }
}

TEST(DependencyWalk, NamesThatAreNoFileNameAreListedNotLookedFor) {
  FakeFolders fake;
  for (const char* name : {"..\\x.dll", "c:x.dll", "a/b.dll", "\x7f.dll", "caf\xc3\xa9.dll"}) {
    fake.put(kLibrary, name);
  }
  const std::vector<std::string> imports = {"",         "..\\x.dll",       "c:x.dll",  "a/b.dll",
                                            "\x7f.dll", "caf\xc3\xa9.dll", "..\\x.dll"};
  const std::vector<Dependency> found = Walk(fake, LibrarySearch::BesideLibrary, imports);
  // Each is listed, as often as it is imported, and none is looked for.
  ASSERT_EQ(found.size(), imports.size());
  for (std::size_t i = 0; i < imports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].name, imports[i]);
    EXPECT_EQ(found[i].neededBy, "mod_vhssl.dll");
    EXPECT_FALSE(found[i].foundIn.has_value());
    EXPECT_FALSE(found[i].path.has_value());
  }
  EXPECT_TRUE(fake.apiSetSearches.empty());
}

TEST(DependencyWalk, AChainOfImportsEndsAtTheBound) {
  FakeFolders fake;
  const std::size_t chain = kMaxDependencies + 10;
  for (std::size_t i = 0; i < chain; ++i) {
    fake.put(kLibrary, "d" + std::to_string(i) + ".dll",
             Image({"d" + std::to_string(i + 1) + ".dll", "side" + std::to_string(i) + ".dll"}));
  }
  const std::vector<Dependency> found = Walk(fake, LibrarySearch::BesideLibrary, {"d0.dll"});
  ASSERT_EQ(found.size(), kMaxDependencies);
  // Depth first: the chain to the bound, none of the side imports reached.
  EXPECT_EQ(found.back().name, "d" + std::to_string(kMaxDependencies - 1) + ".dll");
  EXPECT_EQ(found.back().neededBy, "d" + std::to_string(kMaxDependencies - 2) + ".dll");
}

}  // namespace
