// vhsslcheck: for the administrator whose server log says "Could not load VhSslInit
// shared library". Runs the module's own lookup and shows what each step found.
//   vhsslcheck [--json] [--init] [--server-dir DIR]
// Exit code 0 when the module would start, 1 when it would not, 2 for a bad command
// line, 3 when the check itself failed.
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
#include "tools/vhsslcheck/Report.h"

namespace {

constexpr int kWouldStart = 0;
constexpr int kWouldNotStart = 1;
constexpr int kUsage = 2;
constexpr int kCheckFailed = 3;

const char* const kUsageText =
    "usage: vhsslcheck [--json] [--init] [--server-dir DIR]\n"
    "Shows how mod_vhssl.dll would find, load and start vhsslinit.dll on this machine.\n"
    "  --json            one JSON object instead of text\n"
    "  --init            also call VHSSLINIT_Init, as the server would at start-up\n"
    "  --server-dir DIR  the directory of the server's program (default: this tool's\n"
    "                    own; install the tool beside the server's program)\n"
    "Exit code: 0 the module would start, 1 it would not, 2 bad usage.\n";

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

void Write(HANDLE out, const std::string& text) {
  // A console shows UTF-8 only when asked to; a pipe or file takes the bytes as they are.
  DWORD mode = 0;
  const bool console = ::GetConsoleMode(out, &mode) != 0;
  const UINT before = console ? ::GetConsoleOutputCP() : 0;
  if (console) ::SetConsoleOutputCP(CP_UTF8);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 16));
    if (!::WriteFile(out, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) break;
    done += wrote;
  }
  if (console) ::SetConsoleOutputCP(before);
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
  bool usage = false;
  for (int i = 1; i < argc && !usage; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--json") {
      json = true;
    } else if (arg == L"--init") {
      options.callInit = true;
    } else if (arg == L"--server-dir" && i + 1 < argc && argv[i + 1][0] != 0) {
      options.serverDir = argv[++i];
    } else if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
      std::fputs(kUsageText, stdout);
      ::LocalFree(argv);
      return kWouldStart;
    } else {
      usage = true;
    }
  }
  ::LocalFree(argv);
  if (usage) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }

  // No message boxes from the loader for a file it cannot use: the report says why.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const HANDLE report = TakeStandardOutput();
  try {
    const vh::vhsslcheck::Findings findings = vh::vhsslcheck::RunCheck(options);
    std::fflush(nullptr);
    Write(report,
          json ? vh::vhsslcheck::RenderJson(findings) : vh::vhsslcheck::RenderText(findings));
    return findings.wouldStart ? kWouldStart : kWouldNotStart;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vhsslcheck: the check itself failed: %s\n", e.what());
  }
  return kCheckFailed;
}
