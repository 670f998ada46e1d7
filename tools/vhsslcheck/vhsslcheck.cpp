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

#include "tools/vhsslcheck/Check.h"
#include "tools/vhsslcheck/ConsoleOutput.h"
#include "tools/vhsslcheck/Report.h"

namespace {

constexpr int kWouldStart = 0;
constexpr int kWouldNotStart = 1;
constexpr int kUsage = 2;
constexpr int kCheckFailed = 3;

const char* const kUsageText =
    "usage: vhsslcheck [--json] [--init] [--server-dir DIR] [--conf FILE]\n"
    "Shows how the server would load mod_vhssl.dll and how the module would find, load and\n"
    "start vhsslinit.dll on this machine.\n"
    "  --json            one JSON object instead of text\n"
    "  --init            also call VHSSLINIT_Init, as the server would at start-up\n"
    "  --server-dir DIR  the server's folder, where appweb.exe lies (default: this tool's\n"
    "                    own; install the tool beside the server's program)\n"
    "  --conf FILE       the server's configuration (default: appweb.conf in the working\n"
    "                    directory, else in the server's folder, as the server looks)\n"
    "Exit code: 0 every step passed: with --init the module would start; without it the\n"
    "library would load and exports VHSSLINIT_Init, which was not called. 1 a step failed:\n"
    "the module would not start, someone other than the administrators may change what it\n"
    "loads, or a signature is damaged. 2 bad usage, or the server's folder does not exist.\n"
    "3 the check itself failed.\n";

// Standard output carries the report alone: whatever the library writes while it is
// loaded and started goes to standard error instead.
HANDLE TakeStandardOutput() {
  std::fflush(stdout);
  HANDLE report = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, ::GetStdHandle(STD_OUTPUT_HANDLE), process, &report, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return ::GetStdHandle(STD_OUTPUT_HANDLE);
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, ::GetStdHandle(STD_ERROR_HANDLE));
  _dup2(_fileno(stderr), _fileno(stdout));
  return report;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) {
    std::fputs("vhsslcheck: cannot read the command line\n", stderr);
    return kCheckFailed;
  }
  vh::vhsslcheck::Options options;
  bool json = false;
  std::string error;
  for (int i = 1; i < argc && error.empty(); ++i) {
    const std::wstring arg = argv[i];
    std::wstring* value = arg == L"--server-dir" ? &options.serverDir
                          : arg == L"--conf"     ? &options.conf
                                                 : nullptr;
    if (value != nullptr && (i + 1 >= argc || argv[i + 1][0] == 0)) {
      error = vh::vhsslcheck::Utf8(arg) + " needs a value";
    } else if (value != nullptr) {
      *value = argv[++i];
    } else if (arg == L"--json") {
      json = true;
    } else if (arg == L"--init") {
      options.callInit = true;
    } else if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
      std::fputs(kUsageText, stdout);
      ::LocalFree(argv);
      return kWouldStart;
    } else {
      error = "unknown option \"" + vh::vhsslcheck::Utf8(arg) + "\"";
    }
  }
  ::LocalFree(argv);
  if (error.empty() && !options.serverDir.empty()) {
    const DWORD attributes = ::GetFileAttributesW(options.serverDir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      error = "the server's folder \"" + vh::vhsslcheck::Utf8(options.serverDir) +
              "\" does not exist (--server-dir names the folder of appweb.exe)";
    }
  }
  if (!error.empty()) {
    std::fprintf(stderr, "vhsslcheck: %s\n%s", error.c_str(), kUsageText);
    return kUsage;
  }

  // No message boxes for a file the check cannot use, on this thread (the one that
  // checks): the report says why. Every load sets the same for itself, as the module's.
  DWORD modeBefore = 0;
  const bool modeSet =
      ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &modeBefore) != 0;
  const HANDLE report = TakeStandardOutput();
  try {
    const vh::vhsslcheck::Findings findings = vh::vhsslcheck::RunCheck(options);
    if (modeSet) ::SetThreadErrorMode(modeBefore, nullptr);
    std::fflush(nullptr);
    vh::vhsslcheck::WriteReport(
        report, json ? vh::vhsslcheck::RenderJson(findings) : vh::vhsslcheck::RenderText(findings));
    return findings.passed ? kWouldStart : kWouldNotStart;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vhsslcheck: the check itself failed: %s\n", e.what());
  }
  return kCheckFailed;
}
