// The server's side: its program, its configuration, the module file it loads, and the
// services that start it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/vhsslcheck/module/PeImage.h"
#include "tools/vhsslcheck/server/ServerConfig.h"

namespace vh::vhsslcheck {

// A Windows service that starts this server, as the service control manager holds it.
struct ServerService {
  std::string name;
  std::string displayName;
  std::string binaryPath;  // the command line the manager starts
  std::string account;     // the account it runs as, as the manager names it
  // The program the manager starts, as it reads the binary path, and its arguments.
  std::string program;
  std::vector<std::string> arguments;
  // Its program is this appweb.exe; false: another program that starts it (a manager).
  bool runsServer = true;
};

// Which start of the server the check judged: from its own folder (the default),
// in the folder --server-cwd names, or as the service that runs it.
enum class StartJudged { ServerFolder, ServerCwdOption, Service };

// The server's side: its program, its configuration's LoadModule line, and the module
// file it would load, found as the server finds it. Checked when the server folder
// holds appweb.exe or a configuration is named.
struct ServerFindings {
  std::optional<std::string> program;  // appweb.exe's path, when it is there
  std::optional<PeImage> programImage;
  // The server's working directory, against which it resolves its configuration's
  // relative paths: --server-cwd, else its own folder.
  std::string cwd;
  bool cwdGiven = false;
  // Its own folder and its working directory as it reads them, where that is another
  // folder (a character of the name that the ANSI code page writes with the byte 0x5C,
  // or lacks); empty where it reads them as they are.
  std::string serverDirAsServer;
  std::string cwdAsServer;
  // The built-in module folder, as the server's runtime holds it (else by its size).
  std::string binPrefix;
  bool binPrefixFromRuntime = false;
  bool confGiven = false;
  std::vector<std::string> confLooked;  // where the configuration was looked for, in order
  std::optional<std::string> conf;      // the file read
  std::optional<std::string> confError;
  ConfigScan scan;              // what the configuration says; the LoadModule line's texts in UTF-8
  bool namesOtherFile = false;  // the LoadModule line names a file other than mod_vhssl
  std::vector<std::string> moduleLooked;  // every path the server's search tries
  std::optional<std::string> module;      // the file it loads (a full path)
  // A relative path the search found (the bare name in the working directory, a
  // relative LoadModulePath), which the system's loader looks for in its own order, and
  // each place it looks, up to the one it loads: the program's folder first.
  std::optional<std::string> moduleFound;
  std::vector<std::string> loaderLooked;
  std::optional<PeImage> moduleImage;
  bool exportsEntry = false;  // maVhSslInitModuleInit

  // How the server is started: every service of this appweb.exe, the start judged
  // and, for a service, which one and the configuration its --config names.
  std::vector<ServerService> services;
  std::optional<std::string> servicesError;  // the service control manager could not be asked
  StartJudged start = StartJudged::ServerFolder;
  std::optional<std::size_t> serviceJudged;  // in `services`
  bool confFromService = false;
  // What of the start this tool cannot model (a manager's, arguments it does not know):
  // the verdict is then not known.
  std::optional<std::string> startUnknown;
};

}  // namespace vh::vhsslcheck
