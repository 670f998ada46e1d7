#include "StartupScene.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/InstallerRegistry.h"
#if defined(_WIN32)
#include "support/ProgramFiles.h"
#endif
#include "support/SystemText.h"
#include "support/TestPaths.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "winapi/testing.h"
#endif

namespace vhtest {

namespace fs = std::filesystem;

namespace {

WText FromUnits(const char16_t* units) {
  WText text;
  for (; *units != 0; ++units) text += static_cast<WCHAR>(*units);
  return text;
}

WText WithForwardSlashes(WText path) {
  for (WCHAR& unit : path) {
    if (unit == WCHAR('\\')) unit = WCHAR('/');
  }
  return path;
}

void Replace(WText& text, const char* placeholder, const WText& value) {
  const WText name = Widen(placeholder);
  for (std::size_t at = text.find(name); at != WText::npos;
       at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
}

// The environment as this build's processes see it: the stand-in has none of its own.
bool GetVariable(const WText& name, WText* value) {
#if defined(_WIN32)
  const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return false;
  value->resize(size);
  value->resize(::GetEnvironmentVariableW(name.c_str(), &(*value)[0], size));
  return true;
#else
  const char* text = std::getenv(ToAnsi(name).c_str());
  if (text == nullptr) return false;
  *value = FromAnsi(text);
  return true;
#endif
}

void SetVariable(const WText& name, const WText* value) {
#if defined(_WIN32)
  EXPECT_TRUE(::SetEnvironmentVariableW(name.c_str(), value != nullptr ? value->c_str() : nullptr));
#else
  if (value != nullptr) {
    EXPECT_EQ(::setenv(ToAnsi(name).c_str(), ToAnsi(*value).c_str(), 1), 0);
  } else {
    EXPECT_EQ(::unsetenv(ToAnsi(name).c_str()), 0);
  }
#endif
}

fs::path Fixture(const char* variant, const char* file) {
  return DiskPath(FixtureDir(variant)) / file;
}

// Removed first: mingw's library takes any two files for the same one (it compares
// inode numbers, which Windows does not have) and refuses to overwrite.
void CopyInto(const fs::path& from, const fs::path& dir, const char* name) {
  fs::create_directories(dir);
  fs::remove(dir / name);
  fs::copy_file(from, dir / name);
}

// The fixture that a library of another machine is. The Windows builds have one built
// by the other x86 compiler; natively, ret1's ELF header is made to claim another
// processor (x86-64 or ARM, whichever this is not).
void PutLibraryForOtherMachine(const fs::path& dir) {
#if defined(_WIN32)
  if (*VH_FOREIGN_FIXTURE == 0) {
    GTEST_SKIP() << "no fixture for the other machine: its mingw-w64 g++ was not found";
  }
  CopyInto(Fixture(VH_FOREIGN_FIXTURE, "vhsslinit.dll"), dir, "vhsslinit.dll");
#else
  std::ifstream in(Fixture("ret1", "vhsslinit.dll"), std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 20u);
  ASSERT_EQ(std::memcmp(image.data(),
                        "\x7F"
                        "ELF",
                        4),
            0);
  std::uint16_t machine = 0;
  std::memcpy(&machine, &image[18], sizeof machine);
  machine = machine == 0x3E ? 0x28 : 0x3E;
  std::memcpy(&image[18], &machine, sizeof machine);
  fs::create_directories(dir);
  std::ofstream(dir / "vhsslinit.dll", std::ios::binary)
      .write(image.data(), static_cast<std::streamsize>(image.size()));
#endif
}

}  // namespace

StartupScene MakeStartupScene(const std::string& caseName, const WText& programFiles) {
  StartupScene scene;
  scene.dir = WindowsPath(MakeScratchDir("startup_" + caseName));
  scene.cwd = scene.dir + Widen("\\cwd");
  scene.programFiles = programFiles;
  fs::create_directories(OnDisk(scene.cwd));
  return scene;
}

WText Expand(const char16_t* pattern, const StartupScene& scene) {
  const WText& dir = scene.dir;
  const WText tail = dir.substr(3);  // after "C:\"
  WText text = FromUnits(pattern);
  // The share the Windows runs make of the scratch directories (see UncShareName).
  const WText unc = Widen("\\\\localhost\\") + Widen(kUncShareName) + Widen("\\") +
                    dir.substr(dir.rfind(u'\\') + 1);
  Replace(text, "<unc>", unc);
  Replace(text, "<func>", WithForwardSlashes(unc));
  Replace(text, "<dir>", dir);
  Replace(text, "<fdir>", WithForwardSlashes(dir));
  Replace(text, "<drive>", dir.substr(0, 2));
  Replace(text, "<ftail>", WithForwardSlashes(tail));
  Replace(text, "<tail>", tail);
  Replace(text, "<frooted>", WithForwardSlashes(dir.substr(2)));
  Replace(text, "<rooted>", dir.substr(2));
  Replace(text, "<cwd>", scene.cwd);
  Replace(text, "<pf>", scene.programFiles);
  return text;
}

UINT HostCodePage() {
  const char* given = std::getenv("VH_TEST_CODE_PAGE");
  if (given != nullptr && *given != 0) return static_cast<UINT>(std::strtoul(given, nullptr, 10));
  return ::GetACP();
}

std::string ExpandedAnsi(const char16_t* pattern, const StartupScene& scene) {
  return ToCodePage(HostCodePage(), Expand(pattern, scene));
}

std::string ExpandedAsTheModuleWrites(const char16_t* pattern, const StartupScene& scene) {
  return ToCodePageExactly(HostCodePage(), Expand(pattern, scene));
}

fs::path OnDisk(const WText& windowsPath) {
#if defined(_WIN32)
  return fs::path(std::wstring(windowsPath.begin(), windowsPath.end()));
#else
  return fs::u8path(winapi::testing::MapWindowsPath(windowsPath));
#endif
}

void LayOut(const StartupCase& c, StartupScene& scene) {
  for (int i = 0; i < c.valueCount; ++i) {
    const InstallerValue& v = c.values[i];
    const WText name = FromUnits(v.name);
    if (v.type == REG_DWORD) {
      SetInstallerNumber(name.c_str(), v.number, v.view);
    } else {
      SetInstallerText(name.c_str(), Expand(v.text, scene), v.type, v.view);
    }
  }
  for (int i = 0; i < c.installCount; ++i) {
    const Installed& put = c.installs[i];
    const WText at = Expand(put.at, scene);
    const fs::path vhssl = OnDisk(at) / "vhssl";
    switch (put.put) {
      case Put::Library:
        CopyInto(Fixture(put.variant, "vhsslinit.dll"), vhssl, "vhsslinit.dll");
        break;
      case Put::LibraryWhereAnsiNameLeads: {
        const UINT codePage = HostCodePage();
        const WText leads = FromCodePage(codePage, ToCodePage(codePage, at));
        // A "?" is no file name: only a look-alike leads to another folder.
        if (leads != at && leads.find(WCHAR('?')) == WText::npos) {
          CopyInto(Fixture(put.variant, "vhsslinit.dll"), OnDisk(leads) / "vhssl", "vhsslinit.dll");
        }
        break;
      }
      case Put::LibraryAndDependency:
        CopyInto(Fixture("withdep", "vhsslinit.dll"), vhssl, "vhsslinit.dll");
        CopyInto(Fixture("withdep", "vhssldep.dll"), vhssl, "vhssldep.dll");
        break;
      case Put::LibraryWithoutDependency:
        CopyInto(Fixture("withdep", "vhsslinit.dll"), vhssl, "vhsslinit.dll");
        break;
      case Put::LibraryForOtherMachine:
        PutLibraryForOtherMachine(vhssl);
        break;
      case Put::PlantedDependency:
        CopyInto(Fixture("planted", "vhssldep.dll"), OnDisk(at), "vhssldep.dll");
        break;
      case Put::File:
        std::ofstream(OnDisk(at)) << "a file, not a directory\n";
        break;
    }
  }
  if (c.variable != nullptr) {
    StartupScene::SavedVariable saved{FromUnits(c.variable), false, WText()};
    saved.wasSet = GetVariable(saved.name, &saved.value);
    scene.environment.push_back(saved);
    WText value = Expand(c.variableValue, scene);
    Replace(value, "<PATH>", saved.value);
    SetVariable(saved.name, &value);
  }
}

void ExpectPlantedReachable(const StartupCase& c, const StartupScene& scene) {
  if (c.plantedReachable == nullptr) return;
  const WText path = Expand(c.plantedReachable, scene);
  const fs::path saved = fs::current_path();
  fs::current_path(OnDisk(scene.cwd));
  HMODULE planted = ::LoadLibraryW(path.c_str());
  const DWORD error = ::GetLastError();
  fs::current_path(saved);
  ASSERT_NE(planted, nullptr) << "the planted library is not reachable: error " << error;
  ::FreeLibrary(planted);
}

void RestoreEnvironment(StartupScene& scene) {
  for (auto saved = scene.environment.rbegin(); saved != scene.environment.rend(); ++saved) {
    SetVariable(saved->name, saved->wasSet ? &saved->value : nullptr);
  }
  scene.environment.clear();
}

std::vector<std::string> ExpectedLogLines(const StartupCase& c, const std::string& hostPrefix) {
  const std::string prefix = hostPrefix + "Could not load VhSslInit shared library: ";
  if (c.logError != 0) return {prefix + ErrorText(c.logError)};
  if (c.logText != nullptr) return {prefix + c.logText};
  return {};
}

namespace {

bool Lists(const char* codePages, UINT codePage) {
  return (" " + std::string(codePages)).find(" " + std::to_string(codePage) + " ") !=
         std::string::npos;
}

// The module's line when it joins in UTF-16, or none.
void AddUtf16JoinLine(const StartupCase& c, const StartupScene& scene,
                      std::vector<std::string>* lines) {
  if (c.valueCount == 0 || c.values[0].text == nullptr) return;
  const UINT codePage = HostCodePage();
  const WText dir = Expand(c.values[0].text, scene);
  const std::string ansi = ToCodePageExactly(codePage, dir);
  const bool replaced = FromCodePage(codePage, ansi) != dir || Lists(c.replacedIn, codePage);
  if (!replaced && !Lists(c.lookalikeIn, codePage)) return;
  lines->push_back("mod_vhssl: joining \"" + ansi + "\" in UTF-16: " +
                   (replaced ? "the ANSI code page lacks a character of it"
                             : "a character of it is written with a byte that reads as ASCII") +
                   "\n");
}

}  // namespace

std::vector<std::string> ExpectedDebugLines(const StartupCase& c, const StartupScene& scene) {
  std::vector<std::string> lines;
  AddUtf16JoinLine(c, scene, &lines);
  if (c.loadedAgain) {
    lines.push_back("mod_vhssl: the search flags were refused (error 87): loading \"" +
                    ExpandedAsTheModuleWrites(c.loaderPath, scene) +
                    "\" again with LOAD_WITH_ALTERED_SEARCH_PATH\n");
  }
  if (c.debugPath == nullptr) return lines;
  const std::string path = ExpandedAsTheModuleWrites(c.debugPath, scene);
  if (c.debugError == 0) {
    lines.push_back("mod_vhssl: not loading \"" + path + "\": not a fully qualified path\n");
  } else {
    lines.push_back("mod_vhssl: could not load \"" + path + "\": error " +
                    std::to_string(c.debugError) + ": " + ErrorText(c.debugError) + "\n");
  }
  return lines;
}

std::vector<std::string> ExpectedTraceLines(const StartupCase& c, TraceUnload unload) {
  std::vector<std::string> lines;
  if (c.initReturns != kNoCall) {
    lines.push_back("vhsslinit: VHSSLINIT_Init call 1 returns " + std::to_string(c.initReturns));
  }
  if (unload == TraceUnload::Shown && c.libraryAfter == Library::Released) {
    lines.push_back("vhsslinit: unloaded");
  }
  return lines;
}

#if defined(_WIN32)
void StartupSceneWin32Test::SetUpScene(const std::string& prefix) {
  programFiles = FromAnsi(ProgramFilesFolder());
  CleanUp();
  scene = MakeStartupScene(prefix + GetParam().name, programFiles);
}

void StartupSceneWin32Test::TearDownScene() {
  if (scene.dir.empty()) return;  // skipped before the scene was made
  RestoreEnvironment(scene);
  CleanUp();
  std::error_code ignored;
  fs::remove_all(OnDisk(scene.dir), ignored);
}

void StartupSceneWin32Test::CleanUp() {
  RemoveVarnholtKeys();
  RemoveProgramFilesVarnholt();
}
#endif

}  // namespace vhtest
