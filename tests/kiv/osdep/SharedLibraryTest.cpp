// The loader against the fixture libraries, with the system's own reference counts
// (GetModuleHandleW) as the witness. Runs in both builds.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "SystemText.h"
#include "TestPaths.h"
#include "TestText.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/SharedLibrary.h"

namespace {

using vh::kiv::String;
using vh::kiv::WString;
using vh::kiv::osdep::LibrarySearch;
using vh::kiv::osdep::LoadLibraryFlags;
using vh::kiv::osdep::NormalizeLibraryName;
using vh::kiv::osdep::SharedLibrary;
using vh::kiv::osdep::WinError;
using vhtest::Printable;
using vhtest::Text;

const WCHAR* Win(const WString& text) { return reinterpret_cast<const WCHAR*>(text.data()); }

// The fixture's file as the loader of this build names it, without its extension.
WString FixtureLibraryName(const std::string& variant) {
  return WString((vhtest::AsWindowsPath(vhtest::FixtureDir(variant)) + "\\vhsslinit").c_str());
}

HMODULE LoadedModule(const WString& fileName) { return ::GetModuleHandleW(Win(fileName)); }

std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The fixture with its header claiming another processor: the COFF Machine field of
// a PE file set to the other x86 (AMD64 for an i386 build, i386 for an AMD64 one), or
// e_machine of an ELF file set to one this host isn't.
void WriteForeignMachineCopy(const std::string& path) {
  std::vector<char> image =
      ReadBytes(vhtest::FixtureDir("ret1") + vhtest::PathSeparator() + "vhsslinit.dll");
  ASSERT_GT(image.size(), 0x40u);
  if (image[0] == 'M' && image[1] == 'Z') {
    std::uint32_t peOffset = 0;
    std::memcpy(&peOffset, &image[0x3C], sizeof peOffset);
    ASSERT_LT(peOffset + 6u, image.size());
    ASSERT_EQ(0, std::memcmp(&image[peOffset], "PE\0\0", 4));
    const bool isAmd64 = image[peOffset + 4] == static_cast<char>(0x64) &&
                         image[peOffset + 5] == static_cast<char>(0x86);
    image[peOffset + 4] = static_cast<char>(isAmd64 ? 0x4C : 0x64);  // 0x014C or 0x8664
    image[peOffset + 5] = static_cast<char>(isAmd64 ? 0x01 : 0x86);
  } else {
    ASSERT_EQ(0, std::memcmp(image.data(),
                             "\x7F"
                             "ELF",
                             4));
    const std::uint16_t machine = 0x3E;  // x86-64
    const std::uint16_t other = 0x28;    // ARM
    std::uint16_t current = 0;
    std::memcpy(&current, &image[18], sizeof current);
    const std::uint16_t patched = current == machine ? other : machine;
    std::memcpy(&image[18], &patched, sizeof patched);
  }
  WriteBytes(path, image);
}

TEST(NormalizeLibraryName, AddsDllOnlyWhenTheFileNameHasNoDot) {
  const struct {
    const char16_t* name;
    const char16_t* expected;
  } cases[] = {
      {u"vhsslinit", u"vhsslinit.dll"},
      {u"mpr.dll", u"mpr.dll"},
      {u"C:\\Program Files\\Varnholt.Shared\\vhssl\\vhsslinit",
       u"C:\\Program Files\\Varnholt.Shared\\vhssl\\vhsslinit.dll"},
      {u"C:\\dir.d\\file.so", u"C:\\dir.d\\file.so"},
      {u"C:\\dir\\name.", u"C:\\dir\\name."},
      {u"name.", u"name."},
      {u"C:", u"C:"},
      {u"AB:", u"AB:"},
      {u"C:\\dir\\", u"C:\\dir\\"},
      {u"dir.d/sub/file", u"dir.d/sub/file"},
      {u"dir/sub/file.", u"dir/sub/file."},
      {u"dir/sub/file", u"dir/sub/file.dll"},
      {u"\\\\server\\share\\lib", u"\\\\server\\share\\lib.dll"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::u16string(c.expected), Text(NormalizeLibraryName(WString(c.name))))
        << "name: " << Printable(c.name);
  }
}

TEST(SharedLibrary, DefaultObjectHoldsNothingAndRefusesLookups) {
  SharedLibrary library;
  EXPECT_FALSE(library.isLoaded());
  EXPECT_TRUE(library.getName().empty());
  EXPECT_TRUE(library.getUnloadOnDestroy());
  EXPECT_FALSE(library.getAlteredSearchPath());

  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide name" : "8-bit name");
    try {
      if (wide) {
        library.getSymbol(WString(u"VHSSLINIT_Init"), false);
      } else {
        library.getSymbol(String("VHSSLINIT_Init"), false);
      }
      ADD_FAILURE() << "getSymbol without a library returned";
    } catch (const WinError& e) {
      EXPECT_STREQ("library not loaded", e.what());
      EXPECT_EQ(9999, e.getOSError());
      ASSERT_NE(nullptr, e.getFile());
      EXPECT_STREQ("kiv/osdep/SharedLibrary.cpp", e.getFile());
    }
  }
  EXPECT_EQ(nullptr, library.getSymbol(String("VHSSLINIT_Init"), true));
  EXPECT_EQ(nullptr, library.getSymbol(WString(u"VHSSLINIT_Init"), true));

