// The loader against the fixture libraries, with the system's own reference counts
// (GetModuleHandleW) as the witness. Runs in both builds.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "OsdepTestText.h"
#include "SystemErrorText.h"
#include "TestPaths.h"
#include "TestText.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/SharedLibrary.h"

namespace {

using osdeptest::Printable;
using vh::kiv::String;
using vh::kiv::WString;
using vh::kiv::osdep::NormalizeLibraryName;
using vh::kiv::osdep::SharedLibrary;
using vh::kiv::osdep::WinError;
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

  const std::string expectedText = vhtest::SystemErrorText(ERROR_PROC_NOT_FOUND);
  ASSERT_FALSE(expectedText.empty());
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
  } cases[] = {
      {"missing file", "absent", [](const std::string&) {}},
      {"text file named .dll", "notadll",
       [](const std::string& path) {
         WriteBytes(path, {'n', 'o', 't', ' ', 'a', ' ', 'D', 'L', 'L', '\n'});
       }},
      {"empty file", "empty", [](const std::string& path) { WriteBytes(path, {}); }},
      {"built for another machine", "foreign", WriteForeignMachineCopy},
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
    library.load();
    EXPECT_FALSE(library.isLoaded());
    SharedLibrary altered(name, true, true);
    EXPECT_FALSE(altered.isLoaded());
  }
  // The fixture copied unchanged into the same place does load: the refusals above
  // come from the files, not from where they lie.
  // (Through ReadBytes: <windows.h> turns the name CopyFile into a macro.)
  WriteBytes(dir + s + "copy.dll", ReadBytes(vhtest::FixtureDir("ret1") + s + "vhsslinit.dll"));
  {
    SharedLibrary copy(WString(vhtest::AsWindowsPath(dir + s + "copy").c_str()), true, false);
    EXPECT_TRUE(copy.isLoaded());
  }
  vhtest::RemoveTree(dir);
}

}  // namespace
