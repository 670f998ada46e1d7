// Runs the module's own lookup on this machine, step by step, and records what each
// step found.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

struct Options {
  // The server's directory, searched for dependencies as the loader searches the
  // directory of the program that loads the module. Empty: this tool's own.
  std::wstring serverDir;
  // The server's configuration file. Empty: where the server looks for it.
  std::wstring conf;
  // The server's working directory. Empty: the server's directory.
  std::wstring serverCwd;
  // Check the module's steps alone, with no server.
  bool noServer = false;
  // Call VHSSLINIT_Init once the library is loaded.
  bool callInit = false;
};

Findings RunCheck(const Options& options);

// The load and VHSSLINIT_Init run in a child process of this tool (LoadChild.cpp): the
// option that makes the tool that child, and its side.
inline constexpr const wchar_t* kLoadChildOption = L"--load-child";
int RunLoadChild(int argc, wchar_t** argv);
// What the child said, a line a step ("stage load", "load ERROR RETRIED SEARCH",
// "symbol 1" or "symbol 0 TEXT", "stage init", "init RESULT", "fault CODE ADDRESS
// [MODULE]"), and how it ended.
struct ChildLoad {
  std::vector<std::string> lines;
  DWORD exitCode = 0;
  bool timedOut = false;
  std::string error;  // the child could not be run
};
ChildLoad LoadInChild(const std::wstring& library, bool callInit, const std::wstring& serverDir);

// The server's directory the check uses: --server-dir, else this tool's own.
std::wstring ServerDirectory(const Options& options);

// The check's parts, each in a file of its own (ServerSide, ChainAudit, Signatures).
void CheckServer(Findings& findings, const std::wstring& serverDir, const Options& options);
void AuditChain(Findings& findings, const std::wstring& serverDir);
// `label`: "mod_vhssl.dll" or "vhsslinit.dll".
void CheckSignature(Findings& findings, const std::wstring& path, const char* label);

}  // namespace vh::vhsslcheck
