// vhsslcheck.exe on the module's own start-up cases (StartupCases.h, laid out by
// StartupScene as for the module), under Wine: the tool must agree with the module on
// whether it starts and what its log says.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "JsonReader.h"
#include "ToolScene.h"
#include "support/SystemText.h"
#include "support/TestPaths.h"
#include "tests/vhSslInitModule/StartupCases.h"
#include "tests/vhSslInitModule/StartupScene.h"

namespace {

using vhtest::Json;
using vhtest::JsonAsText;
using vhtest::Lines;
using vhtest::ToolRun;

// The module's start-up cases: the tool, with --init so that VHSSLINIT_Init's result
// counts as it does for the server, must say "would start" exactly when the module
// starts, and quote the module's log line word for word when the module writes one.
class VhsslcheckStartupWin32 : public vhtest::StartupSceneWin32Test {
 protected:
  void SetUp() override { SetUpScene("vhsslcheck_"); }
  void TearDown() override { TearDownScene(); }
};

std::string WithoutIndent(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.substr(std::min(line.find_first_not_of(' '), line.size()));
}

TEST_P(VhsslcheckStartupWin32, AgreesWithTheModule) {
  const vhtest::StartupCase& c = GetParam();
  vhtest::LayOut(c, scene);
  if (HasFatalFailure() || IsSkipped()) return;
  vhtest::ExpectPlantedReachable(c, scene);
  if (HasFatalFailure()) return;
  const std::wstring cwd(scene.cwd.begin(), scene.cwd.end());
  const std::vector<std::string> logLines = vhtest::ExpectedLogLines(c, "");
  const std::string logPrefix = "Could not load VhSslInit shared library: ";
  // The fixture's own trace of its start, on standard error.
  const std::string trace = "vhsslinit: VHSSLINIT_Init call ";

  const ToolRun text = vhtest::RunTool(L"--init --no-server", cwd);
  EXPECT_EQ(text.exitCode, c.result == 0 ? 0u : 1u) << text.out << text.err;
  std::vector<std::string> quoted;
  for (const std::string& line : Lines(text.out)) {
    const std::string shown = WithoutIndent(line);
    if (shown.rfind(logPrefix, 0) == 0) quoted.push_back(shown);
  }
  EXPECT_EQ(quoted, logLines) << text.out;
  std::vector<std::string> calls;
  for (const std::string& line : Lines(text.err)) {
    const std::string shown = WithoutIndent(line);
    if (shown.rfind(trace, 0) == 0) calls.push_back(shown);
  }
  EXPECT_EQ(calls, vhtest::ExpectedTraceLines(c)) << text.err;

  const ToolRun json = vhtest::RunTool(L"--init --no-server --json", cwd);
  EXPECT_EQ(json.exitCode, text.exitCode) << json.err;
  Json root;
  std::string error;
  ASSERT_TRUE(vhtest::ParseJson(json.out, root, error)) << error << "\n" << json.out;
  vhtest::ExpectDocumented(root);
  EXPECT_EQ(JsonAsText(root.at("wouldStart")), c.result == 0 ? "true" : "false");
  EXPECT_EQ(JsonAsText(root.at("expectedLogLine")), logLines.empty() ? "null" : logLines[0]);
  if (c.initReturns != vhtest::kNoCall) {
    EXPECT_EQ(JsonAsText(root.at("VHSSLINIT_Init.result")), std::to_string(c.initReturns));
  }
  // The path it shows and loads is the one the module hands the loader, and the load
  // that decided is the module's.
  if (c.loaderPath != nullptr) {
    EXPECT_EQ(JsonAsText(root.at("library.path")),
              vhtest::ToUtf8(vhtest::Expand(c.loaderPath, scene)));
  }
  if (JsonAsText(root.at("load.tried")) == "true") {
    EXPECT_EQ(JsonAsText(root.at("load.retried")), c.loadedAgain ? "true" : "false");
    // The system's text for a failed load, in UTF-8 whatever the code page: back in the
    // ANSI code page, it begins the system's own text (932 gives Japanese here).
    const std::string system =
        vhtest::SystemText(static_cast<DWORD>(root.at("load.error")->number));
    if (JsonAsText(root.at("load.loaded")) == "false" && system.find("%1") == std::string::npos) {
      const std::string shown = JsonAsText(root.at("load.errorText"));
      EXPECT_FALSE(shown.empty());
      EXPECT_EQ(system.rfind(vhtest::ToAnsi(vhtest::FromCodePage(CP_UTF8, shown)), 0), 0u)
          << shown << " / " << system;
    }
  }
}

// The cases of a table that the tool can see: a failure that only a stand-in makes is
// not one, nor a loader or a join that only a host wrapping the module's calls makes
// (the tool loads with the system's loader and joins as Appweb does).
template <std::size_t N>
std::vector<vhtest::StartupCase> SeenByTheTool(const vhtest::StartupCase (&table)[N]) {
  std::vector<vhtest::StartupCase> cases;
  for (const vhtest::StartupCase& c : table) {
    if (c.fault == vhtest::Fault::None && !c.searchFlagsRefused && !c.joinKeepsUnc) {
      cases.push_back(c);
    }
  }
  return cases;
}

std::string StartupCaseName(const ::testing::TestParamInfo<vhtest::StartupCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, VhsslcheckStartupWin32,
                         ::testing::ValuesIn(SeenByTheTool(vhtest::kStartupCases)),
                         StartupCaseName);
INSTANTIATE_TEST_SUITE_P(Names, VhsslcheckStartupWin32,
                         ::testing::ValuesIn(SeenByTheTool(vhtest::kNameCases)), StartupCaseName);
INSTANTIATE_TEST_SUITE_P(WindowsOnly, VhsslcheckStartupWin32,
                         ::testing::ValuesIn(SeenByTheTool(vhtest::kWindowsOnlyCases)),
                         StartupCaseName);
}  // namespace
