// vhsslcheck.exe in a real server's folder, under Wine: a copy of the Appweb 4 the
// build made, with this build's mod_vhssl.dll and the tool beside appweb.exe, run from
// there as an administrator runs it (the server is read, never started).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "JsonReader.h"
#include "ToolSays.h"
#include "ToolScene.h"
#include "support/InstallerRegistry.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

using vhtest::FromAnsi;
using vhtest::In;
using vhtest::Json;
using vhtest::JsonAsText;
using vhtest::kConfStart;
using vhtest::LetEveryoneModify;
using vhtest::MakeService;
using vhtest::Said;
using vhtest::Scene;
using vhtest::SetInstallerText;
using vhtest::ToAnsi;
using vhtest::ToolRun;
using vhtest::WriteConf;

// vhsslcheck.exe in a real server's folder: a copy of the Appweb 4 the build made,
// with this build's mod_vhssl.dll and the tool beside appweb.exe, run from there as an
// administrator runs it. The tool must follow the server's own steps: its
// configuration's LoadModule line, the module file found by the server's search, the
// module's machine against the server's, its entry point.
struct ServerCase {
  const char* name;
  // Changes the working install: `server` is the server's folder.
  void (*setUp)(const std::wstring& server, const std::wstring& dir);
  const wchar_t* options;
  DWORD exitCode;
  // What the tool says (ToolSays.h), {srv} the server's folder, {dir} the case's
  // directory, {sys} System32. WorkingInstall also holds the text's layout of the
  // server's steps.
  std::vector<Said> says;
  const char* stderrHas;
  // JSON members by path, as in ToolCase; {srv} the server's folder.
  std::vector<std::pair<const char*, const char*>> json = {};
  // The tool's working directory ({dir}, {srv}), made before setUp; null: the server's
  // folder.
  const wchar_t* cwd = nullptr;
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

// The LoadModule line in conf.d\vhssl.conf, which appweb.conf includes by a pattern.
void IncludeTheLoadModuleLine(const std::wstring& server) {
  WriteConf(server, std::string(kConfStart) + "Include conf.d/*.conf\r\n");
  fs::create_directories(fs::path(server + L"\\conf.d"));
  std::ofstream(fs::path(server + L"\\conf.d\\vhssl.conf"), std::ios::binary)
      << "LoadModule vhSslInitModule mod_vhssl\r\n";
}

// A case that needs the service is skipped where none can be made.
void ServiceOrSkip(const std::wstring& binaryPath, const wchar_t* account = nullptr) {
  const std::string error = MakeService(binaryPath, account);
  if (!error.empty()) GTEST_SKIP() << error;
}

const ServerCase kServerCases[] = {
    {"WorkingInstall",
     [](const std::wstring&, const std::wstring&) {},
     L"--init",
     0,
     {"  ok    server program     {srv}\\appweb.exe: {tool}, a {bits}-bit server",
      {"ok", "server program", "{srv}\\appweb.exe: {tool}, a {bits}-bit server"},
      "  ok    configuration      {srv}\\appweb.conf (where the server looks)",
      {"ok", "configuration", "{srv}\\appweb.conf (where the server looks)"},
      "  ok    LoadModule line    line 3: LoadModule vhSslInitModule mod_vhssl",
      {"ok", "LoadModule line", "line 3: LoadModule vhSslInitModule mod_vhssl"},
      "  ok    module file        {srv}\\mod_vhssl.dll",
      {"ok", "module file", "{srv}\\mod_vhssl.dll"},
      "  ok    module machine     {tool} DLL, as the server",
      {"ok", "module machine", "{tool} DLL, as the server"},
      "  ok    module entry       exports maVhSslInitModuleInit",
      {"ok", "module entry", "exports maVhSslInitModuleInit"},
      "  ok    machine            {tool} DLL, as the server",
      {"ok", "machine", "{tool} DLL, as the server"},
      "  ok    VHSSLINIT_Init()   returned 1 (started)",
      {"ok", "VHSSLINIT_Init()", "returned 1 (started)"},
      "Result: OK, the module would start."},
     "returns 1",
     // Its working directory is its folder: the configuration is looked for there once.
     {{"server.confLooked", "[{srv}\\appweb.conf]"}, {"server.conf", "{srv}\\appweb.conf"}}},
    // The folder has a dot in its name (made here, whatever the checkout's path holds):
    // ".dll" is tried all the same, as the server decides by ".dll" alone.
    {"ModuleFoundThroughLoadModulePath",
     [](const std::wstring& server, const std::wstring& dir) {
       fs::create_directories(fs::path(dir + L"\\v4.1 modules"));
       fs::rename(fs::path(server + L"\\mod_vhssl.dll"),
                  fs::path(dir + L"\\v4.1 modules\\mod_vhssl.dll"));
       WriteConf(server, std::string(kConfStart) + "LoadModulePath \"" + ToAnsi(dir) +
                             "\\v4.1 modules\"\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"",
     0,
     {{"ok", "LoadModule line", "line 4: LoadModule vhSslInitModule mod_vhssl"},
      {"ok", "LoadModule line", "LoadModulePath in effect: {dir}\\v4.1 modules", In::Note},
      {"ok", "module file", "{dir}\\v4.1 modules\\mod_vhssl.dll"},
      {"ok", "module entry", "exports maVhSslInitModuleInit"},
      "Result: the library would load and exports VHSSLINIT_Init, but VHSSLINIT_Init was not "
      "called"},
     nullptr},
    {"ModuleMissing",
     [](const std::wstring& server, const std::wstring&) {
       fs::remove(fs::path(server + L"\\mod_vhssl.dll"));
     },
     L"--init",
     1,
     {{"fail", "module file", "not found: mod_vhssl"},
      {"fail", "module file", "it looked at:", In::Note},
      {"fail", "module file", "the server's log: Can't find module \"mod_vhssl\", ...", In::Note},
      {"fail", "module file", "  {srv}\\mod_vhssl.dll", In::Note},
      {"fail", "module file",
       "copy mod_vhssl.dll of the {package} package into the server's folder, beside appweb.exe",
       In::Fix},
      "Result: the module would NOT start. The server would not load it: see the FAIL lines "
      "above."},
     nullptr},
    {"ModuleOfTheOtherMachine",
     [](const std::wstring& server, const std::wstring&) {
       fs::remove(fs::path(server + L"\\mod_vhssl.dll"));
       fs::copy_file(
           fs::path(FromAnsi(vhtest::FixtureDir(VH_FOREIGN_FIXTURE)) + L"\\vhsslinit.dll"),
           fs::path(server + L"\\mod_vhssl.dll"));
     },
     L"--init",
     1,
     {{"fail", "module machine", "{foreign} DLL; the server is {tool}, a {bits}-bit server"},
      {"fail", "module machine",
       "the server cannot load it (its log: Can't load module ..., Reason: \"193\")", In::Note},
      {"fail", "module machine", "use mod_vhssl.dll of the {package} package", In::Fix},
      "Result: the module would NOT start. The server would not load it"},
     nullptr},
    // A server of the other size (its program stood in for by a file of the other
    // machine): this tool's own load says nothing of that server, so it refuses.
    {"ServerOfTheOtherSize",
     [](const std::wstring& server, const std::wstring&) {
       fs::remove(fs::path(server + L"\\appweb.exe"));
       fs::copy_file(
           fs::path(FromAnsi(vhtest::FixtureDir(VH_FOREIGN_FIXTURE)) + L"\\vhsslinit.dll"),
           fs::path(server + L"\\appweb.exe"));
     },
     L"",
     2,
     {},
     "vhsslcheck: this tool is {bits}-bit, the server in \"{srv}\" {otherbits}-bit: run the "
     "vhsslcheck.exe of the {otherpackage} package"},
    {"NoLoadModuleLine",
     [](const std::wstring& server, const std::wstring&) { WriteConf(server, kConfStart); },
     L"--init",
     1,
     {{"fail", "LoadModule line", "none for vhSslInitModule"},
      {"fail", "LoadModule line",
       "add the line \"LoadModule vhSslInitModule mod_vhssl\" to {srv}\\appweb.conf", In::Fix},
      "Result: the module would NOT start. The server would not load it"},
     nullptr},
    {"ModuleUnderAnotherName",
     [](const std::wstring& server, const std::wstring&) {
       // In the ANSI code page, as the server reads it; the report shows it in UTF-8.
       WriteConf(server, std::string(kConfStart) + "  loadmodule vhssl " +
                             ToAnsi(L"C:\\Apps-\u00e9\\mod_vhssl.dll") + "\r\n");
     },
     L"",
     1,
     {{"fail", "LoadModule line", "line 3: loadmodule vhssl C:\\Apps-\u00e9\\mod_vhssl.dll"},
      {"fail", "LoadModule line", "mod_vhssl under another module name", In::Note},
      {"fail", "LoadModule line",
       "make line 3 of {srv}\\appweb.conf read \"LoadModule vhSslInitModule mod_vhssl\"", In::Fix}},
     nullptr},
    {"LineNamesAnotherFile",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server, std::string(kConfStart) + "LoadModule vhSslInitModule\r\n");
     },
     L"",
     1,
     {{"ok", "LoadModule line", "line 3: LoadModule vhSslInitModule"},
      {"ok", "LoadModule line",
       "note: it names mod_vhSslInitModule.dll, not mod_vhssl: the server loads that file",
       In::Note},
      {"fail", "module file", "not found: mod_vhSslInitModule.dll"},
      {"fail", "module file", "make the line \"LoadModule vhSslInitModule mod_vhssl\"", In::Fix}},
     nullptr},
    {"NoConfiguration",
     [](const std::wstring& server, const std::wstring&) {
       fs::remove(fs::path(server + L"\\appweb.conf"));
     },
     L"",
     1,
     {{"fail", "configuration", "not found; looked at {srv}\\appweb.conf"},
      {"fail", "configuration",
       "name the file the server is started with (--conf FILE), or the folder it", In::Fix}},
     nullptr,
     // The working directory is the server's folder: looked at once.
     {{"server.confLooked", "[{srv}\\appweb.conf]"}}},
    // Where the configuration is read from: the file --conf names and no other, else the
    // working directory's appweb.conf, else the server folder's.
    {"ConfOptionReadsThatFileAlone",
     [](const std::wstring&, const std::wstring&) {},
     L"--conf \"{dir}\\missing.conf\"",
     1,
     {{"fail", "configuration", "not found; looked at {dir}\\missing.conf"},
      {"fail", "configuration", "name with --conf the file the server is started with", In::Fix}},
     nullptr,
     {{"server.confLooked", "[{dir}\\missing.conf]"}, {"server.conf", "null"}}},
    {"ConfOptionNamesAnotherFile",
     [](const std::wstring& server, const std::wstring& dir) {
       WriteConf(server, kConfStart);
       std::ofstream(fs::path(dir + L"\\other.conf"), std::ios::binary)
           << "Listen 127.0.0.1:0\r\nLoadModule vhSslInitModule mod_vhssl\r\n";
     },
     L"--conf \"{dir}\\other.conf\"",
     0,
     {{"ok", "configuration", "{dir}\\other.conf (--conf)"},
      {"ok", "LoadModule line", "line 2: LoadModule vhSslInitModule mod_vhssl"}},
     nullptr,
     {{"server.confLooked", "[{dir}\\other.conf]"}, {"server.conf", "{dir}\\other.conf"}}},
    {"ConfigurationInTheWorkingDirectoryComesFirst",
     [](const std::wstring&, const std::wstring& dir) {
       std::ofstream(fs::path(dir + L"\\cwd\\appweb.conf"), std::ios::binary) << kConfStart;
     },
     L"--server-cwd \"{dir}\\cwd\"",
     1,
     {{"ok", "configuration", "{dir}\\cwd\\appweb.conf (where the server looks)"},
      {"fail", "LoadModule line", "none for vhSslInitModule"}},
     nullptr,
     {{"server.confLooked", "[{dir}\\cwd\\appweb.conf]"}},
     L"{dir}\\cwd"},
    {"ConfigurationInTheServersFolderWhenTheWorkingDirectoryHasNone",
     [](const std::wstring&, const std::wstring&) {},
     L"--server-cwd \"{dir}\\cwd\"",
     0,
     {{"ok", "configuration", "{srv}\\appweb.conf (where the server looks)"},
      {"ok", "module file", "{srv}\\mod_vhssl.dll"}},
     nullptr,
     {{"server.confLooked", "[{dir}\\cwd\\appweb.conf,{srv}\\appweb.conf]"}},
     L"{dir}\\cwd"},
    // The folder as given, with a separator at its end: nothing is doubled.
    {"ServerDirWithASeparatorAtItsEnd",
     [](const std::wstring&, const std::wstring&) {},
     L"--server-dir \"{srv}\\\\\"",
     0,
     {{"fact", "server directory", "{srv}\\ (--server-dir)"},
      {"ok", "server program", "{srv}\\appweb.exe: {tool}, a {bits}-bit server"},
      {"ok", "configuration", "{srv}\\appweb.conf (where the server looks)"}},
     nullptr,
     {{"server.confLooked", "[{srv}\\appweb.conf]"}},
     L"{dir}\\cwd"},
    // Who may change any object the server reads or searches may change what it runs:
    // each is named, with the fix.
    {"IncludedFileWritable",
     [](const std::wstring& server, const std::wstring&) {
       IncludeTheLoadModuleLine(server);
       LetEveryoneModify(server + L"\\conf.d\\vhssl.conf");
     },
     L"",
     1,
     {{"ok", "LoadModule line", "line 1: LoadModule vhSslInitModule mod_vhssl"},
      {"fail", "permissions", "{srv}\\conf.d\\vhssl.conf (a file the configuration includes)"},
      {"fail", "permissions", "Everyone may write data, append, delete", In::Note},
      {"fail", "permissions", "icacls \"{srv}\\conf.d\\vhssl.conf\" /remove:g *S-1-1-0", In::Fix},
      "Result: NOT SAFE: someone other than the administrators may change what the server runs,"},
     nullptr,
     {{"chainSafe", "false"}, {"permissions.ok", "false"}}},
    {"IncludeFolderWritable",
     [](const std::wstring& server, const std::wstring&) {
       IncludeTheLoadModuleLine(server);
       LetEveryoneModify(server + L"\\conf.d");
     },
     L"",
     1,
     {{"fail", "permissions", "{srv}\\conf.d (a folder an Include pattern lists)"},
      {"fail", "permissions", "Everyone may add file, delete child, delete", In::Note},
      {"fail", "permissions", "icacls \"{srv}\\conf.d\" /remove:g *S-1-1-0", In::Fix}},
     nullptr,
     {{"chainSafe", "false"}, {"permissions.ok", "false"}}},
    {"LoadModulePathFolderWritable",
     [](const std::wstring& server, const std::wstring& dir) {
       fs::create_directories(fs::path(dir + L"\\mods"));
       fs::rename(fs::path(server + L"\\mod_vhssl.dll"), fs::path(dir + L"\\mods\\mod_vhssl.dll"));
       WriteConf(server, std::string(kConfStart) + "LoadModulePath \"" + ToAnsi(dir) +
                             "\\mods\"\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
       LetEveryoneModify(dir + L"\\mods");
     },
     L"",
     1,
     {{"ok", "module file", "{dir}\\mods\\mod_vhssl.dll"},
      {"fail", "permissions", "{dir}\\mods (searched for the module)"},
      {"fail", "permissions", "Everyone may add file, delete child, delete", In::Note},
      {"fail", "permissions", "icacls \"{dir}\\mods\" /remove:g *S-1-1-0", In::Fix}},
     nullptr,
     {{"chainSafe", "false"}, {"permissions.ok", "false"}, {"wouldStart", "true"}}},
    // The server looks for appweb.conf and mod_vhssl in its working directory first.
    {"WorkingDirectoryWritable",
     [](const std::wstring&, const std::wstring& dir) { LetEveryoneModify(dir + L"\\cwd"); },
     L"--server-cwd \"{dir}\\cwd\"",
     1,
     {{"ok", "module file", "{srv}\\mod_vhssl.dll"},
      {"fail", "permissions",
       "{dir}\\cwd (the server's working directory; searched for the configuration first)"},
      {"fail", "permissions", "Everyone may add file, delete child, delete", In::Note},
      {"fail", "permissions", "icacls \"{dir}\\cwd\" /remove:g *S-1-1-0", In::Fix}},
     nullptr,
     {{"chainSafe", "false"}, {"permissions.ok", "false"}, {"wouldStart", "true"}},
     L"{dir}\\cwd"},
    // Whoever may change a folder above the server's may rename the server's folder away
    // and put another in its place. (The folder above this server's is the shared
    // directory's too: the server is moved below a folder of its own.)
    {"FolderAboveTheServersWritable",
     [](const std::wstring& server, const std::wstring& dir) {
       fs::create_directories(fs::path(dir + L"\\apps"));
       fs::copy(fs::path(server), fs::path(dir + L"\\apps\\server"), fs::copy_options::recursive);
       LetEveryoneModify(dir + L"\\apps");
     },
     L"--server-dir \"{dir}\\apps\\server\"",
     1,
     {{"ok", "module file", "{dir}\\apps\\server\\mod_vhssl.dll"},
      {"fail", "permissions", "{dir}\\apps (folder on the way)"},
      {"fail", "permissions", "Everyone may delete child, delete", In::Note},
      {"fail", "permissions", "icacls \"{dir}\\apps\" /remove:g *S-1-1-0", In::Fix}},
     nullptr,
     {{"chainSafe", "false"},
      {"permissions.ok", "false"},
      {"wouldStart", "true"},
      {"server.program", "{dir}\\apps\\server\\appweb.exe"}}},
    // The module starts; then the server has nothing to listen on and exits.
    {"NoListenLine",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server, "LoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {{"fail", "Listen line", "none that the server carries out"},
      {"fail", "Listen line", "add a line such as \"Listen 80\" to {srv}\\appweb.conf", In::Fix}},
     nullptr,
     {{"server.listenLine", "null"}, {"server.loadsModule", "false"}}},
    // libappweb.dll exports maParseInit: a module the server may load, whose start this
    // tool cannot tell.
    {"ModuleBeforeOurs",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server,
                 std::string(kConfStart) +
                     "LoadModule parse libappweb\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {{"fact", "modules before", "parse (libappweb, line 3)"},
      "Result: NOT KNOWN whether the server would start the module: the server first loads "
      "parse (libappweb, line 3)"},
     nullptr,
     {{"server.modulesBefore", "[{srv}\\appweb.conf, line 3: LoadModule parse libappweb]"}}},
    // Its file is nowhere on the server's search: the server logs so and reads on.
    {"ModuleBeforeOursNotFound",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server,
                 std::string(kConfStart) +
                     "LoadModule cgiHandler mod_gone\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     0,
     {{"ok", "LoadModule line", "line 4: LoadModule vhSslInitModule mod_vhssl"},
      "Result: OK, the module would start."},
     nullptr,
     {{"server.modulesBefore", "[]"}}},
    // A file that is no DLL, and one without the entry point the server calls: it stops.
    {"ModuleBeforeOursThatIsNoDll",
     [](const std::wstring& server, const std::wstring&) {
       std::ofstream(fs::path(server + L"\\mod_cgi.dll"), std::ios::binary) << "a module\r\n";
       WriteConf(server,
                 std::string(kConfStart) +
                     "LoadModule cgiHandler mod_cgi\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {{"fail", "modules before", "{srv}\\appweb.conf, line 3: LoadModule cgiHandler mod_cgi"},
      {"fail", "modules before",
       "correct that line, install the module it names, or take the line out", In::Fix}},
     nullptr,
     {{"server.loadModuleLine", "null"}}},
    {"ModuleBeforeOursWithoutItsEntryPoint",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server, std::string(kConfStart) +
                             "LoadModule pcre libpcre\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {{"fail", "modules before", "{srv}\\appweb.conf, line 3: LoadModule pcre libpcre"},
      {"fail", "modules before", "libpcre.dll does not export maPcreInit", In::Note}},
     nullptr},
    {"ErrorLogInAFolderThatIsNotThere",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server,
                 std::string(kConfStart) +
                     "ErrorLog logs\\error.log\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {{"fail", "ErrorLog", "{srv}\\appweb.conf, line 3: ErrorLog logs\\error.log"},
      {"fail", "ErrorLog", "there is no folder {srv}\\logs", In::Note},
      {"fail", "ErrorLog", "create that folder, or correct line 3 of", In::Fix}},
     nullptr,
     {{"server.errorLogs", "[{srv}\\logs\\error.log]"}}},
    // Saved as UTF-8, "café" reads as another name in the ANSI code page.
    {"ErrorLogPathInUtf8",
     [](const std::wstring& server, const std::wstring& dir) {
       fs::create_directories(fs::path(dir + L"\\caf\u00E9"));
       WriteConf(server,
                 std::string(kConfStart) + "ErrorLog \"" + ToAnsi(dir) +
                     "\\caf\xC3\xA9\\error.log\"\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {{"fail", "ErrorLog",
       "the path's bytes are UTF-8, which the server reads in the ANSI code page", In::Note},
      {"fail", "ErrorLog",
       "save {srv}\\appweb.conf as ANSI (Notepad: Save As, Encoding \"ANSI\"), or write the path "
       "with its short 8.3 name",
       In::Fix}},
     nullptr,
     {{"server.confStopPathInUtf8", "true"}}},
    {"SetVariableInLoadModulePath",
     [](const std::wstring& server, const std::wstring& dir) {
       fs::create_directories(fs::path(dir + L"\\mods"));
       fs::rename(fs::path(server + L"\\mod_vhssl.dll"), fs::path(dir + L"\\mods\\mod_vhssl.dll"));
       WriteConf(server, std::string(kConfStart) + "Set MODS \"" + ToAnsi(dir) +
                             "\\mods\"\r\nLoadModulePath ${MODS}\r\nLoadModule vhSslInitModule "
                             "mod_vhssl\r\n");
     },
     L"--init",
     0,
     {{"ok", "LoadModule line", "LoadModulePath in effect: {dir}\\mods", In::Note},
      {"ok", "module file", "{dir}\\mods\\mod_vhssl.dll"},
      "Result: OK, the module would start."},
     nullptr},
    // A service whose program is this appweb.exe: its start is judged, in System32,
    // with its account trusted.
    {"ServiceStart",
     [](const std::wstring& server, const std::wstring&) {
       ServiceOrSkip(L"\"" + server + L"\\appweb.exe\"", L"NT AUTHORITY\\LocalService");
     },
     L"--init",
     0,
     {{"fact", "server's cwd", "{sys} (the service \"vhsslcheck-test\" starts it there)"},
      {"ok", "module file", "{sys}\\mod_vhssl.dll", In::Note},
      {"fact", "server's cwd",
       "the service \"vhsslcheck-test\" (vhsslcheck test service), as NT AUTHORITY\\LocalService: "
       "\"{srv}\\appweb.exe\"",
       In::Note},
      {"ok", "configuration", "{srv}\\appweb.conf (where the server looks)"},
      {"ok", "permissions", "TrustedInstaller, LOCAL SERVICE, "},
      "Result: OK, the module would start."},
     "returns 1",
     {{"server.start.judged", "service"},
      {"server.start.service", "vhsslcheck-test"},
      {"server.start.services[0].account", "NT AUTHORITY\\LocalService"},
      {"server.start.services[0].program", "{srv}\\appweb.exe"},
      {"server.start.services[0].runsServer", "true"},
      {"server.workingDirectory.path", "{sys}"},
      {"server.workingDirectory.given", "false"},
      {"server.confLooked", "[{sys}\\appweb.conf,{srv}\\appweb.conf]"},
      {"notKnown", "null"}}},
    // Its --config is the configuration read; unquoted, its path is read as the manager
    // reads it.
    {"ServiceWithItsConfig",
     [](const std::wstring& server, const std::wstring& dir) {
       std::ofstream(fs::path(dir + L"\\service.conf"), std::ios::binary) << kConfStart;
       ServiceOrSkip(server + L"\\appweb.exe --config \"" + dir + L"\\service.conf\"");
     },
     L"",
     1,
     {{"ok", "configuration", "{dir}\\service.conf (the service's --config)"},
      {"fail", "LoadModule line", ""}},
     nullptr,
     {{"server.start.judged", "service"},
      {"server.start.confFromService", "true"},
      {"server.start.services[0].arguments", "[--config,{dir}\\service.conf]"},
      {"server.conf", "{dir}\\service.conf"}}},
    {"ServiceOverriddenByServerCwd",
     [](const std::wstring& server, const std::wstring& dir) {
       std::ofstream(fs::path(dir + L"\\service.conf"), std::ios::binary) << kConfStart;
       ServiceOrSkip(L"\"" + server + L"\\appweb.exe\" --config \"" + dir + L"\\service.conf\"");
     },
     L"--server-cwd \"{srv}\"",
     0,
     {{"fact", "server's cwd", "{srv} (--server-cwd)"},
      {"fact", "server's cwd",
       "the service \"vhsslcheck-test\" (vhsslcheck test service), as LocalSystem", In::Note},
      {"ok", "configuration", "{srv}\\appweb.conf (where the server looks)"}},
     nullptr,
     {{"server.start.judged", "serverCwd"},
      {"server.start.service", "null"},
      {"server.start.services[0].name", "vhsslcheck-test"},
      {"server.workingDirectory.given", "true"}}},
    // Appweb's manager beside it starts it in a folder the tool cannot see.
    {"ServiceThroughTheManager",
     [](const std::wstring& server, const std::wstring&) {
       fs::copy_file(fs::path(server + L"\\appweb.exe"), fs::path(server + L"\\appman.exe"));
       ServiceOrSkip(L"\"" + server + L"\\appman.exe\" run");
     },
     L"--init",
     1,
     {{"fact", "server's cwd", "a program that starts this server itself", In::Note},
      "Result: NOT KNOWN whether the server would start the module: the service "
      "\"vhsslcheck-test\" starts this server through {srv}\\appman.exe"},
     "returns 1",
     {{"server.start.judged", "serverFolder"},
      {"server.start.services[0].runsServer", "false"},
      {"wouldStart", "false"}}},
    {"ServerFolderMissing",
     [](const std::wstring&, const std::wstring&) {},
     L"--server-dir \"{dir}\\missing\"",
     2,
     {},
     "vhsslcheck: the server's folder \"{dir}\\missing\" does not exist"},
    {"UnknownOption",
     [](const std::wstring&, const std::wstring&) {},
     L"--init --bogus",
     2,
     {},
     "vhsslcheck: unknown option \"--bogus\""},
};