  library.unload();
  library.load();
  EXPECT_FALSE(library.isLoaded());
}

TEST(SharedLibrary, EmptyPathLoadsNothingAndGetsNoExtension) {
  for (bool altered : {false, true}) {
    SharedLibrary wide(WString(), true, altered);
    SharedLibrary narrow(String(""), false, altered);
    for (SharedLibrary* library : {&wide, &narrow}) {
      EXPECT_FALSE(library->isLoaded());
      EXPECT_TRUE(library->getName().empty());
      library->load();
      EXPECT_FALSE(library->isLoaded());
    }
  }
}

// Each loaded object holds exactly one reference: the library stays while any holds
// one, goes with the last unload or destruction, and comes back with load.
class FixtureReferences : public ::testing::TestWithParam<bool> {};

TEST_P(FixtureReferences, EachObjectHoldsOneReference) {
  const bool altered = GetParam();
  const WString expectedName = FixtureLibraryName("ret1") + u".dll";
  ASSERT_EQ(nullptr, LoadedModule(expectedName)) << "the fixture is loaded before the test";
  {
    SharedLibrary first(FixtureLibraryName("ret1"), true, altered);
    ASSERT_TRUE(first.isLoaded());
    EXPECT_EQ(Text(expectedName), Text(first.getName()));
    EXPECT_EQ(altered, first.getAlteredSearchPath());
    EXPECT_EQ(first.getHandle(), LoadedModule(expectedName));
    {
      // The 8-bit path converts to the same name and the same module.
      SharedLibrary second(String(FixtureLibraryName("ret1")), true, altered);
      ASSERT_TRUE(second.isLoaded());
      EXPECT_EQ(first.getHandle(), second.getHandle());
      first.unload();
      EXPECT_FALSE(first.isLoaded());
      EXPECT_NE(nullptr, LoadedModule(expectedName)) << "unload released the other's reference";
      first.unload();  // nothing held: nothing released
      EXPECT_NE(nullptr, LoadedModule(expectedName));
    }
    EXPECT_EQ(nullptr, LoadedModule(expectedName)) << "destruction kept a reference";

    first.load();
    ASSERT_TRUE(first.isLoaded());
    EXPECT_EQ(first.getHandle(), LoadedModule(expectedName));
    EXPECT_NE(nullptr, first.getSymbol(String("VHSSLINIT_Init"), false));
  }
  EXPECT_EQ(nullptr, LoadedModule(expectedName)) << "destruction kept a reference";
}

