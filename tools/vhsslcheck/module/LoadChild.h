// The load and VHSSLINIT_Init run in a child process of this tool, so that a library
// that faults or hangs ends the child and not the check.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vh::vhsslcheck {

// The option that makes the tool that child, and its side.
inline constexpr const wchar_t* kLoadChildOption = L"--load-child";
int RunLoadChild(int argc, wchar_t** argv);
// What the child said, a line a step ("stage load", "load ERROR RETRIED SEARCH",
// "symbol 1" or "symbol 0 TEXT", "stage init", "init RESULT", "fault CODE ADDRESS
// [MODULE]"), and how it ended.
struct ChildLoad {
  std::vector<std::string> lines;
  DWORD exitCode = 0;
  bool timedOut = false;
  std::string error;         // the child could not be run
  bool startFailed = false;  // CreateProcess refused to start it
};
ChildLoad LoadInChild(const std::wstring& library, bool callInit, const std::wstring& serverDir);

}  // namespace vh::vhsslcheck
