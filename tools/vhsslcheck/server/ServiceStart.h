// The Windows services that start this server: read from the service control
// manager's configuration, each service's binary path read as the manager starts it,
// and the arguments as the server reads them. Plain code over the system's calls, so
// that it runs (and is tested) over the stand-in too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

// A service's configuration as QueryServiceConfigW gives it.
struct ServiceConfig {
  std::wstring name;
  std::wstring displayName;
  std::wstring binaryPath;
  std::wstring account;  // "LocalSystem", "NT AUTHORITY\LocalService", ".\user", ...
};

// Every Win32 service of this machine; false and the system's error code when the
// manager could not be asked. A service whose configuration cannot be read is left out.
bool ReadServices(std::vector<ServiceConfig>& services, unsigned long& error);

// A binary path as the service control manager starts it, which is CreateProcess's
// reading of a command line with no application name: a program in quotes ends at
// the closing quote; an unquoted one is tried at each blank in turn ("C:\Program",
// then "C:\Program Files\Embedthis", ...), with ".exe" added to a name without an
// extension, and the first that is a file is the program. The arguments after it as
// the C runtime splits them.
struct ServiceCommand {
  std::wstring program;  // empty: no candidate is a file
  std::vector<std::wstring> arguments;
};
ServiceCommand ReadServiceCommand(const std::wstring& binaryPath,
                                  bool (*isFile)(const std::wstring& path));

// The C runtime's split of a command line's arguments (backslashes before a quote
// halve, a quote toggles, two quotes inside quotes are one).
std::vector<std::wstring> SplitArguments(const std::wstring& text);

// The services whose program is `appweb` (a full path), and those whose program is
// another that names it or is Appweb's manager beside it (appman.exe), in the
// manager's order.
std::vector<ServerService> ServicesOf(const std::wstring& appweb,
                                      const std::vector<ServiceConfig>& services,
                                      bool (*isFile)(const std::wstring& path));

// What appweb.exe makes of its arguments (server/appweb.c): the configuration that
// --config or --conf names, and every argument that changes where it looks for one or
// whether it reads one (--home, --name, --exe, an address to listen on, a switch it
// does not know), which this tool does not model.
struct ServerArguments {
  std::optional<std::wstring> config;
  std::vector<std::wstring> notModelled;
};
ServerArguments ReadServerArguments(const std::vector<std::wstring>& arguments);

}  // namespace vh::vhsslcheck