INSTANTIATE_TEST_SUITE_P(LoadCall, FixtureReferences, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LoadLibraryExW" : "LoadLibraryW";
                         });

TEST(SharedLibrary, SwapHandsTheLibraryToAnObjectThatKeepsIt) {
  const WString expectedName = FixtureLibraryName("ret1") + u".dll";
  HMODULE handle = nullptr;
  {
    SharedLibrary receiver;
    {
      SharedLibrary kept(FixtureLibraryName("ret1"), false, true);
      ASSERT_TRUE(kept.isLoaded());
      handle = kept.getHandle();
      receiver.swap(kept);

      EXPECT_FALSE(kept.isLoaded());
      EXPECT_TRUE(kept.getName().empty());
      EXPECT_TRUE(kept.getUnloadOnDestroy());
      EXPECT_FALSE(kept.getAlteredSearchPath());
      EXPECT_EQ(handle, receiver.getHandle());
      EXPECT_EQ(Text(expectedName), Text(receiver.getName()));
      EXPECT_FALSE(receiver.getUnloadOnDestroy());
      EXPECT_TRUE(receiver.getAlteredSearchPath());
    }
    EXPECT_EQ(handle, LoadedModule(expectedName));
  }
  EXPECT_EQ(handle, LoadedModule(expectedName)) << "an object built not to unload unloaded";
  // The one reference nobody holds any more; give it back so the test leaves nothing.
  ::FreeLibrary(handle);
  EXPECT_EQ(nullptr, LoadedModule(expectedName));
}

TEST(SharedLibrary, GetSymbolFindsExportsAndReportsTheLookupsError) {
  SharedLibrary library(FixtureLibraryName("noinit"), true, false);
  ASSERT_TRUE(library.isLoaded());

  using StartCount = int (*)();
  for (FARPROC address : {library.getSymbol(String("VhSslInitStartCount"), false),
                          library.getSymbol(WString(u"VhSslInitStartCount"), true)}) {
    ASSERT_NE(nullptr, address);
    EXPECT_EQ(0, reinterpret_cast<StartCount>(reinterpret_cast<void*>(address))());
  }

  const std::string expectedText = vhtest::ErrorText(ERROR_PROC_NOT_FOUND);
  // Missing in this variant; differing only in case; empty.
  for (const char* name : {"VHSSLINIT_Init", "vhsslinitstartcount", ""}) {
    SCOPED_TRACE(std::string("function: \"") + name + "\"");
    for (bool wide : {false, true}) {
      try {
        if (wide) {
          library.getSymbol(WString(name), false);
        } else {
          library.getSymbol(String(name), false);
        }
        ADD_FAILURE() << "getSymbol of a missing function returned";
      } catch (const WinError& e) {
        EXPECT_EQ(ERROR_PROC_NOT_FOUND, e.getOSError());
        EXPECT_EQ(expectedText, e.what());
        ASSERT_NE(nullptr, e.getFile());
        EXPECT_STREQ("kiv/osdep/SharedLibrary.cpp", e.getFile());
      }
    }
    EXPECT_EQ(nullptr, library.getSymbol(String(name), true));
    EXPECT_EQ(nullptr, library.getSymbol(WString(name), true));
  }
}

