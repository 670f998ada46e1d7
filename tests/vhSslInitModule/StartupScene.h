// One start-up case laid out for a run: its scratch directory, its registry values, its
// files and its environment, the same way for the three programs that run the cases
// (natively the files go where the stand-in's loader maps the Windows paths).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "StartupCases.h"
#include "support/TestText.h"

namespace vhtest {

// The share, on the host "localhost", through which the Windows runs reach the scratch
// directories by a network name (<unc>); the test that needs it makes it first.
inline constexpr const char kUncShareName[] = "vhssl-scratch";

struct StartupScene {
  WText dir;           // the case's scratch directory, as a Windows path
  WText cwd;           // <dir>\cwd, the working directory of the start
  WText programFiles;  // the folder the module falls back on
  struct SavedVariable {
    WText name;
    bool wasSet;
    WText value;
  };
  std::vector<SavedVariable> environment;  // what the case's variable held before
};

// A new scratch directory for the case, with its working directory; `programFiles` is
// the run's.
StartupScene MakeStartupScene(const std::string& caseName, const WText& programFiles);

// The ANSI code page of the process that runs the module: VH_TEST_CODE_PAGE where a
// run gives it (a host whose manifest sets its own), else this process's.
UINT HostCodePage();

// The pattern with the scene's placeholders filled in (see StartupCases.h).
WText Expand(const char16_t* pattern, const StartupScene& scene);
// The same in the ANSI code page, as the module and the server write paths.
std::string ExpandedAnsi(const char16_t* pattern, const StartupScene& scene);
// The same in the host's ANSI code page without best fit, as the module converts.
std::string ExpandedAsTheModuleWrites(const char16_t* pattern, const StartupScene& scene);

// Where a Windows path of the scene lies on disk in this build.
std::filesystem::path OnDisk(const WText& windowsPath);

// Writes the case's registry values, puts its files in place and sets its variable.
// A failure fails the test; a fixture the build lacks skips it.
void LayOut(const StartupCase& c, StartupScene& scene);

// Checks that what the case planted is within the ordinary loader's reach from <cwd>:
// only the module's own care keeps it out.
void ExpectPlantedReachable(const StartupCase& c, const StartupScene& scene);

// Gives the case's variable its old value back.
void RestoreEnvironment(StartupScene& scene);

// The module's log line for the case after the host's own prefix ("<prefix>Could not
// load VhSslInit shared library: <reason>"), or none.
std::vector<std::string> ExpectedLogLines(const StartupCase& c, const std::string& hostPrefix);
// The module's debug-output lines for the case, in order (none when it says nothing).
std::vector<std::string> ExpectedDebugLines(const StartupCase& c, const StartupScene& scene);
// The fixture library's trace of the case: its start line when the case starts it
// ("vhsslinit: VHSSLINIT_Init call 1 returns <n>"), then, with `unload`, the line it
// writes when the case's host releases it ("vhsslinit: unloaded").
enum class TraceUnload { Left, Shown };
std::vector<std::string> ExpectedTraceLines(const StartupCase& c,
                                            TraceUnload unload = TraceUnload::Left);

#if defined(_WIN32)
// A run of the cases under Windows: each case gets its scene on a clean registry and a
// clean Varnholt folder below Program Files, and leaves neither behind.
class StartupSceneWin32Test : public ::testing::TestWithParam<StartupCase> {
 protected:
  // `prefix` goes before the case's name in its scratch directory's name.
  void SetUpScene(const std::string& prefix = "");
  void TearDownScene();
  void CleanUp();
  WText programFiles;
  StartupScene scene;
};
#endif

}  // namespace vhtest
