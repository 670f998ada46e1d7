// One start-up case laid out for a run: its scratch directory, its registry values, its
// files and its environment, the same way for the three programs that run the cases
// (natively the files go where the stand-in's loader maps the Windows paths).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "StartupCases.h"
#include "TestText.h"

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

// The pattern with the scene's placeholders filled in (see StartupCases.h).
WText Expand(const char16_t* pattern, const StartupScene& scene);
// The same in the ANSI code page, as the module and the server write paths.
std::string ExpandedAnsi(const char16_t* pattern, const StartupScene& scene);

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

#if defined(_WIN32)
// The Program Files folder as the shell gives it.
WText ProgramFilesFolder();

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