class VhsslcheckServerWin32 : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
#if defined(VH_APPWEB_SKIP_REASON)
    GTEST_SKIP() << "the real server is not built: " << VH_APPWEB_SKIP_REASON;
#endif
    vhtest::RemoveVarnholtKeys();
    dir = FromAnsi(vhtest::MakeScratchDir(std::string("vhsslcheck_server_") + GetParam().name));
    server = dir + L"\\server";
    vhtest::CopyServer(server);
    Scene scene{dir, server};
    scene.install("ret1", dir + L"\\shared");
    SetInstallerText(L"VHSHAREDDIR", dir + L"\\shared");
  }
  void TearDown() override {
    vhtest::DeleteTestService();
    vhtest::RemoveVarnholtKeys();
    if (!dir.empty()) vhtest::RemoveTree(ToAnsi(dir));
  }

  std::string expand(const std::string& pattern, bool ansi = false) const {
    return vhtest::Expand(pattern, dir, server, ansi);
  }

  std::wstring dir;
  std::wstring server;
};

TEST_P(VhsslcheckServerWin32, FollowsTheServersSteps) {
  const ServerCase& c = GetParam();
  const std::wstring cwd = c.cwd ? FromAnsi(expand(ToAnsi(c.cwd), true)) : server;
  fs::create_directories(fs::path(cwd));
  c.setUp(server, dir);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::wstring options = FromAnsi(expand(ToAnsi(c.options), true));
  const ToolRun run = vhtest::RunTool(options, cwd, server + L"\\vhsslcheck.exe");
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  const vhtest::ExpandText filled = [&](const char* pattern) { return expand(pattern); };
  vhtest::ExpectLines(run.out, c.says, filled);
  if (c.stderrHas != nullptr) {
    // A bad command line's error line comes first; a start's trace anywhere.
    const std::size_t at = run.err.find(expand(c.stderrHas));
    EXPECT_TRUE(c.exitCode == 2 ? at == 0 : at != std::string::npos) << run.err;
  }
  if (c.exitCode == 2) {
    for (const Said& s : c.says)
      EXPECT_NE(s.line, nullptr) << "a step where the tool gives no report";
    return;
  }

  const ToolRun json = vhtest::RunTool(options + L" --json", cwd, server + L"\\vhsslcheck.exe");
  EXPECT_EQ(json.exitCode, c.exitCode) << json.err;
  Json root;
  if (!vhtest::ParseReport(json, root)) return;
  vhtest::ExpectDocumented(root);
  vhtest::ExpectSteps(root, c.says, filled);
  EXPECT_EQ(JsonAsText(root.at("passed")), c.exitCode == 0 ? "true" : "false");
  const bool namesProgram = std::any_of(c.json.begin(), c.json.end(), [](const auto& m) {
    return m.first == std::string("server.program");
  });
  if (!namesProgram) {
    EXPECT_EQ(JsonAsText(root.at("server.program")), expand("{srv}\\appweb.exe"));
  }
  for (const auto& [path, value] : c.json) {
    EXPECT_EQ(JsonAsText(root.at(path)), expand(value)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VhsslcheckServerWin32, ::testing::ValuesIn(kServerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
