// Runs the module's own lookup on this machine, step by step, and records what each
// step found.
#pragma once

#include <string>

#include "tools/vhsslcheck/Findings.h"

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

// The server's directory the check uses: --server-dir, else this tool's own.
std::wstring ServerDirectory(const Options& options);

// The check's parts, each in a file of its own (ServerSide, ChainAudit, Signatures).
void CheckServer(Findings& findings, const std::wstring& serverDir, const Options& options);
void AuditChain(Findings& findings, const std::wstring& serverDir);
// `label`: "mod_vhssl.dll" or "vhsslinit.dll".
void CheckSignature(Findings& findings, const std::wstring& path, const char* label);

}  // namespace vh::vhsslcheck
