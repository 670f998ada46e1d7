// The real load and VHSSLINIT_Init, run in a child process of the tool: a library that
// faults in its DllMain or in its start function, or never returns, ends or stops the
// child, and the check reports it. The child runs the module's own start-up steps,
// with the module's search and error mode, and writes what each gave to a pipe, one
// line each, as it goes.
#include "tools/vhsslcheck/module/LoadChild.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kiv/Exception.h"
#include "kiv/String.h"
#include "kiv/osdep/SharedLibrary.h"
#include "kiv/osdep/UniqueHandle.h"
#include "tools/vhsslcheck/findings/Findings.h"
#include "tools/vhsslcheck/system/Conversions.h"
#include "tools/vhsslcheck/system/Files.h"
#include "vhSslInitModule/StartupPath.h"

namespace vh::vhsslcheck {

namespace {

HANDLE childReport = nullptr;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(childReport, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string Hex(std::uintptr_t value) {
  char text[2 + 2 * sizeof value + 1];
  static const char digits[] = "0123456789ABCDEF";
  std::size_t at = sizeof text - 1;
  text[at] = 0;
  do {
    text[--at] = digits[value & 15];
    value >>= 4;
  } while (value != 0);
  text[--at] = 'x';
  text[--at] = '0';
  return text + at;
}

// "CODE ADDRESS [MODULE]" of an exception.
std::string FaultLine(const EXCEPTION_RECORD& record) {
  std::string line = std::to_string(record.ExceptionCode) + " " +
                     Hex(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
  HMODULE module = nullptr;
  if (::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(record.ExceptionAddress), &module)) {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size())));
    if (!path.empty()) line += " " + Utf8(path);
  }
  return line;
}

// The process's last act on a fault: where it was, then the end, with the exception's
// code as the exit code. No debugger and no box: nobody is there to answer one.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* pointers) {
  Say("fault " + FaultLine(*pointers->ExceptionRecord));
  ::TerminateProcess(::GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// An exception as it is raised, before any handler: a fault that the loader catches
// in DllMain is seen here, and said once, for a load that then fails.
LONG WINAPI SeeFault(EXCEPTION_POINTERS* pointers) {
  static bool said = false;
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  // Errors only (the top two bits set), and no C++ exception of the compilers'.
  const bool fault = (code & 0xC0000000u) == 0xC0000000u && code != 0xE06D7363u;
  if (fault && !said) {
    said = true;
    Say("seen " + FaultLine(*pointers->ExceptionRecord));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// A command line argument as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

// A handle of ours that the child inherits: a copy that may be inherited.
void Inheritable(HANDLE handle, kiv::osdep::UniqueKernelHandle& copy) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), copy.put(), 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
  }
}

}  // namespace

int RunLoadChild(int argc, wchar_t** argv) {
  // --load-child HANDLE CALLINIT SERVERDIR LIBRARY
  if (argc != 6) return 3;
  childReport =
      reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10)));
  const bool callInit = std::wstring(argv[3]) == L"1";
  const std::wstring serverDir = argv[4];
  const std::wstring library = argv[5];
  ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
  ::SetUnhandledExceptionFilter(ReportFault);
  // The search of the server's process: its program's folder, which is not this one's.
  using AddDllDirectoryFunction = void*(WINAPI*)(const wchar_t*);
  const auto addDllDirectory = reinterpret_cast<AddDllDirectoryFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory")));
  if (addDllDirectory != nullptr && !serverDir.empty() && serverDir != L"-") {
    addDllDirectory(serverDir.c_str());
  }
  Say("stage load");
  kiv::osdep::SharedLibrary loaded;
  const kiv::WString path(reinterpret_cast<const char16_t*>(library.c_str()));
  void* const seeing = ::AddVectoredExceptionHandler(1, SeeFault);
  const vhSslInitModule::LoadOutcome outcome =
      vhSslInitModule::LoadLibraryForStart(path, true, loaded);
  if (seeing != nullptr) ::RemoveVectoredExceptionHandler(seeing);
  Say("load " + std::to_string(outcome.error) + " " + (outcome.retried ? "1" : "0") + " " +
      std::to_string(static_cast<int>(outcome.search)));
  if (!outcome.loaded()) return 0;
  vhSslInitModule::StartFunction start = nullptr;
  try {
    start = vhSslInitModule::FindStartFunction(loaded);
  } catch (const kiv::exception::Exception& e) {
    Say("symbol 0 " + OneLine(AnsiToUtf8(e.what())));
    return 0;
  }
  Say("symbol 1");
  if (!callInit) return 0;
  Say("stage init");
  const int result = start();
  Say("init " + std::to_string(result));
  return 0;
}

ChildLoad LoadInChild(const std::wstring& library, bool callInit, const std::wstring& serverDir) {
  ChildLoad child;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  kiv::osdep::UniqueKernelHandle readEnd, writeEnd;
  if (!::CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 1u << 16) ||
      !::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
    child.error = "the pipe to the child process cannot be made: " + SystemText(::GetLastError());
    return child;
  }
  std::wstring program(32768, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, &program[0], static_cast<DWORD>(program.size())));
  std::wstring command = Quoted(program) + L" " + kLoadChildOption + L" " +
                         std::to_wstring(reinterpret_cast<std::uintptr_t>(writeEnd.get())) +
                         (callInit ? L" 1 " : L" 0 ") +
                         Quoted(serverDir.empty() ? L"-" : serverDir) + L" " + Quoted(library);
  // What the library writes goes where this tool's own output of it goes: to standard
  // error (its standard output is the report's).
  kiv::osdep::UniqueKernelHandle input, output, error;
  Inheritable(::GetStdHandle(STD_INPUT_HANDLE), input);
  Inheritable(::GetStdHandle(STD_OUTPUT_HANDLE), output);
  Inheritable(::GetStdHandle(STD_ERROR_HANDLE), error);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = error.get();
  PROCESS_INFORMATION started = {};
  if (!::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
    child.error = "the child process cannot be started: " + SystemText(::GetLastError());
    child.startFailed = true;
    return child;
  }
  const kiv::osdep::UniqueKernelHandle process(started.hProcess);
  const kiv::osdep::UniqueKernelHandle thread(started.hThread);
  writeEnd.reset();
  if (::WaitForSingleObject(process.get(), kLibraryWaitSeconds * 1000u) != WAIT_OBJECT_0) {
    child.timedOut = true;
    ::TerminateProcess(process.get(), ERROR_TIMEOUT);
    ::WaitForSingleObject(process.get(), 10000);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  child.exitCode = code;
  // Only what is there: something the library started may still hold the pipe open.
  std::string text;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) ||
        available == 0) {
      break;
    }
    std::vector<char> buffer(available);
    DWORD got = 0;
    if (!::ReadFile(readEnd.get(), buffer.data(), available, &got, nullptr) || got == 0) break;
    text.append(buffer.data(), got);
  }
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    child.lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return child;
}

}  // namespace vh::vhsslcheck