// Files the loader must refuse without raising: the object keeps its name, holds no
// handle, and a second load fails the same way.
TEST(SharedLibrary, LibraryThatCannotBeLoadedLeavesObjectUnloaded) {
  const std::string dir = vhtest::MakeScratchDir("osdep-unloadable");
  const char s = vhtest::PathSeparator();
  const struct {
    const char* label;
    const char* fileName;
    std::function<void(const std::string&)> make;
    DWORD error;  // what the failed load leaves as the reason
  } cases[] = {
      {"missing file", "absent", [](const std::string&) {}, ERROR_MOD_NOT_FOUND},
      {"text file named .dll", "notadll",
       [](const std::string& path) {
         WriteBytes(path, {'n', 'o', 't', ' ', 'a', ' ', 'D', 'L', 'L', '\n'});
       },
       ERROR_BAD_EXE_FORMAT},
      {"empty file", "empty", [](const std::string& path) { WriteBytes(path, {}); },
       ERROR_BAD_EXE_FORMAT},
      {"built for another machine", "foreign", WriteForeignMachineCopy, ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.make(dir + s + c.fileName + ".dll");
    const WString name(vhtest::AsWindowsPath(dir + s + c.fileName).c_str());
    const WString expectedName = name + u".dll";
    SharedLibrary library(name, true, false);
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(Text(expectedName), Text(library.getName()));
    EXPECT_EQ(nullptr, LoadedModule(expectedName));
    EXPECT_EQ(c.error, library.getLoadError());
    library.load();
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(c.error, library.getLoadError());
    SharedLibrary altered(name, true, true);
    EXPECT_FALSE(altered.isLoaded());
    SharedLibrary beside(name, true, LibrarySearch::BesideLibrary);
    EXPECT_FALSE(beside.isLoaded());
    EXPECT_EQ(c.error, beside.getLoadError());
  }
  // The fixture copied unchanged into the same place does load: the refusals above
  // come from the files, not from where they lie.
  // (Through ReadBytes: <windows.h> turns the name CopyFile into a macro.)
  WriteBytes(dir + s + "copy.dll", ReadBytes(vhtest::FixtureDir("ret1") + s + "vhsslinit.dll"));
  {
    SharedLibrary copy(WString(vhtest::AsWindowsPath(dir + s + "copy").c_str()), true, false);
    EXPECT_TRUE(copy.isLoaded());
    EXPECT_EQ(0u, copy.getLoadError());
  }
  vhtest::RemoveTree(dir);
}

// ---- Searches ----
//
// The fixture "withdep" is a vhsslinit.dll that imports vhssldep.dll (value 3) from
// beside it; "planted" is another vhssldep.dll (value 0). Each case lays out a library
// directory and a working directory and loads the library by its full path.

const char* SearchName(LibrarySearch search) {
  switch (search) {
    case LibrarySearch::Ordinary:
      return "Ordinary";
    case LibrarySearch::AlteredSearchPath:
      return "AlteredSearchPath";
    case LibrarySearch::BesideLibrary:
      return "BesideLibrary";
    case LibrarySearch::System32:
      return "System32";
  }
  return "?";
}

std::string FixtureFile(const char* variant, const char* file) {
  return vhtest::FixtureDir(variant) + vhtest::PathSeparator() + file;
}

// The value of the vhssldep.dll loaded in the process, or -1 when none is.
int LoadedDependencyValue() {
  HMODULE dependency = ::GetModuleHandleW(Win(WString(u"vhssldep.dll")));
  if (dependency == nullptr) return -1;
  using Value = int (*)();
  const auto value = reinterpret_cast<Value>(
      reinterpret_cast<void*>(::GetProcAddress(dependency, "VhSslDepValue")));
  return value != nullptr ? value() : -2;
}

constexpr int kNotLoaded = -1;

class SharedLibrarySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nullptr, ::GetModuleHandleW(Win(WString(u"vhssldep.dll"))))
        << "a vhssldep.dll is loaded before the test";
    dir = vhtest::MakeScratchDir(std::string("osdep-search-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    libraryDir = dir + vhtest::PathSeparator() + "lib";
    workingDir = dir + vhtest::PathSeparator() + "cwd";
    vhtest::MakeDirs(libraryDir);
    vhtest::MakeDirs(workingDir);
    vhtest::CopyFileTo(FixtureFile("withdep", "vhsslinit.dll"),
                       libraryDir + vhtest::PathSeparator() + "vhsslinit.dll");
    savedDir = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(workingDir));
  }
  void TearDown() override {
    std::filesystem::current_path(savedDir);
    // Wine keeps a library whose import was missing mapped until the process ends,
    // so its file may not go yet; the next run's MakeScratchDir removes it.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(dir), ignored);
  }
  // The dependency beside the library, the planted copy in the working directory:
  // each there or not.
  void LayOut(bool beside, bool planted) const {
    Place(FixtureFile("withdep", "vhssldep.dll"), libraryDir, beside);
    Place(FixtureFile("planted", "vhssldep.dll"), workingDir, planted);
  }
  static void Place(const std::string& file, const std::string& dir, bool there) {
    const std::string target = dir + vhtest::PathSeparator() + "vhssldep.dll";
    if (there) {
      vhtest::CopyFileTo(file, target);
    } else {
      vhtest::RemoveTree(target);
    }
  }
  WString LibraryPath() const {
    return WString((vhtest::AsWindowsPath(libraryDir) + "\\vhsslinit").c_str());
  }

  std::string dir, libraryDir, workingDir;
  std::filesystem::path savedDir;
};

