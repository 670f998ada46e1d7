// vhsslcheck: for the administrator whose server does not start mod_vhssl. Follows the
// server's own steps (its configuration's LoadModule line, the module file) and then
// runs the module's own start-up path, showing what each step found.
//   vhsslcheck [--json] [--init] [--server-dir DIR] [--conf FILE]
// Exit codes: see kUsageText.
#include <windows.h>
// after windows.h, whose types it uses
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "kiv/osdep/UniqueHandle.h"
#include "tools/vhsslcheck/CheckRun.h"
#include "tools/vhsslcheck/cli/CommandLine.h"
#include "tools/vhsslcheck/cli/ConsoleOutput.h"
#include "tools/vhsslcheck/module/LoadChild.h"
#include "tools/vhsslcheck/report/JsonReport.h"
#include "tools/vhsslcheck/report/TextReport.h"
#include "tools/vhsslcheck/system/Conversions.h"
#include "tools/vhsslcheck/system/Files.h"
#include "tools/vhsslcheck/text/TextEscapes.h"

namespace {

constexpr int kWouldStart = 0;
constexpr int kWouldNotStart = 1;
constexpr int kUsage = 2;
constexpr int kCheckFailed = 3;

const char* const kUsageText =
    "usage: vhsslcheck [--json] [--init] [--server-dir DIR] [--server-cwd DIR] [--conf FILE]\n"
    "                  [--no-server]\n"
    "Shows how the server would load mod_vhssl.dll and how the module would find, load and\n"
    "start vhsslinit.dll on this machine.\n"
    "  --json            one JSON object instead of text\n"
    "  --init            also call VHSSLINIT_Init, as the server would at start-up\n"
    "  --server-dir DIR  the server's folder, where appweb.exe lies (default: this tool's\n"
    "                    own; install the tool beside the server's program)\n"
    "  --server-cwd DIR  the folder the server is started in, against which it reads its\n"
    "                    configuration and resolves relative paths (default: System32 for\n"
    "                    a Windows service that runs this appweb.exe, else the server's\n"
    "                    folder)\n"
    "  --conf FILE       the server's configuration, as its --config names it (default:\n"
    "                    appweb.conf in its working directory, else in its folder)\n"
    "  --no-server       check the module's own steps alone, without the server's side\n"
    "Exit code: 0 every step passed: with --init the module would start; without it the\n"
    "library would load and exports VHSSLINIT_Init, which was not called. 1 a step failed,\n"
    "or the tool cannot tell (it says why): the module would not start, someone other than\n"
    "the administrators may change what it loads, or a signature is damaged. 2 bad usage:\n"
    "no appweb.exe in the server's folder, a folder that does not exist, or a tool of the\n"
    "other size than the server. 3 the check itself failed.\n";

bool Exists(const std::wstring& path) { return vh::vhsslcheck::Exists(path); }

bool IsDirectory(const std::wstring& path) { return vh::vhsslcheck::IsFolder(path); }

// Standard output carries the report alone: whatever the library writes while it is
// loaded and started goes to standard error instead. The report goes to the handle
// this gives: `duplicate`, the standard output taken over, when it could be made.
HANDLE TakeStandardOutput(vh::kiv::osdep::UniqueKernelHandle& duplicate) {
  std::fflush(stdout);
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, ::GetStdHandle(STD_OUTPUT_HANDLE), process, duplicate.put(), 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    return ::GetStdHandle(STD_OUTPUT_HANDLE);
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, ::GetStdHandle(STD_ERROR_HANDLE));
  _dup2(_fileno(stderr), _fileno(stdout));
  return duplicate.get();
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) {
    std::fputs("vhsslcheck: cannot read the command line\n", stderr);
    return kCheckFailed;
  }
  const vh::kiv::osdep::UniqueLocal arguments(argv);
  // The tool's own child, which loads and starts the library for the check.
  if (argc > 1 && std::wstring(argv[1]) == vh::vhsslcheck::kLoadChildOption) {
    return vh::vhsslcheck::RunLoadChild(argc, argv);
  }
  vh::vhsslcheck::CommandLine line =
      vh::vhsslcheck::ReadCommandLine(std::vector<std::wstring>(argv + 1, argv + argc));
  if (line.help) {
    std::fputs(kUsageText, stdout);
    return kWouldStart;
  }
  const vh::vhsslcheck::Options& options = line.options;
  const std::wstring serverDir = vh::vhsslcheck::ServerDirectory(options);
  vh::vhsslcheck::CheckNamedPlaces(line, serverDir, {Exists, IsDirectory});
  if (!line.error.empty()) {
    std::fprintf(stderr, "vhsslcheck: %s\n%s", line.error.c_str(), kUsageText);
    return kUsage;
  }

  // No message boxes for a file the check cannot use, on this thread (the one that
  // checks): the report says why. Every load sets the same for itself, as the module's.
  DWORD modeBefore = 0;
  const bool modeSet =
      ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &modeBefore) != 0;
  vh::kiv::osdep::UniqueKernelHandle reportHandle;
  const HANDLE report = TakeStandardOutput(reportHandle);
  try {
    const vh::vhsslcheck::Findings findings = vh::vhsslcheck::RunCheck(options);
    if (modeSet) ::SetThreadErrorMode(modeBefore, nullptr);
    if (findings.verdicts.bitness == vh::vhsslcheck::Mark::Fail) {
      // Its own loads would not be the server's: only the tool of the server's size
      // can answer.
      const bool server64 = findings.serverMachine.pe32Plus;
      std::fprintf(stderr,
                   "vhsslcheck: this tool is %s-bit, the server in \"%s\" %s-bit: run the "
                   "vhsslcheck.exe of the %s package\n",
                   server64 ? "32" : "64", vh::vhsslcheck::Shown(serverDir).c_str(),
                   server64 ? "64" : "32", server64 ? "win64" : "win32");
      return kUsage;
    }
    std::fflush(nullptr);
    vh::vhsslcheck::WriteReport(report, line.json ? vh::vhsslcheck::RenderJson(findings)
                                                  : vh::vhsslcheck::RenderText(findings));
    return findings.passed ? kWouldStart : kWouldNotStart;
  } catch (const std::exception& e) {
    // The text may hold a path or a system's words in the ANSI code page: shown as
    // UTF-8, with no control character left to act on the console. Showing it needs
    // memory, which may be what ran out.
    try {
      std::fprintf(stderr, "vhsslcheck: the check itself failed: %s\n",
                   vh::vhsslcheck::Printable(vh::vhsslcheck::AnsiToUtf8(e.what()), 2000).c_str());
    } catch (const std::exception&) {
      std::fputs("vhsslcheck: the check itself failed\n", stderr);
    }
  }
  return kCheckFailed;
}
