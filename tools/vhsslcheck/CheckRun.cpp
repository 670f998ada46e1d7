#include "tools/vhsslcheck/CheckRun.h"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vhsslcheck/audit/ChainAudit.h"
#include "tools/vhsslcheck/audit/SignatureReading.h"
#include "tools/vhsslcheck/cli/CommandLine.h"
#include "tools/vhsslcheck/module/ModuleSteps.h"
#include "tools/vhsslcheck/server/ServerSide.h"
#include "tools/vhsslcheck/server/ServiceStart.h"
#include "tools/vhsslcheck/system/Conversions.h"
#include "tools/vhsslcheck/system/Files.h"

namespace vh::vhsslcheck {

namespace {

bool IsFileAt(const std::wstring& path) { return IsFile(path); }
bool ExistsAt(const std::wstring& path) { return Exists(path); }
bool IsDirectoryAt(const std::wstring& path) { return IsFolder(path); }

// The start the check judges: the folder --server-cwd names; else the start of the
// service that runs this appweb.exe, which the service control manager begins in
// System32 with the service's command line; else the server's own folder. A program
// that starts the server itself (Appweb's manager) gives it a folder and arguments
// this tool cannot see.
struct StartChoice {
  Options options;  // the check's, with the service's working directory and --config
  std::vector<ServerService> services;
  std::optional<std::string> servicesError;
  StartJudged start = StartJudged::ServerFolder;
  std::optional<std::size_t> judged;
  bool confFromService = false;
  std::optional<std::string> unknown;
};

StartChoice ChooseStart(const std::wstring& serverDir, const Options& options) {
  StartChoice c{options, {}, {}, StartJudged::ServerFolder, {}, false, {}};
  const std::wstring appweb = FullPath(Join(serverDir, L"appweb.exe"));
  if (IsFile(appweb)) {
    std::vector<ServiceConfig> configs;
    unsigned long error = 0;
    if (ReadServices(configs, error)) {
      c.services = ServicesOf(appweb, configs, IsFileAt);
    } else {
      c.servicesError = SystemText(static_cast<DWORD>(error));
    }
  }
  if (!options.serverCwd.empty()) {
    c.start = StartJudged::ServerCwdOption;
    return c;
  }
  for (std::size_t i = 0; i < c.services.size(); ++i) {
    const ServerService& s = c.services[i];
    if (!s.runsServer) {
      if (!c.unknown) {
        c.unknown = "the service \"" + s.name + "\" starts this server through " + s.program +
                    ", in a folder and with arguments this tool cannot see: --server-cwd DIR "
                    "(and --conf FILE) name them";
      }
      continue;
    }
    if (c.judged) continue;
    c.judged = i;
    c.start = StartJudged::Service;
    c.options.serverCwd = SystemFolder(::GetSystemDirectoryW);
    std::vector<std::wstring> arguments;
    for (const std::string& a : s.arguments) arguments.push_back(FromUtf8(a));
    const ServerArguments read = ReadServerArguments(arguments);
    if (read.config && options.conf.empty()) {
      // Opened as the server opens a --config it found (CommandLine.h).
      c.options.conf = ConfigAsServerOpensIt(*read.config, {ExistsAt, IsDirectoryAt});
      c.confFromService = true;
    }
    if (!read.notModelled.empty() && !c.unknown) {
      std::string listed;
      for (const std::wstring& a : read.notModelled)
        listed += (listed.empty() ? "" : " ") + Utf8(a);
      c.unknown = "the service \"" + s.name +
                  "\" starts the server with arguments this tool "
                  "does not model (" +
                  listed + ")";
    }
  }
  return c;
}

}  // namespace

Findings RunCheck(const Options& options) {
  Findings f;
  f.version = VHSSLCHECK_VERSION;
  f.commit = VHSSLCHECK_COMMIT;
  f.tool.pe32Plus = sizeof(void*) == 8;
  f.tool.machine = f.tool.pe32Plus ? kMachineAmd64 : kMachineI386;
  f.serverDirGiven = !options.serverDir.empty();
  const std::wstring serverDir = ServerDirectory(options);
  f.serverDir = Utf8(serverDir);

  // Looked up, not imported, so that the tool starts on a system that lacks it.
  using AddDllDirectoryFunction = void*(WINAPI*)(const wchar_t*);
  const auto addDllDirectory = reinterpret_cast<AddDllDirectoryFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory")));
  f.searchFlags = addDllDirectory != nullptr;
  // The load searches this program's folder; the server's is what counts.
  if (addDllDirectory != nullptr && f.serverDirGiven) addDllDirectory(serverDir.c_str());

  f.initRequested = options.callInit;
  f.serverChecked = !options.noServer;
  if (f.serverChecked) {
    StartChoice start = ChooseStart(serverDir, options);
    CheckServer(f, serverDir, start.options);
    ServerFindings& s = *f.server;
    // Given means given by the administrator; the service's are said as its own.
    s.cwdGiven = !options.serverCwd.empty();
    s.confGiven = s.confGiven && !start.confFromService;
    s.services = std::move(start.services);
    s.servicesError = start.servicesError;
    s.start = start.start;
    s.serviceJudged = start.judged;
    s.confFromService = start.confFromService;
    s.startUnknown = start.unknown;
  }
  CheckModuleSteps(f, serverDir, options);
  if (f.server && f.server->module && f.server->moduleImage && f.server->moduleImage->valid()) {
    CheckSignature(f, FromUtf8(*f.server->module), SignedFile::Module);
  }
  if (f.libraryPath && f.file == FileState::Present) {
    CheckSignature(f, FromUtf8(*f.libraryPath), SignedFile::Library);
  }
  AuditChain(f, serverDir);
  Judge(f);
  return f;
}

std::wstring ServerDirectory(const Options& options) {
  return options.serverDir.empty() ? OwnDirectory() : options.serverDir;
}

}  // namespace vh::vhsslcheck