// Each search against each layout: which dependency the library gets, or why it
// does not load. Only BesideLibrary finds the dependency beside the library and
// never takes the planted one; the ordinary search takes the planted one.
TEST_F(SharedLibrarySearch, WhereEachSearchFindsTheDependency) {
  const LibrarySearch searches[] = {LibrarySearch::Ordinary, LibrarySearch::AlteredSearchPath,
                                    LibrarySearch::BesideLibrary, LibrarySearch::System32};
  const struct {
    const char* layout;
    bool beside;
    bool planted;
    int dependency[4];  // per search above: its value, or kNotLoaded
  } cases[] = {
      {"beside only", true, false, {kNotLoaded, 3, 3, kNotLoaded}},
      {"planted only", false, true, {0, 0, kNotLoaded, kNotLoaded}},
      {"beside and planted", true, true, {0, 3, 3, kNotLoaded}},
      {"nowhere", false, false, {kNotLoaded, kNotLoaded, kNotLoaded, kNotLoaded}},
  };
  for (const auto& c : cases) {
    LayOut(c.beside, c.planted);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(std::string(c.layout) + ", " + SearchName(searches[i]));
      {
        SharedLibrary library(LibraryPath(), true, searches[i]);
        EXPECT_EQ(searches[i], library.getSearch());
        EXPECT_EQ(searches[i] == LibrarySearch::AlteredSearchPath, library.getAlteredSearchPath());
        EXPECT_EQ(c.dependency[i] != kNotLoaded, library.isLoaded());
        EXPECT_EQ(c.dependency[i], LoadedDependencyValue());
        EXPECT_EQ(library.isLoaded() ? 0u : static_cast<DWORD>(ERROR_MOD_NOT_FOUND),
                  library.getLoadError());
      }
      EXPECT_EQ(kNotLoaded, LoadedDependencyValue()) << "the dependency outlived the library";
    }
  }
}

