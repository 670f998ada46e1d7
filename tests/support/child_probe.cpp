// A program for the child-process runner's test (ChildProcessWin32Test.cpp), which ends
// in the ways a program under test may, or does not end:
//   child_probe sleep MS  writes "sleeping", then sleeps MS milliseconds
//   child_probe crash     writes "crashing", then writes through a null pointer
//   child_probe hold MS   starts "child_probe sleep MS" on its own standard handles,
//                         writes "started <its process id>" and ends at once, while
//                         that process holds the handles
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sleep" && argc == 3) {
    std::printf("sleeping\n");
    std::fflush(stdout);
    ::Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (mode == "crash" && argc == 2) {
    std::printf("crashing\n");
    std::fflush(stdout);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
  }
  if (mode == "hold" && argc == 3) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep ";
    for (const char* c = argv[2]; *c != 0; ++c) line += static_cast<wchar_t>(*c);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &info)) {
      std::fprintf(stderr, "child_probe: CreateProcessW: error %lu\n", ::GetLastError());
      return 2;
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    std::printf("started %lu\n", info.dwProcessId);
    return 0;
  }
  std::fprintf(stderr, "usage: child_probe sleep MS | crash | hold MS\n");
  return 2;
}