// Windows adds ".dll" when the last component has no extension, whichever separator
// comes before it; the foundation's own rule sees the forward-slash path as one file
// name that holds a dot and adds nothing. The load still reaches the library (one
// without imports: Windows would not look beside a forward-slash path for those).
TEST_F(SharedLibrarySearch, ForwardSlashesAndADottedDirectoryReachTheLibrary) {
  const std::string dotted =
      libraryDir + vhtest::PathSeparator() + "a.b" + vhtest::PathSeparator() + "vhssl";
  vhtest::MakeDirs(dotted);
  vhtest::CopyFileTo(FixtureFile("ret1", "vhsslinit.dll"),
                     dotted + vhtest::PathSeparator() + "vhsslinit.dll");
  std::string windowsPath = vhtest::AsWindowsPath(dotted) + "\\vhsslinit";
  const std::string backslashed = windowsPath;
  for (char& c : windowsPath) {
    if (c == '\\') c = '/';
  }
  // Backslashes up to the dotted directory, forward slashes after it.
  std::string mixed = windowsPath;
  const std::size_t dottedAt = backslashed.rfind("a.b");
  std::replace(mixed.begin(), mixed.begin() + static_cast<std::ptrdiff_t>(dottedAt), '/', '\\');
  for (const std::string& path : {windowsPath, mixed}) {
    SCOPED_TRACE(path);
    const WString name(path.c_str());
    SharedLibrary library(name, true, LibrarySearch::BesideLibrary);
    EXPECT_EQ(Text(name), Text(library.getName())) << "a \".dll\" was added";
    ASSERT_TRUE(library.isLoaded()) << "error " << library.getLoadError();
    EXPECT_EQ(library.getHandle(), LoadedModule(WString((backslashed + ".dll").c_str())));
  }
}

// The searches that want a fully qualified name refuse any other at once.
TEST_F(SharedLibrarySearch, BesideLibraryRefusesANameWithoutAFullPath) {
  vhtest::CopyFileTo(FixtureFile("ret1", "vhsslinit.dll"),
                     workingDir + vhtest::PathSeparator() + "vhsslinit.dll");
  for (const char16_t* name : {u"vhsslinit", u".\\vhsslinit.dll", u"..\\cwd\\vhsslinit.dll"}) {
    SCOPED_TRACE(Printable(name));
    SharedLibrary library(WString(name), true, LibrarySearch::BesideLibrary);
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), library.getLoadError());
  }
  // The same names are within the ordinary search's reach.
  for (const char16_t* name : {u"vhsslinit", u".\\vhsslinit.dll", u"..\\cwd\\vhsslinit.dll"}) {
    SCOPED_TRACE(Printable(name));
    SharedLibrary ordinary(WString(name), true, LibrarySearch::Ordinary);
    EXPECT_TRUE(ordinary.isLoaded()) << "error " << ordinary.getLoadError();
  }
}

// The registry key's network provider comes from System32 by its bare name.
TEST(SharedLibrary, System32SearchFindsTheSystemsOwnLibrary) {
  SharedLibrary mpr(WString(u"mpr.dll"), true, LibrarySearch::System32);
  ASSERT_TRUE(mpr.isLoaded()) << "error " << mpr.getLoadError();
  EXPECT_NE(nullptr, mpr.getSymbol(WString(u"WNetCancelConnection2W"), true));
  SharedLibrary beside(WString(u"mpr.dll"), true, LibrarySearch::BesideLibrary);
  EXPECT_FALSE(beside.isLoaded());
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), beside.getLoadError());
}

// The flags are what a tool that checks an installation must use too.
TEST(SharedLibrary, LoadLibraryFlagsOfEachSearch) {
  EXPECT_EQ(0u, LoadLibraryFlags(LibrarySearch::Ordinary));
  EXPECT_EQ(0x8u, LoadLibraryFlags(LibrarySearch::AlteredSearchPath));
  EXPECT_EQ(0x1100u, LoadLibraryFlags(LibrarySearch::BesideLibrary));
  EXPECT_EQ(0x800u, LoadLibraryFlags(LibrarySearch::System32));
}

// swap exchanges the search and the last load's reason with everything else.
TEST(SharedLibrary, SwapCarriesTheSearchAndTheReason) {
  SharedLibrary failed(WString(u"vhssl\\vhsslinit"), true, LibrarySearch::BesideLibrary);
  ASSERT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), failed.getLoadError());
  SharedLibrary empty;
  empty.swap(failed);
  EXPECT_EQ(LibrarySearch::BesideLibrary, empty.getSearch());
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), empty.getLoadError());
  EXPECT_EQ(LibrarySearch::Ordinary, failed.getSearch());
  EXPECT_EQ(0u, failed.getLoadError());
}

}  // namespace
